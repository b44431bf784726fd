// The Vorbis comment readers: the input becomes a comment list (entries separated by
// newline bytes, so pictures in base64 and CD TOC texts arrive whole), which the
// comment mapping reads into a tag collection, writes back over the list and over an
// empty list, and deletes fields from; the FLAC module's own reader takes the same
// entries.
//
// The first input byte sets the mapping settings (bit 0 upper-case names, bit 1 drop
// album art, bit 2 the label mapping, bit 3 the FLAC rating scale 0..100).
//
// Besides ASan/UBSan faults it checks that the list keeps its trailing null and its
// lengths, and that the collections serialise.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "decoders/clDecoder_FLAC.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/settings/XRegistry.h"
#include "tags/NTag.h"
#include "tags/vorbis/OGGVC.h"
#include "tags/vorbis/VorbisCommentList.h"

namespace {

int lastMode = -1;

void SetTagging(const wchar_t* name, uint32_t value) {
  XRegistry::SetDWORD(value, name, L"HKCU", L"Software\\Lindqvar\\Kavora\\Tagging");
}

void CheckList(const VorbisCommentList& list) {
  FUZZ_CHECK(list.comments >= 0);
  if (list.comments == 0)
    return;
  FUZZ_CHECK(list.user_comments[list.comments] == nullptr);
  for (int32_t i = 0; i < list.comments; ++i)
    FUZZ_CHECK(std::strlen(list.user_comments[i]) <= static_cast<size_t>(list.comment_lengths[i]));
}

void CheckTags(const NTag& tags) {
  XMemBuffer blob;
  FUZZ_CHECK(tags.ToRawData(blob));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20))
    return 0;
  const int mode = data[0] & 0x0F;
  if (mode != lastMode) {
    SetTagging(L"OggTagForceUppercase", mode & 1);
    SetTagging(L"OGGVC_AlbumArt", (mode >> 1) & 1);
    SetTagging(L"OGGVCMap_Label1", (mode >> 2) & 1);
    SetTagging(L"FLACRating", (mode & 8) != 0 ? 2 : 0);
    lastMode = mode;
  }
  const fuzz::AllocationCap cap(size);
  VorbisCommentList list;
  VorbisCommentList::Init(list);
  std::vector<const uint8_t*> entries;
  std::vector<uint32_t> lengths;
  const uint8_t* start = data + 1;
  const uint8_t* end = data + size;
  while (start <= end) {
    const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(start, '\n', static_cast<size_t>(end - start)));
    if (stop == nullptr)
      stop = end;
    const auto length = static_cast<int32_t>(stop - start);
    FUZZ_CHECK(VorbisCommentList::AddBytes(list, reinterpret_cast<const char*>(start), length));
    entries.push_back(start);
    lengths.push_back(static_cast<uint32_t>(length));
    start = stop + 1;
  }
  CheckList(list);

  NTag tags;
  OGGVC::ReadComments(tags, list);
  CheckTags(tags);
  OGGVC::WriteComments(list, tags);
  CheckList(list);
  VorbisCommentList fresh;
  VorbisCommentList::Init(fresh);
  OGGVC::WriteComments(fresh, tags);
  CheckList(fresh);
  NTag again;
  OGGVC::ReadComments(again, fresh);
  CheckTags(again);
  OGGVC::DeleteFields(list, L"Track\0_albumart_1\0Album Artist\0");
  CheckList(list);
  VorbisCommentList::Clear(fresh);
  VorbisCommentList::Clear(list);

  NTag comments;
  NTag pictures;
  clDecoder_FLAC::ReadVorbisComments(entries.data(), lengths.data(), static_cast<uint32_t>(entries.size()), comments,
                                     pictures);
  CheckTags(comments);
  CheckTags(pictures);
  return 0;
}

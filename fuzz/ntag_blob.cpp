// Raw tag blobs, the form in which tags pass between the engine and its modules. The
// first input byte picks the UTF-16 or the UTF-8 form, the rest is the blob: whatever
// parses is written back and parsed again, and the same items must come back (names,
// values and data, in order). Items free of surrogates also survive the other form. The
// text dump and the size queries run over every item on the way, and finding a name in the
// blob without parsing it gives what the parsed items give.
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "FuzzSupport.h"
#include "foundation/containers/XMemBuffer.h"
#include "tags/NTag.h"

namespace {

bool SameItem(const STInternalTag& a, const STInternalTag& b) {
  if (std::wcscmp(a.Name.p, b.Name.p) != 0 || std::wcscmp(a.Value.p, b.Value.p) != 0) return false;
  if (a.Data.size != b.Data.size) return false;
  return a.Data.size == 0 || std::memcmp(a.Data.data, b.Data.data, a.Data.size) == 0;
}

void CheckSameTags(const NTag& a, const NTag& b) {
  FUZZ_CHECK(a.Count() == b.Count());
  for (int64_t i = 0; i < a.Count(); ++i) FUZZ_CHECK(SameItem(*a.GetAt(i), *b.GetAt(i)));
}

// Lone surrogates and values beyond U+10FFFF have no form in the other encoding.
bool HasSurrogate(const XStr& text) {
  for (const wchar_t* c = text.p; *c; ++c)
    if ((*c >= 0xD800 && *c < 0xE000) || static_cast<uint32_t>(*c) > 0x10FFFF) return true;
  return false;
}

bool SurrogateFree(const NTag& tags) {
  for (int64_t i = 0; i < tags.Count(); ++i)
    if (HasSurrogate(tags.GetAt(i)->Name) || HasSurrogate(tags.GetAt(i)->Value)) return false;
  return true;
}

void Parse(NTag& tags, const void* bytes, uint64_t length, bool utf8) {
  if (utf8)
    tags.FromRawDataUTF8(bytes, static_cast<int64_t>(length));
  else
    tags.FromRawData(bytes, static_cast<int64_t>(length));
}

bool Write(const NTag& tags, XMemBuffer& out, bool utf8) {
  return utf8 ? tags.ToRawDataUTF8(out) : tags.ToRawData(out);
}

// Written, the tags must parse back into themselves, and the blob must be exactly as
// long as the record sizes say.
void CheckRound(const NTag& tags, bool utf8) {
  XMemBuffer blob;
  FUZZ_CHECK(Write(tags, blob, utf8));
  uint64_t expected = 4;
  for (int64_t i = 0; i < tags.Count(); ++i)
    expected += utf8 ? tags.GetItemRawSizeUTF8(i) : tags.GetItemRawSize(i);
  FUZZ_CHECK(blob.used == expected);
  NTag again;
  Parse(again, blob.data, blob.used, utf8);
  CheckSameTags(tags, again);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  if (size < 1) return 0;
  const bool utf8 = (data[0] & 1) != 0;
  NTag tags;
  Parse(tags, data + 1, size - 1, utf8);
  // Every parsed record lay inside the blob.
  FUZZ_CHECK(tags.Count() <= static_cast<int64_t>(size / 4));
  for (int64_t i = 0; i < tags.Count(); ++i) FUZZ_CHECK(tags.GetAt(i)->Data.size <= size);

  CheckRound(tags, utf8);
  if (SurrogateFree(tags)) CheckRound(tags, !utf8);

  // Finding one name in a UTF-16 blob gives what the parsed items give for it: the names
  // of the first items (a name that comes again gives its first item's value), and one
  // that a damaged blob may lose.
  if (!utf8) {
    for (int64_t i = 0; i <= tags.Count() && i < 8; ++i) {
      const XStr name = i < tags.Count() ? tags.GetAt(i)->Name : XStr(L"Audio Quality");
      FUZZ_CHECK(std::wcscmp(NTag::FindInRawData(data + 1, static_cast<int64_t>(size - 1), name.p).p,
                             tags.GetTag(name.p).p) == 0);
    }
  }

  // The copies and the text dump see the same items.
  NTag copy(tags);
  CheckSameTags(tags, copy);
  NTag merged;
  merged.MergeFrom(tags, false);
  FUZZ_CHECK(merged.Count() <= tags.Count());
  (void)tags.ToText();
  return 0;
}

// The readers and writers of the tags at the end of a file: APE (versions 1 and 2) and
// ID3v1.
//
// The first input byte picks what runs, the rest is the file:
//  - always: both readers read the file; a file an ID3v1 block ends reads without
//    failing, an APE tag found starts inside the file, and the raw-name read gives as
//    many items as the plain one; over the file's image (its start and end held in
//    memory) both read exactly what they read over the file;
//  - bit 0x01: a merged APE write of fixed items; everything before the old tag stays,
//    the new items read back (when the file is long enough to hold a tag at all), an
//    ID3v1 block that ended the file still ends it;
//  - bit 0x02: an ID3v1 write of fixed items; everything before the old block stays and
//    the items read back;
//  - bit 0x04: the APE items read are written back (replace mode, raw names) and read
//    again: no more items than went in, binary items other than pictures unchanged;
//    (a new tag whose bytes put "TAG" 128 bytes before the end reads as an ID3v1 block,
//    as in every reader: such files are not checked further);
//  - bit 0x08: the APE tag is removed: the file is what came before it, plus the ID3v1
//    block; bit 0x10: the "Title" field is deleted from both tags and reads back from
//    neither (an ID3v1 block cut off for want of fields may leave a file too short
//    for the read to succeed).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/files/XFileImage.h"
#include "tags/NTag.h"
#include "tags/TagAPEv2.h"
#include "tags/TagID3v1.h"

namespace {

bool SameItem(const STInternalTag& a, const STInternalTag& b) {
  if (std::wcscmp(a.Name.p, b.Name.p) != 0 || std::wcscmp(a.Value.p, b.Value.p) != 0) return false;
  if (a.Data.used != b.Data.used) return false;
  return a.Data.used == 0 || std::memcmp(a.Data.data, b.Data.data, a.Data.used) == 0;
}

bool SameItems(const NTag& a, const NTag& b) {
  if (a.Count() != b.Count()) return false;
  for (int64_t i = 0; i < a.Count(); ++i) {
    if (!SameItem(*a.GetAt(i), *b.GetAt(i))) return false;
  }
  return true;
}

bool SamePrefix(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int64_t count) {
  if (count < 0 || a.size() < static_cast<size_t>(count) || b.size() < static_cast<size_t>(count)) return false;
  return count == 0 || std::memcmp(a.data(), b.data(), static_cast<size_t>(count)) == 0;
}

// Some name in tags holds value (the first of several items of one name may keep an
// older value when the file also holds the name's "Media JukeBox: " form).
bool HasValue(const NTag& tags, const wchar_t* name, const wchar_t* value) {
  for (int64_t i = 0; i < tags.Count(); ++i) {
    const STInternalTag* item = tags.GetAt(i);
    if (XStr::CompareStatic(item->Name.p, name, 0, true) == 0 && std::wcscmp(item->Value.p, value) == 0) return true;
  }
  return false;
}

// The file's last 128 bytes begin "TAG" (not after "APE"): a new APE tag whose item
// bytes happen to put "TAG" there ends in what every reader takes for an ID3v1 block.
bool EndsLikeID3v1(const std::vector<uint8_t>& file) {
  const size_t n = file.size();
  return n >= 131 && std::memcmp(&file[n - 128], "TAG", 3) == 0 && std::memcmp(&file[n - 131], "APE", 3) != 0;
}

NTag FixedItems() {
  NTag tags;
  tags.AddTag(L"Title", L"Fuzz \x00e9");
  tags.AddTag(L"Artist", L"A\rB");
  // A PNG by its whole signature: bytes of no picture type are left out of an APE tag.
  const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2};
  tags.AddTagData(L"_albumart_1_Front Album Cover", png, sizeof png);
  return tags;
}

void ReadBoth(const fuzz::TempFile& file, size_t size) {
  TagAPEv2 ape(file.WidePath(), false);
  const bool hasApe = ape.HasTag();
  NTag tags;
  const bool read = ape.ReadTags(tags, true);
  if (size < 131) FUZZ_CHECK(read && tags.Count() == 0 && !hasApe);
  if (!hasApe && size >= 131) FUZZ_CHECK(read && tags.Count() == 0 && ape.Version == 0);
  if (read) FUZZ_CHECK(ape.TagStart >= 0 && ape.TagStart <= static_cast<int64_t>(size));
  NTag raw;
  const bool rawRead = ape.ReadTagsEx(raw, true, true);
  FUZZ_CHECK(rawRead == read && raw.Count() == tags.Count());

  TagID3v1 id3(file.WidePath(), false);
  NTag v1;
  const bool v1Read = id3.ReadTags(v1, true);
  FUZZ_CHECK(v1Read == (size >= 131));
  // A failure is one only a file too short for a block may have.
  FUZZ_CHECK(v1Read || id3.FailedForShortFile());
  if (id3.HasTag()) FUZZ_CHECK(v1Read && size >= 128);
  else FUZZ_CHECK(v1.Count() == 0);

  const int fd = open(file.Path().c_str(), O_RDONLY | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  XFileImage image;
  image.Take(fd, static_cast<int64_t>(size));
  TagAPEv2 imageApe(image);
  NTag imageTags;
  FUZZ_CHECK(imageApe.ReadTags(imageTags, true) == read && SameItems(imageTags, tags));
  FUZZ_CHECK(imageApe.TagStart == ape.TagStart && imageApe.Version == ape.Version && imageApe.HasTag() == hasApe);
  FUZZ_CHECK(std::memcmp(imageApe.SavedID3v1, ape.SavedID3v1, sizeof ape.SavedID3v1) == 0);
  TagID3v1 imageId3(image);
  NTag imageV1;
  FUZZ_CHECK(imageId3.ReadTags(imageV1, true) == v1Read && SameItems(imageV1, v1));
  close(fd);
}

void ApeMergeWrite(const fuzz::TempFile& file, const std::vector<uint8_t>& before) {
  TagAPEv2 ape(file.WidePath(), true);
  NTag old;
  ape.ReadTags(old, false);
  const int64_t start = ape.TagStart;
  uint8_t id3v1[128];
  std::memcpy(id3v1, ape.SavedID3v1, sizeof id3v1);
  FUZZ_CHECK(ape.WriteTags(FixedItems(), true));
  std::vector<uint8_t> after;
  FUZZ_CHECK(file.Read(after));
  FUZZ_CHECK(SamePrefix(before, after, start));
  if (id3v1[0] != 0) FUZZ_CHECK(after.size() >= 128 && std::memcmp(after.data() + after.size() - 128, id3v1, 128) == 0);
  if (id3v1[0] == 0 && EndsLikeID3v1(after)) return;
  // Every reader takes a file shorter than an ID3v1 block and the three bytes before it
  // for one without tags; a small tag after few kept bytes makes such a file.
  if (after.size() < 131) return;
  TagAPEv2 reader(file.WidePath(), false);
  NTag tags;
  FUZZ_CHECK(reader.ReadTags(tags, false));
  FUZZ_CHECK(HasValue(tags, L"Title", L"Fuzz \x00e9"));
  FUZZ_CHECK(HasValue(tags, L"Artist", L"A\rB"));
}

void ID3v1Write(const fuzz::TempFile& file, const std::vector<uint8_t>& before) {
  TagID3v1 id3(file.WidePath(), true);
  const int64_t keep = static_cast<int64_t>(before.size()) - (id3.HasTag() ? 128 : 0);
  NTag tags;
  tags.AddTag(L"Title", L"Fuzz");
  tags.AddTag(L"Track", L"7");
  FUZZ_CHECK(id3.WriteTags(tags, false));
  std::vector<uint8_t> after;
  FUZZ_CHECK(file.Read(after));
  FUZZ_CHECK(after.size() == static_cast<size_t>(keep) + 128 && SamePrefix(before, after, keep));
  // A file shorter than a block and the three bytes before it has none, by definition.
  if (after.size() < 131) return;
  // Kept bytes ending in "APE" put it right before "TAG": every reader then takes the
  // block for the end of an APE footer ("APETAGEX"), as for the APE write above.
  if (std::memcmp(after.data() + after.size() - 131, "APE", 3) == 0) return;
  NTag back;
  FUZZ_CHECK(id3.ReadTags(back, false));
  FUZZ_CHECK(back.GetTag(L"Title") == XStr(L"Fuzz") && back.GetTag(L"Track") == XStr(L"7"));
}

// The items read are written back as they stand: the write succeeds, no more items come
// back than went in, and every binary item that is not a picture comes back unchanged.
void ApeRoundTrip(const fuzz::TempFile& file) {
  TagAPEv2 ape(file.WidePath(), true);
  NTag first;
  if (!ape.ReadTagsEx(first, false, true)) return;
  const bool id3v1 = ape.SavedID3v1[0] != 0;
  FUZZ_CHECK(ape.WriteTags(first, false));
  // Without items the write only cuts the tag off, and whatever came before it is the
  // end of the file now, be it another tag or bytes that merely look like one.
  if (first.Count() == 0) return;
  std::vector<uint8_t> after;
  FUZZ_CHECK(file.Read(after));
  if (!id3v1 && EndsLikeID3v1(after)) return;
  NTag second;
  FUZZ_CHECK(ape.ReadTagsEx(second, false, true));
  FUZZ_CHECK(second.Count() <= first.Count());
  for (int64_t i = 0; i < second.Count(); ++i) {
    const STInternalTag* item = second.GetAt(i);
    if (!item->Data.used || XStr::CompareStatic(item->Name.p, L"_albumart_", 10, true) == 0) continue;
    bool found = false;
    for (int64_t j = 0; j < first.Count() && !found; ++j) found = SameItem(*item, *first.GetAt(j));
    FUZZ_CHECK(found);
  }
}

void Remove(const fuzz::TempFile& file, const std::vector<uint8_t>& before) {
  TagAPEv2 ape(file.WidePath(), true);
  NTag old;
  if (!ape.ReadTags(old, false)) return;
  const int64_t start = ape.TagStart;
  const bool id3v1 = ape.SavedID3v1[0] != 0;
  FUZZ_CHECK(ape.RemoveTag());
  std::vector<uint8_t> after;
  FUZZ_CHECK(file.Read(after));
  if (ape.Version == 0 && old.Count() == 0 && after == before) return;
  FUZZ_CHECK(after.size() == static_cast<size_t>(start) + (id3v1 ? 128 : 0) && SamePrefix(before, after, start));
}

void DeleteTitle(const fuzz::TempFile& file) {
  TagAPEv2 ape(file.WidePath(), true);
  NTag old;
  const bool read = ape.ReadTags(old, false);
  const bool deleted = ape.DeleteATag(L"Title");
  if (read) FUZZ_CHECK(deleted);
  NTag now;
  if (read && ape.ReadTags(now, false)) FUZZ_CHECK(now.FindTag(L"Title") == nullptr);
  TagID3v1 id3(file.WidePath(), true);
  if (id3.DeleteATag(L"Title")) {
    // A block left without fields is cut off: what stays may be too short to read.
    NTag v1;
    if (id3.ReadTags(v1, false)) FUZZ_CHECK(v1.FindTag(L"Title") == nullptr);
    else FUZZ_CHECK(id3.FailedForShortFile() && !id3.HasTag());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::vector<uint8_t> before(data + 1, data + size);
  fuzz::TempFile file(before.data(), before.size(), ".mp3");
  ReadBoth(file, before.size());
  if (mode & 0x01) ApeMergeWrite(file, before);
  else if (mode & 0x02) ID3v1Write(file, before);
  else if (mode & 0x04) ApeRoundTrip(file);
  else if (mode & 0x08) Remove(file, before);
  else if (mode & 0x10) DeleteTitle(file);
  return 0;
}

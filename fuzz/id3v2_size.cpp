// The ID3v2 tag-size probe and the tag read of TagID3v2 over a file. The first input
// byte is the tag's offset in the file (0 to 255), the rest the file. The probe answers 0
// or a size from a well-formed header; reading never fails and gives items only when a
// header is there; a write then leaves everything before the offset as it was.
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

#include "FuzzSupport.h"
#include "tags/NTag.h"
#include "tags/id3v2/TagID3v2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int64_t offset = data[0];
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;
  fuzz::TempFile temp(file, fileSize, ".mp3");
  uint64_t probed;
  {
    TagID3v2 tag(temp.WidePath(), false, offset);
    probed = tag.GetTagSize();
    const bool header = static_cast<size_t>(offset) + 10 <= fileSize && std::memcmp(file + offset, "ID3", 3) == 0;
    if (!header) FUZZ_CHECK(probed == 0);
    if (probed) FUZZ_CHECK(probed >= 10 && probed <= 0x0FFFFFFFull + 20);
    FUZZ_CHECK(tag.HasTag() == (probed != 0));
    NTag tags;
    FUZZ_CHECK(tag.ReadTags(tags, true));
    if (!header) FUZZ_CHECK(tags.Count() == 0);
  }
  if (data[0] & 1) return 0;
  TagID3v2 tag(temp.WidePath(), true, offset);
  tag.SizeAlignment = data[0] & 2 ? 2 : 1;
  NTag tags;
  tags.AddTag(L"Title", L"Fuzz \x00e9");
  tags.AddTag(L"Artist", L"A\rB");
  if (static_cast<size_t>(offset) > fileSize) {
    FUZZ_CHECK(!tag.WriteTags(tags, false));
    return 0;
  }
  if (!tag.WriteTags(tags, false)) return 0;
  std::vector<uint8_t> after;
  FUZZ_CHECK(fuzz::ReadWholeFile(temp.Path(), after));
  FUZZ_CHECK(after.size() >= static_cast<size_t>(offset));
  FUZZ_CHECK(offset == 0 || std::memcmp(after.data(), file, static_cast<size_t>(offset)) == 0);
  NTag back;
  FUZZ_CHECK(tag.ReadTags(back, false));
  FUZZ_CHECK(std::wcscmp(back.GetTag(L"Title").p, L"Fuzz \x00e9") == 0);
  return 0;
}

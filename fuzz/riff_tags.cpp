// The RIFF tag chunk codecs: LIST "INFO" and "bext" payloads turned into tags and back.
//
// The first input byte picks the mode and the options, the rest is the payload:
//  - a LIST payload ("INFO" is put in front when bit 0x08 is set) is read; the tags it
//    gives are written and read again: every non-empty item comes back in order, the
//    written payload reads without complaint, and a second round gives the same tags
//    (the CD table of contents included);
//  - a bext payload is read, written and read again: the same tags come back;
//  - tags taken from a raw tag blob are written in both forms, and what is written reads
//    back without complaint.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

#include "FuzzSupport.h"
#include "engine/STNStdReport.h"
#include "formats/riff/clRIFFHandler.h"
#include "foundation/containers/XMemBuffer.h"
#include "tags/NTag.h"
#include "tags/cdtoc/CDTOC.h"

namespace {

const STNStdReport kQuiet = STNStdReport::Silent();

bool SameName(const XStr& a, const wchar_t* b) { return XStr::CompareStatic(a.p, b, 0, true) == 0; }

bool SameItem(const STInternalTag& a, const STInternalTag& b) {
  if (std::wcscmp(a.Name.p, b.Name.p) != 0 || std::wcscmp(a.Value.p, b.Value.p) != 0) return false;
  if (a.Data.size != b.Data.size) return false;
  return a.Data.size == 0 || std::memcmp(a.Data.data, b.Data.data, a.Data.size) == 0;
}

// ORBISYNC_FUZZ_VERBOSE set: the tags of each round go to standard error, for looking
// into a finding by hand.
void Show(const char* label, const NTag& tags) {
  if (!std::getenv("ORBISYNC_FUZZ_VERBOSE")) return;
  std::fprintf(stderr, "%s:\n%ls\n", label, tags.ToText().p);
}

void CheckSameTags(const NTag& a, const NTag& b) {
  FUZZ_CHECK(a.Count() == b.Count());
  for (int64_t i = 0; i < a.Count(); ++i) FUZZ_CHECK(SameItem(*a.GetAt(i), *b.GetAt(i)));
}

// The CD table of contents as an ITOC item holds it: its text without data tracks. The
// record may differ in what that text leaves out (an enhanced CD's data track), so the
// items compare as this text.
NTag ComparableTOC(const NTag& tags) {
  NTag kept;
  for (int64_t i = 0; i < tags.Count(); ++i) {
    const STInternalTag* item = tags.GetAt(i);
    if (SameName(item->Name, L"_cdtoc")) {
      STCDTOC toc;
      std::memset(&toc, 0, sizeof toc);
      std::memcpy(&toc, item->Data.data, std::min<size_t>(item->Data.size, sizeof toc));
      XStr text;
      CDTOC::ToText(text, toc, false);
      kept.AddTag(L"_cdtoc", text.p);
      continue;
    }
    kept.AddTagItem(*item);
  }
  return kept;
}

// Writes tags as a LIST payload and reads it back; the payload must read cleanly.
void ListRound(const NTag& tags, NTag& out, int albumOption, int trackOption) {
  XMemBuffer payload;
  FUZZ_CHECK(clRIFFHandler::TagsToLIST(payload, tags, kQuiet, albumOption, trackOption));
  out.Tags.DeleteAll();
  if (payload.used == 0) return;
  FUZZ_CHECK(clRIFFHandler::InitFrom(payload.data, payload.used, out, kQuiet, albumOption));
}

// The items of a LIST read that a write keeps: a value to write and a name that maps
// to an identifier ("Product" has none; an unknown identifier holding a NUL byte cannot
// be named again).
bool Writable(const STInternalTag& item, int albumOption) {
  if (SameName(item.Name, L"_cdtoc")) return false;
  if (item.Value.IsEmpty()) return false;
  if (albumOption && SameName(item.Name, L"Product")) return false;
  if (XStr::CompareStatic(item.Name.p, L"WAVELIST-", 9, true) == 0) return std::wcslen(item.Name.p) == 13;
  return true;
}

void FuzzList(const uint8_t* payload, size_t size, int albumOption, int trackOption) {
  NTag first;
  clRIFFHandler::InitFrom(payload, size, first, kQuiet, albumOption);
  NTag second;
  ListRound(first, second, albumOption, trackOption);
  Show("read", first);
  Show("written and read", second);

  // Every writable item of the first read, in order, and only those besides the TOC.
  int64_t next = 0;
  for (int64_t i = 0; i < first.Count(); ++i) {
    const STInternalTag* item = first.GetAt(i);
    if (!Writable(*item, albumOption)) continue;
    while (next < second.Count() && SameName(second.GetAt(next)->Name, L"_cdtoc")) ++next;
    FUZZ_CHECK(next < second.Count());
    // An INFO text holds one value: several values of a named field go out joined as
    // ID3v2.3 joins them; a chunk kept by its own id goes out as it came.
    const bool keptById = XStr::CompareStatic(item->Name.p, L"WAVELIST-", 9, true) == 0;
    const XStr written = keptById ? item->Value : clRIFFHandler::JoinedValue(item->Name.p, item->Value);
    FUZZ_CHECK(std::wcscmp(second.GetAt(next)->Value.p, written.p) == 0);
    FUZZ_CHECK(SameName(second.GetAt(next)->Name, item->Name.p));
    ++next;
  }
  while (next < second.Count() && SameName(second.GetAt(next)->Name, L"_cdtoc")) ++next;
  FUZZ_CHECK(next == second.Count());

  NTag third;
  ListRound(second, third, albumOption, trackOption);
  Show("written and read again", third);
  CheckSameTags(ComparableTOC(second), ComparableTOC(third));
}

void FuzzBext(const uint8_t* payload, size_t size) {
  NTag first;
  const bool decoded = clRIFFHandler::InitFrom(payload, size, first, kQuiet);
  FUZZ_CHECK(decoded == (size >= clRIFFHandler::kBEXTFixedSize));
  if (!decoded) return;
  XMemBuffer written;
  FUZZ_CHECK(clRIFFHandler::TagsToBEXT(written, first, kQuiet));
  FUZZ_CHECK(written.used >= clRIFFHandler::kBEXTFixedSize);
  NTag second;
  FUZZ_CHECK(clRIFFHandler::InitFrom(written.data, written.used, second, kQuiet));
  CheckSameTags(first, second);

  NTag stripped(first);
  clRIFFHandler::RemoveTagsFromList(stripped, kQuiet);
  FUZZ_CHECK(stripped.Count() == 0);
}

void FuzzWrite(const uint8_t* blob, size_t size, int albumOption, int trackOption) {
  NTag tags;
  tags.FromRawData(blob, static_cast<int64_t>(size));
  NTag read;
  ListRound(tags, read, albumOption, trackOption);
  XMemBuffer bext;
  if (clRIFFHandler::TagsToBEXT(bext, tags, kQuiet)) {
    FUZZ_CHECK(bext.used >= clRIFFHandler::kBEXTFixedSize);
    FUZZ_CHECK(clRIFFHandler::InitFrom(bext.data, bext.used, read, kQuiet));
  } else {
    FUZZ_CHECK(bext.used == 0);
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
  const uint8_t selector = data[0];
  const int albumOption = (selector >> 4) & 1;
  const int trackOption = ((selector >> 5) & 3) % 3;
  const uint8_t* payload = data + 1;
  const size_t length = size - 1;
  switch (selector & 3) {
    case 0:
    case 3: {
      if (selector & 0x08) {
        std::vector<uint8_t> withInfo = {'I', 'N', 'F', 'O'};
        withInfo.insert(withInfo.end(), payload, payload + length);
        FuzzList(withInfo.data(), withInfo.size(), albumOption, trackOption);
      } else {
        FuzzList(payload, length, albumOption, trackOption);
      }
      break;
    }
    case 1:
      FuzzBext(payload, length);
      break;
    case 2:
      FuzzWrite(payload, length, albumOption, trackOption);
      break;
  }
  return 0;
}

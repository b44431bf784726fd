// The payloads of the two RIFF tag chunks: "LIST" of form "INFO" (short Windows-1252
// texts under four-character identifiers) and the broadcast-wave "bext" record (EBU Tech
// 3285), and their mapping to the tag collection.
#include <algorithm>
#include <cstring>
#include <cwchar>

#include "engine/ModuleRegistry.h"
#include "engine/NStdReport.h"
#include "tags/cdtoc/CDTOC.h"
#include "formats/riff/clRIFFHandler.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

bool SameIgnoringCase(const wchar_t* a, const wchar_t* b) { return XStr::CompareStatic(a, b, 0, true) == 0; }

constexpr const wchar_t* kWaveListPrefix = L"WAVELIST-";
constexpr int kWaveListPrefixLength = 9;
constexpr const wchar_t* kCDTOCItem = L"_cdtoc";

// INFO identifiers with the tag name a read gives and the tag name a write takes. The
// album, ISRC, track and ITOC identifiers depend on options and are handled apart.
struct InfoField {
  const wchar_t* id;
  const wchar_t* readName;
  const wchar_t* writeName;
};

constexpr InfoField kInfoFields[] = {
    {L"IARL", L"Archival Location", L"archival location"},
    {L"IART", L"Artist", L"artist"},
    {L"ICMS", L"Commissioned", L"commissioned"},
    {L"ICMT", L"Comment", L"comment"},
    {L"ICOP", L"Copyright", L"copyright"},
    {L"ICRD", L"Year", L"year"},
    {L"ICRP", L"Cropped", L"Cropped"},
    {L"IDIM", L"Dimensions", L"Dimensions"},
    {L"IDPI", L"DPI", L"DPI"},
    {L"IENG", L"Engineer", L"engineer"},
    {L"IGNR", L"Genre", L"genre"},
    {L"IKEY", L"Keywords", L"keywords"},
    {L"ILGT", L"Lightness", L"Lightness"},
    {L"IMED", L"Medium", L"medium"},
    {L"INAM", L"Title", L"title"},
    {L"IPLT", L"Palette Setting", L"Palette Setting"},
    {L"ISBJ", L"Subject", L"subject"},
    {L"ISFT", L"Encoded By", L"encoded by"},
    {L"ISHP", L"Sharpness", L"Sharpness"},
    {L"ISRF", L"Source", L"Source"},
    {L"ITCH", L"Technician", L"technician"},
    {L"TLEN", L"Length", L"Length"},
    {L"TORG", L"Label", L"Label"},
    {L"TURL", L"URL", L"URL"},
    {L"TVER", L"Version", L"version"},
    {L"LOCA", L"Location", L"Location"},
    {L"DISP", L"Sound Scheme Title", L"Sound Scheme Title"},
};

// The tag name a read gives for an identifier; null for identifiers without a name.
const wchar_t* ReadNameOf(uint32_t id, int albumOption) {
  auto is = [id](const wchar_t* text) { return clRIFFHandler::FourCCEquals(id, text, false); };
  if (is(L"IPRD")) return albumOption ? L"Product" : L"Album";
  if (is(L"ISRC")) return albumOption ? L"Album" : L"ISRC";
  if (is(L"ITRK") || is(L"itrk") || is(L"TRCK")) return L"Track";
  return clRIFFHandler::InfoFieldReadName(id);
}

// The identifier a write uses for a tag name; 0 when the name has none.
uint32_t WriteIdOf(const wchar_t* name, int albumOption, int trackOption) {
  if (SameIgnoringCase(name, L"album")) return clRIFFHandler::TextToFourCC(albumOption ? L"ISRC" : L"IPRD");
  if (SameIgnoringCase(name, L"ISRC")) return clRIFFHandler::TextToFourCC(L"ISRC");
  if (SameIgnoringCase(name, L"track")) {
    return clRIFFHandler::TextToFourCC(trackOption == 1 ? L"TRCK" : trackOption == 2 ? L"itrk" : L"ITRK");
  }
  return clRIFFHandler::InfoFieldWriteId(name);
}

// The four identifier bytes, each as the character of that code (NULs included, which
// a Windows-1252 decoding would stop at).
XStr IdentifierChars(uint32_t id) {
  XStr text;
  for (int i = 0; i < 4; ++i) text.AppendChar(static_cast<wchar_t>(static_cast<uint8_t>(id >> (8 * i))));
  return text;
}

void AddCDTOCItem(const XStr& text, NTag& tags) {
  STCDTOC parsed;
  if (!CDTOC::FromText(text.p, parsed)) return;
  STCDTOC toc;
  CDTOC::Copy(toc, parsed);
  const uint64_t length =
      toc.LastTrack < toc.FirstTrack ? 12 : static_cast<uint64_t>(toc.LastTrack - toc.FirstTrack) * 8 + 20;
  tags.AddTagData(kCDTOCItem, &toc, length);
}

XStr CDTOCText(const STInternalTag& item) {
  STCDTOC toc;
  std::memset(&toc, 0, sizeof toc);
  std::memcpy(&toc, item.Data.data, static_cast<size_t>(std::min<uint64_t>(item.Data.used, sizeof toc)));
  XStr text;
  CDTOC::ToText(text, toc, false);
  return text;
}

// bext text fields: name, offset and size in the fixed part.
struct BextField {
  const wchar_t* name;
  uint32_t offset;
  uint32_t size;
};

constexpr BextField kBextFields[] = {
    {L"Description", 0, 256}, {L"Originator", 256, 32}, {L"OrigReference", 288, 32},
    {L"OrigDate", 320, 10},   {L"OrigTime", 330, 8},
};
constexpr uint32_t kBextTimeReference = 338;
// Version, UMID, loudness values and the reserved bytes: no tag describes them, so they
// travel as one hidden item. Without it a converted or re-tagged file would lose the
// UMID that identifies its material and the loudness measured for it.
constexpr uint32_t kBextBinaryOffset = 346;
constexpr uint32_t kBextBinarySize = clRIFFHandler::kBEXTFixedSize - kBextBinaryOffset;
constexpr const wchar_t* kBextBinaryItem = L"_riff_bext";
constexpr const wchar_t* kBextTagNames[] = {L"Description", L"Originator",    L"OrigReference", L"OrigDate",
                                            L"OrigTime",    L"TimeReference", L"CodingHistory", kBextBinaryItem};

}  // namespace

const wchar_t* clRIFFHandler::InfoFieldReadName(uint32_t id) {
  for (const InfoField& field : kInfoFields) {
    if (FourCCEquals(id, field.id, false)) return field.readName;
  }
  return nullptr;
}

uint32_t clRIFFHandler::InfoFieldWriteId(const wchar_t* name) {
  for (const InfoField& field : kInfoFields) {
    if (SameIgnoringCase(name, field.writeName)) return TextToFourCC(field.id);
  }
  return 0;
}

bool clRIFFHandler::InitFrom(const void* payload, uint64_t length, NTag& tags, const STNStdReport& report,
                             int albumOption) {
  const wchar_t* const fn = L"InitFrom";
  NStdReport::Debug(L"->->", report, fn, true);
  tags.Tags.DeleteAll();
  const uint8_t* bytes = static_cast<const uint8_t*>(payload);
  if (!bytes || length < 4 || !FourCCEquals(Le32(bytes), L"INFO", true)) {
    NStdReport::Debug(L"<-<-", report, fn, true);
    return false;
  }
  NStdReport::Debug(L"Found Correct INFO ID, decoding LIST chunk:", report, fn, true);

  uint64_t offset = 4;
  uint64_t remaining = length - 4;
  bool corrupt = false;
  while (remaining > 7) {
    remaining -= 8;
    const uint32_t id = Le32(bytes + offset);
    const uint32_t size = Le32(bytes + offset + 4);
    offset += 8;
    if (size > remaining) {
      NStdReport::Information(L"Error LIST sub chunk is corrupted", report, fn);
      corrupt = true;
      break;
    }
    if (size == 0) {
      remaining = 0;
      break;
    }
    // Up to the first NUL; a value that fills its sub-chunk needs none.
    const XStr value = XStr::FromAnsiN(reinterpret_cast<const char*>(bytes + offset), size);
    const uint64_t padded = static_cast<uint64_t>(size) + (size & 1);
    remaining = padded > remaining ? 0 : remaining - padded;
    offset += padded;

    if (FourCCEquals(id, L"ITOC", false)) {
      AddCDTOCItem(value, tags);
    } else if (const wchar_t* name = ReadNameOf(id, albumOption)) {
      tags.AddTag(name, value.p);
    } else if (!value.IsEmpty()) {
      XStr name(kWaveListPrefix);
      name += IdentifierChars(id);
      tags.AddTag(name.p, value.p);
    }
  }
  NStdReport::Debug(L"<-<-", report, fn, true);
  return !corrupt && remaining < 2;
}

XStr clRIFFHandler::JoinedValue(const wchar_t* name, const XStr& value) {
  XStr text(value);
  if (TagFieldIsSingleValue(name)) return text;
  const wchar_t separator = SameIgnoringCase(name, L"genre") ? L';' : L'/';
  for (int i = 0; i < text.Length(); ++i) {
    if (text.p[i] == L'\r') text.p[i] = separator;
  }
  return text;
}

bool clRIFFHandler::TagsToLIST(XMemBuffer& out, const NTag& tags, const STNStdReport& report, int albumOption,
                               int trackOption) {
  const wchar_t* const fn = L"TagsToLIST";
  NStdReport::Debug(L"->->", report, fn, true);
  out.Free();
  XMemBuffer work;
  if (!work.Alloc(65536)) {
    NStdReport::Error(L"Error Allocating Memory.", report, fn);
    return false;
  }
  work.used = 0;

  const int64_t count = tags.Count();
  for (int64_t i = 0; i < count; ++i) {
    const STInternalTag* item = tags.GetAt(i);
    const wchar_t* name = item->Name.p;
    uint32_t id = 0;
    XStr text;
    if (XStr::CompareStatic(name, kWaveListPrefix, kWaveListPrefixLength, true) == 0) {
      const wchar_t* rest = name + kWaveListPrefixLength;
      if (std::wcslen(rest) == 4) {
        for (int k = 0; k < 4; ++k) id |= static_cast<uint32_t>(static_cast<uint8_t>(rest[k])) << (8 * k);
      }
      text = item->Value;
    } else if (SameIgnoringCase(name, kCDTOCItem)) {
      if (item->Data.used >= 4 && item->Data.data) {
        id = TextToFourCC(L"ITOC");
        text = CDTOCText(*item);
      }
    } else {
      id = WriteIdOf(name, albumOption, trackOption);
      text = JoinedValue(name, item->Value);
    }
    if (id == 0 || text.IsEmpty()) continue;

    const char* ansi = text.GetAnsi();
    const uint64_t textLength = std::strlen(ansi);
    // Text and its NUL, and one more NUL when that makes the size odd: written sizes are
    // always even.
    const uint64_t size = (textLength + 1 + 1) & ~static_cast<uint64_t>(1);
    const uint64_t needed = work.used + 8 + size;
    if (needed > work.size) {
      if (!work.Alloc(needed + 2 * work.size, true)) {
        NStdReport::Error(L"Error Allocating Memory.", report, fn);
        return false;
      }
    }
    uint8_t* p = work.data + work.used;
    PutLe32(p, id);
    PutLe32(p + 4, static_cast<uint32_t>(size));
    std::memset(p + 8, 0, size);
    std::memcpy(p + 8, ansi, textLength);
    work.used = needed;
  }

  if (work.used > 0) {
    if (!out.Alloc(4 + work.used)) {
      NStdReport::Error(L"Error Allocating Memory.", report, fn);
      return false;
    }
    PutLe32(out.data, TextToFourCC(L"INFO"));
    std::memcpy(out.data + 4, work.data, work.used);
    out.used = 4 + work.used;
  }
  NStdReport::Debug(L"<-<-", report, fn, true);
  return true;
}

void clRIFFHandler::AddBEXTText(const wchar_t* name, const void* bytes, uint64_t maxLength, NTag& tags) {
  if (!bytes) return;
  XStr text = XStr::FromAnsiN(static_cast<const char*>(bytes), static_cast<size_t>(maxLength));
  // Only U+0020: the fields are space-padded by some writers, and nothing else is
  // trimmed so that other white space in a description survives.
  int start = 0;
  int end = text.Length();
  while (start < end && text.p[start] == L' ') ++start;
  while (end > start && text.p[end - 1] == L' ') --end;
  if (end == start) return;
  XStr trimmed;
  trimmed.Set(text.p + start, end - start + 1);
  tags.AddTag(name, trimmed.p);
}

bool clRIFFHandler::InitFrom(const void* payload, uint64_t length, NTag& tags, const STNStdReport& report) {
  const wchar_t* const fn = L"InitFrom";
  NStdReport::Debug(L"->->", report, fn, true);
  tags.Tags.DeleteAll();
  const uint8_t* bytes = static_cast<const uint8_t*>(payload);
  const bool decoded = bytes && length >= kBEXTFixedSize;
  if (decoded) {
    NStdReport::Debug(L"Decoding BEXT chunk", report, fn, true);
    for (const BextField& field : kBextFields) AddBEXTText(field.name, bytes + field.offset, field.size, tags);
    const uint64_t timeReference =
        static_cast<uint64_t>(Le32(bytes + kBextTimeReference)) |
        (static_cast<uint64_t>(Le32(bytes + kBextTimeReference + 4)) << 32);
    tags.AddTag(L"TimeReference", XStr2Number::Int64_Str(static_cast<int64_t>(timeReference)).p);
    if (length > kBEXTFixedSize) {
      AddBEXTText(L"CodingHistory", bytes + kBEXTFixedSize, length - kBEXTFixedSize, tags);
    }
    // All zeros is what a new record holds anyway: no item then.
    const uint8_t* binary = bytes + kBextBinaryOffset;
    if (std::any_of(binary, binary + kBextBinarySize, [](uint8_t b) { return b != 0; }))
      tags.AddTagData(kBextBinaryItem, binary, kBextBinarySize);
  }
  NStdReport::Debug(L"<-<-", report, fn, true);
  return decoded;
}

bool clRIFFHandler::TagsToBEXT(XMemBuffer& out, const NTag& tags, const STNStdReport& report) {
  const wchar_t* const fn = L"TagsToBEXT";
  NStdReport::Debug(L"->->", report, fn, true);
  if (!out.Alloc(kBEXTFixedSize, false, true)) {
    NStdReport::Error(L"Error Allocating Memory.", report, fn);
    return false;
  }
  out.used = kBEXTFixedSize;
  NStdReport::Debug(L"Encoding BEXT chunk", report, fn, true);

  bool filled = false;
  const int64_t count = tags.Count();
  for (int64_t i = 0; i < count; ++i) {
    const STInternalTag* item = tags.GetAt(i);
    const wchar_t* name = item->Name.p;
    // The source's binary fields go back where they were; on their own they make no
    // record (they name no text a tag set holds).
    if (SameIgnoringCase(name, kBextBinaryItem)) {
      if (item->Data.size == kBextBinarySize && item->Data.data)
        std::memcpy(out.data + kBextBinaryOffset, item->Data.data, kBextBinarySize);
      continue;
    }
    // An empty value fills no field: a tag set whose bext names are all empty yields no
    // record, so the tag writer does not insert an all-zero bext chunk at the front of
    // the file (which would move all of its audio) just to hold nothing.
    if (item->Value.IsEmpty()) continue;
    XStr value(item->Value);
    bool matched = false;
    for (const BextField& field : kBextFields) {
      if (!SameIgnoringCase(name, field.name)) continue;
      const char* ansi = value.GetAnsi();
      const size_t n = strnlen(ansi, field.size);
      std::memset(out.data + field.offset, 0, field.size);
      std::memcpy(out.data + field.offset, ansi, n);
      matched = true;
    }
    if (SameIgnoringCase(name, L"TimeReference")) {
      const uint64_t reference = static_cast<uint64_t>(XStr2Number::Str_Int64(value));
      PutLe32(out.data + kBextTimeReference, static_cast<uint32_t>(reference));
      PutLe32(out.data + kBextTimeReference + 4, static_cast<uint32_t>(reference >> 32));
      matched = true;
    } else if (SameIgnoringCase(name, L"CodingHistory")) {
      const char* ansi = value.GetAnsi();
      const uint64_t n = std::strlen(ansi);
      // Text, a NUL, then zeros up to a multiple of four bytes.
      const uint64_t total = (out.size + n + 1 + 3) & ~static_cast<uint64_t>(3);
      if (!out.Alloc(total, true)) {
        NStdReport::Error(L"Error Allocating Memory.", report, fn);
        return false;
      }
      std::memset(out.data + kBEXTFixedSize, 0, total - kBEXTFixedSize);
      std::memcpy(out.data + kBEXTFixedSize, ansi, n);
      out.used = total;
      matched = true;
    }
    filled = filled || matched;
  }

  if (!filled) {
    out.Free();
    NStdReport::Debug(L"<-<-", report, fn, true);
    return false;
  }
  NStdReport::Debug(L"<-<-", report, fn, true);
  return true;
}

bool clRIFFHandler::RemoveTagsFromList(NTag& tags, const STNStdReport& report) {
  const wchar_t* const fn = L"RemoveTagsFromList";
  NStdReport::Debug(L"->->", report, fn, true);
  for (const wchar_t* name : kBextTagNames) tags.DeleteTag(name);
  NStdReport::Debug(L"<-<-", report, fn, true);
  return true;
}

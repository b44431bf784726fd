#include "mp4/clM4ATagReader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/ModuleRegistry.h"
#include "engine/NStdReport.h"
#include "mp4/M4AItemTable.h"
#include "mp4/clM4AAtomList.h"
#include "tags/TagValueText.h"
#include "tags/id3v2/TagID3v2.h"

namespace {

constexpr const wchar_t* kReadUdata = L"ReadUdata";
constexpr const wchar_t* kReadTagItem = L"ReadTagItem";
constexpr const wchar_t* kCorrupt = L"iTunes Tag is Corrupt";

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

bool IsType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// The data type of a "data" atom's type word: its last byte, with the low four bits of
// the byte before it clear.
int DataType(const uint8_t* word) { return (word[2] & 0x0F) == 0 ? word[3] : -1; }

// The length of an item (header included) measured by its child atoms ("data", "mean",
// "name") that lie whole within room; room itself when there are none.
uint64_t MeasureItem(const uint8_t* item, uint64_t room) {
  uint64_t at = 8;
  while (room - at >= 8) {
    const uint64_t size = Be32(item + at);
    const uint8_t* type = item + at + 4;
    if (size < 8 || size > room - at || !(IsType(type, "data") || IsType(type, "mean") || IsType(type, "name")))
      break;
    at += size;
  }
  return at > 8 ? at : room;
}

XStr Decimal(uint64_t n) { return XStr::PrintFStatic(L"%llu", static_cast<unsigned long long>(n)); }

// The payload of the first child atom of that type, whose payload holds at least minimum
// bytes, among the atoms of bytes[0, length): read as clM4AAtomList reads them (a size
// past the end is cut to it, one of 8 or less counts as 8) but in place, without a copy
// of each payload (a cover of many megabytes would be copied once per level).
bool FindChildPayload(const uint8_t* bytes, uint64_t length, const char* type, uint64_t minimum,
                      const uint8_t*& payload, uint64_t& payloadLength) {
  uint64_t at = 0;
  while (length - at > 7) {
    const uint8_t* p = bytes + at;
    uint64_t size = Be32(p);
    if (size > length - at)
      size = length - at;
    if (size <= 8)
      size = 8;
    if (IsType(p + 4, type) && size - 8 >= minimum) {
      payload = p + 8;
      payloadLength = size - 8;
      return true;
    }
    at += size;
  }
  return false;
}

}  // namespace

bool clM4ATagReader::Read(const void* udta, uint64_t length, const STNStdReport& report, int multiMode) {
  return Initialize2(udta, length, report, nullptr, multiMode);
}

bool clM4ATagReader::Initialize2(const void* udta, uint64_t length, const STNStdReport& report, clM4AAtomList* keep,
                                 int multiMode) {
  Report = report;
  NStdReport::TraceIn(Report, kReadUdata);
  Tags.Tags.DeleteAll();
  FreeformMeans.clear();
  pictureCount_ = 0;
  mendedValues_ = 0;
  if (keep)
    keep->Clear();
  NStdReport::Debug(L"Looking for meta block...", Report, kReadUdata, true);
  const uint8_t* m = nullptr;
  uint64_t metaLength = 0;
  if (udta != nullptr && FindChildPayload(static_cast<const uint8_t*>(udta), length, "meta", 5, m, metaLength)) {
    NStdReport::Debug(L"Found meta, looking for ilst block...", Report, kReadUdata, true);
    // A full box (version and flags first), or QuickTime's plain box whose children start
    // at once: then the first four bytes are a child's size, never 0, and the next four
    // its printable type.
    bool plain = metaLength >= 8 && Be32(m) >= 8;
    for (int i = 4; i < 8 && plain; ++i)
      plain = m[i] >= 0x20 && m[i] < 0x7F;
    const uint64_t skip = plain ? 0 : 4;
    const uint8_t* ilst = nullptr;
    uint64_t ilstLength = 0;
    if (FindChildPayload(m + skip, metaLength - skip, "ilst", 0, ilst, ilstLength)) {
      NStdReport::Debug(L"Found ilst.", Report, kReadUdata, true);
      const uint8_t* p = ilst;
      const uint64_t total = ilstLength;
      uint64_t at = 0;
      while (total - at >= 20) {
        uint64_t size = Be32(p + at);
        const uint64_t left = total - at;
        if (size > left) {
          NStdReport::Information(kCorrupt, Report, kReadUdata);
          // The item's own atoms tell where it really ends: the items behind it are
          // still read, instead of being taken for part of it.
          size = MeasureItem(p + at, left);
          if (size <= 19) {
            // Too small for a value, as an item that states such a size is: dropped, not
            // kept (kept, it would be written with that size and dropped at the next read).
            at += size;
            continue;
          }
          NStdReport::Information(
              size < left ? L"Warning: an item of the file's tags claims more room than the item list has; it was read "
                            L"up to its last whole atom and the items after it were read as well."
                          : L"Warning: an item of the file's tags claims more room than the item list has; it was read "
                            L"up to the end of the list.",
              Report, kReadUdata);
        } else if (size <= 19) {
          NStdReport::Information(kCorrupt, Report, kReadUdata);
          at += size == 0 ? 20 : size;
          continue;
        }
        if (!ReadItem(p + at, size, multiMode) && keep)
          keep->Add(p + at + 4, p + at + 8, size - 8);
        at += size;
      }
    }
  }
  if (mendedValues_ > 0)
    NStdReport::Information(TagValueText::MendedWarning(mendedValues_).p, Report, kReadUdata);
  NStdReport::TraceOut(Report, kReadUdata);
  return true;
}

void clM4ATagReader::AddText(const wchar_t* name, const XStr& value, int multiMode) {
  XStr text = value;
  if (!TagFieldIsSingleValue(name) && multiMode == 2 && !TagID3v2::IsSlashName(value.p)) {
    for (int i = 0; i < text.Length(); ++i)
      if (text.p[i] == L'/')
        text.p[i] = L'\r';
  }
  const bool existed = Tags.FindTag(name) != nullptr;
  XStr existing = Tags.ExtractTag(name);
  XStr combined;
  if (!existed) {
    combined = text;
  } else if (multiMode == 1) {
    combined = text;
    combined += L"\r";
    combined += existing;
  } else {
    combined = existing;
    combined += L"\r";
    combined += text;
  }
  Tags.AddTag(name, combined.p);
}

bool clM4ATagReader::ReadItem(const uint8_t* item, uint64_t length, int multiMode) {
  const uint8_t* type = item + 4;
  const uint8_t* child = item + 8;
  const uint64_t room = length - 8;
  uint64_t d = Be32(child);
  if (d < 12)
    return false;
  if (d > room) {
    NStdReport::Information(kCorrupt, Report, kReadTagItem);
    d = room;
  }
  const bool isData = IsType(child + 4, "data") && d >= 16;
  const int dataType = d >= 12 ? DataType(child + 8) : -1;
  const uint8_t* value = child + 16;
  const uint64_t valueLength = d >= 16 ? d - 16 : 0;

  if (IsType(type, "covr")) {
    uint64_t at = 0;
    while (at < room) {
      if (room - at < 8) {
        NStdReport::Information(L"iTunes Tag is Corrupt, invalid cover entry (1)", Report, kReadTagItem);
        break;
      }
      const uint64_t size = Be32(child + at);
      if (size > room - at) {
        NStdReport::Information(L"iTunes Tag is Corrupt, invalid cover entry (1)", Report, kReadTagItem);
        break;
      }
      if (!IsType(child + at + 4, "data") || size <= 20) {
        NStdReport::Information(L"iTunes Tag is Corrupt, invalid cover entry (2)", Report, kReadTagItem);
        break;
      }
      ++pictureCount_;
      const XStr name = XStr(L"_albumart_") + Decimal(static_cast<uint64_t>(pictureCount_));
      Tags.AddTagData(name.p, child + at + 16, size - 16);
      at += size;
    }
    return true;
  }

  if (IsType(type, "----")) {
    // mean, name, then one data atom per value.
    if (!IsType(child + 4, "mean"))
      return false;
    const std::string mean(reinterpret_cast<const char*>(child) + std::min<uint64_t>(d, 12),
                           reinterpret_cast<const char*>(child) + d);
    uint64_t at = d;
    if (room - at < 8)
      return false;
    const uint64_t nameSize = Be32(child + at);
    if (!IsType(child + at + 4, "name") || nameSize < 12 || nameSize > room - at)
      return false;
    const XStr name = XStr::FromAnsiN(reinterpret_cast<const char*>(child + at + 12), nameSize - 12);
    at += nameSize;
    XStr values;
    bool any = false;
    while (room - at >= 16) {
      const uint64_t dataSize = Be32(child + at);
      if (!IsType(child + at + 4, "data") || dataSize <= 16 || dataSize > room - at || DataType(child + at + 8) != 1)
        break;
      bool mended = false;
      const XStr text = TagValueText::FromUTF8(reinterpret_cast<const char*>(child + at + 16), dataSize - 16, mended);
      if (mended)
        ++mendedValues_;
      if (any)
        values += L"\r";
      values += text;
      any = true;
      at += dataSize;
    }
    if (!any || name.Length() == 0)
      return false;
    Tags.AddTag(name.p, values.p);
    // Another name space than iTunes' own is kept, so that a tag write names it again. A
    // name the item table has is written as that item (the collection cannot tell the two
    // apart).
    const std::string cut = mean.substr(0, mean.find('\0'));
    if (cut != "com.apple.iTunes" && M4AItemTable::FindByName(name.p) == nullptr &&
        FreeformMeans.find(std::wstring(name.p)) == FreeformMeans.end())
      FreeformMeans[std::wstring(name.p)] = cut;
    return true;
  }

  if (!isData)
    return false;

  if (dataType == 0 && (IsType(type, "trkn") || IsType(type, "disk"))) {
    const bool track = IsType(type, "trkn");
    if (valueLength < (track ? 8u : 6u))
      return true;
    const uint32_t n = Be16(value + 2);
    const uint32_t total = Be16(value + 4);
    XStr text;
    if (n != 0)
      text = Decimal(n);
    if (total != 0) {
      text += L"/";
      text += Decimal(total);
    }
    if (text.Length() > 0)
      Tags.AddTag(track ? L"Track" : L"Disc", text.p);
    return true;
  }
  if (dataType == 0 && IsType(type, "gnre")) {
    if (valueLength < 2)
      return true;
    const uint32_t code = Be16(value);
    if (code == 0 || code > static_cast<uint32_t>(M4AItemTable::kGenreCount))
      return true;
    Tags.AddTag(L"Genre", M4AItemTable::GenreName(static_cast<int>(code) - 1));
    return true;
  }
  if (dataType == 21) {
    const uint32_t byte = valueLength >= 1 ? value[0] : 0;
    const uint32_t word = valueLength >= 2 ? Be16(value) : 0;
    if (IsType(type, "cpil") || IsType(type, "pgap")) {
      Tags.AddTag(IsType(type, "cpil") ? L"Compilation" : L"Play Gap", byte ? L"1" : L"0");
      return true;
    }
    if (IsType(type, "shwm")) {
      if (byte)
        Tags.AddTag(L"Show Work Movement", L"1");
      return true;
    }
    if (IsType(type, "rtng")) {
      const wchar_t* names[] = {L"None", nullptr, L"Clean", nullptr, L"Explicit"};
      if (valueLength == 0 || (byte <= 4 && names[byte]))
        Tags.AddTag(L"Content Rating", names[valueLength == 0 ? 0 : byte]);
      else
        Tags.AddTag(L"Content Rating", Decimal(byte).p);
      return true;
    }
    if (IsType(type, "stik")) {
      const wchar_t* name = M4AItemTable::MediaTypeName(static_cast<int>(byte));
      Tags.AddTag(L"MediaType", name ? name : Decimal(byte).p);
      return true;
    }
    if (IsType(type, "tmpo")) {
      Tags.AddTag(L"Tempo", (Decimal(word) + XStr(L" BPM")).p);
      return true;
    }
    static const uint8_t kMvc[4] = {0xA9, 'm', 'v', 'c'};
    static const uint8_t kMvi[4] = {0xA9, 'm', 'v', 'i'};
    if (std::memcmp(type, kMvc, 4) == 0 || std::memcmp(type, kMvi, 4) == 0) {
      Tags.AddTag(std::memcmp(type, kMvc, 4) == 0 ? L"Movement Count" : L"Movement Number", Decimal(word).p);
      return true;
    }
    return false;
  }
  if (dataType == 1 && valueLength >= 1) {
    const M4AItemTable::TextItem* entry = M4AItemTable::FindByType(type);
    if (!entry)
      return false;
    // One data atom per value: an item of several values (two artists) holds several.
    bool any = false;
    for (uint64_t at = 0; room - at >= 16;) {
      uint64_t size = Be32(child + at);
      if (size < 16)
        break;
      if (size > room - at) {
        if (at != 0)
          break;
        size = room - at;
      }
      if (IsType(child + at + 4, "data") && DataType(child + at + 8) == 1 && size > 16) {
        bool mended = false;
        const XStr text = TagValueText::FromUTF8(reinterpret_cast<const char*>(child + at + 16), size - 16, mended);
        if (mended)
          ++mendedValues_;
        if (text.Length() > 0) {
          AddText(entry->Name, text, multiMode);
          any = true;
        }
      }
      at += size;
    }
    return any;
  }
  return false;
}

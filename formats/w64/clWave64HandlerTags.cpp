// The payload of the Wave64 tag chunk (SUMMARYLIST): a u32 item count, then items of a
// four-character identifier, a u32 byte length and UTF-16LE text ending in a zero unit,
// packed without alignment. The identifiers are those of RIFF INFO lists.
#include <cstring>
#include <vector>

#include "engine/NStdReport.h"
#include "formats/riff/clRIFFHandler.h"
#include "formats/w64/clWave64Handler.h"
#include "foundation/containers/XMemBuffer.h"
#include "tags/NTag.h"

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void AppendLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool SameIgnoringCase(const wchar_t* a, const wchar_t* b) { return XStr::CompareStatic(a, b, 0, true) == 0; }

// The item identifier a tag name is written under; 0 when it has none.
uint32_t WriteIdOf(const wchar_t* name, bool albumAsISRC, bool trackAsTRCK) {
  if (SameIgnoringCase(name, L"album")) return clWave64Handler::TextToFourCC(albumAsISRC ? L"ISRC" : L"IPRD");
  if (SameIgnoringCase(name, L"ISRC")) return clWave64Handler::TextToFourCC(L"ISRC");
  if (SameIgnoringCase(name, L"track")) return clWave64Handler::TextToFourCC(trackAsTRCK ? L"TRCK" : L"itrk");
  return clRIFFHandler::InfoFieldWriteId(name);
}

// The tag name an item identifier reads as; null for identifiers without one.
const wchar_t* ReadNameOf(uint32_t id, bool albumAsISRC) {
  auto is = [id](const wchar_t* text) { return clWave64Handler::FourCCEquals(id, text, false); };
  if (is(L"IPRD")) return albumAsISRC ? L"Product" : L"Album";
  if (is(L"ISRC")) return albumAsISRC ? L"Album" : L"ISRC";
  if (is(L"itrk") || is(L"TRCK")) return L"Track";
  return clRIFFHandler::InfoFieldReadName(id);
}

}  // namespace

bool clWave64Handler::TagsToLIST(XMemBuffer& out, const NTag& tags, const STNStdReport& report, bool albumAsISRC,
                                 bool trackAsTRCK) {
  const wchar_t* const fn = L"TagsToLIST";
  NStdReport::Debug(L"->->", report, fn, true);
  out.Free();
  std::vector<uint8_t> items;
  uint32_t count = 0;
  for (int64_t i = 0; i < tags.Count(); ++i) {
    const STInternalTag* tag = tags.GetAt(i);
    if (tag == nullptr || tag->Value.IsEmpty()) continue;
    const uint32_t id = WriteIdOf(tag->Name.p, albumAsISRC, trackAsTRCK);
    if (id == 0) continue;
    const XStr value = clRIFFHandler::JoinedValue(tag->Name.p, tag->Value);
    // One unit a character, its low 16 bits, and the zero unit.
    const uint64_t units = static_cast<uint64_t>(value.Length()) + 1;
    if (units * 2 > 0xFFFFFFFFull || items.size() + units * 2 + 8 > 0xFFFFFFF0ull) continue;
    AppendLe32(items, id);
    AppendLe32(items, static_cast<uint32_t>(units * 2));
    for (uint64_t u = 0; u + 1 < units; ++u) {
      const uint32_t c = static_cast<uint32_t>(value.p[u]);
      items.push_back(static_cast<uint8_t>(c));
      items.push_back(static_cast<uint8_t>(c >> 8));
    }
    items.push_back(0);
    items.push_back(0);
    ++count;
  }
  if (count != 0) {
    if (!out.Alloc(items.size() + 4, false, true)) {
      NStdReport::Error(L"Error Allocating Memory.", report, fn);
      return false;
    }
    const uint8_t countBytes[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                                   static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
    std::memcpy(out.data, countBytes, 4);
    std::memcpy(out.data + 4, items.data(), items.size());
    out.used = items.size() + 4;
  }
  NStdReport::Debug(L"<-<-", report, fn, true);
  return true;
}

bool clWave64Handler::InitFrom(const void* payload, uint64_t length, NTag& tags, const STNStdReport& report,
                               bool albumAsISRC) {
  const wchar_t* const fn = L"InitFrom";
  NStdReport::Debug(L"->->", report, fn, true);
  tags.Tags.DeleteAll();
  const uint8_t* bytes = static_cast<const uint8_t*>(payload);
  if (bytes && length >= 4) {
    NStdReport::Debug(L"Decoding LISTSUMMARY chunk:", report, fn, true);
    uint64_t items = Le32(bytes);
    uint64_t offset = 4;
    std::vector<char16_t> text;
    while (items > 0 && length - offset >= 8) {
      --items;
      const uint32_t id = Le32(bytes + offset);
      const uint32_t n = Le32(bytes + offset + 4);
      offset += 8;
      if (n > length - offset) {
        NStdReport::Error(L"Error LIST sub chunk is corrupted", report, fn);
        break;
      }
      // Zeroed room behind the text: a value that fills its item needs no zero unit.
      text.assign(n / 2 + 2, 0);
      std::memcpy(text.data(), bytes + offset, n);
      offset += n;
      if (const wchar_t* name = ReadNameOf(id, albumAsISRC)) {
        tags.AddTag(name, XStr::FromUTF16(text.data()).p);
      } else {
        NStdReport::Information((XStr(L"Unknown LIST sub chunk '") + FourCCToText(id) + L"' Dropping it.").p, report,
                                fn);
      }
    }
  }
  NStdReport::Debug(L"<-<-", report, fn, true);
  return tags.Count() > 0;
}

#include "sync/destinations/clWindowsFileNames.h"

#include <cstdint>
#include <vector>

#include "foundation/files/XPath.h"

namespace {

// The text that stands where Windows refuses a character.
constexpr wchar_t kStandIn = L'_';

bool IsTrailingTrimmed(wchar_t c) { return c == L'.' || c == L' '; }

void StripTrailing(std::wstring& text) {
  while (!text.empty() && IsTrailingTrimmed(text.back())) text.pop_back();
}

int UnitsOf(wchar_t c) { return static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1; }

// Cuts text to at most units UTF-16 units, chars characters and bytes native bytes (0: no
// byte limit), never inside a character.
void CutToUnits(std::wstring& text, int units, int chars, int bytes = 0) {
  text.resize(static_cast<size_t>(
      XPath::FittingChars(text.c_str(), static_cast<int>(text.size()), chars, units, bytes)));
}

int BytesOf(const std::wstring& text) {
  int bytes = 0;
  for (wchar_t c : text) bytes += XPath::NativeBytes(c);
  return bytes;
}

// One component: the part that may be shortened, and what follows it and must stay
// (for the file name the suffix and the extension; empty for a folder).
struct Part {
  std::wstring Stem;
  std::wstring Tail;

  std::wstring Whole() const { return Stem + Tail; }
  int Units() const { return clWindowsFileNames::Utf16Units(Stem) + clWindowsFileNames::Utf16Units(Tail); }
};

// Trailing dots and blanks go, an empty name becomes "_", a device name gets "_" after
// its device part.
void Settle(Part& part) {
  size_t lead = 0;
  while (lead < part.Stem.size() && IsTrailingTrimmed(part.Stem[lead])) ++lead;
  part.Stem.erase(0, lead);
  if (part.Tail.empty() || IsTrailingTrimmed(part.Tail.back())) {
    std::wstring whole = part.Whole();
    StripTrailing(whole);
    if (whole.size() < part.Stem.size()) {
      part.Stem = whole;
      part.Tail.clear();
    } else {
      part.Tail = whole.substr(part.Stem.size());
    }
  }
  // A name needs something before its counter and extension ("_.flac", "_ (2).flac").
  if (part.Stem.empty()) part.Stem.assign(1, kStandIn);
  if (clWindowsFileNames::IsReservedName(part.Whole())) {
    // "CON.flac" is the console with an extension: the device part itself must change.
    const std::wstring whole = part.Whole();
    size_t end = whole.find(L'.');
    if (end == std::wstring::npos) end = whole.size();
    while (end > 0 && whole[end - 1] == L' ') --end;
    if (end <= part.Stem.size()) part.Stem.insert(end, 1, kStandIn);
    else part.Stem.push_back(kStandIn);
  }
}

void ApplyTable(std::wstring& text, const wchar_t* table, size_t protectedAt) {
  if (!table) return;
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    const wchar_t* to = nullptr;
    if (i != protectedAt && c != L'/') {
      for (const wchar_t* pair = table; pair[0] && pair[1]; pair += 2)
        if (pair[0] == c) {
          to = &pair[1];
          break;
        }
    }
    if (!to) out.push_back(c);
    else if (*to != L'*') out.push_back(*to);
  }
  text.swap(out);
}

}  // namespace

bool clWindowsFileNames::IsForbidden(wchar_t c) {
  const uint32_t code = static_cast<uint32_t>(c);
  // Control codes, and what is no character at all (halves of UTF-16 pairs, values
  // beyond Unicode), which no UTF-16 name can hold.
  if (code < 0x20 || code == 0x7F || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return true;
  switch (c) {
    case L'<':
    case L'>':
    case L':':
    case L'"':
    case L'\\':
    case L'|':
    case L'?':
    case L'*':
    case L'/':
      return true;
    default:
      return false;
  }
}

int clWindowsFileNames::Utf16Units(const std::wstring& text) {
  int units = 0;
  for (wchar_t c : text) units += UnitsOf(c);
  return units;
}

bool clWindowsFileNames::IsReservedName(const std::wstring& component) {
  std::wstring base = component.substr(0, component.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
  if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL") return true;
  if (base.size() != 4 || (base.compare(0, 3, L"COM") != 0 && base.compare(0, 3, L"LPT") != 0)) return false;
  const wchar_t digit = base[3];
  // Windows also takes the superscript digits one to three for the port's number.
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

XStr clWindowsFileNames::Clean(const XStr& relativePath, const wchar_t* table, int pathLimitUnits,
                               const XStr& suffix, int componentBytes) {
  std::vector<Part> parts;
  {
    const std::wstring path(relativePath.p ? relativePath.p : L"");
    size_t start = 0;
    std::vector<std::wstring> components;
    while (start <= path.size()) {
      size_t slash = path.find(L'/', start);
      if (slash == std::wstring::npos) slash = path.size();
      if (slash > start) components.push_back(path.substr(start, slash - start));
      start = slash + 1;
    }
    if (components.empty()) return XStr();
    for (size_t i = 0; i < components.size(); ++i) {
      std::wstring text = components[i];
      const bool last = i + 1 == components.size();
      // The extension's dot is what makes the file play: no table may take it.
      size_t dot = last ? text.rfind(L'.') : std::wstring::npos;
      if (dot == 0) dot = std::wstring::npos;
      ApplyTable(text, table, dot);
      dot = last ? text.rfind(L'.') : std::wstring::npos;
      if (dot == 0) dot = std::wstring::npos;
      for (wchar_t& c : text)
        if (IsForbidden(c)) c = kStandIn;
      Part part;
      if (dot != std::wstring::npos) {
        part.Stem = text.substr(0, dot);
        part.Tail = text.substr(dot);
      } else {
        part.Stem = text;
      }
      if (last) {
        std::wstring extra(suffix.p ? suffix.p : L"");
        for (wchar_t& c : extra)
          if (IsForbidden(c)) c = kStandIn;
        part.Tail = extra + part.Tail;
      }
      parts.push_back(part);
    }
  }

  auto settleAll = [&parts, componentBytes] {
    for (Part& part : parts) {
      Settle(part);
      const int room = kMaxComponentUnits - Utf16Units(part.Tail);
      const int roomChars = kMaxComponentChars - static_cast<int>(part.Tail.size());
      const int roomBytes = componentBytes > 0 ? componentBytes - BytesOf(part.Tail) : 0;
      if (Utf16Units(part.Stem) > room || static_cast<int>(part.Stem.size()) > roomChars ||
          (componentBytes > 0 && BytesOf(part.Stem) > roomBytes)) {
        // The stem keeps at least one character: the suffix and extension are what tell
        // the file apart, and a tail that long is no real extension anyway.
        const int keepBytes = componentBytes > 0 ? (roomBytes < 1 ? 1 : roomBytes) : 0;
        CutToUnits(part.Stem, room < 1 ? 1 : room, roomChars < 1 ? 1 : roomChars, keepBytes);
        if (part.Stem.empty()) part.Stem.assign(1, kStandIn);
        Settle(part);
      }
    }
  };
  settleAll();

  if (pathLimitUnits > 0) {
    // The longest stem gives way first, so that short artist and album folders stay
    // whole while a long title is cut; each round cuts at most what is over.
    for (int round = 0; round < 256; ++round) {
      int total = static_cast<int>(parts.size()) - 1;
      for (const Part& part : parts) total += part.Units();
      if (total <= pathLimitUnits) break;
      size_t longest = 0;
      for (size_t i = 1; i < parts.size(); ++i)
        if (Utf16Units(parts[i].Stem) > Utf16Units(parts[longest].Stem)) longest = i;
      const int stem = Utf16Units(parts[longest].Stem);
      if (stem <= kMinCutUnits) break;
      int target = stem - (total - pathLimitUnits);
      if (target < kMinCutUnits) target = kMinCutUnits;
      CutToUnits(parts[longest].Stem, target, kMaxComponentChars);
      settleAll();
    }
  }

  std::wstring out;
  for (const Part& part : parts) {
    if (!out.empty()) out.push_back(L'/');
    out += part.Whole();
  }
  return XStr(out.c_str());
}

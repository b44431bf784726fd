/*
 * Splits marker-coloured text into runs and turns numbers into display texts. importColorsW scans
 * once from left to right, tries ReadMarker at each underscore, and lets ColorOf translate the
 * three components into the colour of the text that follows. The formatting functions hand their
 * work to shared formatters and convert the result to UTF-8, after settling special values such as
 * 0 or an oversized duration themselves. No state is kept between calls.
 */
#include "sync/KVStringTools.h"

#include "foundation/text/XFormat.h"
#include "sync/KVAudioProperties.h"

#include <algorithm>
#include <string>

namespace {

const wchar_t kMarkerStart[] = L"_RGB_-RGB-";
constexpr size_t kMarkerStartLength = 10;

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Reads a marker at pos; false when the text there does not have the marker's shape.
bool ReadMarker(const std::wstring& text, size_t pos, int components[3]) {
  // This must come first: it keeps the indexing below inside the text. The subtraction cannot wrap
  // because the caller passes a pos below the size. The length is 10 for the start, 9 digits and 2
  // dashes.
  if (text.size() - pos < static_cast<size_t>(KVStringTools::kMarkerLength)) return false;
  if (text.compare(pos, kMarkerStartLength, kMarkerStart) != 0) return false;
  size_t at = pos + kMarkerStartLength;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (text[at] != L'-') return false;
      ++at;
    }
    if (!IsDigit(text[at]) || !IsDigit(text[at + 1]) || !IsDigit(text[at + 2])) return false;
    // "120" gives 1 * 100 + 2 * 10 + 0 = 120. On a later mismatch the components are left partly
    // filled, so they count only when true is returned.
    components[i] = (text[at] - L'0') * 100 + (text[at + 1] - L'0') * 10 + (text[at + 2] - L'0');
    at += 3;
  }
  return true;
}

KVTextColor ColorOf(const int c[3]) {
  KVTextColor color;
  // Named colours need an exact match: 000-000-121 is already a Custom colour with blue 121 / 255.
  if (c[0] == 0 && c[1] == 0 && c[2] == 120) {
    color.role = KVTextColor::Role::SystemBlue;
  } else if (c[0] == 0 && c[1] == 120 && c[2] == 0) {
    color.role = KVTextColor::Role::SystemGreen;
  } else if (c[0] == 0 && c[1] == 0 && c[2] == 0) {
    color.role = KVTextColor::Role::Text;
  } else {
    color.role = KVTextColor::Role::Custom;
    // Three digits reach 999; a component beyond 255 is as bright as a colour goes.
    color.red = std::min(c[0], 255) / 255.0;
    color.green = std::min(c[1], 255) / 255.0;
    color.blue = std::min(c[2], 255) / 255.0;
  }
  return color;
}

}  // namespace

XStr KVStyledText::PlainText() const {
  XStr all;
  for (const KVStyledRun& run : runs) all += run.text;
  return all;
}

KVStyledText KVStringTools::importColorsW(const XStr& text) {
  KVStyledText styled;
  const std::wstring source(text.p);
  KVTextColor current;
  std::wstring pending;
  // Closes the run with the colour in force so far, so it has to run before current changes.
  // Between adjacent markers nothing is pending, so no run is made and the last marker wins.
  auto flush = [&] {
    if (pending.empty()) return;
    styled.runs.push_back(KVStyledRun{XStr(pending.c_str()), current});
    pending.clear();
  };
  size_t pos = 0;
  while (pos < source.size()) {
    int components[3];
    if (source[pos] == L'_' && ReadMarker(source, pos, components)) {
      flush();
      current = ColorOf(components);
      pos += kMarkerLength;
      continue;
    }
    // A failed marker gives up only one character, so a real marker that starts right after a
    // stray "_" is still found.
    pending += source[pos];
    ++pos;
  }
  flush();
  return styled;
}

namespace {
constexpr char kAsSource[] = "[as source]";
int64_t ClampMs(uint64_t milliseconds) {
  // Casting a larger value directly would make the duration negative.
  return milliseconds > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(milliseconds);
}
}  // namespace

std::string KVStringTools::formatDuration(uint64_t milliseconds) {
  return XFormat::Duration(ClampMs(milliseconds), KVUnits::DurationStyle()).GetUTF8();
}

std::string KVStringTools::formatDurationPrecise(uint64_t milliseconds) {
  return XFormat::Duration(ClampMs(milliseconds), 3).GetUTF8();
}

std::string KVStringTools::formatDurationLong(uint64_t milliseconds) {
  return XFormat::Duration(ClampMs(milliseconds), 0).GetUTF8();
}

std::string KVStringTools::formatFileSize(uint64_t bytes) { return KVUnits::FileSize(bytes).GetUTF8(); }

std::string KVStringTools::formatSampleRate(int hertz) {
  return hertz == 0 ? kAsSource : FormatSampleRate(hertz).GetUTF8();
}

std::string KVStringTools::formatChannels(int channels) {
  return channels == 0 ? kAsSource : FormatChannels(static_cast<uint32_t>(channels)).GetUTF8();
}

std::vector<std::string> KVStringTools::channelModeLabels() {
  std::vector<std::string> labels;
  // The index of a label equals its channel count here; in channelModeLabelsNo0 it is one less.
  for (int n = 0; n <= 8; ++n) labels.push_back(formatChannels(n));
  return labels;
}

std::vector<std::string> KVStringTools::channelModeLabelsNo0() {
  std::vector<std::string> labels;
  for (int n = 1; n <= 8; ++n) labels.push_back(formatChannels(n));
  return labels;
}

std::string KVStringTools::formatBitRate(int bitsPerSecond) { return FormatBitRate(bitsPerSecond, 0, 0).GetUTF8(); }

std::string KVStringTools::escapeCommandLineArg(const std::string& text) {
  const XStr wide = XStr::FromUTF8(text.c_str());
  return XStr::QuoteForCommandLine(wide.p).GetUTF8();
}

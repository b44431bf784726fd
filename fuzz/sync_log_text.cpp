// A log file's bytes read back for showing (SyncLog::DecodeText): the logs are the
// program's own, but their folder is the user's, and any file may lie there.
//
// Any bytes give valid UTF-8 without a carriage return, never longer than three bytes of
// text per byte read (U+FFFD for one stray byte); text written as the logs write it
// (a byte-order mark and UTF-16LE) reads back as it was, line ends as LF.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "sync/SyncLog.h"

namespace {

bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                  : lead >= 0xF0 && lead <= 0xF4    ? 4
                                                                    : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = c << 6 | (next & 0x3F);
    }
    if ((length == 2 && c < 0x80) || (length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = SyncLog::DecodeText(bytes);
  FUZZ_CHECK(IsValidUtf8(text));
  FUZZ_CHECK(text.find('\r') == std::string::npos);
  FUZZ_CHECK(text.size() <= 3 * size);

  // The input's ASCII letters and line ends as a log writes them: back as they were.
  std::string ascii;
  for (char c : bytes)
    if ((c >= 'a' && c <= 'z') || c == ' ' || c == '\n') ascii += c;
  std::string written = "\xFF\xFE";
  for (char c : ascii) {
    if (c == '\n') written += std::string("\r\0\n\0", 4);
    else written += std::string{c, '\0'};
  }
  FUZZ_CHECK(SyncLog::DecodeText(written) == ascii);
  return 0;
}

/*
 * Takes the strings, URLs and picture fields out of a frame's bytes and builds such bodies anew.
 * In text, user URL and picture bodies the first byte chooses the encoding. On reading, stringEnd
 * finds a terminator, its callers step from string to string with it, and decode converts one
 * range. Malformed bodies end in parseError. Set the identifier before building a body, since
 * hasLanguage depends on it.
 */
#include <cstring>

#include "tags/id3v2/ID3v2Parser.h"
#include "tags/id3v2/ID3v2TextCodes.h"

namespace id3parser {

namespace {

// A body with more strings than this is taken for damage rather than walked.
constexpr size_t kMaxStrings = 1024;

bool IsWide(int encoding) { return encoding == 1 || encoding == 2; }

// Each string gets its own byte-order mark, because decode looks for one at the start of every
// string of encoding 1. "A" becomes FF FE 41 00 00 00.
void AppendUtf16LE(std::vector<uint8_t>& out, const std::string& text) {
  const std::u16string units = utf8ToUtf16(text.data(), text.size());
  out.push_back(0xFF);
  out.push_back(0xFE);
  for (char16_t u : units) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

void AppendNarrow(std::vector<uint8_t>& out, const std::string& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.push_back(0);
}

}  // namespace

// Wide strings are walked in pairs from start, so only a whole zero unit ends them: 41 00 00 01
// has two adjacent zero bytes but no terminator. With none found, both results are the body's
// size, which marks the string as unterminated and ends the callers' loops.
size_t frame::stringEnd(int encoding, size_t start, size_t& next) const {
  const size_t size = data.size();
  if (IsWide(encoding)) {
    size_t i = start;
    for (; i + 1 < size; i += 2) {
      if (data[i] == 0 && data[i + 1] == 0) {
        next = i + 2;
        return i;
      }
    }
    next = size;
    return size;
  }
  const void* zero = start < size ? std::memchr(data.data() + start, 0, size - start) : nullptr;
  if (!zero) {
    next = size;
    return size;
  }
  const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data.data());
  next = at + 1;
  return at;
}

size_t frame::stringCount() const {
  const size_t prefix = prefixSize();
  if (data.size() < prefix || data[0] > 3) throw parseError();
  const int encoding = data[0];
  size_t at = prefix;
  size_t count = 0;
  size_t terminators = 0;
  while (at < data.size()) {
    size_t next;
    const size_t end = stringEnd(encoding, at, next);
    // A terminator at the very end opens no further string: 03 61 00 62 00 gives 2, and so does 03
    // 61 00 62. Two terminators in a row do hold an empty string between them.
    ++count;
    if (end < data.size()) {
      if (++terminators > kMaxStrings) throw parseError();
    }
    // An odd last byte of a wide string is no unit and no string of its own.
    if (end == data.size() && IsWide(encoding) && data.size() - at < 2) --count;
    at = next;
  }
  return count;
}

// The range excludes the terminator. strict turns lenient readings into parseError: bytes from
// 0x80 up in encoding 0, a missing byte-order mark in encoding 1. Encoding 2 reads the same either
// way.
std::string frame::decode(int encoding, size_t start, size_t end, bool strict) const {
  const uint8_t* p = data.data() + start;
  const size_t length = end - start;
  switch (encoding) {
    case 0:
      if (strict) {
        for (size_t i = 0; i < length; ++i) {
          if (p[i] >= 0x80) throw parseError();
        }
      }
      return cp1252ToUtf8(p, length);
    case 1:
    case 2: {
      std::u16string units;
      // Units are put together low byte first, whatever the encoding: the mark FF FE gives 0xFEFF,
      // FE FF gives 0xFFFE. An odd last byte is dropped. Encoding 1 without a mark is taken as
      // little-endian unless strict.
      for (size_t i = 0; i + 1 < length; i += 2) units.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
      bool bigEndian = encoding == 2;
      if (encoding == 1) {
        if (units.empty()) {
          if (strict) throw parseError();
        } else if (units[0] == 0xFEFF) {
          units.erase(0, 1);
        } else if (units[0] == 0xFFFE) {
          units.erase(0, 1);
          bigEndian = true;
        } else if (strict) {
          throw parseError();
        }
      }
      return bigEndian ? utf16BeToUtf8(units.data(), units.size()) : utf16ToUtf8(units.data(), units.size());
    }
    case 3:
      return utf8OrCp1252ToUtf8(p, length, strict);
    default:
      throw parseError();
  }
}

std::string frame::getString(size_t index, bool strict) const {
  const size_t prefix = prefixSize();
  if (data.size() < prefix || data[0] > 3) throw parseError();
  const int encoding = data[0];
  size_t at = prefix;
  for (size_t i = 0; at < data.size(); ++i) {
    size_t next;
    const size_t end = stringEnd(encoding, at, next);
    if (i == index) return decode(encoding, at, end, strict);
    at = next;
  }
  if (strict && index == 0 && encoding == 1) throw parseError();
  return std::string();
}

void frame::setText(const std::string& text, int encoding) {
  // The new body is built aside and swapped in last, so a refused encoding or a failing conversion
  // leaves the old one in place.
  std::vector<uint8_t> body;
  if (encoding != 0 && encoding != 1 && encoding != 3) throw writeError();
  body.push_back(static_cast<uint8_t>(encoding));
  if (hasLanguage()) body.insert(body.end(), {'e', 'n', 'g'});
  // UTF-8 text is cut at its first NUL, which would otherwise read back as the end of one string
  // and the start of another.
  if (encoding == 3)
    AppendNarrow(body, text.substr(0, text.find('\0')));
  else if (encoding == 1)
    AppendUtf16LE(body, text);
  else
    AppendNarrow(body, utf8ToCp1252(text.data(), text.size()));
  data.swap(body);
}

// Keeps the encoding the body already has. The body must end in a terminator, as setText leaves
// it, or the new text runs on from the last string.
void frame::appendText(const std::string& text) {
  if (data.empty()) throw parseError();
  switch (data[0]) {
    case 3:
      AppendNarrow(data, text.substr(0, text.find('\0')));
      return;
    case 1:
      AppendUtf16LE(data, text);
      return;
    case 0:
      AppendNarrow(data, utf8ToCp1252(text.data(), text.size()));
      return;
    default:
      throw parseError();
  }
}

void frame::setLatin1Text(const std::string& text) {
  data.clear();
  data.push_back(0);
  AppendNarrow(data, utf8ToCp1252(text.data(), text.size()));
}

std::string frame::getUrl() const {
  if (data.empty()) throw parseError();
  return latin1ToUtf8(data.data(), data.size());
}

void frame::setUrl(const std::string& text) {
  const std::string bytes = utf8ToLatin1(text.data(), text.size());
  data.assign(bytes.begin(), bytes.end());
}

std::string frame::getUserUrl() const {
  if (data.empty() || data[0] > 3) throw parseError();
  size_t next;
  const size_t end = stringEnd(data[0], 1, next);
  if (end >= data.size()) throw parseError();
  return latin1ToUtf8(data.data() + next, data.size() - next);
}

void frame::setUserUrl(const std::string& description, const std::string& url, int encoding) {
  // setText replaces the whole body and must come first; its terminator is what getUserUrl later
  // splits at. The URL stays single-byte whatever the description's encoding.
  setText(description, encoding);
  const std::string bytes = utf8ToCp1252(url.data(), url.size());
  data.insert(data.end(), bytes.begin(), bytes.end());
}

void frame::setBinary(uint8_t prefix, const void* bytes, size_t count, size_t zeros) {
  data.clear();
  data.push_back(prefix);
  if (hasLanguage()) data.insert(data.end(), {'e', 'n', 'g'});
  if (count) data.insert(data.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
  data.insert(data.end(), zeros, 0);
}

// The results are offsets into data and hold only until it changes. For 00 "image/png" 00 03 00
// and then the image: mimeLength 9, type byte at 11, descriptionStart 12, descriptionLength 0,
// dataStart 13.
pictureLayout frame::pictureInfo() const {
  if (!isPicture() || data.empty() || data[0] > 3) throw parseError();
  pictureLayout layout;
  layout.mimeStart = 1;
  const void* zero = std::memchr(data.data() + 1, 0, data.size() - 1);
  if (!zero) throw parseError();
  const size_t mimeEnd = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data.data());
  layout.mimeLength = mimeEnd - 1;
  const size_t typeAt = mimeEnd + 1;
  if (typeAt >= data.size()) throw parseError();
  // ID3v2 defines picture types 0 to 20; a higher one is reported as 0, while the stored byte
  // stays.
  layout.type = data[typeAt] >= 21 ? 0 : data[typeAt];
  layout.descriptionStart = typeAt + 1;
  size_t next;
  const size_t end = stringEnd(data[0], layout.descriptionStart, next);
  if (end >= data.size()) throw parseError();
  layout.descriptionLength = end - layout.descriptionStart;
  layout.dataStart = next;
  layout.dataLength = data.size() - next;
  return layout;
}

std::string frame::pictureDescription() const {
  const pictureLayout layout = pictureInfo();
  return decode(data[0], layout.descriptionStart, layout.descriptionStart + layout.descriptionLength, false);
}

std::string frame::pictureMime() const {
  const pictureLayout layout = pictureInfo();
  return std::string(reinterpret_cast<const char*>(data.data() + layout.mimeStart), layout.mimeLength);
}

void frame::makePicture(int type, const std::string& mime, const std::string& description, const void* bytes,
                        size_t count) {
  identifier = fid("APIC");
  data.clear();
  data.push_back(0);
  AppendNarrow(data, mime.substr(0, mime.find('\0')));
  data.push_back(static_cast<uint8_t>(type));
  AppendNarrow(data, utf8ToCp1252(description.data(), description.size()));
  if (count) data.insert(data.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
}

}  // namespace id3parser

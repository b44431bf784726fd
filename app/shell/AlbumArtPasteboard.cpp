/*
 * Turns clipboard or drag data into album art: a URI list is parsed to local paths, the first path
 * is tested by MIME type and its file read, and without a list the picture bytes in the data are
 * taken instead. In the getters that accept both forms, the presence of a URL type decides the
 * branch, so a list that yields nothing usable is not made up for by picture bytes beside it.
 * albumArtGetPicture goes furthest: it passes what it fetched through isWholePicture, which probes
 * the header, checks the structure and decodes once, before handing the bytes out. Nothing is kept
 * between calls.
 */
#include "app/shell/AlbumArtPasteboard.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

#include "app/kit/Pasteboard.h"
#include "app/kit/Workspace.h"

namespace kit = ob::kit;

namespace {

// The picture types a copied picture may come as, most wanted first.
const char* const kPictureTypes[] = {"image/png", "image/jpeg", "image/tiff", "image/bmp", "image/gif", "image/webp"};

// Gives 0 to 15, or -1 for a character that is no hex digit, which the URL parser takes as a
// malformed escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works on its own copy, so callers can compare prefixes and still return the text in its original
// case. The lambda takes unsigned char because std::tolower is undefined for negative values,
// which bytes of UTF-8 text can be as plain char.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::optional<std::string> FirstPath(const kit::DragData& data) {
  const std::string* list = data.get(AlbumArtPasteboard::kURLType);
  if (!list) return std::nullopt;
  auto paths = AlbumArtPasteboard::filePathsFromURIList(*list);
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

std::vector<uint8_t> BytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

std::vector<std::string> AlbumArtPasteboard::filePathsFromURIList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // With <= a last line without a newline is still handled: end becomes text.size(), start goes
  // one past it and the loop stops.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string rest;
    const std::string lower = Lower(line.substr(0, 17));
    if (lower.rfind("file:///", 0) == 0)
      rest = line.substr(7);
    else if (lower.rfind("file://localhost/", 0) == 0)
      rest = line.substr(16);
    else if (lower.rfind("file:/", 0) == 0 && lower.rfind("file://", 0) != 0)
      rest = line.substr(5);
    else
      continue;  // another host, or no file at all
    std::string path;
    bool bad = false;
    // Escapes decode to single bytes, so a UTF-8 letter written as two escapes comes out as its
    // two bytes. "%20" gives 2 * 16 + 0 = 32, a space.
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '%') {
        // Both digits must lie within the text: a trailing "%4" yields -1 here, and the whole URL
        // is dropped rather than a wrong path guessed.
        const int high = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
        const int low = i + 2 < rest.size() ? HexValue(rest[i + 2]) : -1;
        if (high < 0 || low < 0) {
          bad = true;
          break;
        }
        path += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own step passes the percent sign.
        i += 2;
      } else {
        path += rest[i];
      }
    }
    // A NUL cannot be part of a path; a URL that holds one names no file.
    if (bad || path.empty() || path.find('\0') != std::string::npos) continue;
    out.push_back(path);
  }
  return out;
}

// Only regular files are opened, since opening a pipe could block the window. The size is checked
// before reading, so an oversized file costs no memory; exactly kMaxPictureBytes is still
// accepted.
std::optional<std::vector<uint8_t>> AlbumArtPasteboard::readFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(info.st_size) > kMaxPictureBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  // The last read usually comes up short and sets the fail state, yet has delivered bytes;
  // gcount() keeps that remainder from being lost.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    // The file may grow after stat() measured it, so the limit is held again while reading.
    if (bytes.size() > kMaxPictureBytes) return std::nullopt;
  }
  return bytes;
}

// A null wantedMime accepts any "image/" type. stat() follows symbolic links, so a link to a
// picture counts as one, while a folder does not.
bool AlbumArtPasteboard::isPictureFile(const std::string& path, const char* wantedMime) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const std::string type = kit::Workspace::mimeTypeOfFile(path);
  if (wantedMime) return kit::Workspace::mimeTypeConformsTo(type, wantedMime);
  return type.rfind("image/", 0) == 0;
}

std::vector<std::string> AlbumArtPasteboard::albumArtPBoardTypes() {
  std::vector<std::string> types{kURLType};
  for (const char* type : kPictureTypes) types.push_back(type);
  return types;
}

// A quick answer that judges by type and presence alone; albumArtGetPicture can still refuse the
// same data as damaged or too large.
bool AlbumArtPasteboard::albumArtAvailable(const kit::DragData& data) {
  if (data.has(kURLType)) {
    const auto path = FirstPath(data);
    return path && isPictureFile(*path);
  }
  for (const char* type : kPictureTypes) {
    const std::string* bytes = data.get(type);
    if (bytes && !bytes->empty()) return true;
  }
  return false;
}

std::optional<std::string> AlbumArtPasteboard::albumArtGetURL(const kit::DragData& data) {
  const auto path = FirstPath(data);
  if (path && isPictureFile(*path)) return path;
  return std::nullopt;
}

std::vector<uint8_t> AlbumArtPasteboard::albumArtGetData(const kit::DragData& data) {
  if (data.has(kURLType)) {
    const auto path = FirstPath(data);
    if (!path || !(isPictureFile(*path, "image/jpeg") || isPictureFile(*path, "image/png"))) return {};
    return readFile(*path).value_or(std::vector<uint8_t>{});
  }
  // JPEG is preferred here, unlike in kPictureTypes, where PNG comes first.
  for (const char* type : {"image/jpeg", "image/png"})
    if (const std::string* bytes = data.get(type)) return BytesOf(*bytes);
  return {};
}

std::vector<uint8_t> AlbumArtPasteboard::albumArtGetJPEGData(const kit::DragData& data) {
  if (data.has(kURLType)) {
    const auto path = FirstPath(data);
    if (!path || !isPictureFile(*path, "image/jpeg")) return {};
    return readFile(*path).value_or(std::vector<uint8_t>{});
  }
  if (const std::string* bytes = data.get("image/jpeg")) return BytesOf(*bytes);
  return {};
}

kit::Image AlbumArtPasteboard::albumArtGetImage(const kit::DragData&) {
  // As the Mac's category did: the general clipboard, not the data handed in.
  const kit::DragData general = kit::Pasteboard::contents();
  if (general.has(kURLType)) {
    const auto path = albumArtGetURL(general);
    if (!path) return {};
    const auto bytes = readFile(*path);
    return bytes ? kit::Image::fromData(*bytes) : kit::Image();
  }
  for (const char* type : kPictureTypes)
    if (const std::string* bytes = general.get(type); bytes && !bytes->empty())
      return kit::Image::fromData(BytesOf(*bytes));
  return {};
}

std::optional<std::string> AlbumArtPasteboard::albumArtGetWebLink(const kit::DragData& data) {
  const std::string* text = data.get(kTextType);
  if (!text) text = data.get("text/plain;charset=utf-8");
  if (!text) return std::nullopt;
  const std::string lower = Lower(text->substr(0, 8));
  if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || lower.rfind("www.", 0) == 0)
    return *text;
  return std::nullopt;
}

namespace {

// Every chunk of a PNG lies within the bytes, up to IEND. A chunk length past the end
// means a cut-off file, or one whose lengths lie: the decoder would allocate what the
// length claims before finding out (up to 2 GB for a 100-byte paste).
bool PNGChunksFit(const std::vector<uint8_t>& bytes) {
  // The first chunk follows the 8-byte signature.
  size_t at = 8;
  while (at + 8 <= bytes.size()) {
    // The length is big-endian and held in 64 bits, so adding 12 cannot wrap even for 0xFFFFFFFF.
    // The 12 are the length field, the type and the checksum, 4 bytes each: a first chunk with 13
    // data bytes moves at from 8 to 33.
    const uint64_t length = (uint64_t{bytes[at]} << 24) | (uint64_t{bytes[at + 1]} << 16) |
                            (uint64_t{bytes[at + 2]} << 8) | uint64_t{bytes[at + 3]};
    if (length + 12 > bytes.size() - at) return false;
    if (std::memcmp(&bytes[at + 4], "IEND", 4) == 0) return true;
    at += static_cast<size_t>(length) + 12;
  }
  return false;
}

// A JPEG ends with its end-of-image marker; some writers append a little after it. A
// cut-off JPEG still decodes (the rest grey), so the marker is what tells.
bool JPEGHasItsEnd(const std::vector<uint8_t>& bytes) {
  // Searches the last 1024 bytes, or in a shorter file everything after the 2-byte start marker.
  // For 5000 bytes from is 3976 and i runs from 4999 down to 3977, so bytes[i - 1] never falls
  // before from. Empty input skips the loop and gives false.
  const size_t from = bytes.size() > 1024 ? bytes.size() - 1024 : 2;
  for (size_t i = bytes.size(); i-- > from + 1;)
    if (bytes[i - 1] == 0xFF && bytes[i] == 0xD9) return true;
  return false;
}

}  // namespace

// Looks only at the header and the byte structure and decodes nothing, so it can run ahead of the
// decoder. The side limit applies only when the probe recognised the type.
bool AlbumArtPasteboard::isSafeToDecode(const std::vector<uint8_t>& bytes) {
  const STPictureInfo info(bytes.data(), bytes.size());
  if (info.TypeName && (info.Width > kMaxPictureSide || info.Height > kMaxPictureSide)) return false;
  if (info.TypeCode == 2) return PNGChunksFit(bytes);
  if (info.TypeCode == 1) return JPEGHasItsEnd(bytes);
  return true;
}

// The checks go from cheap to costly, and the decoder runs last, after the size and structure
// tests have limited what it may be asked to allocate. error may be null; it is written only on
// refusal.
bool AlbumArtPasteboard::isWholePicture(const std::vector<uint8_t>& bytes, std::string* error) {
  const STPictureInfo info(bytes.data(), bytes.size());
  if (!info.TypeName || info.Width == 0 || info.Height == 0) {
    if (error) *error = "This is no picture Orbisync can use as album art (JPEG, PNG, GIF, BMP, WebP or TIFF).";
    return false;
  }
  // Album art is a few thousand pixels across at most; a header claiming more would only
  // make the decoder allocate for it.
  if (info.Width > kMaxPictureSide || info.Height > kMaxPictureSide) {
    if (error) *error = "The picture is too large for album art.";
    return false;
  }
  // The header alone does not show a picture cut short after it: the structure and
  // decoding do.
  if (!isSafeToDecode(bytes) || kit::Image::fromData(bytes).isNull()) {
    if (error) *error = std::string("The ") + info.TypeName + " picture is damaged or incomplete and cannot be used as album art.";
    return false;
  }
  return true;
}

std::optional<AlbumArtPasteboard::Picture> AlbumArtPasteboard::albumArtGetPicture(const kit::DragData& data,
                                                                                   std::string* error) {
  std::vector<uint8_t> bytes;
  if (data.has(kURLType)) {
    const auto path = albumArtGetURL(data);
    if (!path) {
      if (error) *error = "The dropped file is no picture.";
      return std::nullopt;
    }
    auto read = readFile(*path);
    if (!read) {
      if (error) *error = "The picture file cannot be read, or is too large for album art.";
      return std::nullopt;
    }
    bytes = std::move(*read);
  } else {
    // Takes the first non-empty entry in the order of kPictureTypes; a type offered with no bytes
    // does not stop the search.
    for (const char* type : kPictureTypes)
      if (const std::string* pasted = data.get(type); pasted && !pasted->empty()) {
        bytes = BytesOf(*pasted);
        break;
      }
    if (bytes.empty()) {
      if (error) *error = "There is no picture to paste.";
      return std::nullopt;
    }
  }
  if (!isWholePicture(bytes, error)) return std::nullopt;
  Picture picture;
  // The header must be probed before the move below, which takes the contents out of bytes.
  picture.info = STPictureInfo(bytes.data(), bytes.size());
  picture.bytes = std::move(bytes);
  return picture;
}

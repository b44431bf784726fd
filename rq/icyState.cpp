#include "rq/icyState.h"

#include <algorithm>

#include "rq/aborter.h"
#include "rq/charEncodings.h"
#include "rq/httpRequest.h"
#include "rq/httpText.h"
#include "rq/streamIn.h"

namespace RQ {

namespace {

uint64_t leadingDecimal(const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;  // no stream has such an interval
    value = value * 10 + digit;
  }
  return value;
}

// Station texts come as UTF-8 or, from older servers, as Windows-1252.
std::string asUtf8(const std::string& text) {
  if (isValidUtf8(text.c_str())) return text;
  std::string out;
  for (unsigned char byte : text) {
    uint32_t codePoint = 0;
    if (!cp1252ToUnicode(codePoint, byte)) {
      out += '?';
      continue;
    }
    char encoded[8];
    out.append(encoded, utf8Encode(codePoint, encoded));
  }
  return out;
}

}  // namespace

bool icyState::onReply(const httpRequest& request) {
  stationInfo.clear();
  lastTitle.clear();
  lastURL.clear();
  std::string value;
  metaInterval = request.getHeader("icy-metaint", value) ? leadingDecimal(value) : 0;
  static const char* const names[][2] = {
      {"icy-name", "title"},      {"icy-genre", "genre"},           {"icy-url", "url"},
      {"icy-br", "bitrate"},      {"icy-sr", "samplerate"},         {"server", "server"},
  };
  for (const auto& name : names) {
    if (request.getHeader(name[0], value) && !value.empty()) stationInfo[name[1]] = value;
  }
  metadata.clear();
  sinceMetadata = 0;
  metadataPosition = 0;
  audioTotal = 0;
  newMetadata = false;
  return metaInterval != 0;
}

uint64_t icyState::read(streamIn& body, void* buffer, uint64_t count) {
  if (metaInterval == 0) return body.read(buffer, count);
  auto* out = static_cast<unsigned char*>(buffer);
  uint64_t delivered = 0;
  while (count != 0) {
    checkAbort();
    const uint64_t n = std::min(count, metaInterval - sinceMetadata);
    if (n != 0) {
      const uint64_t got = body.read(out, n);
      sinceMetadata += got;
      audioTotal += got;
      delivered += got;
      count -= got;
      out += got;
      if (got < n) break;
    }
    if (sinceMetadata == metaInterval) {
      sinceMetadata = 0;
      unsigned char length = 0;
      if (body.read(&length, 1) != 1) break;
      if (length != 0) {
        const uint64_t size = uint64_t{length} * 16;
        std::vector<char> block(size + 1, '\0');
        if (body.read(block.data(), size) != size) break;
        metadata = std::move(block);
        newMetadata = true;
        metadataPosition = audioTotal;
      }
    }
  }
  return delivered;
}

bool icyState::takeMetadata(std::map<std::string, std::string>& out, uint64_t& position) {
  if (!newMetadata) return false;
  newMetadata = false;
  const std::string text = asUtf8(std::string(metadata.empty() ? "" : metadata.data()));

  std::string title;
  std::string url;
  size_t at = 0;
  while (at < text.size()) {
    const size_t opening = text.find("='", at);
    if (opening == std::string::npos) break;
    const std::string key = text.substr(at, opening - at);
    const size_t start = opening + 2;
    const size_t closing = text.find("';", start);
    const std::string value = text.substr(start, closing == std::string::npos ? std::string::npos : closing - start);
    if (strcmpNoCase(key.c_str(), "StreamTitle") == 0) {
      title = value;
    } else if (strcmpNoCase(key.c_str(), "StreamUrl") == 0) {
      url = value;
    }
    if (closing == std::string::npos) break;
    at = closing + 2;
  }

  out.clear();
  if (title == lastTitle && url == lastURL) return false;
  lastTitle = title;
  lastURL = url;
  if (!url.empty()) out["URL"] = url;
  if (!title.empty()) {
    const size_t separator = title.find(" - ");
    if (separator == std::string::npos || separator == 0) {
      out["TITLE"] = title;
    } else {
      std::string artist = title.substr(0, separator);
      while (!artist.empty() && artist.back() == ' ') artist.pop_back();
      size_t rest = separator + 3;
      while (rest < title.size() && title[rest] == ' ') ++rest;
      if (!artist.empty()) out["ARTIST"] = artist;
      if (rest < title.size()) out["TITLE"] = title.substr(rest);
    }
  }
  position = metadataPosition;
  return true;
}

}  // namespace RQ

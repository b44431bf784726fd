#pragma once

// Internet-radio ("ICY") metadata of an HTTP stream. A server asked with "Icy-MetaData:1"
// puts a metadata block after every metaInterval bytes of audio: one length byte L, then
// L * 16 bytes of text such as StreamTitle='Artist - Song';StreamUrl='...'; padded with
// zero bytes. This state takes those blocks out of the bytes delivered, so readers see
// plain audio, and keeps the station description of the reply's "icy-" headers.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace RQ {

class httpRequest;
class streamIn;

class icyState {
 public:
  explicit icyState(uint64_t settings) : settings(settings) {}

  // Reads a reply's metadata interval and station headers and starts counting anew.
  // Answers whether the reply's body carries metadata blocks.
  bool onReply(const httpRequest& request);
  // Up to count audio bytes from the body, metadata blocks taken out; fewer only when
  // the body ends.
  uint64_t read(streamIn& body, void* buffer, uint64_t count);
  // When a block arrived since the last call and its title or URL differ from the last
  // ones: fills the map (emptied first) with "ARTIST", "TITLE" and "URL" as present, sets
  // position to the count of audio bytes delivered when the block came, and answers true.
  bool takeMetadata(std::map<std::string, std::string>& out, uint64_t& position);

  // Byte 4 of the value's little-endian bytes, when not 0, sends the request header to
  // origin servers only (never to a proxy); the other bytes are not used.
  uint64_t settings;
  uint64_t metaInterval = 0;
  uint64_t sinceMetadata = 0;
  // The last block's text and a zero byte after it.
  std::vector<char> metadata;
  bool newMetadata = false;
  uint64_t metadataPosition = 0;
  uint64_t audioTotal = 0;
  std::map<std::string, std::string> stationInfo;
  std::string lastTitle;
  std::string lastURL;
};

}  // namespace RQ

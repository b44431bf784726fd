/*
 * Drives a player's playlist through SOAP actions and picks the URL it is given for a track.
 * Reading unwraps documents nested as text: the response holds a TrackList document, and its
 * entries hold DIDL-Lite documents. Inserting goes the other way and wraps an item in a new
 * DIDL-Lite root, after choosePlaybackURL has matched its resources against the player's
 * protocols. The functions keep no state of their own; the last-resort patterns come from the
 * client.
 */
#include "rq/upnp/playlistService.h"

#include "rq/base64.h"
#include "rq/contentType.h"
#include "rq/decimalParsing.h"
#include "rq/exceptions.h"
#include "rq/httpText.h"
#include "rq/stringEdit.h"
#include "rq/upnp/deviceDescription.h"
#include "rq/upnp/serviceClient.h"
#include "rq/xmlNode.h"

namespace RQ::UPnP {

namespace {

xmlSection trimmedDocument(const std::string& text) {
  const char* data = text.data();
  size_t length = text.size();
  trimSpan(data, length);
  return xmlSection(data, length);
}

uint32_t decimalText(const std::string& text) { return decimalToUInt32(text.data(), text.size()); }

protocolFields splitFields(const std::string& text) {
  protocolFields fields;
  splitToVector(fields, text.data(), text.data() + text.size(), ":", ":" + 1);
  return fields;
}

bool fieldMatches(const std::string& pattern, const std::string& candidate) {
  return pattern == "*" || strcmpNoCase(pattern.c_str(), candidate.c_str()) == 0;
}

}  // namespace

std::string playlistReadList(serviceClient& client, const char* idList) {
  SOAP::Args arguments;
  arguments.add("IdList", idList ? idList : "");
  return callActionResponse(client, "ReadList", arguments).getSubSingleContent("TrackList", "");
}

std::vector<trackListEntry> parseTrackList(const std::string& trackList) {
  std::vector<trackListEntry> entries;
  const xmlSection list = trimmedDocument(trackList).getSubSingle("TrackList", "");
  for (const xmlSection& entry : list.getSubMulti("Entry", "")) {
    const xmlSection didl = trimmedDocument(entry.getSubSingleContent("Metadata", "")).getSubSingle("DIDL-Lite", kDIDLNamespace);
    contentList content(didl);
    // An entry stands for one track. Zero or several items end the whole parse, and the entries
    // already read are lost with it.
    if (content.items.size() != 1) throw invalid_input("invalid input");
    trackListEntry made;
    made.id = decimalText(entry.getSubSingleContent("Id", ""));
    made.item = std::move(content.items.front());
    entries.push_back(std::move(made));
  }
  return entries;
}

std::vector<trackListEntry> playlistReadTrackList(serviceClient& client, const char* idList) {
  return parseTrackList(playlistReadList(client, idList));
}

std::string buildInsertMetadata(const xmlSection& item) {
  xmlNode root;
  root.name = "DIDL-Lite";
  for (const auto& [prefix, uri] : item.namespaces) root.declareNamespace(prefix, uri);
  xmlNode& child = root.addChild("item");
  for (const auto& [name, value] : item.attributes) child.setAttribute(name, value);
  // The content goes in as it was read, prefixes included, which is why the root above declares
  // the item's namespaces.
  child.raw = item.content;
  return xmlWriteElement(root);
}

uint32_t playlistInsert(serviceClient& client, uint32_t afterId, const xmlSection& item, const char* url) {
  SOAP::Args arguments;
  arguments.add("AfterId", std::to_string(afterId));
  arguments.add("Uri", url ? url : "");
  arguments.add("Metadata", buildInsertMetadata(item));
  return decimalText(callActionResponse(client, "Insert", arguments).getSubSingleContent("NewId", ""));
}

uint32_t playlistInsertItem(serviceClient& client, uint32_t afterId, const xmlSection& item,
                            const char* acceptedProtocols) {
  // Choosing comes first: when no resource plays, the exception leaves before the player is asked
  // to insert anything.
  const std::string url = choosePlaybackURL(item, acceptedProtocols, client.lastResortProtocols);
  return playlistInsert(client, afterId, item, url.c_str());
}

void playlistDeleteId(serviceClient& client, uint32_t id) {
  SOAP::Args arguments;
  arguments.add("Value", std::to_string(id));
  callAction(client, "DeleteId", arguments);
}

void playlistDeleteAll(serviceClient& client) { callActionNoArgs(client, "DeleteAll"); }

// Four bytes make one id: "AAABAg==" decodes to 0, 0, 1, 2 and gives 258. Null is read as an empty
// text.
std::vector<uint32_t> decodeIds(const char* text) {
  const char* value = text ? text : "";
  const size_t length = base64DecodedLength(value);
  if (length % 4 != 0) throw invalid_input("invalid input");
  const std::vector<uint8_t> bytes = base64Decode(value);
  // The length above was worked out before decoding. The real size must agree, or the loop below
  // could read past the end of bytes.
  if (bytes.size() != length) throw invalid_input("invalid input");
  std::vector<uint32_t> ids(length / 4);
  // The casts matter: a byte of 128 or more, promoted to int and shifted by 24, would run into the
  // sign bit.
  for (size_t i = 0; i < ids.size(); ++i)
    ids[i] = static_cast<uint32_t>(bytes[4 * i]) << 24 | static_cast<uint32_t>(bytes[4 * i + 1]) << 16 |
             static_cast<uint32_t>(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3];
  return ids;
}

std::string encodeIds(const std::vector<uint32_t>& ids) {
  std::vector<uint8_t> bytes;
  bytes.reserve(ids.size() * 4);
  for (const uint32_t id : ids)
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(id >> shift));
  return base64Encode(bytes.data(), bytes.size());
}

// Both sides need the same number of fields. The pattern "http-get:*:audio/flac:*" takes
// "http-get:*:audio/flac:X=1", because field 3 is skipped, but not a candidate of three fields.
bool protocolInfoMatches(const protocolFields& pattern, const protocolFields& candidate, bool strict) {
  if (pattern.size() != candidate.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (i == 3) continue;  // additional information never decides
    if (i == 2) {
      if (pattern[i] == "*" || pattern[i] == "*/*") {
        // A wildcard content type accepts what hasXPrefix does not flag, and under strict nothing
        // at all.
        if (strict || hasXPrefix(candidate[i])) return false;
      } else if (!sameContentType(candidate[i], pattern[i], false)) {
        return false;
      }
      continue;
    }
    if (!fieldMatches(pattern[i], candidate[i])) return false;
  }
  return true;
}

// Appends to out the accepted entries that no last-resort pattern matches. With "*:*:audio/mpeg:*"
// as last resort, "http-get:*:audio/flac:*,http-get:*:audio/mpeg:*" leaves just the FLAC entry.
// out is not cleared, so a caller that reuses a list empties it first.
void parseSinkProtocols(const char* acceptedProtocols, const std::list<std::string>& lastResort,
                        std::list<protocolFields>& out) {
  std::vector<std::string> entries;
  splitToList(entries, acceptedProtocols ? acceptedProtocols : "", ",");
  std::list<protocolFields> patterns;
  for (const std::string& pattern : lastResort) patterns.push_back(splitFields(pattern));
  for (const std::string& entry : entries) {
    protocolFields fields = splitFields(entry);
    bool dropped = false;
    for (const protocolFields& pattern : patterns)
      if (protocolInfoMatches(pattern, fields, false)) dropped = true;
    if (!dropped) out.push_back(std::move(fields));
  }
}

// The order of the res elements decides, not that of the patterns. A res without protocolInfo
// raises an error even if a later one would match, but goes unnoticed behind an earlier match.
bool findPlayableResource(const std::list<protocolFields>& patterns, const xmlSection& item, std::string& url) {
  for (const xmlSection& res : item.getSubMulti("res", kDIDLNamespace)) {
    auto info = res.attributes.find("protocolInfo");
    if (info == res.attributes.end()) throw invalid_input("invalid input");
    const protocolFields fields = splitFields(info->second);
    for (const protocolFields& pattern : patterns) {
      if (protocolInfoMatches(pattern, fields, false)) {
        url = res.getContent();
        return true;
      }
    }
  }
  return false;
}

std::string choosePlaybackURL(const xmlSection& item, const char* acceptedProtocols,
                              const std::list<std::string>& lastResort) {
  std::string url;
  std::list<protocolFields> patterns;
  parseSinkProtocols(acceptedProtocols, lastResort, patterns);
  if (findPlayableResource(patterns, item, url)) return url;
  if (!lastResort.empty()) {
    patterns.clear();
    // Second try with the full list: an empty last resort drops nothing, so the formats held back
    // above are used only when nothing else in the item plays.
    parseSinkProtocols(acceptedProtocols, {}, patterns);
    if (findPlayableResource(patterns, item, url)) return url;
  }
  throw error("Unsupported playback protocol");
}

// The patterns fix only the content type, so they hold for whatever protocol and network a player
// lists. With the empty list of other manufacturers, choosePlaybackURL makes a single try.
void lastResortProtocolsFor(const deviceDescriptor& device, std::list<std::string>& out) {
  out.clear();
  if (strcmpNoCase(device.getProperty("manufacturer").c_str(), "Linn Products Ltd") == 0) {
    out.push_back("*:*:audio/mpeg:*");
    out.push_back("*:*:audio/mp4:*");
  }
}

}  // namespace RQ::UPnP

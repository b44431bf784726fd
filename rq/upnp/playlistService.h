#pragma once

// The playlist service of a network music player: reading its track list with the
// DIDL-Lite metadata of each entry, inserting a track after an entry, deleting entries,
// the compact Base64 id lists of the service, and the choice, among the resources of a
// track, of one the player can play (by its protocolInfo against the protocols the
// player accepts, some of which a player may only want as a last resort).

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "rq/upnp/contentDirectory.h"
#include "rq/xmlSection.h"

namespace RQ::UPnP {

struct serviceClient;
struct deviceDescriptor;

struct trackListEntry {
  uint32_t id = 0;
  didlObject item;
};

std::string playlistReadList(serviceClient& client, const char* idList);
std::vector<trackListEntry> playlistReadTrackList(serviceClient& client, const char* idList);
// The entries of a TrackList document, in document order.
std::vector<trackListEntry> parseTrackList(const std::string& trackList);
uint32_t playlistInsert(serviceClient& client, uint32_t afterId, const xmlSection& item, const char* url);
// Chooses the resource (choosePlaybackURL with the client's last-resort patterns), then
// inserts it.
uint32_t playlistInsertItem(serviceClient& client, uint32_t afterId, const xmlSection& item,
                            const char* acceptedProtocols);
void playlistDeleteId(serviceClient& client, uint32_t id);
void playlistDeleteAll(serviceClient& client);
// The Insert's metadata document for an item element: a DIDL-Lite root with the item's
// namespaces, and the item with its attributes and raw content.
std::string buildInsertMetadata(const xmlSection& item);

// A Base64 text of 4-byte ids, most significant byte first; RQ::invalid_input when the
// decoded length is not a multiple of 4.
std::vector<uint32_t> decodeIds(const char* text);
std::string encodeIds(const std::vector<uint32_t>& ids);

using protocolFields = std::vector<std::string>;

// The URL of the first playable resource; RQ::UPnP::error "Unsupported playback
// protocol" when none plays.
std::string choosePlaybackURL(const xmlSection& item, const char* acceptedProtocols,
                              const std::list<std::string>& lastResort);
void parseSinkProtocols(const char* acceptedProtocols, const std::list<std::string>& lastResort,
                        std::list<protocolFields>& out);
bool findPlayableResource(const std::list<protocolFields>& patterns, const xmlSection& item, std::string& url);
bool protocolInfoMatches(const protocolFields& pattern, const protocolFields& candidate, bool strict);
// MPEG and MP4 audio for players of "Linn Products Ltd"; nothing for others.
void lastResortProtocolsFor(const deviceDescriptor& device, std::list<std::string>& out);

}  // namespace RQ::UPnP

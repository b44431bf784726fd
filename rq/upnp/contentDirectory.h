#pragma once

// Browsing and searching the ContentDirectory service of a media server, and the
// DIDL-Lite object model of its results: containers and items with their titles,
// people, albums and resources (one map of attributes per "res" element, with the
// resource's URL as "location" and, for http-get resources, the MIME type as
// "contentType"). The playlist client reads its track metadata with the same model.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "rq/xmlSection.h"

namespace RQ::UPnP {

struct serviceClient;

extern const char* const kDIDLNamespace;  // "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/"
extern const char* const kUPnPMetadataNamespace;  // "urn:schemas-upnp-org:metadata-1-0/upnp/"
extern const char* const kDublinCoreNamespace;  // "http://purl.org/dc/elements/1.1/"

// Results longer than this are parsed so that a cancelled thread stops the parse.
constexpr size_t kKillSwitchResultSize = 262144;

using argumentMap = std::map<std::string, std::string>;
using resourceMap = std::map<std::string, std::string>;

struct resultCounters {
  uint64_t updateID = 0;
  uint64_t numberReturned = 0;
  uint64_t totalMatches = 0;
};

struct didlObject {
  std::string id;
  std::string parentID;
  std::string title;
  std::string upnpClass;
  std::string date;
  std::list<std::string> creators;
  std::list<std::string> genres;
  std::list<std::string> albums;
  std::string albumArtURI;
  std::string originalTrackNumber;
  std::string originalDiscNumber;
  std::list<resourceMap> resources;
  xmlSection element;
  std::map<std::string, std::list<std::string>> artists;

  // The first duration of a resource that parses, in seconds; 0.0 without one.
  double getDuration() const;
  std::string toText() const;
  // id, parentID and title only.
  bool operator==(const didlObject& other) const;
};

class contentList {
 public:
  std::list<didlObject> containers;
  std::list<didlObject> items;

  contentList() = default;
  explicit contentList(const xmlSection& didl) { Init(didl); }
  contentList(const contentList&) = default;
  contentList& operator=(const contentList&) = default;
  contentList(contentList&& other) noexcept;
  contentList& operator=(contentList&& other) noexcept;

  // Replaces the contents with the containers and items of a DIDL-Lite element; one bad
  // object fails the whole list (RQ::invalid_input or "XML error"); a large element is
  // parsed under the thread's kill switch (RQ::user_abort).
  void Init(const xmlSection& didl);
};

void contentDirectoryBrowse(argumentMap& arguments, const char* objectID, uint32_t startingIndex,
                            uint32_t requestedCount);
void contentDirectorySearch(argumentMap& arguments, const char* containerID, const char* criteria,
                            uint32_t startingIndex, uint32_t requestedCount);
xmlSection invokeBrowse(serviceClient& client, const argumentMap& arguments);
xmlSection invokeSearch(serviceClient& client, const argumentMap& arguments);
// The action, then its Result as a DIDL-Lite element in didl, and its counters.
resultCounters browse(serviceClient& client, const argumentMap& arguments, xmlSection& didl);
resultCounters search(serviceClient& client, const argumentMap& arguments, xmlSection& didl);
resultCounters readResultCounters(const xmlSection& response);
// The DIDL-Lite element of a Result text ("XML error" when there is none).
xmlSection parseDIDL(const std::string& result);

didlObject parseDIDLObject(const xmlSection& element);
// "h:mm:ss" with an optional ".F" or ".F/D" fraction; RQ::invalid_input otherwise.
double parseDuration(const char* text);
// Some resource of second has the location of a resource of first.
bool shareLocation(const std::list<resourceMap>& first, const std::list<resourceMap>& second);
bool sameLocations(const std::list<resourceMap>& first, const std::list<resourceMap>& second);

}  // namespace RQ::UPnP

/*
 * Turns ContentDirectory Browse and Search calls into object lists. Callers fill an argument map,
 * which is put into the action's argument order and sent through a serviceClient. The Result text
 * of the response is itself an XML document, so it is parsed a second time into a DIDL-Lite
 * element, from which a contentList builds one didlObject per container and item. The functions at
 * the end read durations, print objects and compare resources by location.
 */
#include "rq/upnp/contentDirectory.h"

#include <algorithm>
#include <cstring>

#include "rq/aborter.h"
#include "rq/decimalParsing.h"
#include "rq/exceptions.h"
#include "rq/httpText.h"
#include "rq/killSwitch.h"
#include "rq/numberText.h"
#include "rq/upnp/serviceClient.h"

namespace RQ::UPnP {

const char* const kDIDLNamespace = "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/";
const char* const kUPnPMetadataNamespace = "urn:schemas-upnp-org:metadata-1-0/upnp/";
const char* const kDublinCoreNamespace = "http://purl.org/dc/elements/1.1/";

namespace {

// An argumentMap iterates alphabetically, BrowseFlag before ObjectID, while a UPnP action expects
// its arguments in declared order; these tables supply that order.
const char* const kBrowseOrder[] = {"ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount",
                                    "SortCriteria"};
const char* const kSearchOrder[] = {"ContainerID", "SearchCriteria", "Filter", "StartingIndex", "RequestedCount",
                                    "SortCriteria"};

// Walks the order table, not the map: a name missing from the map is left out, and a map entry the
// table does not name is not sent.
template <size_t N>
SOAP::Args orderedArguments(const argumentMap& arguments, const char* const (&order)[N]) {
  SOAP::Args list;
  for (const char* name : order) {
    auto found = arguments.find(name);
    if (found != arguments.end()) list.add(found->first, found->second);
  }
  return list;
}

resultCounters readResult(const xmlSection& response, xmlSection& didl) {
  didl = parseDIDL(response.getSubSingleContent("Result", ""));
  return readResultCounters(response);
}

// For fields that may be absent or repeated: none gives an empty string, several give the first.
std::string firstContent(const xmlSection& element, const char* name, const char* ns) {
  const std::list<std::string> texts = element.getSubMultiContent(name, ns);
  return texts.empty() ? std::string() : texts.front();
}

// A run of digits at text (at least one) as an unsigned 32-bit value.
uint32_t readNumber(const char*& text, size_t& digits) {
  const char* start = text;
  while (*text >= '0' && *text <= '9') ++text;
  digits = static_cast<size_t>(text - start);
  if (digits == 0) throw invalid_input("invalid input");
  try {
    return decimalToUInt32(start, digits);
  } catch (const overflow&) {
    throw invalid_input("invalid input");
  }
}

}  // namespace

// A moved-from list is only guaranteed to be valid, not empty, so the source is cleared
// explicitly.
contentList::contentList(contentList&& other) noexcept
    : containers(std::move(other.containers)), items(std::move(other.items)) {
  other.containers.clear();
  other.items.clear();
}

contentList& contentList::operator=(contentList&& other) noexcept {
  // Without this test a self-move would end in clearing its own lists.
  if (this != &other) {
    containers = std::move(other.containers);
    items = std::move(other.items);
    other.containers.clear();
    other.items.clear();
  }
  return *this;
}

void contentList::Init(const xmlSection& didl) {
  containers.clear();
  items.clear();
  // Both ways of parsing share this body and differ only in the flag they pass.
  auto fill = [&](const volatile bool* killed) {
    for (const char* kind : {"container", "item"}) {
      std::list<didlObject>& into = std::strcmp(kind, "item") == 0 ? items : containers;
      for (const xmlSection& element : didl.getSubMultiAbortable(killed, kind, kDIDLNamespace)) {
        // parseDIDLObject takes no flag, so a cancelled thread is noticed between objects, before
        // the next one is parsed.
        if (*killed) throw user_abort("user abort");
        into.push_back(parseDIDLObject(element));
      }
    }
  };
  if (didl.content.size() > kKillSwitchResultSize) {
    // A thread cancelled before the parse starts stops at once.
    checkAbort();
    runWithKillSwitch(fill);
  } else {
    // Up to and including 262144 bytes the parse runs directly with a flag that stays false, so
    // the abort test in fill does not fire.
    static const volatile bool never = false;
    fill(&never);
  }
}

// Overwrites all six arguments Browse sends, so one map can be reused for the next page. A null
// objectID is sent as an empty string.
void contentDirectoryBrowse(argumentMap& arguments, const char* objectID, uint32_t startingIndex,
                            uint32_t requestedCount) {
  arguments["ObjectID"] = objectID ? objectID : "";
  arguments["BrowseFlag"] = "BrowseDirectChildren";
  arguments["Filter"] = "*";
  arguments["StartingIndex"] = std::to_string(startingIndex);
  arguments["RequestedCount"] = std::to_string(requestedCount);
  arguments["SortCriteria"] = "";
}

// A map used for Browse before still holds ObjectID and BrowseFlag; orderedArguments keeps them
// out of the Search call.
void contentDirectorySearch(argumentMap& arguments, const char* containerID, const char* criteria,
                            uint32_t startingIndex, uint32_t requestedCount) {
  arguments["ContainerID"] = containerID ? containerID : "";
  arguments["SearchCriteria"] = criteria ? criteria : "";
  arguments["Filter"] = "*";
  arguments["StartingIndex"] = std::to_string(startingIndex);
  arguments["RequestedCount"] = std::to_string(requestedCount);
  arguments["SortCriteria"] = "";
}

xmlSection invokeBrowse(serviceClient& client, const argumentMap& arguments) {
  return callActionResponse(client, "Browse", orderedArguments(arguments, kBrowseOrder));
}

xmlSection invokeSearch(serviceClient& client, const argumentMap& arguments) {
  return callActionResponse(client, "Search", orderedArguments(arguments, kSearchOrder));
}

resultCounters browse(serviceClient& client, const argumentMap& arguments, xmlSection& didl) {
  return readResult(invokeBrowse(client, arguments), didl);
}

resultCounters search(serviceClient& client, const argumentMap& arguments, xmlSection& didl) {
  return readResult(invokeSearch(client, arguments), didl);
}

resultCounters readResultCounters(const xmlSection& response) {
  auto number = [&](const char* name) {
    const std::string text = response.getSubSingleContent(name, "");
    return decimalToUInt64(text.data(), text.size());
  };
  resultCounters counters;
  counters.updateID = number("UpdateID");
  counters.numberReturned = number("NumberReturned");
  counters.totalMatches = number("TotalMatches");
  return counters;
}

xmlSection parseDIDL(const std::string& result) {
  // The section wraps the whole text, which makes the root element a child that getSubSingle can
  // look up by name and namespace.
  const xmlSection document(result.data(), result.size());
  return document.getSubSingle("DIDL-Lite", kDIDLNamespace);
}

didlObject parseDIDLObject(const xmlSection& element) {
  didlObject object;
  object.element = element;
  auto attribute = [&](const char* name) {
    auto found = element.attributes.find(name);
    if (found == element.attributes.end()) throw invalid_input("invalid input");
    return found->second;
  };
  object.id = attribute("id");
  object.parentID = attribute("parentID");
  object.title = element.getSubSingleContent("title", kDublinCoreNamespace);
  object.creators = element.getSubMultiContent("creator", kDublinCoreNamespace);
  object.genres = element.getSubMultiContent("genre", kUPnPMetadataNamespace);
  object.albums = element.getSubMultiContent("album", kUPnPMetadataNamespace);
  object.upnpClass = element.getSubSingleContent("class", kUPnPMetadataNamespace);
  object.originalTrackNumber = firstContent(element, "originalTrackNumber", kUPnPMetadataNamespace);
  object.originalDiscNumber = firstContent(element, "originalDiscNumber", kUPnPMetadataNamespace);
  object.date = firstContent(element, "date", kDublinCoreNamespace);
  // Artists are grouped by role, so two performers end up in one list under the same key; an
  // artist without a role is skipped, not an error.
  for (const xmlSection& artist : element.getSubMulti("artist", kUPnPMetadataNamespace)) {
    auto role = artist.attributes.find("role");
    if (role == artist.attributes.end()) continue;
    object.artists[role->second].push_back(artist.getContent());
  }
  object.albumArtURI = firstContent(element, "albumArtURI", kUPnPMetadataNamespace);
  for (const xmlSection& res : element.getSubMulti("res", kDIDLNamespace)) {
    resourceMap resource(res.attributes.begin(), res.attributes.end());
    resource["location"] = res.getContent();
    auto info = res.attributes.find("protocolInfo");
    if (info == res.attributes.end()) throw invalid_input("invalid input");
    std::vector<std::string> fields;
    const std::string& text = info->second;
    splitToVector(fields, text.data(), text.data() + text.size(), ":", ":" + 1);
    // protocolInfo must have exactly four parts: http-get:*:audio/mpeg:* splits into http-get, *,
    // audio/mpeg and *, and the third becomes contentType.
    if (fields.size() != 4) throw invalid_input("invalid input");
    if (strcmpNoCase(fields[0].c_str(), "http-get") == 0) resource["contentType"] = fields[2];
    object.resources.push_back(std::move(resource));
  }
  return object;
}

double didlObject::getDuration() const {
  for (const resourceMap& resource : resources) {
    auto duration = resource.find("duration");
    if (duration == resource.end()) continue;
    try {
      return parseDuration(duration->second.c_str());
    } catch (const std::exception&) {
      // The next resource may say it better.
    }
  }
  return 0.0;
}

// Worked through: 1:02:03.1/4 gives 3600 + 120 + 3 + 1/4 = 3723.25, and 0:03:25.5 gives 180 + 25 +
// 5/10 = 205.5. Hours may exceed 24, while minutes and seconds stay below 60.
double parseDuration(const char* text) {
  if (!text) throw invalid_input("invalid input");
  const char* at = text;
  size_t digits = 0;
  const uint32_t hours = readNumber(at, digits);
  // If the text ends here, the terminator is read, differs from the colon and throws, so the
  // pointer is not followed past the end.
  if (hours == UINT32_MAX || *at++ != ':') throw invalid_input("invalid input");
  const uint32_t minutes = readNumber(at, digits);
  if (minutes >= 60 || *at++ != ':') throw invalid_input("invalid input");
  const uint32_t seconds = readNumber(at, digits);
  if (seconds >= 60) throw invalid_input("invalid input");
  double fraction = 0;
  if (*at == '.') {
    ++at;
    const uint32_t numerator = readNumber(at, digits);
    uint64_t denominator;
    if (*at == '/') {
      ++at;
      denominator = readNumber(at, digits);
    } else {
      if (digits > 9) throw invalid_input("invalid input");
      denominator = 1;
      // The digit count, not the value, sets the scale: .05 reads as 5 with two digits, hence
      // 5/100.
      for (size_t i = 0; i < digits; ++i) denominator *= 10;
    }
    // Keeps the fraction below one and also rejects a zero denominator before the division, since
    // no numerator is less than 0.
    if (numerator >= denominator) throw invalid_input("invalid input");
    fraction = static_cast<double>(numerator) / static_cast<double>(denominator);
  }
  if (*at != '\0') throw invalid_input("invalid input");
  return static_cast<double>(hours) * 3600 + minutes * 60.0 + seconds + fraction;
}

std::string didlObject::toText() const {
  std::string text;
  // Single values are left out when empty, while the list loops below print each entry, even an
  // empty one.
  auto line = [&](const char* label, const std::string& value) {
    if (!value.empty()) text += label + value + "\n";
  };
  line("Object ID: ", id);
  line("Parent ID: ", parentID);
  line("Title: ", title);
  line("Class: ", upnpClass);
  for (const std::string& creator : creators) text += "Creator: " + creator + "\n";
  for (const auto& [role, names] : artists)
    for (const std::string& name : names) text += "Artist [" + role + "]: " + name + "\n";
  for (const std::string& genre : genres) text += "Genre: " + genre + "\n";
  for (const std::string& album : albums) text += "Album: " + album + "\n";
  line("Album art URI: ", albumArtURI);
  for (const resourceMap& resource : resources) {
    text += "Location:\n";
    for (const auto& [name, value] : resource) text += "  " + name + " = " + value + "\n";
  }
  return text;
}

bool didlObject::operator==(const didlObject& other) const {
  return id == other.id && parentID == other.parentID && title == other.title;
}

namespace {
std::string locationOf(const resourceMap& resource) {
  auto found = resource.find("location");
  return found == resource.end() ? std::string() : found->second;
}
}  // namespace

// Compares across all pairs, so order and length do not matter; an empty list on either side gives
// false.
bool shareLocation(const std::list<resourceMap>& first, const std::list<resourceMap>& second) {
  for (const resourceMap& b : second)
    for (const resourceMap& a : first)
      if (locationOf(a) == locationOf(b)) return true;
  return false;
}

// Order matters here: the same locations in another sequence are not equal, while two empty lists
// are.
bool sameLocations(const std::list<resourceMap>& first, const std::list<resourceMap>& second) {
  // The three-iterator std::equal reads second for the length of first, so unequal sizes must be
  // ruled out before.
  if (first.size() != second.size()) return false;
  return std::equal(first.begin(), first.end(), second.begin(),
                    [](const resourceMap& a, const resourceMap& b) { return locationOf(a) == locationOf(b); });
}

}  // namespace RQ::UPnP

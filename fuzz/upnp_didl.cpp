// DIDL-Lite results and track lists: any bytes give containers and items or raise the
// library's own errors; durations, text forms, the resource choice of the playlist
// client and the Insert metadata of a parsed item work on whatever was read.
#include <cstdint>
#include <string>

#include "rq/exceptions.h"
#include "rq/upnp/contentDirectory.h"
#include "rq/upnp/playlistService.h"
#include "rq/xmlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const RQ::UPnP::contentList list(RQ::UPnP::parseDIDL(text));
    for (const RQ::UPnP::didlObject& item : list.items) {
      (void)item.getDuration();
      (void)item.toText();
      try {
        (void)RQ::UPnP::choosePlaybackURL(item.element, "http-get:*:audio/mpeg:*,http-get:*:*:*",
                                          {"*:*:audio/mpeg:*", "*:*:audio/mp4:*"});
      } catch (const RQ::UPnP::error&) {
      }
      const RQ::UPnP::contentList again(RQ::UPnP::parseDIDL(RQ::UPnP::buildInsertMetadata(item.element)));
      if (again.items.size() != 1) __builtin_trap();
    }
  } catch (const RQ::invalid_input&) {
  }
  try {
    (void)RQ::UPnP::parseTrackList(text);
  } catch (const RQ::invalid_input&) {
  } catch (const RQ::overflow&) {
  }
  try {
    (void)RQ::UPnP::parseDuration(text.c_str());
  } catch (const RQ::invalid_input&) {
  }
  return 0;
}

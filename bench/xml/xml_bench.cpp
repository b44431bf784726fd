// The XML parser on a content-directory listing.
//
//   xml_bench make FILE BYTES   writes a DIDL-Lite document of about BYTES bytes
//   xml_bench parse FILE        reads FILE once and parses it as a content-directory
//                               client does: every item and container, and of each its
//                               attributes and the decoded text of every property
//   xml_bench nest FILE BYTES   writes a document of about BYTES bytes nested 255
//                               levels deep, each level with small siblings
//   xml_bench walk FILE         reads FILE once and walks it down level by level: at each
//                               level the siblings' texts and the one element below
//
// parse and walk print what they found, so that a run that reads nothing is seen.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "rq/xmlParser.h"
#include "rq/xmlSection.h"

namespace {

int make(const char* path, size_t bytes) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
      " xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">\n";
  for (unsigned i = 0; doc.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    doc += "  <item id=\"t" + n + "\" parentID=\"a" + std::to_string(i / 12) + "\" restricted=\"1\">\n"
           "    <dc:title>Track " + n + " &amp; Friends &#x266B;</dc:title>\n"
           "    <dc:creator>Kim &quot;K&quot; Lindqvar</dc:creator>\n"
           "    <upnp:album>Album " + std::to_string(i / 12) + "</upnp:album>\n"
           "    <upnp:genre>Jazz</upnp:genre>\n"
           "    <upnp:originalTrackNumber>" + std::to_string(i % 12 + 1) + "</upnp:originalTrackNumber>\n"
           "    <upnp:class>object.item.audioItem.musicTrack</upnp:class>\n"
           "    <res protocolInfo=\"http-get:*:audio/flac:*\" size=\"31457280\" duration=\"0:04:05.000\">"
           "http://192.168.1.20:8200/MediaItems/" + n + ".flac</res>\n"
           "  </item>\n";
  }
  doc += "</DIDL-Lite>\n";
  std::ofstream(path, std::ios::binary) << doc;
  return 0;
}

int parse(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    const RQ::xmlSection didl = RQ::xmlSection(text.data(), text.size()).getSubSingle("DIDL-Lite");
    size_t items = 0, texts = 0;
    for (const RQ::xmlSection& item : didl.getSubMulti("item")) {
      ++items;
      texts += item.attributes.size();
      texts += item.getAsNameValuePairs(true).size();
    }
    std::printf("%zu items, %zu texts\n", items, texts);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xml_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

int nest(const char* path, size_t bytes) {
  constexpr int kDepth = 255;
  // The siblings at each level share what is left of the size.
  const size_t perLevel = bytes / kDepth;
  std::string doc = "<?xml version=\"1.0\"?>\n";
  for (int level = 0; level < kDepth; ++level) {
    doc += "<level n=\"" + std::to_string(level) + "\">";
    size_t written = 0;
    for (unsigned i = 0; written < perLevel; ++i) {
      const std::string item = "<t>" + std::to_string(level) + "." + std::to_string(i) + " &amp; text</t>";
      doc += item;
      written += item.size();
    }
  }
  for (int level = 0; level < kDepth; ++level) doc += "</level>";
  std::ofstream(path, std::ios::binary) << doc;
  return 0;
}

int walk(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    RQ::xmlSection section = RQ::xmlSection(text.data(), text.size()).getSubSingle("level");
    size_t levels = 1, texts = 0;
    for (;;) {
      texts += section.getSubMultiContent("t").size();
      RQ::xmlSection below;
      if (!section.findSubSingle(below, "level")) break;
      section = std::move(below);
      ++levels;
    }
    std::printf("%zu levels, %zu texts\n", levels, texts);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xml_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 4) return make(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (mode == "parse" && argc == 3) return parse(argv[2]);
  if (mode == "nest" && argc == 4) return nest(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (mode == "walk" && argc == 3) return walk(argv[2]);
  std::fprintf(stderr, "usage: xml_bench make|nest FILE BYTES | xml_bench parse|walk FILE\n");
  return 2;
}

// DIDL-Lite results read into containers and items, durations, text forms, argument
// maps, and the kill switch of large results.
#include <gtest/gtest.h>

#include <string>

#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/upnp/contentDirectory.h"
#include "rq/xmlParser.h"

using namespace RQ::UPnP;

namespace {

// Declares the dc and upnp prefixes and the default namespace on the root, so the bodies passed in
// can use plain and prefixed names without declaring them.
std::string didl(const std::string& body) {
  return "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
         " xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">" +
         body + "</DIDL-Lite>";
}

// The title and class are derived from the arguments: object("item", "i1") gets the title "Ti1"
// and the class "object.item". The extra text lands after the class, inside the element.
std::string object(const char* kind, const std::string& id, const std::string& extra = "") {
  return std::string("<") + kind + " id=\"" + id + "\" parentID=\"0\"><dc:title>T" + id +
         "</dc:title><upnp:class>object." + kind + "</upnp:class>" + extra + "</" + kind + ">";
}

}  // namespace

TEST(UPnPContentDirectory, ArgumentMaps) {
  // The entry is there beforehand to show that browsing overwrites it: "x" becomes an empty
  // string.
  argumentMap arguments{{"SortCriteria", "x"}};
  contentDirectoryBrowse(arguments, "0", 0, 50);
  EXPECT_EQ(arguments["StartingIndex"], "0");
  EXPECT_EQ(arguments["RequestedCount"], "50");
  EXPECT_EQ(arguments["SortCriteria"], "");
  EXPECT_EQ(arguments["BrowseFlag"], "BrowseDirectChildren");
  // Reading a missing key with [] would insert it, so a count of six also proves that no key read
  // above was absent and added by the test itself.
  EXPECT_EQ(arguments.size(), 6u);
  argumentMap search;
  contentDirectorySearch(search, "1", "upnp:class derivedfrom \"object.item\"", 7, 0);
  EXPECT_EQ(search["ContainerID"], "1");
  EXPECT_EQ(search["StartingIndex"], "7");
  EXPECT_EQ(search.size(), 6u);
}

TEST(UPnPContentDirectory, ObjectsOfAResult) {
  // Item i1 carries the awkward cases: an artist without a role, two dates, a duration that does
  // not parse, and a location attribute beside the element's own text.
  const std::string text = didl(
      object("container", "c1") + object("item", "i1",
                                         "<dc:creator>Ann</dc:creator><upnp:artist role=\"Composer\">Bach</upnp:artist>"
                                         "<upnp:artist>Nobody</upnp:artist><upnp:artist role=\"Composer\">Ravel"
                                         "</upnp:artist><upnp:album>A</upnp:album><upnp:genre>G</upnp:genre>"
                                         "<dc:date>2001</dc:date><dc:date>2002</dc:date>"
                                         "<res protocolInfo=\"http-get:*:audio/flac:*\" duration=\"bad\">http://s/1.flac"
                                         "</res><res protocolInfo=\"rtsp-rtp-udp:*:audio/flac:*\" duration=\"0:03:25\""
                                         " location=\"over\">rtsp://s/1</res>") +
      object("container", "c2") + object("item", "i2") + object("item", "i3"));
  const contentList list(parseDIDL(text));
  ASSERT_EQ(list.containers.size(), 2u);
  ASSERT_EQ(list.items.size(), 3u);
  const didlObject& item = list.items.front();
  EXPECT_EQ(item.id, "i1");
  EXPECT_EQ(item.title, "Ti1");
  EXPECT_EQ(item.upnpClass, "object.item");
  EXPECT_EQ(item.date, "2001");
  // The artist without a role is left out, so "Nobody" adds no key, while the two composers share
  // one key in document order.
  ASSERT_EQ(item.artists.size(), 1u);
  EXPECT_EQ(item.artists.at("Composer"), (std::list<std::string>{"Bach", "Ravel"}));
  ASSERT_EQ(item.resources.size(), 2u);
  EXPECT_EQ(item.resources.front().at("contentType"), "audio/flac");
  EXPECT_EQ(item.resources.front().at("location"), "http://s/1.flac");
  // The content type comes from the third field of protocolInfo, but only the http-get resource
  // gets one; the RTSP resource has none.
  EXPECT_EQ(item.resources.back().count("contentType"), 0u);
  // The element's text wins over an attribute of the same name, so "over" is lost.
  EXPECT_EQ(item.resources.back().at("location"), "rtsp://s/1");
  // The first resource's duration "bad" is passed over and the second one counts: 3 * 60 + 25 =
  // 205. Without resources the duration is 0.
  EXPECT_DOUBLE_EQ(item.getDuration(), 205.0);
  EXPECT_DOUBLE_EQ(list.items.back().getDuration(), 0.0);
  const std::string shown = item.toText();
  // The text form has its own order: the genre comes before the album, although the XML has them
  // the other way round.
  EXPECT_NE(shown.find("Creator: Ann\nArtist [Composer]: Bach\nArtist [Composer]: Ravel\nGenre: G\nAlbum: A\n"),
            std::string::npos);
  EXPECT_LT(shown.find("  duration = "), shown.find("  location = "));
  EXPECT_LT(shown.find("  location = "), shown.find("  protocolInfo = "));
  EXPECT_EQ(list.containers.front().toText().find("Creator"), std::string::npos);

  // Equality of objects does not look at resources, so a copy stripped of them still equals the
  // item. Locations are compared by the two helpers below: shareLocation needs one in common,
  // sameLocations needs the lists to agree.
  didlObject other = item;
  other.resources.clear();
  EXPECT_TRUE(other == item);
  EXPECT_FALSE(shareLocation(item.resources, other.resources));
  EXPECT_TRUE(shareLocation(item.resources, {{{"location", "rtsp://s/1"}}}));
  EXPECT_FALSE(sameLocations(item.resources, other.resources));
  EXPECT_TRUE(sameLocations(item.resources, item.resources));

  contentList moved(std::move(const_cast<contentList&>(list)));
  EXPECT_EQ(moved.items.size(), 3u);
  EXPECT_TRUE(contentList(parseDIDL(didl(""))).items.empty());
}

TEST(UPnPContentDirectory, MalformedObjectsFailTheList) {
  // In order: no id, no title, two titles, a res without protocolInfo, a protocolInfo of three
  // fields instead of four, and an element where text belongs. One such object fails the entire
  // list rather than being skipped.
  const std::string bad[] = {
      "<item parentID=\"0\"><dc:title>x</dc:title><upnp:class>c</upnp:class></item>",
      "<item id=\"1\" parentID=\"0\"><upnp:class>c</upnp:class></item>",
      "<item id=\"1\" parentID=\"0\"><dc:title>x</dc:title><dc:title>y</dc:title><upnp:class>c</upnp:class></item>",
      object("item", "1", "<res>http://x</res>"),
      object("item", "1", "<res protocolInfo=\"http-get:*:audio/flac\">http://x</res>"),
      object("item", "1", "<upnp:album><b/></upnp:album>"),
  };
  for (const std::string& body : bad) EXPECT_THROW(contentList(parseDIDL(didl(body))), RQ::invalid_input) << body;
  // A root outside the DIDL-Lite namespace is not found at all, which gives the parser's error
  // instead of invalid_input.
  EXPECT_THROW(parseDIDL("<DIDL-Lite/>"), RQ::xmlParser::error);
  EXPECT_THROW(readResultCounters(RQ::xmlSection("<r><UpdateID>1</UpdateID></r>").getSubSingle("r")),
               RQ::xmlParser::error);
}

TEST(UPnPContentDirectory, Durations) {
  // A fraction may be decimal or a quotient: 1.1/4 is 1 + 1/4 = 1.25, while 4/4 and 0/0 are
  // rejected. Minutes and seconds stay below 60, though extra leading zeros pass, as in 0:005:00 =
  // 300.
  const struct {
    const char* text;
    double seconds;  // negative: rejected
  } cases[] = {{"0:03:25", 205},       {"1:00:00.5", 3600.5}, {"0:00:01.1/4", 1.25}, {"0:005:00", 300},
               {"0:60:00", -1},        {"0:00:07.1234567890", -1}, {"0:00:60", -1},   {"0:00:01.4/4", -1},
               {"0:00:01.0/0", -1},    {"0:00", -1},          {"0::00", -1},         {"0:00:00 ", -1},
               {"4294967295:00:00", -1}, {"99999999999:00:00", -1}, {"", -1}};
  for (const auto& c : cases) {
    if (c.seconds < 0)
      EXPECT_THROW(parseDuration(c.text), RQ::invalid_input) << c.text;
    else
      EXPECT_DOUBLE_EQ(parseDuration(c.text), c.seconds) << c.text;
  }
}

TEST(UPnPContentDirectory, LargeResultsStopWhenTheThreadIsCancelled) {
  std::string body;
  int count = 0;
  while (body.size() <= kKillSwitchResultSize + 40000) body += object("item", std::to_string(count++));
  // Parsed before the abort is set, so the throw expected below comes from reading the objects.
  // The first reading, without an aborter, shows that the result itself is sound.
  const RQ::xmlSection large = parseDIDL(didl(body));
  EXPECT_EQ(contentList(large).items.size(), static_cast<size_t>(count));
  RQ::aborter stop;
  RQ::aborterScope scope(&stop);
  stop.setOnce();
  // The braces matter: contentList(large); as a statement would declare a new variable named large
  // instead of reading the result.
  EXPECT_THROW(contentList{large}, RQ::user_abort);
}

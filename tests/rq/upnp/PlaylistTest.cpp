// The playlist client offline: resource choice against a player's protocols (with the
// last-resort rule of Linn players), compact id lists and track lists.
#include <gtest/gtest.h>

#include <string>

#include "rq/exceptions.h"
#include "rq/upnp/contentDirectory.h"
#include "rq/upnp/deviceDescription.h"
#include "rq/upnp/playlistService.h"

using namespace RQ::UPnP;

namespace {

// Builds a one-item DIDL-Lite document around the given res elements and returns the parsed item
// section. The id 7, parent 1 and title "Song" are fixed, and the metadata checks at the end of
// the file's last test look for them.
RQ::xmlSection item(const std::string& resources) {
  const std::string text =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
      " xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item id=\"7\" parentID=\"1\"><dc:title>Song</dc:title>"
      "<upnp:class>object.item.audioItem</upnp:class>" +
      resources + "</item></DIDL-Lite>";
  return parseDIDL(text).getSubSingle("item", kDIDLNamespace);
}

// Nothing is escaped here, so both arguments must be free of quotes, "<" and "&".
std::string res(const std::string& info, const std::string& url) {
  return "<res protocolInfo=\"" + info + "\">" + url + "</res>";
}

}  // namespace

TEST(UPnPPlaylist, ChoosesAPlayableResource) {
  // The manufacturer is the only property set, so it alone decides that the Linn patterns are
  // returned.
  deviceDescriptor linn;
  linn.properties["manufacturer"] = "linn products ltd";
  std::list<std::string> lastResort;
  lastResortProtocolsFor(linn, lastResort);
  EXPECT_EQ(lastResort, (std::list<std::string>{"*:*:audio/mpeg:*", "*:*:audio/mp4:*"}));
  // The list starts with an entry to prove that the function replaces its contents. If it only
  // appended, patterns of an earlier player would leak into the choice for the next one.
  std::list<std::string> none{"stale"};
  lastResortProtocolsFor(deviceDescriptor(), none);
  EXPECT_TRUE(none.empty());

  const std::string mp3 = res("http-get:*:audio/mpeg:*", "http://s/a.mp3");
  const std::string flac = res("http-get:*:audio/flac:*", "http://s/a.flac");
  const char* accepted = "http-get:*:audio/mpeg:*,http-get:*:audio/flac:*";
  // With the last-resort patterns, mp3 is passed over while flac is on offer but still taken when
  // it stands alone. Without them the first matching resource wins. A "*" content type doesn't
  // cover audio/x-flac, which has to be accepted by name. A resource may carry more parameters
  // than the accepted entry (channels=2 beside rate=44100), but a shared one must agree. The
  // protocol is compared without case and the fourth field is ignored. Entries are split at the
  // bare comma: after ", " the wav entry no longer matches.
  const struct {
    std::string resources;
    const char* accepted;
    bool linnPlayer;
    const char* url;  // null: unsupported
  } cases[] = {
      {mp3 + flac, accepted, true, "http://s/a.flac"},
      {mp3, accepted, true, "http://s/a.mp3"},
      {mp3 + flac, accepted, false, "http://s/a.mp3"},
      {res("http-get:*:audio/x-flac:*", "http://s/x") + mp3, "http-get:*:*:*", false, "http://s/a.mp3"},
      {res("http-get:*:audio/x-flac:*", "http://s/x"), "http-get:*:*:*", false, nullptr},
      {res("http-get:*:audio/x-flac:*", "http://s/x"), "http-get:*:audio/x-flac:*", false, "http://s/x"},
      {res("http-get:*:audio/L16;rate=44100;channels=2:*", "http://s/l"), "http-get:*:audio/L16;rate=44100:*", false,
       "http://s/l"},
      {res("http-get:*:audio/L16;rate=48000:*", "http://s/l"), "http-get:*:audio/L16;rate=44100:*", false, nullptr},
      {res("http-get:*:audio/flac:DLNA.ORG_PN=X", "http://s/f"), "HTTP-GET:*:audio/flac:other", false, "http://s/f"},
      {res("http-get:*:audio/flac:*", "http://s/f"), "http-get:*:audio/flac:*, http-get:*:audio/wav:*", false,
       "http://s/f"},
      {res("http-get:*:audio/wav:*", "http://s/w"), "http-get:*:audio/flac:*, http-get:*:audio/wav:*", false, nullptr},
      {res("rtsp:*:audio/flac:*", "rtsp://s/f"), accepted, false, nullptr},
  };
  for (const auto& c : cases) {
    // Players other than Linn get an empty list, which turns the last-resort rule off for that
    // row.
    const std::list<std::string> patterns = c.linnPlayer ? lastResort : std::list<std::string>();
    if (c.url) {
      EXPECT_EQ(choosePlaybackURL(item(c.resources), c.accepted, patterns), c.url) << c.resources << c.accepted;
    } else {
      try {
        // ADD_FAILURE records a failure but doesn't throw, so it can't be mistaken for the
        // expected error. An exception of another type escapes the catch and fails the test.
        choosePlaybackURL(item(c.resources), c.accepted, patterns);
        ADD_FAILURE() << c.resources << c.accepted;
      } catch (const RQ::UPnP::error& e) {
        EXPECT_STREQ(e.what(), "Unsupported playback protocol");
      }
    }
  }
  // A res element without protocolInfo is malformed input and not an unsupported format, hence the
  // different exception type.
  EXPECT_THROW(choosePlaybackURL(item("<res>http://s/none</res>"), accepted, {}), RQ::invalid_input);
}

TEST(UPnPPlaylist, IdListsAndTrackLists) {
  // Each id takes four bytes, highest first, and the whole is base64: {1, 2} is 00 00 00 01 00 00
  // 00 02, eight bytes, so twelve characters with one "=" of padding. The literal text pins the
  // byte order, which a round trip alone would not.
  const std::string text = encodeIds({1, 2});
  EXPECT_EQ(text, "AAAAAQAAAAI=");
  EXPECT_EQ(decodeIds(text.c_str()), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(decodeIds(encodeIds({0xFFFFFFFF, 0x01020304}).c_str()), (std::vector<uint32_t>{0xFFFFFFFF, 0x01020304}));
  EXPECT_TRUE(decodeIds("").empty());
  // Valid base64 isn't enough: the decoded length must be a multiple of four, or the last id would
  // be cut short. In the next line "!" lies outside the base64 alphabet.
  EXPECT_THROW(decodeIds("AAAAAQAA"), RQ::invalid_input);  // six bytes
  EXPECT_THROW(decodeIds("AA!A"), RQ::invalid_input);

  // Makes one track list entry. The metadata is a complete DIDL-Lite document carried as text
  // inside the outer XML, so it has to be escaped once and parsed a second time after the list
  // itself.
  auto entry = [](const std::string& id, const std::string& metadataBody) {
    const std::string didl =
        "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
        " xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">" +
        metadataBody + "</DIDL-Lite>";
    std::string escaped;
    // Each source character is looked at once, so the "&" of a freshly written "&lt;" isn't
    // escaped again. ">" may stay as it is in XML text.
    for (char c : didl) escaped += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    return "<Entry><Id>" + id + "</Id><Metadata>" + escaped + "</Metadata></Entry>";
  };
  const std::string one = "<item id=\"a\" parentID=\"p\"><dc:title>A</dc:title><upnp:class>c</upnp:class></item>";
  const std::string box = "<container id=\"b\" parentID=\"p\"><dc:title>B</dc:title><upnp:class>c</upnp:class></container>";
  // The first entry puts a container before its item, and the spaces around the list are there on
  // purpose: neither may disturb the result. Each entry must yield exactly one item, so the
  // doubled item further down is refused.
  const auto list = parseTrackList("  <TrackList>" + entry("5", box + one) + entry("9", one) + "</TrackList> ");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, 5u);
  EXPECT_EQ(list[1].item.title, "A");
  EXPECT_THROW(parseTrackList("<TrackList>" + entry("5", one + one) + "</TrackList>"), RQ::invalid_input);
  EXPECT_THROW(parseTrackList("<TrackList>" + entry("x", one) + "</TrackList>"), RQ::invalid_input);
  // 99999999999 is a well-formed number but above 4294967295, the largest 32-bit id, so it is
  // reported as an overflow and not as bad input like "x".
  EXPECT_THROW(parseTrackList("<TrackList>" + entry("99999999999", one) + "</TrackList>"), RQ::overflow);

  // The metadata has to stand as a document of its own, so the namespaces declared on the outer
  // element of the source must be written again. Parsing it back proves that, and audio/flac is
  // the third field of the protocolInfo given here.
  const std::string metadata = buildInsertMetadata(item(res("http-get:*:audio/flac:*", "http://s/a.flac")));
  EXPECT_EQ(metadata.rfind("<DIDL-Lite ", 0), 0u);
  EXPECT_NE(metadata.find("xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\""), std::string::npos);
  EXPECT_NE(metadata.find("<item id=\"7\" parentID=\"1\"><dc:title>Song</dc:title>"), std::string::npos);
  const contentList reread(parseDIDL(metadata));
  ASSERT_EQ(reread.items.size(), 1u);
  EXPECT_EQ(reread.items.front().resources.front().at("contentType"), "audio/flac");
}

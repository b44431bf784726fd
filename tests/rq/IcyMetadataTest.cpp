#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rq/fileHttp.h"
#include "rq/httpRequest.h"
#include "rq/icyState.h"
#include "rq/streamInMemRef.h"

namespace {

using namespace RQ;
using Info = std::map<std::string, std::string>;

std::string block(const std::string& text) {
  std::string padded = text;
  padded.append((16 - padded.size() % 16) % 16, '\0');
  return std::string(1, static_cast<char>(padded.size() / 16)) + padded;
}

TEST(IcyMetadataTest, BlocksAreTakenOutOfTheAudio) {
  const std::string audio1(8192, 'a');
  const std::string audio2(8192, 'b');
  const std::string wire = audio1 + block("StreamTitle='Artist Name - Song';StreamUrl='';") + audio2 + block("");
  icyState state(0);
  state.metaInterval = 8192;
  streamInMemRef in(wire.data(), wire.size());
  std::string out(10000, '\0');
  EXPECT_EQ(state.read(in, out.data(), 10000), 10000u);
  EXPECT_EQ(out, audio1 + std::string(1808, 'b'));
  Info info{{"old", "x"}};
  uint64_t position = 0;
  ASSERT_TRUE(state.takeMetadata(info, position));
  EXPECT_EQ(info, (Info{{"ARTIST", "Artist Name"}, {"TITLE", "Song"}}));
  EXPECT_EQ(position, 8192u);
  EXPECT_FALSE(state.takeMetadata(info, position));
  // The rest of the audio, then a length byte of 0: nothing new.
  EXPECT_EQ(state.read(in, out.data(), 10000), 8192u - 1808u);
  EXPECT_FALSE(state.takeMetadata(info, position));
  EXPECT_EQ(state.audioTotal, 16384u);
}

TEST(IcyMetadataTest, TitlesSplitIntoArtistAndTitle) {
  struct Case {
    std::string text;
    Info expected;
  } cases[] = {
      {"StreamTitle='No Separator';", {{"TITLE", "No Separator"}}},
      {"StreamTitle=' - Starts With It';", {{"TITLE", " - Starts With It"}}},
      {"StreamTitle='A  -   B';StreamUrl='http://u';", {{"ARTIST", "A"}, {"TITLE", "B"}, {"URL", "http://u"}}},
      {"streamtitle='Caf\xe9 - x';", {{"ARTIST", "Caf\xc3\xa9"}, {"TITLE", "x"}}},
      {"Other='z';StreamTitle='Open ended", {{"TITLE", "Open ended"}}},
      {"StreamTitle='Only Artist - ';", {{"ARTIST", "Only Artist"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string wire = "abcd" + block(c.text);
    icyState state(0);
    state.metaInterval = 4;
    streamInMemRef in(wire.data(), wire.size());
    char out[4];
    ASSERT_EQ(state.read(in, out, 4), 4u);
    Info info;
    uint64_t position = 0;
    ASSERT_TRUE(state.takeMetadata(info, position));
    EXPECT_EQ(info, c.expected);
  }
}

TEST(IcyMetadataTest, ReplyHeadersGiveIntervalAndStation) {
  httpRequest reply;
  reply.replyHeaders = "icy-metaint: 16000x\r\nicy-name: Radio\r\nicy-genre:\r\nicy-br: 128\r\nServer: S\r\n";
  icyState state(0);
  state.lastTitle = "stale";
  EXPECT_TRUE(state.onReply(reply));
  EXPECT_EQ(state.metaInterval, 16000u);
  EXPECT_EQ(state.stationInfo, (Info{{"bitrate", "128"}, {"server", "S"}, {"title", "Radio"}}));
  EXPECT_TRUE(state.lastTitle.empty());
  reply.replyHeaders = "Content-Type: audio/mpeg\r\n";
  EXPECT_FALSE(state.onReply(reply));
  EXPECT_TRUE(state.stationInfo.empty());
}

TEST(IcyMetadataTest, TheHeaderGoesWithEveryRequestOrToOriginsOnly) {
  fileHttp everywhere;
  everywhere.enableIcyMetadata(0);
  everywhere.enableIcyMetadata(uint64_t{1} << 32);  // already enabled: nothing changes
  EXPECT_EQ(everywhere.request.headers, "Icy-MetaData:1\r\n");
  EXPECT_TRUE(everywhere.request.directOnlyHeaders.empty());
  fileHttp originOnly;
  originOnly.enableIcyMetadata(uint64_t{1} << 32);
  EXPECT_TRUE(originOnly.request.headers.empty());
  EXPECT_EQ(originOnly.request.directOnlyHeaders, "Icy-MetaData:1\r\n");
  Info info;
  uint64_t position = 0;
  EXPECT_FALSE(originOnly.getStreamMetadata(info, position));
  EXPECT_FALSE(fileHttp().getStationInfo(info));
}

}  // namespace

#include "tags/cdtoc/CDTOC.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "foundation/text/XStr.h"

namespace {

struct Track {
  uint8_t number;
  bool data;
  uint32_t address;
};

// A table with the given tracks in disc order and the lead-out behind them.
STCDTOC MakeTOC(const std::vector<Track>& tracks, uint32_t leadOut) {
  STCDTOC toc;
  std::memset(&toc, 0, sizeof toc);
  size_t i = 0;
  for (; i < tracks.size(); ++i) {
    toc.Entries[i].Track = tracks[i].number;
    toc.Entries[i].Control = tracks[i].data ? kCDTOCDataTrack : 0;
    CDTOC::SetAddress(toc.Entries[i], tracks[i].address);
  }
  toc.Entries[i].Track = kCDTOCLeadOut;
  CDTOC::SetAddress(toc.Entries[i], leadOut);
  toc.FirstTrack = tracks.front().number;
  toc.LastTrack = tracks.back().number;
  CDTOC::SetLength(toc, static_cast<uint16_t>(2 + 8 * (tracks.size() + 1)));
  return toc;
}

std::wstring Text(const STCDTOC& toc, bool includeData) {
  XStr text;
  CDTOC::ToText(text, toc, includeData);
  return text.p;
}

TEST(CDTOCTest, ThreeTrackAudioDiscRoundTrips) {
  STCDTOC toc;
  ASSERT_TRUE(CDTOC::FromText(L"3+96+4EB6+A0BE+EAF6", toc));
  EXPECT_EQ(CDTOC::GetLength(toc), 34);
  EXPECT_EQ(toc.FirstTrack, 1);
  EXPECT_EQ(toc.LastTrack, 3);
  const uint32_t starts[] = {0, 20000, 41000};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(toc.Entries[i].Track, i + 1);
    EXPECT_EQ(toc.Entries[i].Control, 0);
    EXPECT_EQ(CDTOC::GetAddress(toc.Entries[i]), starts[i]);
  }
  EXPECT_EQ(toc.Entries[3].Track, kCDTOCLeadOut);
  EXPECT_EQ(CDTOC::GetAddress(toc.Entries[3]), 60000u);
  // Big-endian on the wire: block 20000 is 00 00 4E 20.
  EXPECT_EQ(toc.Entries[1].Address[2], 0x4E);
  EXPECT_EQ(toc.Entries[1].Address[3], 0x20);
  EXPECT_EQ(toc.Length[0], 0);
  EXPECT_EQ(toc.Length[1], 34);

  EXPECT_EQ(Text(toc, false), L"3+96+4EB6+A0BE+EAF6");
  EXPECT_EQ(Text(toc, true), L"3+96+4EB6+A0BE+EAF6");
  EXPECT_TRUE(CDTOC::Equals(toc, MakeTOC({{1, false, 0}, {2, false, 20000}, {3, false, 41000}}, 60000)));
}

TEST(CDTOCTest, BinaryToTextToBinaryKeepsTheTable) {
  std::vector<Track> tracks;
  for (uint8_t t = 1; t <= 99; ++t) tracks.push_back({t, false, static_cast<uint32_t>((t - 1) * 3000)});
  const STCDTOC source = MakeTOC(tracks, 99 * 3000 + 1234);
  const std::wstring text = Text(source, true);
  STCDTOC back;
  ASSERT_TRUE(CDTOC::FromText(text.c_str(), back));
  EXPECT_TRUE(CDTOC::Equals(source, back));
  EXPECT_EQ(CDTOC::GetLength(back), CDTOC::GetLength(source));
  EXPECT_EQ(std::memcmp(&back, &source, sizeof source), 0);
}

TEST(CDTOCTest, EmptyTextGivesAnEmptyTable) {
  STCDTOC toc;
  std::memset(&toc, 0x5A, sizeof toc);
  ASSERT_TRUE(CDTOC::FromText(L"", toc));
  EXPECT_EQ(CDTOC::GetLength(toc), 2);
  EXPECT_EQ(toc.FirstTrack, 0);
  EXPECT_EQ(toc.LastTrack, 0);
  EXPECT_EQ(toc.Entries[0].Track, 0);
  EXPECT_EQ(Text(toc, true), L"");
}

TEST(CDTOCTest, TextWithMoreEntriesThanTheTableHoldsIsRejected) {
  // 100 track addresses and a lead-out: one entry too many.
  std::wstring text = L"64";
  for (int i = 0; i < 101; ++i) text += L"+" + std::to_wstring(100 + i);
  STCDTOC toc;
  EXPECT_FALSE(CDTOC::FromText(text.c_str(), toc));
  EXPECT_EQ(CDTOC::GetLength(toc), 2);
  EXPECT_EQ(toc.LastTrack, 0);
  EXPECT_EQ(toc.Entries[0].Track, 0);

  // 99 tracks and the lead-out fill the table exactly.
  text = L"63";
  for (int i = 0; i < 100; ++i) text += L"+" + std::to_wstring(100 + i);
  ASSERT_TRUE(CDTOC::FromText(text.c_str(), toc));
  EXPECT_EQ(toc.LastTrack, 99);
  EXPECT_EQ(toc.Entries[99].Track, kCDTOCLeadOut);
  EXPECT_EQ(CDTOC::GetLength(toc), 2 + 8 * 100);

  // The "X" item of a data first track takes an entry as well.
  text = L"62";
  for (int i = 0; i < 100; ++i) text += L"+" + std::to_wstring(100 + i);
  text += L"+X96";
  EXPECT_FALSE(CDTOC::FromText(text.c_str(), toc));
}

TEST(CDTOCTest, MixedModeDataFirstTrackTravelsAsTrailingXItem) {
  STCDTOC toc;
  ASSERT_TRUE(CDTOC::FromText(L"2+2EE0+5DC0+7530+X96", toc));
  EXPECT_EQ(toc.FirstTrack, 1);
  EXPECT_EQ(toc.LastTrack, 3);
  EXPECT_EQ(CDTOC::GetLength(toc), 2 + 8 * 4);
  EXPECT_EQ(toc.Entries[0].Track, 1);
  EXPECT_EQ(toc.Entries[0].Control, kCDTOCDataTrack);
  EXPECT_EQ(CDTOC::GetAddress(toc.Entries[0]), 0u);
  EXPECT_EQ(toc.Entries[1].Track, 2);
  EXPECT_EQ(CDTOC::GetAddress(toc.Entries[1]), 0x2EE0u - 150);
  EXPECT_EQ(toc.Entries[2].Track, 3);
  EXPECT_EQ(toc.Entries[3].Track, kCDTOCLeadOut);
  EXPECT_EQ(CDTOC::GetAddress(toc.Entries[3]), 0x7530u - 150);
  EXPECT_FALSE(CDTOC::IsEnhancedCD(toc));

  EXPECT_EQ(Text(toc, true), L"2+2EE0+5DC0+7530+X96");
  // Without data tracks only the audio is listed.
  EXPECT_EQ(Text(toc, false), L"2+2EE0+5DC0+7530");
}

TEST(CDTOCTest, EnhancedDiscTextsReadBackAsTheirTables) {
  const STCDTOC enhanced =
      MakeTOC({{1, false, 0}, {2, false, 20000}, {3, true, 50000}}, 70000);
  EXPECT_TRUE(CDTOC::IsEnhancedCD(enhanced));
  EXPECT_EQ(CDTOC::CountAudioTracks(enhanced), 2);

  // With data: both audio tracks, the data track and the lead-out, and back unchanged.
  const std::wstring withData = Text(enhanced, true);
  EXPECT_EQ(withData, L"2+96+4EB6+C3E6+11206");
  STCDTOC back;
  ASSERT_TRUE(CDTOC::FromText(withData.c_str(), back));
  EXPECT_TRUE(CDTOC::Equals(enhanced, back));

  // Without: the audio session, ended where the data track starts.
  const std::wstring audioOnly = Text(enhanced, false);
  EXPECT_EQ(audioOnly, L"2+96+4EB6+C3E6");
  ASSERT_TRUE(CDTOC::FromText(audioOnly.c_str(), back));
  EXPECT_EQ(back.LastTrack, 2);
  EXPECT_EQ(CDTOC::GetAddress(back.Entries[1]), 20000u);
  EXPECT_EQ(back.Entries[2].Track, kCDTOCLeadOut);
  EXPECT_EQ(CDTOC::GetAddress(back.Entries[2]), 50000u);
}

TEST(CDTOCTest, ADiscWithoutAudioKeepsItsLeadOut) {
  // A data-only disc, with and without its data track, and the bare lead-out the text
  // without data tracks leaves: each text reads back to a table that writes it again.
  struct Case {
    const wchar_t* text;
    bool includeData;
    const wchar_t* written;
    uint8_t lastTrack;
    int leadOutEntry;
  };
  const Case cases[] = {
      {L"0+EAF6+X96", true, L"0+EAF6+X96", 1, 1},
      {L"0+EAF6+X96", false, L"0+EAF6", 1, 1},
      {L"0+EAF6", true, L"0+EAF6", 0, 0},
      {L"0+EAF6", false, L"0+EAF6", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + std::wcslen(c.text)) << " data "
                                    << c.includeData);
    STCDTOC toc;
    ASSERT_TRUE(CDTOC::FromText(c.text, toc));
    EXPECT_EQ(toc.LastTrack, c.lastTrack);
    EXPECT_EQ(toc.Entries[c.leadOutEntry].Track, kCDTOCLeadOut);
    EXPECT_EQ(CDTOC::GetAddress(toc.Entries[c.leadOutEntry]), 60000u);
    EXPECT_EQ(Text(toc, c.includeData), c.written);
  }

  // The binary table of a data-only disc keeps its lead-out through the text too.
  const STCDTOC dataOnly = MakeTOC({{1, true, 0}}, 60000);
  STCDTOC back;
  ASSERT_TRUE(CDTOC::FromText(Text(dataOnly, true).c_str(), back));
  EXPECT_TRUE(CDTOC::Equals(dataOnly, back));
  EXPECT_EQ(CDTOC::GetLength(back), CDTOC::GetLength(dataOnly));
}

TEST(CDTOCTest, AnEmptyTableCountsNoAudioTrack) {
  // The zeroed record: its entries carry track number 0, which is no track.
  STCDTOC toc;
  std::memset(&toc, 0, sizeof toc);
  CDTOC::SetLength(toc, 2);
  EXPECT_EQ(CDTOC::CountAudioTracks(toc), 0);
  EXPECT_FALSE(CDTOC::HasAudioTrack(toc));
  ASSERT_TRUE(CDTOC::FromText(L"", toc));
  EXPECT_EQ(CDTOC::CountAudioTracks(toc), 0);
}

TEST(CDTOCTest, TablesWithStrayDataTracksSettleAfterOneRound) {
  // Texts of discs with data tracks where no disc has them, some of them as damaged ITOC
  // items hold them (a count that is no hex number, items with trailing garbage). Read,
  // written and read again, the text must come out the same on every further round and
  // the table must still end in its lead-out.
  const wchar_t* const texts[] = {
      L"!+96+4EB6+AOIN+EAF6", L"\u00C3+DescriptionE+EAF6", L"0+96+4EB6+EAF6", L"0+96+EAF6",
      L"0+4EB6+A+EAF6+X96",   L"1+96+4EB6+A0BE+EAF6",
  };
  for (const wchar_t* text : texts) {
    for (const bool includeData : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::string(text, text + std::wcslen(text)) << " data " << includeData);
      STCDTOC first;
      ASSERT_TRUE(CDTOC::FromText(text, first));
      const std::wstring once = Text(first, includeData);
      STCDTOC second;
      ASSERT_TRUE(CDTOC::FromText(once.c_str(), second));
      const std::wstring twice = Text(second, includeData);
      EXPECT_EQ(twice, once);
      STCDTOC third;
      ASSERT_TRUE(CDTOC::FromText(twice.c_str(), third));
      const int entries = (CDTOC::GetLength(third) - 2) / 8;
      ASSERT_GT(entries, 0);
      EXPECT_EQ(third.Entries[entries - 1].Track, kCDTOCLeadOut);
      EXPECT_EQ(CDTOC::GetAddress(third.Entries[entries - 1]), 60000u);
    }
  }
}

TEST(CDTOCTest, DataOnlyDiscAlwaysWritesTheEntryBehindItAsLeadOut) {
  // A record whose data track is followed by a zeroed entry instead of a lead-out: the
  // text still closes with that entry, as it does behind an audio track, so it reads
  // back as a table that ends.
  STCDTOC toc = MakeTOC({{1, true, 0}}, 60000);
  toc.Entries[1].Track = 0;
  EXPECT_EQ(Text(toc, true), L"0+EAF6+X96");
  EXPECT_EQ(Text(toc, false), L"0+EAF6");

  // A text with nothing but the data first track has no lead-out: refused, leaving the
  // empty table.
  for (const wchar_t* text : {L"0+X96", L"5+X96", L"1+XEAF6"}) {
    STCDTOC parsed;
    EXPECT_FALSE(CDTOC::FromText(text, parsed));
    EXPECT_EQ(CDTOC::GetLength(parsed), 2);
    EXPECT_EQ(parsed.FirstTrack, 0);
    EXPECT_EQ(parsed.LastTrack, 0);
  }
}

TEST(CDTOCTest, CopyAndTextClampTrackNumbers) {
  STCDTOC source = MakeTOC({{5, false, 0}}, 1000);
  source.FirstTrack = 5;
  source.LastTrack = 3;
  STCDTOC copy;
  CDTOC::Copy(copy, source);
  EXPECT_EQ(copy.FirstTrack, 3);
  EXPECT_EQ(copy.LastTrack, 3);

  // A last track of 150 ends the table at track 99.
  std::vector<Track> tracks;
  for (uint8_t t = 1; t <= 99; ++t) tracks.push_back({t, false, static_cast<uint32_t>(t * 100)});
  STCDTOC big = MakeTOC(tracks, 20000);
  big.LastTrack = 150;
  CDTOC::Copy(copy, big);
  EXPECT_EQ(copy.LastTrack, 99);
  const std::wstring text = Text(big, false);
  EXPECT_EQ(text.substr(0, 3), L"63+");
  EXPECT_EQ(text.substr(text.size() - 5), L"+4EB6");  // the lead-out, 20000 + 150
}

TEST(CDTOCTest, PositionHelpers) {
  EXPECT_EQ(CDTOC::MSFToLBA(0, 2, 0), 0);
  EXPECT_EQ(CDTOC::MSFToLBA(1, 0, 10), 4360);
  uint32_t m = 0, s = 0, f = 0;
  CDTOC::LBAToMSF(4360, m, s, f);
  EXPECT_EQ(m, 1u);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(f, 10u);
  EXPECT_EQ(CDTOC::FramesToMs(75), 1000u);
  EXPECT_EQ(CDTOC::MSFToMs(1, 0, 15), 60200u);
  EXPECT_TRUE(CDTOC::HasAudioTrack(MakeTOC({{1, false, 0}}, 100)));
  EXPECT_FALSE(CDTOC::HasAudioTrack(MakeTOC({{1, true, 0}}, 100)));
}

}  // namespace

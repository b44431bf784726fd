/*
 * Pins how a naming template is described for display and how that description turns into coloured
 * runs. Describe returns one flat string in which markers of the form _RGB_-RGB-rrr-ggg-bbb switch
 * the colour of what follows; importColorsW cuts it into runs, and ExpectRuns compares their texts
 * and roles in order. One check reads the raw marker string and one test feeds markers straight to
 * the importer, so that each half is also held on its own.
 */
#include <gtest/gtest.h>

#include <string>

#include "sync/naming/DynamicNaming.h"
#include "sync/KVStringTools.h"

namespace {

using Role = KVTextColor::Role;

struct Run {
  std::wstring text;
  Role role;
};

// Goes through both Describe and the importer, so a wrong run can come from either. The texts are
// copied into std::wstring, which compares by content and outlives the local styled text.
std::vector<Run> Styled(const wchar_t* templ) {
  KVStyledText styled = KVStringTools::importColorsW(DynamicNaming::Describe(XStr(templ)));
  std::vector<Run> runs;
  for (const KVStyledRun& run : styled.runs) runs.push_back({run.text.p, run.color.role});
  return runs;
}

// The size is asserted first because the loop indexes both lists. A failed ASSERT leaves only this
// helper, so the calling test still goes on to its next template.
void ExpectRuns(const wchar_t* templ, const std::vector<Run>& expected) {
  std::vector<Run> runs = Styled(templ);
  ASSERT_EQ(runs.size(), expected.size()) << std::wstring(DynamicNaming::Describe(XStr(templ)).p);
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].text, expected[i].text) << i;
    EXPECT_EQ(runs[i].role, expected[i].role) << i;
  }
}

TEST(DescribeTest, TokensBecomeBlueLabels) {
  // 000-000-120 is read back as SystemBlue and 000-000-000 as a return to Text. The closing marker
  // has no text after it and so makes no run.
  EXPECT_EQ(std::wstring(DynamicNaming::Describe(XStr(L"[artist]/[album]")).p),
            L"_RGB_-RGB-000-000-120Artist_RGB_-RGB-000-000-000/_RGB_-RGB-000-000-120Album_RGB_-RGB-000-000-000");
  ExpectRuns(L"[artist]/[album]", {{L"Artist", Role::SystemBlue}, {L"/", Role::Text}, {L"Album", Role::SystemBlue}});
  ExpectRuns(L"[Extension]", {{L"Encoder Extension", Role::SystemBlue}});
  // Neighbouring labels of one colour stay two runs; they are not joined.
  ExpectRuns(L"[origdrive][track_total_unpad]",
             {{L"Source Drive:\\", Role::SystemBlue}, {L"Track Total  Unpaddded", Role::SystemBlue}});
}

TEST(DescribeTest, ActionsAndClosersAreGreen) {
  ExpectRuns(L"[IFCOMP]Compilations/[]",
             {{L"[IFCOMP]", Role::SystemGreen}, {L"Compilations/", Role::Text}, {L"[]", Role::SystemGreen}});
  // The opening [del] stays in one text run with its arguments, while its closer is still green.
  ExpectRuns(L"[del]1,2,x[]", {{L"[del]1,2,x", Role::Text}, {L"[]", Role::SystemGreen}});
  ExpectRuns(L"[tag]mood[]", {{L"[TAG]", Role::SystemGreen}, {L"mood", Role::Text}, {L"[]", Role::SystemGreen}});
  ExpectRuns(L"[IF!EQUALS]genre,x,y[]",
             {{L"[IF!EQUALS]", Role::SystemGreen}, {L"genre,x,y", Role::Text}, {L"[]", Role::SystemGreen}});
}

TEST(DescribeTest, TheRecentListSeparatorDoesNotShow) {
  EXPECT_EQ(std::wstring(DynamicNaming::Describe(XStr(L"/music{_._}x")).p), L"/musicx");
}

TEST(KVStringToolsTest, MarkersSetTheColourOfWhatFollows) {
  // Components are scaled by 255: 255 gives 1.0 and 051 gives 0.2. The marker with the two-digit
  // 12 stays in the text of the run it stands in, and the last marker is taken out although
  // nothing follows it.
  KVStyledText styled = KVStringTools::importColorsW(
      XStr(L"plain_RGB_-RGB-255-000-051red_RGB_-RGB-000-000-000back_RGB_-RGB-12-000-000x_RGB_-RGB-999-001-000"));
  ASSERT_EQ(styled.runs.size(), 3u);
  EXPECT_EQ(std::wstring(styled.runs[0].text.p), L"plain");
  EXPECT_EQ(styled.runs[0].color.role, Role::Text);
  EXPECT_EQ(std::wstring(styled.runs[1].text.p), L"red");
  EXPECT_EQ(styled.runs[1].color.role, Role::Custom);
  EXPECT_DOUBLE_EQ(styled.runs[1].color.red, 1.0);
  EXPECT_DOUBLE_EQ(styled.runs[1].color.blue, 0.2);
  EXPECT_DOUBLE_EQ(styled.runs[1].color.alpha, 1.0);
  // A marker of the wrong shape is text.
  EXPECT_EQ(std::wstring(styled.runs[2].text.p), L"back_RGB_-RGB-12-000-000x");
  EXPECT_EQ(std::wstring(styled.PlainText().p), L"plainredback_RGB_-RGB-12-000-000x");
  EXPECT_TRUE(KVStringTools::importColorsW(XStr(L"_RGB_-RGB-000-000")).runs.size() == 1);
}

}  // namespace

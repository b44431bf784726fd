// The ID Tag Processing settings page: the effect's settings text to the page's rows
// and controls and back.

#include <gtest/gtest.h>

#include <string>

#include "tags/processing/page/KVCDSPPageIDTagProcessing.h"
#include "tags/processing/page/KVCIDTagPageText.h"

namespace {

// The elements every written text ends its art part with when nothing was chosen.
const std::wstring kArtDefaults = L"-exportart=\"(none)\" -importart=\"(none)\" -maxart=\"(any)\" -maxartkb=\"(any)\"";

// Copies the text into a std::wstring, so the tests compare contents with == and not pointers.
std::wstring Written(const KVCDSPPageIDTagProcessing& page) { return page.dspArgs().p; }

// Reading and writing must cancel out for texts already in the page's order. Quotes are written as
// {qtD} in additions and deletions but as {_QUTE_} in the script command, the word replacements
// and the rules, so the two escapes cannot be swapped. The replacement text {_RET_} alone is one
// pair of two empty words and must survive as such.
TEST(IDTagPage, SettingsTextsComeBackUnchanged) {
  // Texts in the page's own order: additions, mappings, deletions by kind, then the
  // options.
  const std::wstring texts[] = {
      kArtDefaults,
      L"-add0=\"Genre=Rock; Pop\" -add1=\"Comment=\" " + kArtDefaults,
      L"-add0=\"Album Artist=Various=Artists\" -map0=\"Band=Album Artist\" -map1=\"TPE2=Album Artist\" " +
          kArtDefaults,
      L"-delall0 -delall1 -delsingle0=\"Comment\" -delsingle1=\"[Album Artwork]\" -delexcept0=\"Title\" "
      L"-delexcept1=\"Artist\" " +
          kArtDefaults,
      L"-add0=\"Note=say {qtD}hi{qtD}\" -delsingle0=\"My {qtD}x{qtD}\" " + kArtDefaults,
      L"-exportart=\"Folder.jpg\" -importart=\"[artist] - [album].jpg\" -maxart=\"500\" -maxartkb=\"256\" -arttojpg",
      L"-exportart=\"cover 'big'.png\" -importart=\"(none)\" -maxart=\"1000\" -maxartkb=\"(any)\"",
      kArtDefaults + L" -scripttags=\"/usr/bin/fix-tags --mode {_QUTE_}a b{_QUTE_}\"",
      kArtDefaults + L" -case=\"2\"",
      kArtDefaults + L" -case=\"4\" -nomultiart -fromcolonart -mularttotitle -mulartfromtitle",
      kArtDefaults + L" -removemonthdayfromyear -droptrackcount -dropdisccount -preservefiletime",
      kArtDefaults + L" -charreplacement=\"feat.{_RET_}ft.{_RET_}&{_RET_}and\"",
      kArtDefaults + L" -charreplacement=\"{_RET_}\"",
      kArtDefaults + L" -rulemap=\"if [genre] = {_QUTE_}Rock{_QUTE_}{_RET_}set [mood] = loud\"",
      L"-add0=\"Genre=Rock\" -map0=\"A=B\" -delall0 -delsingle0=\"C\" -delexcept0=\"D\" -exportart=\"Folder.jpg\" "
      L"-importart=\"Cover.jpg\" -maxart=\"600\" -maxartkb=\"128\" -arttojpg -scripttags=\"script\" -case=\"3\" "
      L"-nomultiart -droptrackcount -charreplacement=\"a{_RET_}b\" -rulemap=\"r\"",
  };
  for (const std::wstring& text : texts) {
    // A new page for each text, so nothing carried over from the one before can hide a value that
    // was not read.
    KVCDSPPageIDTagProcessing page;
    page.setDspArgs(text.c_str());
    EXPECT_EQ(Written(page), text);
  }
}

TEST(IDTagPage, ControlsShowTheSettings) {
  KVCDSPPageIDTagProcessing page;
  // The deletions are given in reverse order and several options lack quotes or a value, to show
  // that reading does not depend on the written form.
  page.setDspArgs(
      L"-add0=\"Genre=Rock=Pop\" -add1=\"NoValue\" -add2=\"\" -map0=\"TPE2=Album Artist\" -delexcept0=\"Title\" "
      L"-delsingle0=\"Comment\" -delall0 -exportart -maxart=\"500\" -arttojpg -case=3 "
      L"-scripttags=\"run {_QUTE_}x{_QUTE_}{_RET_}more\" -fromcolonart -dropdisccount "
      L"-charreplacement=\"a{_RET_}b{_RET_}c{_RET_}d\" -rulemap=\"line1{_RET_}line2\"");

  ASSERT_EQ(page.additions.size(), 3u);
  EXPECT_STREQ(page.additions[0].name.p, L"Genre");
  EXPECT_STREQ(page.additions[0].value.p, L"Rock=Pop");  // split at the first "="
  EXPECT_STREQ(page.additions[1].name.p, L"NoValue");
  // An addition without "=" is all name, with an empty value.
  EXPECT_STREQ(page.additions[1].value.p, L"");
  EXPECT_STREQ(page.additions[2].name.p, L"");  // an empty value does not end the walk
  ASSERT_EQ(page.mappings.size(), 1u);
  EXPECT_STREQ(page.mappings[0].nameFrom.p, L"TPE2");
  EXPECT_STREQ(page.mappings[0].nameTo.p, L"Album Artist");

  // Remove All first, then Remove Single, then Remove Except.
  const auto& rules = page.deletions.rules();
  // Asserted first, as the checks below index the three rules.
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0]->deletionType, TagDeletion::RemoveAll);
  EXPECT_EQ(rules[1]->deletionType, TagDeletion::RemoveSingle);
  EXPECT_STREQ(rules[1]->fieldName.p, L"Comment");
  EXPECT_EQ(rules[2]->deletionType, TagDeletion::RemoveExcept);
  EXPECT_STREQ(rules[2]->fieldName.p, L"Title");

  const KVCDSPPageIDTagProcessing_Manipulation& m = page.manipulation;
  EXPECT_STREQ(m.comboAlbumArtExportTo.p, L"Folder.jpg");  // present without a value
  EXPECT_STREQ(m.comboAlbumArtImportFrom.p, L"(none)");    // absent
  EXPECT_STREQ(m.comboAlbumArtMaxPixelSize.p, L"500");
  // An absent -maxartkb shows the "(any)" choice, the same as one written with that text.
  EXPECT_STREQ(m.comboAlbumArtMaxFileSize.p, L"(any)");
  EXPECT_TRUE(m.checkAlbumArtForceJPEG);
  // The number is read without quotes here, as -case=3, and in quotes in the texts of the round
  // trip test.
  EXPECT_EQ(m.comboCapitalization, 3);
  EXPECT_STREQ(m.editExternallyScriptTags.p, L"run \"x\"\nmore");
  // Of the four artist options just -fromcolonart is in the text, so the second box alone is
  // ticked.
  EXPECT_FALSE(m.checkMultiArtists1);
  EXPECT_TRUE(m.checkMultiArtists2);
  EXPECT_FALSE(m.checkMultiArtists3);
  EXPECT_FALSE(m.checkMultiArtists4);
  EXPECT_FALSE(m.checkRemoveMonthDay);
  EXPECT_FALSE(m.checkDropTrackCount);
  EXPECT_TRUE(m.checkDropDiscCount);
  EXPECT_FALSE(m.checkPreserveFileTime);
  // The pieces between {_RET_} are taken two at a time: a, b, c, d gives a to b and c to d.
  ASSERT_EQ(m.wordReplacements.size(), 2u);
  EXPECT_STREQ(m.wordReplacements[1].toReplace.p, L"c");
  EXPECT_STREQ(m.wordReplacements[1].replaceWith.p, L"d");
  EXPECT_STREQ(m.ruleText.p, L"line1\nline2");

  // A new text replaces everything.
  page.setDspArgs(L"");
  EXPECT_TRUE(page.additions.empty());
  EXPECT_TRUE(page.mappings.empty());
  EXPECT_TRUE(page.deletions.rules().empty());
  EXPECT_TRUE(page.manipulation.wordReplacements.empty());
  EXPECT_TRUE(page.manipulation.ruleText.IsEmpty());
  // Options missing from the new text go back to their defaults instead of keeping their last
  // state; otherwise an old choice would be written out again.
  EXPECT_EQ(page.manipulation.comboCapitalization, 0);
  EXPECT_EQ(Written(page), kArtDefaults);
}

TEST(IDTagPage, WhatIsWrittenAndHow) {
  KVCDSPPageIDTagProcessing page;
  // An addition still at its placeholder stays on the page but is not written; the
  // numbering counts written entries only.
  page.additions = {{L"Artist", TagAddition::valueDefault()}, {L"Na=me", L"va=lue"}, {L"Q\"", L"say \"x\""}};
  // A mapping with a placeholder on either side is left out, so the middle one becomes map0. "="
  // turns into "-" on both sides here, but just in the name of an addition: the first "=" ends the
  // name when the text is read, while later ones belong to the value.
  page.mappings = {{TagMapping::nameFromDefault(), L"X"}, {L"A=1", L"B=2"}, {L"Y", TagMapping::nameToDefault()}};
  // In a file name double quotes become single quotes. This is not undone on reading, unlike the
  // escapes used for the other texts.
  page.manipulation.comboAlbumArtExportTo = L"my \"cover\".jpg";
  page.manipulation.editExternallyScriptTags = L"tool \"a\"\nline";
  page.manipulation.wordReplacements = {{L"\"q\"", L"'q'"}};
  page.manipulation.ruleText = L"rule \"1\"";
  // 0 stands for no change and writes no -case at all.
  page.manipulation.comboCapitalization = 0;
  EXPECT_EQ(Written(page),
            L"-add0=\"Na-me=va=lue\" -add1=\"Q{qtD}=say {qtD}x{qtD}\" -map0=\"A-1=B-2\" "
            L"-exportart=\"my 'cover'.jpg\" -importart=\"(none)\" -maxart=\"(any)\" -maxartkb=\"(any)\" "
            L"-scripttags=\"tool {_QUTE_}a{_QUTE_}{_RET_}line\" "
            L"-charreplacement=\"{_QUTE_}q{_QUTE_}{_RET_}'q'\" -rulemap=\"rule {_QUTE_}1{_QUTE_}\"");
  // Writing skips the placeholder entry without removing it, so the user can still fill it in.
  EXPECT_EQ(page.additions.size(), 3u);
}

TEST(IDTagPage, OddWordReplacementPiecesAndOddCaseNumbers) {
  KVCDSPPageIDTagProcessing page;
  page.setDspArgs(L"-charreplacement=\"a{_RET_}b{_RET_}c\" -case=9");
  // Three pieces do not make whole pairs. The list is then dropped altogether, and the a and b
  // pair is not kept.
  EXPECT_TRUE(page.manipulation.wordReplacements.empty());
  // No item of the pop-up stands for 9: it shows "no change" and writes nothing.
  EXPECT_EQ(page.manipulation.comboCapitalization, 0);
  EXPECT_EQ(Written(page), kArtDefaults);
  // A number below the range is treated like one above it.
  page.setDspArgs(L"-case=-1");
  EXPECT_EQ(page.manipulation.comboCapitalization, 0);
}

TEST(IDTagPage, DeletionsComeBackGroupedByKind) {
  KVCDSPPageIDTagProcessing page;
  KVCDSPPageIDTagProcessing_Deletions& deletions = page.deletions;
  // Kinds are added in mixed order on purpose, to tell the order of writing from the order of
  // reading.
  deletions.deletionsAddRemoveExcept();
  deletions.deletionsAddRemoveAllTags();
  deletions.deletionsAddRemoveSingle();
  deletions.deletionsAddRemoveExcept();
  deletions.deletionsAddRemoveSingle();  // stays at its placeholder: not written
  deletions.deletionsAddRemoveAllTags();
  ASSERT_EQ(deletions.rules().size(), 6u);
  // Indexes follow the order of adding: 0 and 3 are Remove Except and 2 is Remove Single. Index 4,
  // the second Remove Single, keeps its placeholder.
  deletions.rules()[0]->fieldName = L"Title";
  deletions.rules()[2]->fieldName = L"Comment";
  deletions.rules()[3]->fieldName = L"Artist";
  const std::wstring text = Written(page);
  // Writing keeps the order of the list and counts each kind on its own, so the two Remove Except
  // rules become delexcept0 and delexcept1 although others stand between them.
  EXPECT_EQ(text, L"-delexcept0=\"Title\" -delall0 -delsingle0=\"Comment\" -delexcept1=\"Artist\" -delall1 " +
                      kArtDefaults);
  // Reading collects Remove All, then Remove Single, then Remove Except. Within a kind the numbers
  // keep the order, so Title stays ahead of Artist, but the mixed order across kinds is lost.
  page.setDspArgs(text.c_str());
  EXPECT_EQ(Written(page), L"-delall0 -delall1 -delsingle0=\"Comment\" -delexcept0=\"Title\" "
                           L"-delexcept1=\"Artist\" " +
                               kArtDefaults);
}

TEST(IDTagPage, TextTransformations) {
  struct Case {
    // The transformations share one signature, so a single table can drive them all.
    XStr (*transform)(const wchar_t*);
    const wchar_t* in;
    const wchar_t* out;
  };
  // makeCLISafe and importCLISafe undo each other, while tagNameSanity cannot be undone, as each
  // "=" becomes "-". escapeString turns LF into {_RET_} and leaves CR as it is, so CR LF comes out
  // as CR followed by {_RET_}. A null input gives an empty text.
  const Case cases[] = {
      {KVCIDTagPageText::makeCLISafe, L"a\"b\"", L"a{qtD}b{qtD}"},
      {KVCIDTagPageText::importCLISafe, L"a{qtD}b{qtD}", L"a\"b\""},
      {KVCIDTagPageText::tagNameSanity, L"a=b=c", L"a-b-c"},
      {KVCIDTagPageText::escapeString, L"x\n\"y\"\r\n", L"x{_RET_}{_QUTE_}y{_QUTE_}\r{_RET_}"},
      {KVCIDTagPageText::unEscapeString, L"x{_RET_}{_QUTE_}y{_QUTE_}", L"x\n\"y\""},
      {KVCIDTagPageText::makeCLISafe, nullptr, L""},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.transform(c.in).p, c.out) << (c.in ? c.in : L"(null)");
}

}  // namespace

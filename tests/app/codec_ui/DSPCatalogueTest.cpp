// The effect catalogue, its chain rules, the DSP string and the page index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/codec_ui/KVCDSPPageIndex.h"
#include "app/codec_ui/KVDSPDesc.h"
#include "app/codec_ui/KVDSPSpec.h"

namespace {

std::string U(const XStr& text) { return XStr(text).GetUTF8(); }

TEST(DSPCatalogue, ListsTheRegistryEffectsInCodePointOrderAndFindsThemByExactName) {
  std::vector<std::string> names;
  for (const auto& entry : KVDSPDesc::listDSPs()) names.push_back(U(entry->name));
  // Code point order puts capitals before small letters, so "CPU Throttle" comes ahead of "Channel
  // Count" ('P' is below 'h').
  const std::vector<std::string> expected = {
      "Audio CD - Hidden Track Silence Removal", "Bit Depth", "CPU Throttle", "Channel Count", "Channel Mapper",
      "Dynamic Range Compression", "Fade", "Graphic Equalizer", "ID Tag Processing",
      "Karaoke (Voice, Instrument Removal)", "Lowpass", "Maximum Length", "Preserve Source Attributes",
      "ReplayGain", "ReplayGain (Apply)", "Resample", "Trim Silence", "Volume Normalize"};
  EXPECT_EQ(names, expected);
  // Comparing addresses shows that repeated calls return one shared list rather than a fresh copy.
  EXPECT_EQ(&KVDSPDesc::listDSPs(), &KVDSPDesc::listDSPs());
  EXPECT_EQ(KVDSPDesc::findDSP(L"resample"), nullptr);
  ASSERT_NE(KVDSPDesc::findDSP(L"Resample"), nullptr);
  EXPECT_EQ(KVDSPDesc::findDSP(L"Resample"), KVDSPDesc::findDSP(L"Resample"));
  for (const auto& entry : KVDSPDesc::listDSPs()) {
    EXPECT_FALSE(entry->hidden) << U(entry->name);
    // Of the listed effects, the hidden-track one alone may carry the audio CD flag.
    EXPECT_EQ(entry->isAudioCD, entry->name.Compare(L"Audio CD - Hidden Track Silence Removal") == 0);
    EXPECT_TRUE(entry->allowedOutsideGrooveline());
    // Every entry has a settings page.
    EXPECT_NE(KVCDSPPageIndex::createForObj(entry.get()), nullptr) << U(entry->name);
  }
  // These descriptions are built straight from names outside the catalogue, which shows that the
  // flags follow from the name. The space matters: "CD Gap" counts as an audio CD effect and
  // "CDGap" does not.
  EXPECT_TRUE(KVDSPDesc(L"_Internal").hidden);
  EXPECT_TRUE(KVDSPDesc(L"CD Gap").isAudioCD);
  EXPECT_FALSE(KVDSPDesc(L"CDGap").isAudioCD);
  EXPECT_FALSE(KVDSPDesc(L"Audio CD - Remove Gaps").allowedOutsideGrooveline());
  EXPECT_FALSE(KVDSPDesc(L"Delete Source File").allowedInGrooveline());
  // A video effect made this way is hidden even with false passed, and making it does not enter it
  // in the catalogue that findDSP searches.
  auto video = KVDSPDesc::makeVideoDSP(L"Deinterlace", false);
  EXPECT_TRUE(video->hidden);
  EXPECT_EQ(KVDSPDesc::findDSP(L"Deinterlace"), nullptr);
  // The page lookup is as strict about case as findDSP, and an unknown name or a null gives no
  // page.
  EXPECT_EQ(KVCDSPPageIndex::createFor(L"id tag processing"), nullptr);
  EXPECT_EQ(KVCDSPPageIndex::createFor(nullptr), nullptr);
  EXPECT_EQ(KVCDSPPageIndex::createForObj(nullptr), nullptr);
}

TEST(DSPCatalogue, EffectsThatActOnTheFileAreAllowedOncePerChain) {
  const KVDSPDesc preserve(L"Preserve Source Attributes");
  const KVDSPDesc resample(L"Resample");
  std::vector<KVDSPSpec> chain;
  EXPECT_TRUE(KVDSPDesc::canAddDSP(preserve, chain));
  chain.push_back({XStr(L"Resample"), XStr()});
  // A different effect in the chain does not block the first "Preserve Source Attributes"; the one
  // pushed next does.
  EXPECT_TRUE(KVDSPDesc::canAddDSP(preserve, chain));
  chain.push_back({XStr(L"Preserve Source Attributes"), XStr()});
  EXPECT_FALSE(KVDSPDesc::canAddDSP(preserve, chain));
  // Resample is already in the chain here, yet a second one is accepted: the limit applies per
  // effect, not to chains in general.
  EXPECT_TRUE(KVDSPDesc::canAddDSP(resample, chain));
  // Names compare exactly.
  chain = {{XStr(L"preserve source attributes"), XStr()}};
  EXPECT_TRUE(KVDSPDesc::canAddDSP(preserve, chain));
}

TEST(DSPString, MergesAndSplitsChainsAsTheConverterReadsThem) {
  const std::vector<KVDSPSpec> chain = {{XStr(L"Resample"), XStr(L"-frequency=\"48000\"")}, {XStr(L"Fade"), XStr()}};
  const XStr text = KVDSPList::dspsToString(chain);
  // Each effect's arguments sit inside a quoted value, so their own quotes are written as {qt}.
  // Numbering starts at 1, and an effect without arguments keeps its "=".
  EXPECT_EQ(U(text), "-dspeffect1=\"Resample=-frequency={qt}48000{qt}\" -dspeffect2=\"Fade=\"");
  EXPECT_EQ(KVDSPList::stringToDSPs(text.p), chain);
  EXPECT_TRUE(KVDSPList::dspsToString({}).IsEmpty());
  EXPECT_TRUE(KVDSPList::stringToDSPs(L"").empty());
  struct Case {
    const wchar_t* text;
    std::vector<std::pair<std::string, std::string>> effects;
  };
  // In order: reading stops at the first missing number, so effect 3 is dropped when 2 is absent,
  // and a name without "=" gets empty arguments; the option name ignores case, and {qt} turns back
  // into a quote; only the first "=" splits, so "A=b=c" gives "A" and "b=c"; a chain that lacks
  // number 1 is empty.
  const Case cases[] = {
      {L"-dspeffect1=\"Fade\" -dspeffect3=\"Resample=\"", {{"Fade", ""}}},
      {L"-DSPEFFECT1=\"Resample=-frequency={qt}44100{qt}\"", {{"Resample", "-frequency=\"44100\""}}},
      {L"-dspeffect1=\"A=b=c\"", {{"A", "b=c"}}},
      {L"-dspeffect2=\"Fade=\"", {}},
  };
  for (const Case& c : cases) {
    // Name and arguments are compared as UTF-8 pairs, which gtest can print when a case fails.
    std::vector<std::pair<std::string, std::string>> got;
    for (const KVDSPSpec& spec : KVDSPList::stringToDSPs(c.text)) got.emplace_back(U(spec.path), U(spec.args));
    EXPECT_EQ(got, c.effects) << XStr(c.text).GetUTF8();
  }
}

}  // namespace

// The conversion job model: the DSP string written and read back, its edge cases, and
// the converter's arguments of a job.
#include <gtest/gtest.h>

#include <any>

#include "app/codec_ui/KVConversionSpec.h"

namespace {

// Converts to UTF-8 so that results compare with narrow literals and print readably when a check
// fails.
std::string U(XStr text) { return text.GetUTF8(); }

TEST(KVConversionSpec, MergesAndSplitsTheDSPString) {
  const std::vector<KVDSPSpec> chain = {{L"Resample", L"-frequency=\"48000\""}, {L"Fade", L""}};
  const XStr merged = KVConversionSpec::mergeDSPString(chain);
  // Effects are numbered from 1 in chain order. Quotes inside an effect's arguments are written as
  // {qt}, since a bare quote would end the quoted value around them. An effect without arguments
  // still keeps its "=".
  EXPECT_EQ(U(merged), "-dspeffect1=\"Resample=-frequency={qt}48000{qt}\" -dspeffect2=\"Fade=\"");
  // Splitting turns {qt} back into quotes, so the chain returns equal to what went in, including
  // the empty arguments of the second effect.
  EXPECT_EQ(KVConversionSpec::splitDSPString(merged), chain);
  EXPECT_TRUE(KVConversionSpec::mergeDSPString({}).IsEmpty());
  EXPECT_TRUE(KVConversionSpec::splitDSPString(XStr()).empty());

  struct Case {
    const wchar_t* text;
    std::vector<KVDSPSpec> effects;
  };
  const Case cases[] = {
      // Numbering ends at the first gap.
      {L"-dspeffect1=\"Fade=\" -dspeffect3=\"Trim=\"", {{L"Fade", L""}}},
      // Names ignore case.
      {L"-DSPEFFECT1=\"Fade=\"", {{L"Fade", L""}}},
      // No "=": the whole value is the name.
      {L"-dspeffect1=Fade", {{L"Fade", L""}}},
      // Split at the first "=" only.
      {L"-dspeffect1=\"Resample=-frequency={qt}44100{qt}\"", {{L"Resample", L"-frequency=\"44100\""}}},
      // The first of a number counts.
      {L"-dspeffect1=\"Fade=\" -dspeffect1=\"Trim=\"", {{L"Fade", L""}}},
  };
  // The whole chain is compared, so an effect too many fails as surely as a wrong one: in the
  // first case "Trim" must be absent.
  for (const Case& c : cases) EXPECT_EQ(KVConversionSpec::splitDSPString(c.text), c.effects) << U(c.text);

  // A backslash is the reader's escape: it does not survive a round trip.
  const std::vector<KVDSPSpec> slashed = {{L"Fade", L"-a=x\\y"}};
  EXPECT_EQ(U(KVConversionSpec::splitDSPString(KVConversionSpec::mergeDSPString(slashed))[0].args), "-a=xy");
}

TEST(KVConversionSpec, CombinesRenumbersAndBuildsTheConverterArguments) {
  const XStr first = L"-dspeffect1=\"Fade=\"";
  const XStr second = L"-dspeffect1=\"Trim=-a={qt}1{qt}\"";
  // With one side empty the other comes back unchanged, with no stray space before or after it.
  EXPECT_EQ(U(KVConversionSpec::combineDSPString(first, XStr())), U(first));
  EXPECT_EQ(U(KVConversionSpec::combineDSPString(XStr(), second)), U(second));
  // The second chain continues the numbering of the first, so its effect 1 becomes 2. Without that
  // both would be number 1, and the reader would keep only the first. The {qt} marks come through
  // as they were, neither resolved nor escaped again.
  EXPECT_EQ(U(KVConversionSpec::combineDSPString(first, second)),
            "-dspeffect1=\"Fade=\" -dspeffect2=\"Trim=-a={qt}1{qt}\"");
  // The expected vector stands in parentheses because the preprocessor would otherwise split the
  // macro's arguments at the comma inside its braces.
  EXPECT_EQ(KVDSPList::stringToDSPs(KVDSPList::dspsToString({{L"Fade", L"x"}}).p),
            (std::vector<KVDSPSpec>{{L"Fade", L"x"}}));

  KVConversionSpec spec;
  spec.EncoderArgsV2 = KVEncoderArgs(L"-compression-level-5");
  // A space follows non-empty encoder arguments even when no effects come after them, so
  // comparisons must allow for it.
  EXPECT_EQ(U(spec.transmuterArgs()), "-compression-level-5 ");
  spec.setDspString(first);
  EXPECT_EQ(U(spec.transmuterArgs()), "-compression-level-5 -dspeffect1=\"Fade=\"");
  // Arguments that are present but empty give the same result as none at all, which the reset
  // below checks: no leading space before the effects.
  spec.EncoderArgsV2 = KVEncoderArgs();
  EXPECT_EQ(U(spec.transmuterArgs()), "-dspeffect1=\"Fade=\"");
  spec.EncoderArgsV2.reset();
  EXPECT_EQ(U(spec.transmuterArgs()), "-dspeffect1=\"Fade=\"");
}

TEST(KVConversionSpec, DSPSpecDataAndEncoderArgsCopies) {
  // The data form is a vector of exactly two strings, name then arguments. The arguments may be
  // empty, but one string or three are refused.
  EXPECT_TRUE(KVDSPSpec::initWithData(std::vector<XStr>{L"Fade", L""}));
  EXPECT_FALSE(KVDSPSpec::initWithData(std::vector<XStr>{L"Fade"}));
  EXPECT_FALSE(KVDSPSpec::initWithData(std::vector<XStr>{L"Fade", L"", L"x"}));
  // A value of another type, or an empty std::any, gives an empty result instead of an exception.
  EXPECT_FALSE(KVDSPSpec::initWithData(std::any(42)));
  EXPECT_FALSE(KVDSPSpec::initWithData(std::any()));
  const KVDSPSpec spec(L"Resample", L"-frequency=\"48000\"");
  EXPECT_EQ(*KVDSPSpec::initWithData(std::any(spec.data())), spec);

  KVEncoderArgs args;
  EXPECT_TRUE(args.strArgs.IsEmpty());
  args.strArgs = L"-V=\"2\"";
  args.customFormatExt = XStr(L".mp3");
  args.frontendData = std::map<std::string, std::string>{{"page", "lame"}};
  KVEncoderArgs other;
  other.copyFrom(args);
  // Emptying the source after the copy shows that the copy has a map of its own. With a shared
  // map, the at() below would throw.
  args.frontendData->clear();
  EXPECT_EQ(U(other.strArgs), "-V=\"2\"");
  EXPECT_EQ(U(*other.customFormatExt), ".mp3");
  EXPECT_EQ(other.frontendData->at("page"), "lame");
}

}  // namespace

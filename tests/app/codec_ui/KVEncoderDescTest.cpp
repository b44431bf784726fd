// The encoder catalogue over the built-in modules: its order, hidden encoders, lookups,
// the pop-up it fills, and the estimates of output size and bit rate (also as the
// naming's "[k_bitrate]").
#include <gtest/gtest.h>

#include "../../sync/SyncTestEnv.h"
#include "app/codec_ui/KVEncoderDesc.h"
#include "app/codec_ui/KVEncoderInstance.h"
#include "app/kit/PopUpButton.h"
#include "app/modules/BuiltinModules.h"
#include "foundation/settings/XRegistry.h"
#include "sync/KVCFileNaming.h"
#include "sync/KVNamingSourceInfo.h"
#include "tags/media/KVMediaFileInfo.h"

namespace {

std::string U(XStr text) { return text.GetUTF8(); }

// Keeps the order of the list, so comparing its result checks the sorting as well as the contents.
std::vector<std::string> Names(const std::vector<KVEncoderDesc::Ptr>& list) {
  std::vector<std::string> names;
  for (const auto& entry : list) names.push_back(U(entry->name));
  return names;
}

std::vector<std::string> Titles(const ob::kit::PopUpButton& popUp) {
  std::vector<std::string> titles;
  for (int i = 0; i < popUp.count(); ++i) titles.push_back(popUp.titleAt(i));
  return titles;
}

// The modules are installed once for the whole suite, while the registry's default key is set
// before each test. As a member, env_ exists before SetUp runs and outlasts TearDown. The naming's
// encoder catalogue is static state that the last test fills, so TearDown clears it to keep it
// from reaching other tests.
class KVEncoderDescTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstallBuiltinModules(); }
  void SetUp() override { XRegistry::SetDefaultKey(L"HKCU", L"Software\\Lindqvar\\Orbisync"); }
  void TearDown() override { KVCFileNaming::SetEncoderCatalogue(nullptr); }
  SyncTestEnv env_;
};

TEST_F(KVEncoderDescTest, ListsEveryEncoderInRegistryOrderAndHidesWhatTheUserHid) {
  // This order goes by character code: capitals come before small letters, which puts "m4a FDK
  // (AAC)" and "mp3 (Lame)" last and "WavPack" before "Wave". The pickers order the same names
  // differently.
  const std::vector<std::string> all = {"AIFF",  "Apple AAC", "Apple Lossless", "FLAC",          "Monkey's Audio", "Ogg Vorbis",
                                        "Opus",  "WavPack",   "Wave",           "m4a FDK (AAC)", "mp3 (Lame)"};
  EXPECT_EQ(Names(KVEncoderDesc::listEncoders_includeHidden()), all);
  EXPECT_EQ(Names(KVEncoderDesc::listEncoders()), all);
  KVEncoderDesc::Ptr flac = KVEncoderDesc::findEncoder(L"FLAC");
  ASSERT_TRUE(flac);
  EXPECT_EQ(U(*flac->formatExtension), ".flac");
  EXPECT_TRUE(flac->outputsFiles);
  EXPECT_TRUE(flac->haveSettings);
  EXPECT_FALSE(flac->isSpecialPurpose);
  EXPECT_FALSE(flac->disableSameFolder);
  // Lookup by name respects case, so a stored name must be spelled exactly as in the catalogue.
  EXPECT_FALSE(KVEncoderDesc::findEncoder(L"flac"));
  EXPECT_EQ(U(*KVEncoderDesc::formatExtensionOf(L"mp3 (Lame)")), ".mp3");

  // Two of the eleven encoders are hidden, which leaves nine in the plain list, while the list
  // with hidden ones keeps all eleven. Lookup by name goes by the plain list too, so "Opus" is no
  // longer found.
  KVEncoderDesc::setHiddenEncoderNames({L"Opus", L"Wave"});
  EXPECT_EQ(KVEncoderDesc::listEncoders().size(), 9u);
  EXPECT_EQ(KVEncoderDesc::listEncoders_includeHidden().size(), 11u);
  EXPECT_FALSE(KVEncoderDesc::findEncoder(L"Opus"));
  // Names compare with case; empty pieces hide nothing.
  XRegistry::SetString(L":opus::", L"HiddenEncoders");
  // Split at its three colons, ":opus::" gives four pieces: an empty one, "opus" and two more
  // empty ones. None equals "Opus", so all eleven encoders stay visible.
  EXPECT_EQ(KVEncoderDesc::hiddenEncoderNames().size(), 4u);
  EXPECT_EQ(KVEncoderDesc::listEncoders().size(), 11u);
  // Storing an empty list must read back as no names, not as one empty name.
  KVEncoderDesc::setHiddenEncoderNames({});
  EXPECT_TRUE(KVEncoderDesc::hiddenEncoderNames().empty());

  // The multi encoder and the video codecs are entries without an encoder behind them. Their
  // instantiate() gives null, so a caller must check the result before using it.
  KVEncoderDesc::Ptr multi = KVEncoderDesc::makeMultiEncoder();
  EXPECT_TRUE(multi->isMultiEncoder());
  EXPECT_TRUE(multi->isSpecialPurpose);
  EXPECT_FALSE(multi->instantiate());
  EXPECT_FALSE(KVEncoderDesc::makeVideoCodec(L"H.264", L".mp4")->instantiate());
}

TEST_F(KVEncoderDescTest, FillsPickersWithTheMultiEncoderFirstAndNamesCaseInsensitively) {
  ob::kit::PopUpButton picker;
  KVEncoderDesc::setupEncoderPicker(picker, KVEncoderDesc::listEncoders());
  // The picker sorts without regard to case: "m4a FDK (AAC)" falls between "FLAC" and "Monkey's
  // Audio", and "Wave" now precedes "WavPack". A position in the picker is therefore not an index
  // into the list it was filled from.
  EXPECT_EQ(Titles(picker), (std::vector<std::string>{"AIFF", "Apple AAC", "Apple Lossless", "FLAC", "m4a FDK (AAC)",
                                                      "Monkey's Audio", "mp3 (Lame)", "Ogg Vorbis", "Opus", "Wave",
                                                      "WavPack"}));
  // The entry is found through the menu item, so position 3 gives the encoder shown there whatever
  // the order of the source list.
  EXPECT_EQ(U(KVEncoderDesc::fromMenuItem(picker, 3)->name), "FLAC");
  // Filled twice, every item is there twice.
  KVEncoderDesc::setupEncoderPicker(picker, KVEncoderDesc::listEncoders());
  EXPECT_EQ(picker.count(), 22);

  ob::kit::PopUpButton multi;
  KVEncoderDesc::setupEncoderPicker(multi, {KVEncoderDesc::makeMultiEncoder()});
  // One entry makes two items here. The second stands for no encoder, so fromMenuItem gives null
  // for it and callers have to expect that.
  EXPECT_EQ(multi.count(), 2);
  EXPECT_EQ(multi.titleAt(0), "[Multi Encoder]");
  EXPECT_FALSE(KVEncoderDesc::fromMenuItem(multi, 1));

  ob::kit::PopUpButton some;
  // Unknown names are skipped without an item, and the picker's own order replaces the order in
  // which the names were given.
  KVEncoderDesc::setupEncoderPickerWith(some, {L"Opus", L"FLAC", L"nothing"});
  EXPECT_EQ(Titles(some), (std::vector<std::string>{"FLAC", "Opus"}));
  ob::kit::PopUpButton rest;
  KVEncoderDesc::setupEncoderPickerSuppress(rest, {L"Opus"});
  EXPECT_EQ(rest.count(), 10);
}

TEST_F(KVEncoderDescTest, EstimatesSizesAndBitRatesAndGivesThemToTheNaming) {
  struct Case {
    const wchar_t* encoder;
    const wchar_t* args;
    const char* kbps;
  };
  // Rates given in bits per second come out in thousands: 256000 becomes "256". Quality 64 lies
  // one sixteenth of the way from 63 to 79, so the estimate is 128 + (160 - 128) / 16 = 130. The
  // 1411 for "Wave" needs no arguments and equals 16-bit stereo at 44100 Hz: 44100 * 16 * 2 =
  // 1411200 bits per second.
  const Case cases[] = {
      {L"mp3 (Lame)", L"-b=\"128\"", "128"},
      {L"mp3 (Lame)", L"-V=\"2\"", "190"},
      {L"Apple AAC", L"-cli_cmd=\"-f mp4f -d aac -b 256000 {qt}[infile]{qt} {qt}[outfile]{qt}\"", "256"},
      // Quality 64 of AAC-LC: the estimate between the points 63 (128) and 79 (160).
      {L"Apple AAC", L"-cli_cmd=\"-f mp4f -d aac -u vbrq 64 {qt}[infile]{qt} {qt}[outfile]{qt}\"", "130"},
      {L"m4a FDK (AAC)", L"-cli_cmd=\"-m 3 -p 2 --ignorelength -S -o {qt}[outfile]{qt} -\"", "135"},
      {L"Wave", L"", "1411"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<KVEncoderInstance> instance = KVEncoderDesc::findEncoder(c.encoder)->instantiate();
    ASSERT_TRUE(instance) << U(c.encoder);
    std::optional<XStr> kbps = instance->kBitrateForArgs(c.args);
    ASSERT_TRUE(kbps) << U(c.encoder) << " " << U(c.args);
    EXPECT_EQ(U(*kbps), c.kbps) << U(c.encoder) << " " << U(c.args);
  }
  // Nothing known: nothing.
  std::unique_ptr<KVEncoderInstance> aac = KVEncoderDesc::findEncoder(L"Apple AAC")->instantiate();
  // Arguments that reveal no rate give an empty optional, not "0", so a caller can tell an unknown
  // rate from a number.
  EXPECT_FALSE(aac->kBitrateForArgs(L"-nothing"));
  // The arguments name a rate, but an empty media info still gives a size of 0.
  EXPECT_EQ(aac->estimateOutputSizeFor(*KVMediaFileInfo::empty(), L"-cli_cmd=\"-b 128000\""), 0u);

  // The naming's bit rate is the chosen encoder's estimate once the catalogue is in.
  KVEncoderInstance::installNamingEstimates();
  KVCFileNaming naming;
  naming.fileNamingType = KVCFileNaming::kDynamic;
  naming.dynamicFormat = L"[k_bitrate]";
  // The name and arguments set here are what the estimate is made from. The name has to be the
  // catalogue's exact spelling.
  naming._encoderName = L"Apple AAC";
  naming._encoderExtra = L"-cli_cmd=\"-f mp4f -d aac -b 192000 {qt}[infile]{qt} {qt}[outfile]{qt}\"";
  KVNamingSourceInfo track;
  track.AudioInfo = {2, 44100, 16};
  track.lengthMS = 30000;
  // The source's own rate differs from the 192000 in the encoder arguments on purpose: a result of
  // "1411" would mean that the naming used the source instead of the estimate.
  track.bitRate = 1411;
  std::optional<XStr> name = naming.subPathForSource(nullptr, &track);
  ASSERT_TRUE(name);
  EXPECT_EQ(U(*name), "192");
}

}  // namespace

// The display texts of audio properties, the unit conversions and the value formatters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ModuleRecords.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/settings/XRegistry.h"
#include "sync/KVAudioProperties.h"
#include "sync/KVStringTools.h"
#include "sync/KVValueFormatters.h"
#include "tags/NTag.h"

namespace {

// Fixture that keeps the preferences of these tests apart from the user's: the registry location
// points into a scratch folder. GoogleTest builds a new fixture for each test, so a preference set
// in one test starts unset in the next.
class AudioPropertyFormatTest : public ::testing::Test {
 protected:
  AudioPropertyFormatTest() : registry_("XCLASS_XREGISTRY_LOCATION", scratch_.Path() + "/XRegistry") {}
  // ASSERT_TRUE in a helper only returns from the helper. A failed write is reported, but the
  // calling test runs on with the old preference.
  static void Pref(const wchar_t* name, uint32_t value) { ASSERT_TRUE(XRegistry::SetDWORD(value, name, L"HKCU", KVUnits::kKey)); }
  static std::string U(XStr text) { return text.GetUTF8(); }

  // Builds the record from zeroed memory, so every field not passed in reads as 0. The block align
  // is an integer division: 2 channels of 16 bits give 4, while 2 channels of 1 bit (DSD) give 0.
  // Format tag 1 is integer PCM; a test that needs another one overwrites it afterwards.
  static STkVAudioInfo Info(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t avgBytes, int64_t ms,
                            int64_t size, int32_t bps = 0) {
    STkVAudioInfo info;
    std::memset(&info, 0, sizeof info);
    info.WFXEx.Format.wFormatTag = 1;
    info.WFXEx.Format.nChannels = channels;
    info.WFXEx.Format.nSamplesPerSec = rate;
    info.WFXEx.Format.wBitsPerSample = bits;
    info.WFXEx.Format.nAvgBytesPerSec = avgBytes;
    info.WFXEx.Format.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    info.Lengthmsec = ms;
    info.FileSize = size;
    info.bps = bps;
    return info;
  }

  // Must stay declared before registry_: members are initialised in declaration order, and
  // registry_ takes its value from scratch_.Path(). Destruction runs the other way round, so the
  // folder outlives the variable that names it.
  ScratchFolder scratch_;
  ScopedEnv registry_;
};

TEST_F(AudioPropertyFormatTest, SampleRatesChannelsAndBitRatesFollowThePreferences) {
  struct Case {
    std::vector<std::pair<const wchar_t*, uint32_t>> prefs;
    // The expected texts. "bits" comes from the call that also gets channels and sample rate and
    // can add a hint such as (CD); "bitsPlain" comes from the one that knows the bit rate alone.
    std::string rate44, rate88, ch2, ch3, ch6, bits, bitsPlain;
  };
  // Without preferences the hints appear. kVCNoCDDvdDatHelper removes them from sample rates and
  // channels but not from the bit rate, which loses its hint when UnitsBitRate is 1 or 2.
  const Case cases[] = {
      {{}, "44.1 kHz  (CD)", "88.2 kHz", "2  'stereo'  (CD)", "3", "6  '5.1 surround'  (DVD)", "1,411 kbps  (CD)",
       "1,411 kbps"},
      {{{L"UnitsFreq", 1}}, "44,100 Hz  (CD)", "88,200 Hz", "2  'stereo'  (CD)", "3", "6  '5.1 surround'  (DVD)",
       "1,411 kbps  (CD)", "1,411 kbps"},
      {{{L"kVCNoCDDvdDatHelper", 1}, {L"UnitsChannels", 2}}, "44.1 kHz", "88.2 kHz", "Stereo", "3 channels",
       "5.1 surround", "1,411 kbps  (CD)", "1,411 kbps"},
      {{{L"UnitsChannels", 2}, {L"UnitsBitRate", 2}}, "44.1 kHz  (CD)", "88.2 kHz", "Stereo  (CD)", "3 channels",
       "5.1 surround  (DVD)", "1,411,200 bps", "1,411,200 bps"},
      {{{L"UnitsChannels", 1}, {L"UnitsBitRate", 1}}, "44.1 kHz  (CD)", "88.2 kHz", "2", "3", "6", "1,411 kbps",
       "1,411 kbps"},
  };
  for (const Case& c : cases) {
    // A separate folder for every case keeps the preferences of one row from leaking into the
    // next. The checks after the loop count on this too, as they expect the defaults.
    ScratchFolder own;
    ScopedEnv reg("XCLASS_XREGISTRY_LOCATION", own.Path() + "/XRegistry");
    for (auto& [name, value] : c.prefs) Pref(name, value);
    SCOPED_TRACE(c.rate44);
    EXPECT_EQ(U(FormatSampleRate(44100)), c.rate44);
    EXPECT_EQ(U(FormatSampleRate(88200)), c.rate88);
    EXPECT_EQ(U(FormatChannels(2)), c.ch2);
    EXPECT_EQ(U(FormatChannels(3)), c.ch3);
    EXPECT_EQ(U(FormatChannels(6)), c.ch6);
    EXPECT_EQ(U(FormatBitRate(1411200, 2, 44100)), c.bits);
    EXPECT_EQ(KVStringTools::formatBitRate(1411200), c.bitsPlain);
  }
  // Defaults again: the remaining hints and names.
  EXPECT_EQ(U(FormatSampleRate(48000)), "48 kHz  (DAT)");
  EXPECT_EQ(U(FormatSampleRate(96000)), "96 kHz  (DVD)");
  // The hint goes with the whole format: 48000 Hz x 2 channels x 16 bits = 1,536,000 bps is DAT,
  // while the same rate and channels at 24 bits give 2,304,000 bps and count as DVD.
  EXPECT_EQ(U(FormatBitRate(1536000, 2, 48000)), "1,536 kbps  (DAT)");
  EXPECT_EQ(U(FormatBitRate(2304000, 2, 48000)), "2,304 kbps  (DVD)");
  EXPECT_EQ(KVStringTools::formatChannels(0), "[as source]");
  EXPECT_EQ(KVStringTools::formatSampleRate(0), "[as source]");
  // The index of a label equals its channel count, with 0 standing for "as source". The No0 list
  // lacks that entry and so has 8 labels.
  const auto labels = KVStringTools::channelModeLabels();
  ASSERT_EQ(labels.size(), 9u);
  EXPECT_EQ(labels[0], "[as source]");
  EXPECT_EQ(labels[1], "1  'mono'");
  EXPECT_EQ(labels[8], "8  '7.1 theater'");
  EXPECT_EQ(KVStringTools::channelModeLabelsNo0().size(), 8u);
  // The extension matches in any case, and ".wave" does not pass for ".wav". For .m4a the quality
  // text decides.
  EXPECT_TRUE(WantsBitDepth(L".WAV", L""));
  EXPECT_TRUE(WantsBitDepth(L".m4a", L"Lossless (ALAC)"));
  EXPECT_FALSE(WantsBitDepth(L".wave", L"lossy"));
}

TEST_F(AudioPropertyFormatTest, FilePropertiesWithSizeRatioAndDSD) {
  NTag none;
  // PCM size is 176400 bytes/s x 60 s = 10,584,000 bytes, or 10.09 MB. The file takes 5,000,000 /
  // 10,584,000 = 47% of that, hence 53% compressed.
  AudioPropertyTexts t = FormatAudioProperties(L"/m/a.flac", none, Info(2, 44100, 16, 176400, 60000, 5000000, 666000));
  EXPECT_EQ(U(t.FileSize), "4.77 MB  (53% Compressed)");
  EXPECT_EQ(U(t.Compression), "53%");
  EXPECT_EQ(U(t.UncompressedSize), "10.09 MB");
  EXPECT_EQ(U(t.SampleRate), "44.1 kHz  (CD)");
  EXPECT_EQ(U(t.SampleSize), "");  // lossy-looking without "audio quality"
  EXPECT_EQ(U(t.BitRate), "666 kbps");
  EXPECT_EQ(U(t.Length), "1 minute");

  // Within a kilobyte of the PCM size, or larger: no compression.
  Pref(L"UnitsFileSize", 3);
  // PCM size would be 10,584,000 bytes, 1,000 more than the file. Within that tolerance the file
  // size itself is shown as the uncompressed size.
  t = FormatAudioProperties(L"/m/a.wav", none, Info(2, 44100, 16, 176400, 60000, 10583000));
  EXPECT_EQ(U(t.FileSize), "10,583,000 bytes  (0% Compressed)");
  EXPECT_EQ(U(t.UncompressedSize), "10,583,000 bytes");
  EXPECT_EQ(U(t.Compression), "0%");
  EXPECT_EQ(U(t.SampleSize), "16 bit");
  // No length: the PCM size is the file size; no file size: no remark at all.
  t = FormatAudioProperties(L"/m/a.wav", none, Info(2, 44100, 16, 176400, 0, 1000));
  EXPECT_EQ(U(t.Compression), "0%");
  t = FormatAudioProperties(L"/m/a.wav", none, Info(2, 44100, 16, 176400, 1000, 0));
  EXPECT_EQ(U(t.FileSize), "0 bytes");
  EXPECT_EQ(U(t.Compression), "");

  STkVAudioInfo fl = Info(2, 48000, 32, 384000, 1000, 384000);
  // Tag 3 is IEEE float in the WAVE format; it adds "floating point" to the sample size.
  fl.WFXEx.Format.wFormatTag = 3;
  t = FormatAudioProperties(L"/m/f.wav", none, fl);
  EXPECT_EQ(U(t.SampleSize), "32 bit floating point");

  NTag dsd;
  dsd.SetTag(L"DSD Type", L"DSD64");
  dsd.SetTag(L"audio quality", L"lossless");
  // The "DSD Type" tag replaces the sample rate text. The bit rate is 2822400 x 2 x 1 = 5,644,800
  // bps, cut rather than rounded to 5,644 kbps.
  t = FormatAudioProperties(L"/m/d.dsf", dsd, Info(2, 2822400, 1, 705600, 1000, 705600));
  EXPECT_EQ(U(t.SampleRate), "DSD64");
  EXPECT_EQ(U(t.SampleSize), "1 bit");
  EXPECT_EQ(U(t.BitRate), "5,644 kbps");
  dsd.SetTag(L"DSD Type", L"dsd128");
  // The byte rate stays at 705600, so the expected text cannot come from it: 5644800 x 2 x 1 =
  // 11,289,600 bps. The tag is also accepted in lower case.
  t = FormatAudioProperties(L"/m/d.dsf", dsd, Info(2, 5644800, 1, 705600, 1000, 705600));
  EXPECT_EQ(U(t.BitRate), "11,289 kbps");
}

TEST_F(AudioPropertyFormatTest, DurationsSizesDecibelsAndTimeFields) {
  EXPECT_EQ(KVStringTools::formatDurationPrecise(61500), "00:01:01.500");
  EXPECT_EQ(KVStringTools::formatDuration(61000), KVStringTools::formatDurationLong(61000));
  // Of these styles only 1 gives the short form; 4 and 9 give the same text as the long one.
  for (uint32_t style : {1u, 4u, 9u}) {
    Pref(L"UnitsTime", style);
    EXPECT_EQ(KVStringTools::formatDuration(61000), style == 1 ? "1:01" : KVStringTools::formatDurationLong(61000));
  }
  Pref(L"UnitsFileSize", 2);
  EXPECT_EQ(KVStringTools::formatFileSize(4096), "4 KB");
  Pref(L"UnitsFileSize", 3);
  EXPECT_EQ(KVStringTools::formatFileSize(1234567), "1,234,567 bytes");

  EXPECT_NEAR(KVUnitConvert::dBToMultiply(0), 1.0, 1e-12);
  EXPECT_NEAR(KVUnitConvert::percentToDB(100), 0.0, 1e-12);
  EXPECT_NEAR(KVUnitConvert::percentToDB(50), -6.0206, 1e-4);
  // Values above full scale are not turned into a positive gain (150% would be about +3.5 dB).
  // Like 0%, they give the floor of -96.3 dB.
  EXPECT_EQ(KVUnitConvert::percentToDB(150), -96.3);
  EXPECT_EQ(KVUnitConvert::percentToDB(0), -96.3);
  EXPECT_EQ(KVUnitConvert::multiplyToDB(1.5), -96.3);
  EXPECT_EQ(KVUnitConvert::dBToPercentInt(-6), 50);

  int h = -1, m = -1, s = -1, ms = -1;
  KVUnitConvert::splitTime(3723004, &h, &m, &s, &ms);
  EXPECT_EQ((std::vector<int>{h, m, s, ms}), (std::vector<int>{1, 2, 3, 4}));
  // Without a place for hours, they are carried into the minutes: 1 h 2 min becomes 62.
  KVUnitConvert::splitTime(3723004, nullptr, &m, &s, &ms);
  EXPECT_EQ(m, 62);
  // Merging does not limit a field to 59, so 75 seconds count in full; ms still holds 4 from the
  // split.
  s = 75;
  EXPECT_EQ(KVUnitConvert::mergeTime(nullptr, &m, &s, &ms), 62 * 60000 + 75000 + 4);

  EXPECT_EQ(KVStringTools::escapeCommandLineArg("track-01.flac"), "track-01.flac");
  // An empty argument needs the quotes, or it would vanish from the command line.
  EXPECT_EQ(KVStringTools::escapeCommandLineArg(""), "\"\"");
  EXPECT_EQ(KVStringTools::escapeCommandLineArg("a \"b\""), "\"a \\\"b\\\"\"");
}

TEST_F(AudioPropertyFormatTest, ValueFormatters) {
  // The flag forces the hours field, which otherwise appears from one hour on. Milliseconds show
  // only when they are not zero.
  EXPECT_EQ(KVCTimeFormatter::formatValueMS(61000, false), "1:01");
  EXPECT_EQ(KVCTimeFormatter::formatValueMS(61000, true), "0:01:01");
  EXPECT_EQ(KVCTimeFormatter::formatValueMS(3600000, false), "1:00:00");
  EXPECT_EQ(KVCTimeFormatter::formatValueMS(3599999, false), "59:59.999");
  EXPECT_EQ(KVCTimeFormatter::formatValueMS(1500, false), "0:01.500");
  KVCTimeFormatter time;
  EXPECT_EQ(time.stringForObjectValue(std::nullopt), "0:00:00");
  struct Parse {
    const char* text;
    bool ok;
    uint64_t ms;
  };
  // Fields above 59 are limited to 59 ("75" gives 59 s), and negative or NaN fields count as 0.
  // Fractions round to the nearest millisecond, so 12.3456 s gives 12346. More than three fields
  // fail, but empty text is a valid 0.
  for (const Parse& p : {Parse{"75", true, 59000}, Parse{"1:75:10", true, 3600000 + 59 * 60000 + 10000},
                         Parse{"-3:10", true, 10000}, Parse{"1:2:3:4", false, 0}, Parse{"", true, 0},
                         Parse{"12.3456", true, 12346}, Parse{"-5:-2:nan", true, 0}}) {
    // Both start with leftovers, so the checks show that success overwrites the value and clears
    // the old error.
    uint64_t value = 7;
    std::string error = "old";
    EXPECT_EQ(time.getObjectValue(value, p.text, error), p.ok) << p.text;
    if (p.ok) {
      EXPECT_EQ(value, p.ms) << p.text;
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error, "Invalid time format!");
    }
  }
  CDTimeFormatter cd;
  EXPECT_EQ(cd.stringForObjectValue(185), "3:05");
  EXPECT_EQ(cd.stringForObjectValue(std::string("n/a")), "n/a");
  uint64_t seconds = 0;
  std::string error;
  // This formatter counts whole seconds and drops the fraction: 3:05.7 gives 185, not 186.
  ASSERT_TRUE(cd.getObjectValue(seconds, "3:05.7", error));
  EXPECT_EQ(seconds, 185u);

  KVCHexFormatter hex;
  EXPECT_EQ(hex.stringForObjectValue(0), "0");
  EXPECT_EQ(hex.stringForObjectValue(std::nullopt), "");
  // The digit count both pads and cuts: 0x1F becomes 001F, and 0x1ABCD keeps just its low four
  // digits.
  hex.digits = 4;
  EXPECT_EQ(hex.importVal(0x1ABCD), "ABCD");
  EXPECT_EQ(hex.importVal(0x1F), "001F");
  uint64_t value = 0;
  // Text that is not hexadecimal does not fail the parse: "ff zz" yields 255, and "zz" yields 0.
  EXPECT_TRUE(hex.getObjectValue(value, "ff zz", error));
  EXPECT_EQ(value, 255u);
  EXPECT_TRUE(hex.getObjectValue(value, "zz", error));
  EXPECT_EQ(value, 0u);

  KVCFileSizeFormatter size;
  EXPECT_EQ(size.stringForObjectValue(0), "0 bytes");
  // Zero counts as null here, so it turns blank. The formatter is for display only: its editing
  // text is empty and parsing is refused.
  size.blankIfNull = true;
  EXPECT_EQ(size.stringForObjectValue(0), "");
  EXPECT_EQ(size.editingStringForObjectValue(5), "");
  EXPECT_FALSE(size.getObjectValue(value, "12", error));
  EXPECT_EQ(error, "Unsupported");
}

}  // namespace

// The "ReplayGain" effect: track gain and peak items, clipping prevention, limits, the
// iTunNORM text, and the album data a batch of tracks shares.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/LoudnessTestSupport.h"
#include "dsp/ReplayGainAnalysis.h"
#include "dsp/ReplayGainTestSupport.h"
#include "dsp/clDSP_ReplayGain.h"
#include "dsp/clEbuR128.h"
#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"

using namespace dsptest;
using namespace rgtest;

namespace {

TEST(ReplayGainEffectTest, GainAndPeakTexts) {
  const struct {
    double Gain;
    const wchar_t* Text;
  } gains[] = {{6.5, L"+6.5 dB"}, {-3, L"-3 dB"}, {0, L"+0 dB"}, {0.947, L"+0.95 dB"}, {-12.25, L"-12.25 dB"}};
  for (const auto& g : gains) EXPECT_EQ(std::wstring(ReplayGainAnalysis::GainText(g.Gain).p), g.Text);
  const struct {
    double Peak;
    const wchar_t* Text;
  } peaks[] = {{1.0, L"1"}, {0.5, L"0.5"}, {0.1234567, L"0.123457"}};
  for (const auto& p : peaks) EXPECT_EQ(std::wstring(ReplayGainAnalysis::PeakText(p.Peak).p), p.Text);
}

TEST(ReplayGainEffectTest, ITunNorm) {
  EXPECT_EQ(std::wstring(clDSP_ReplayGain::MakeITunNORM(0).p),
            L" 000003E8 000003E8 000009C4 000009C4 00024CA8 00024CA8 00000000 00000000 00024CA8 00024CA8");
  EXPECT_EQ(std::wstring(clDSP_ReplayGain::MakeITunNORM(-20).p),
            L" 0000FFFE 0000FFFE 0000FFFE 0000FFFE 00024CA8 00024CA8 00000000 00000000 00024CA8 00024CA8");
}

struct TrackCase {
  const char* Name;
  const wchar_t* Settings;
  double Dbfs;       // level of a 1 kHz stereo tone, 48 kHz
  double Gain;       // expected track gain
  bool Warning;      // the clipping warning is written
};

TEST(ReplayGainEffectTest, TrackItems) {
  const TrackCase cases[] = {
      {"plain", L"", -23, 5.0, false},
      {"own target", L"-r128lufs=-23", -23, 0.0, false},
      // Target -0.5 LUFS: +5.5 dB would put the -6 dBFS peak above -1 dBFS.
      {"clipping prevented", L"-r128lufs=-0.5", -6, 5.0, true},
      {"clipping allowed", L"-r128lufs=-0.5 -disableclipprev", -6, 5.5, false},
      // 0 means the default target.
      {"zero target", L"-r128lufs=0", -23, 5.0, false},
      {"limit", L"-maxtgain=10", -40, 10.0, false},
      {"default limit", L"-r128lufs=-3", -40, 25.0, false},
  };
  for (const TrackCase& c : cases) {
    LiveRun run(kDSPModule_ReplayGain, L"/music/a.flac");
    ASSERT_EQ(run.Get(L"IsLive"), 1);
    ASSERT_EQ(run.Begin(c.Settings, MakeInfo(2, 48000, 16), Blob({{L"Title", L"T"}})), 1) << c.Name;
    const Bytes audio = To16(loudtest::Sine(2, 48000, 6, 1000, {c.Dbfs, c.Dbfs}));
    ASSERT_EQ(run.Feed(audio), 1);
    EXPECT_EQ(run.output, audio) << "the audio passes unchanged";
    ASSERT_EQ(run.End(), 1);
    const std::wstring gain = run.Tag(L"replaygain_track_gain");
    EXPECT_NEAR(XStr2Number::Str_Double(gain.c_str()), c.Gain, 0.03) << c.Name << " " << Narrow(gain);
    EXPECT_EQ(gain.substr(gain.size() - 3), L" dB");
    EXPECT_EQ(run.Tag(L"Title"), L"T");
    EXPECT_NEAR(XStr2Number::Str_Double(run.Tag(L"replaygain_track_peak").c_str()), std::pow(10.0, c.Dbfs / 20), 1e-4);
    EXPECT_EQ(run.Tag(L"iTunNORM"), L"<none>");
    EXPECT_EQ(run.files.Debugs().find("Warning: Normalisation gain would have resulted in clipping") != std::string::npos,
              c.Warning)
        << c.Name;
  }
}

TEST(ReplayGainEffectTest, OptionsAndMethods) {
  const Bytes tone = To16(loudtest::Sine(2, 44100, 4, 1000, {-20, -20}));
  {
    // "notrackgain" with "itunnorm" 0: only iTunNORM, from the measured gain.
    LiveRun run(kDSPModule_ReplayGain, L"/m/x.flac");
    ASSERT_EQ(run.Begin(L"-notrackgain -itunnorm", MakeInfo(2, 44100, 16), {}), 1);
    ASSERT_EQ(run.Feed(tone), 1);
    ASSERT_EQ(run.End(), 1);
    EXPECT_EQ(run.Tag(L"replaygain_track_gain"), L"<none>");
    const std::wstring norm = run.Tag(L"iTunNORM");
    ASSERT_EQ(norm.size(), 90u) << Narrow(norm);
    // +2 dB: W = 1000 x 10^(-0.2), about 631.
    EXPECT_NEAR(static_cast<double>(XStr2Number::HexStr_DWORD(norm.substr(1, 8).c_str())), 631, 2);
  }
  {
    // ReplayGain 1.0 on request, the same gain as the analysis itself.
    LiveRun run(kDSPModule_ReplayGain, L"/m/x.flac");
    ASSERT_EQ(run.Begin(L"-nor128", MakeInfo(2, 44100, 16), {}), 1);
    EXPECT_NE(run.files.Debugs().find("R128 Calculation: No"), std::string::npos);
    ASSERT_EQ(run.Feed(tone, 1000), 1);
    ASSERT_EQ(run.End(), 1);
    ReplayGainAnalysis rg;
    ASSERT_TRUE(rg.Init(44100));
    for (size_t i = 0; i < tone.size() / 2; ++i) {
      rg.AddSample(Get16(tone, i) / 32768.0, 2);
      if (rg.WindowFull() || i + 1 == tone.size() / 2) rg.ProcessWindow();
    }
    EXPECT_EQ(run.Tag(L"replaygain_track_gain"),
              std::wstring(ReplayGainAnalysis::GainText(ReplayGainAnalysis::HistogramGain(rg.Histogram())).p));
  }
  {
    // Three channels or an unknown rate fall back to EBU R128.
    LiveRun run(kDSPModule_ReplayGain, L"/m/x.flac");
    ASSERT_EQ(run.Begin(L"-nor128", MakeInfo(3, 44100, 16), {}), 1);
    EXPECT_NE(run.files.Debugs().find("R128 Calculation: Yes"), std::string::npos);
    LiveRun odd(kDSPModule_ReplayGain, L"/m/x.flac");
    ASSERT_EQ(odd.Begin(L"-nor128", MakeInfo(2, 50000, 16), {}), 1);
    EXPECT_NE(odd.files.Debugs().find("R128 Calculation: Yes"), std::string::npos);
  }
  {
    // Silence: an information line and no track items.
    LiveRun run(kDSPModule_ReplayGain, L"/m/x.flac");
    ASSERT_EQ(run.Begin(L"", MakeInfo(2, 44100, 16), {}), 1);
    ASSERT_EQ(run.Feed(Bytes(44100 * 4, 0)), 1);
    ASSERT_EQ(run.End(), 1);
    EXPECT_NE(run.files.Infos().find("Silence track detected, ReplayGain track tag not generated, track gain 0.00dB"),
              std::string::npos);
    EXPECT_EQ(run.Tag(L"replaygain_track_gain"), L"<none>");
  }
  {
    // A failed conversion gets no items.
    LiveRun run(kDSPModule_ReplayGain, L"/m/x.flac");
    ASSERT_EQ(run.Begin(L"", MakeInfo(2, 44100, 16), Blob({{L"Title", L"T"}})), 1);
    ASSERT_EQ(run.Feed(tone), 1);
    ASSERT_EQ(run.End(true), 1);
    EXPECT_EQ(run.Tag(L"replaygain_track_gain"), L"<none>");
  }
  {
    // Too quiet for any gated block, yet not silent: the largest gain.
    LiveRun run(kDSPModule_ReplayGain, L"/m/x.flac");
    ASSERT_EQ(run.Begin(L"", MakeInfo(2, 44100, 16), {}), 1);
    ASSERT_EQ(run.Feed(To16(loudtest::Sine(2, 44100, 3, 1000, {-85, -85}))), 1);
    ASSERT_EQ(run.End(), 1);
    EXPECT_EQ(run.Tag(L"replaygain_track_gain"), L"+25 dB");
  }
}

TEST(ReplayGainEffectTest, AlbumKeysAndFiles) {
  NTag tags;
  tags.AddTag(L"album artist", L"AA");
  tags.AddTag(L"album", L"Al");
  EXPECT_EQ(std::wstring(clDSP_ReplayGain::AlbumKey(0, L"/m/d/a.flac", tags).p), L"AA-Al");
  tags.AddTag(L"disc", L"2");
  EXPECT_EQ(std::wstring(clDSP_ReplayGain::AlbumKey(7, L"/m/d/a.flac", tags).p), L"AA-2Al");
  EXPECT_EQ(std::wstring(clDSP_ReplayGain::AlbumKey(1, L"/m/d/a.flac", tags).p), L"allsame");
  EXPECT_EQ(std::wstring(clDSP_ReplayGain::AlbumKey(2, L"/m/d/a.flac", tags).p), L"/m/d/");
  NTag none;
  EXPECT_EQ(std::wstring(clDSP_ReplayGain::AlbumKey(0, L"/x", none).p), L"-");

  const XStr a = clDSP_ReplayGain::BatchTempFileName(7, L"allsame", clDSP_ReplayGain::Method::EbuR128);
  const XStr b = clDSP_ReplayGain::BatchTempFileName(7, L"other", clDSP_ReplayGain::Method::EbuR128);
  const XStr c = clDSP_ReplayGain::BatchTempFileName(7, L"allsame", clDSP_ReplayGain::Method::ReplayGain1);
  EXPECT_NE(std::wstring(a.p), std::wstring(b.p));
  EXPECT_NE(std::wstring(a.p).find(L"kV7/R128-"), std::wstring::npos) << Narrow(a.p);
  EXPECT_NE(std::wstring(c.p).find(L"kV7/RPGain-"), std::wstring::npos);
  EXPECT_TRUE(a.EndsWith(L".tmp"));
}

}  // namespace

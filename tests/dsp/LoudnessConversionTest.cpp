// Loudness effects in whole conversions: the program's own chains checked with ffmpeg
// and metaflac, and the album gain of a batch written into FLAC files.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "app/modules/BuiltinModules.h"
#include "dsp/LoudnessTestSupport.h"
#include "dsp/ReplayGainAnalysis.h"
#include "dsp/ReplayGainTestSupport.h"
#include "dsp/TransmuterRun.h"
#include "dsp/clDSP_ReplayGain.h"
#include "dsp/clEbuR128.h"
#include "engine/transmuter/BatchWorkFolder.h"
#include "fixtures/ScratchFolder.h"

using namespace dsptest;
using namespace rgtest;
using loudtest::Capture;
using loudtest::Shell;

namespace {

// The program with its application-data folder in the scratch home as well.
int RunOrbisync(const std::vector<std::string>& args, const std::string& home, std::string& out) {
  return RunTransmuter(args, home, out, {"_APPDATA_OVERRIDE=" + home});
}

std::string FlacTag(const std::string& path, const std::string& name) {
  std::string value = Capture("metaflac --show-tag=" + name + " '" + path + "'");
  const size_t eq = value.find('=');
  if (eq == std::string::npos) return "";
  value = value.substr(eq + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

// 20 s of a 1 kHz sine at -23 dBFS, 48 kHz, 24-bit stereo.
std::string MakeReferenceTone(const ScratchFolder& scratch, const std::string& name) {
  const std::string path = scratch.File(name);
  const double amplitude = std::pow(10.0, -23 / 20.0);
  Shell("sox -R -n -r 48000 -b 24 -c 2 '" + path + "' synth 20 sine 1000 vol " + std::to_string(amplitude));
  return path;
}

TEST(LoudnessConversionTest, VolumeNormalizeEbuThroughTheProgram) {
  ScratchFolder scratch;
  const std::string src = MakeReferenceTone(scratch, "tone.wav");
  const std::string out = scratch.File("out.wav");
  std::string log;
  ASSERT_EQ(RunOrbisync({"-infile=" + src, "-outfile=" + out, "-convert_to=Wave",
                         "-dspeffect1=Volume Normalize=-mode=ebu"},
                        scratch.Path(), log),
            0)
      << log;
  EXPECT_NEAR(loudtest::FfmpegLoudness(out), -18.0, 0.1);
}

// -23 LUFS against the -18 LUFS target; peak 10^(-23/20).
void ExpectReferenceToneItems(const std::string& flac, const std::string& log) {
  const std::string gain = FlacTag(flac, "REPLAYGAIN_TRACK_GAIN");
  ASSERT_EQ(gain.substr(0, 1), "+") << log;
  EXPECT_EQ(gain.substr(gain.size() - 3), " dB");
  EXPECT_NEAR(std::stod(gain), 5.0, 0.05);
  EXPECT_NEAR(std::stod(FlacTag(flac, "REPLAYGAIN_TRACK_PEAK") + "0"), std::pow(10.0, -23 / 20.0), 2e-6);
}

// The track items go into the tags the converter writes into its output.
TEST(LoudnessConversionTest, ReplayGainTrackItemsInTheFlacOutput) {
  ScratchFolder scratch;
  const std::string wav = MakeReferenceTone(scratch, "tone.wav");
  const std::string out = scratch.File("out.flac");
  std::string log;
  ASSERT_EQ(RunOrbisync({"-infile=" + wav, "-outfile=" + out, "-convert_to=FLAC", "-dspeffect1=ReplayGain="},
                        scratch.Path(), log),
            0)
      << log;
  ExpectReferenceToneItems(out, log);
  EXPECT_TRUE(Shell("flac -s -t '" + out + "'"));
}

// When the source file is its own target it takes the items itself, and keeps its date.
TEST(LoudnessConversionTest, ReplayGainTrackItemsInAFlacFile) {
  ScratchFolder scratch;
  const std::string wav = MakeReferenceTone(scratch, "tone.wav");
  const std::string flac = scratch.File("tone.flac");
  ASSERT_TRUE(Shell("flac -s -f -o '" + flac + "' '" + wav + "'"));
  ASSERT_TRUE(Shell("touch -d '2001-02-03 04:05:06' '" + flac + "'"));
  std::string log;
  ASSERT_EQ(RunOrbisync({"-infile=" + flac, "-outfile=" + scratch.File("out.wav"), "-convert_to=Wave",
                         "-dspeffect1=ReplayGain=-inputisoutput"},
                        scratch.Path(), log),
            0)
      << log;
  ExpectReferenceToneItems(flac, log);
  EXPECT_NE(Capture("stat -c %y '" + flac + "'").find("2001-02-03 04:05:06"), std::string::npos);
}

struct Track {
  double Dbfs;
  std::string Album;
  bool Failed;
};

TEST(LoudnessConversionTest, AlbumGainAcrossABatch) {
  InstallBuiltinModules();
  ScratchFolder scratch;
  BatchWorkFolder batch;
  ASSERT_TRUE(batch.CreateUnique());
  const std::vector<Track> tracks = {{-30, "A", false}, {-14, "A", false}, {-20, "A", false}, {-10, "A", true}};
  std::vector<STBatchFile> files;
  std::vector<clEbuR128*> meters;
  float peak = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const std::string source = scratch.File("src" + std::to_string(i) + ".flac");
    const std::string target = scratch.File("out" + std::to_string(i) + ".flac");
    const std::vector<float> samples = loudtest::Sine(2, 44100, 4 + i, 500 + 100 * i, {tracks[i].Dbfs, tracks[i].Dbfs});
    const Bytes pcm = To16(samples);
    {
      std::ofstream raw(scratch.File("pcm.raw"), std::ios::binary);
      raw.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
    }
    ASSERT_TRUE(Shell("sox -t raw -r 44100 -e signed -b 16 -c 2 '" + scratch.File("pcm.raw") + "' '" + target + "'"));
    ASSERT_TRUE(Shell("cp '" + target + "' '" + source + "'"));

    LiveRun run(kDSPModule_ReplayGain, std::wstring(source.begin(), source.end()));
    STModuleValue id{};
    id.Choice = batch.Number;
    run.Set(L"BatchID", id);
    ASSERT_EQ(run.Begin(L"-albummode=0", MakeInfo(2, 44100, 16),
                        Blob({{L"album", std::wstring(tracks[i].Album.begin(), tracks[i].Album.end())}})),
              1);
    ASSERT_EQ(run.Feed(pcm), 1);
    ASSERT_EQ(run.End(tracks[i].Failed), 1);
    files.push_back({XStr::FromUTF8(source.c_str()), XStr::FromUTF8(target.c_str()), XStr(), tracks[i].Failed});
    if (!tracks[i].Failed) {
      clEbuR128* meter = clEbuR128::Create(2, 44100);
      std::vector<float> f(pcm.size() / 2);
      for (size_t k = 0; k < f.size(); ++k) {
        f[k] = static_cast<float>(Get16(pcm, k) / 32768.0);
        peak = std::max(peak, std::fabs(f[k]));
      }
      meter->AddFramesFloat(f.data(), f.size() / 2);
      meters.push_back(meter);
    }
  }
  const double albumLoudness = clEbuR128::LoudnessGlobalMulti(meters.data(), meters.size());
  double mean = 0;
  for (clEbuR128* m : meters) mean += m->LoudnessGlobal() / meters.size();
  for (clEbuR128*& m : meters) clEbuR128::Destroy(m);
  // The union of the blocks is gated as one programme, not averaged.
  EXPECT_GT(std::fabs(albumLoudness - mean), 0.5);

  SendBatchEndConversion(batch, L"-dspeffect1=\"ReplayGain=-albummode=0\"", files);
  const std::string expected = ReplayGainAnalysis::GainText(static_cast<float>(-18.0 - albumLoudness)).GetUTF8();
  for (size_t i = 0; i < tracks.size(); ++i) {
    const std::string target = scratch.File("out" + std::to_string(i) + ".flac");
    if (tracks[i].Failed) {
      EXPECT_EQ(FlacTag(target, "REPLAYGAIN_ALBUM_GAIN"), "") << i;
      continue;
    }
    EXPECT_EQ(FlacTag(target, "REPLAYGAIN_ALBUM_GAIN"), expected) << i;
    EXPECT_EQ(FlacTag(target, "REPLAYGAIN_ALBUM_PEAK"), std::string(ReplayGainAnalysis::PeakText(peak).GetUTF8()));
  }
  // The batch support deletes its folder with the album files.
  EXPECT_EQ(batch.Number, 0);
}

TEST(LoudnessConversionTest, AlbumsByTagAndSkippedTargets) {
  InstallBuiltinModules();
  ScratchFolder scratch;
  BatchWorkFolder batch;
  ASSERT_TRUE(batch.CreateUnique());
  // Two albums of one track each get their own gains; an ".IGNORE" target is skipped.
  const struct {
    double Dbfs;
    const wchar_t* Album;
    const char* Extension;
  } tracks[] = {{-30, L"A", ".flac"}, {-12, L"B", ".flac"}, {-12, L"B", ".IGNORE"}};
  std::vector<STBatchFile> files;
  for (size_t i = 0; i < 3; ++i) {
    const std::string source = scratch.File("s" + std::to_string(i) + ".flac");
    const std::string target = scratch.File("t" + std::to_string(i) + tracks[i].Extension);
    const Bytes pcm = To16(loudtest::Sine(2, 44100, 3, 1000, {tracks[i].Dbfs, tracks[i].Dbfs}));
    {
      std::ofstream raw(scratch.File("pcm.raw"), std::ios::binary);
      raw.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
    }
    ASSERT_TRUE(Shell("sox -t raw -r 44100 -e signed -b 16 -c 2 '" + scratch.File("pcm.raw") + "' -t flac '" + target + "'"));
    LiveRun run(kDSPModule_ReplayGain, std::wstring(source.begin(), source.end()));
    STModuleValue id{};
    id.Choice = batch.Number;
    run.Set(L"BatchID", id);
    ASSERT_EQ(run.Begin(L"-albummode=0 -nor128 -itunnorm=1", MakeInfo(2, 44100, 16), Blob({{L"album", tracks[i].Album}})), 1);
    ASSERT_EQ(run.Feed(pcm), 1);
    ASSERT_EQ(run.End(), 1);
    // "itunnorm" 1 leaves iTunNORM to the album pass.
    EXPECT_EQ(run.Tag(L"iTunNORM"), L"<none>");
    files.push_back({XStr::FromUTF8(source.c_str()), XStr::FromUTF8(target.c_str()), XStr(), false});
  }
  SendBatchEndConversion(batch, L"-dspeffect1=\"ReplayGain=-albummode=0 -itunnorm=1\"", files);
  const std::string a = FlacTag(scratch.File("t0.flac"), "REPLAYGAIN_ALBUM_GAIN");
  const std::string b = FlacTag(scratch.File("t1.flac"), "REPLAYGAIN_ALBUM_GAIN");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NEAR(std::stod(a) - std::stod(b), 18.0, 0.1);
  EXPECT_FALSE(FlacTag(scratch.File("t0.flac"), "ITUNNORM").empty());
  EXPECT_EQ(FlacTag(scratch.File("t2.IGNORE"), "REPLAYGAIN_ALBUM_GAIN"), "");
}

// Surround files: the track gain (-18 LUFS minus the loudness) agrees with ffmpeg's meter,
// which weighs channels by their speakers as BS.1770-4 does. Every channel carries noise
// at its own level, so that a wrong weight shows.
TEST(LoudnessConversionTest, SurroundLayoutsAgreeWithFfmpeg) {
  ScratchFolder scratch;
  const struct {
    const char* Name;
    int Channels;
    uint32_t Mask;
  } layouts[] = {{"quad", 4, 0x33}, {"5.1", 6, 0x3F}, {"7.1", 8, 0x63F}};
  const double levels[] = {-20, -23, -26, -12, -17, -21, -19, -24};
  for (const auto& layout : layouts) {
    const int rate = 48000, frames = rate * 8;
    std::vector<float> noise(static_cast<size_t>(frames) * layout.Channels);
    uint32_t seed = 12345;
    for (int f = 0; f < frames; ++f)
      for (int c = 0; c < layout.Channels; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const double uniform = static_cast<double>(seed >> 8) / 16777216.0 * 2 - 1;
        noise[static_cast<size_t>(f) * layout.Channels + c] = static_cast<float>(uniform * std::pow(10.0, levels[c] / 20));
      }
    const std::string wav = scratch.File(std::string(layout.Name) + ".wav");
    const std::string flac = scratch.File(std::string(layout.Name) + ".flac");
    ASSERT_TRUE(loudtest::WriteWave(wav, layout.Channels, rate, layout.Mask, noise));
    const double reference = loudtest::FfmpegLoudness(wav);
    ASSERT_FALSE(std::isnan(reference)) << layout.Name;
    std::string log;
    ASSERT_EQ(RunOrbisync({"-infile=" + wav, "-outfile=" + flac, "-convert_to=FLAC",
                           "-dspeffect1=ReplayGain=-disableclipprev"},
                          scratch.Path(), log),
              0)
        << log;
    const std::string gain = FlacTag(flac, "REPLAYGAIN_TRACK_GAIN");
    ASSERT_FALSE(gain.empty()) << layout.Name << log;
    EXPECT_NEAR(-18.0 - std::stod(gain), reference, 0.1) << layout.Name;
  }
}

// Clipping prevention keeps the true peak, not only the sample peak, at its ceiling of
// -1 dBTP. Short loud bursts of a 4 kHz tone whose samples all lie 15 degrees or more off
// its crests (their peak 0.3 dB under the wave's) in quiet noise: normalising to -18 LUFS
// is limited by the peak. At 48 kHz and 4 kHz ffmpeg's true-peak meter reads within
// 0.01 dB (it over-reads tones above 5 kHz, by up to 1 dB at 15 kHz).
TEST(LoudnessConversionTest, NormalisedBurstsStayUnderTheTruePeakCeiling) {
  ScratchFolder scratch;
  const int rate = 48000, frames = rate * 10;
  std::vector<float> audio(static_cast<size_t>(frames) * 2);
  uint32_t seed = 99;
  for (int f = 0; f < frames; ++f) {
    const bool burst = f % rate < rate / 500;
    const double tone = burst ? 0.9 * std::sin(2 * M_PI * 4000 * f / rate + 15 * M_PI / 180) : 0.0;
    for (int c = 0; c < 2; ++c) {
      seed = seed * 1664525u + 1013904223u;
      audio[static_cast<size_t>(f) * 2 + c] = static_cast<float>(tone + 0.02 * (static_cast<double>(seed >> 8) / 16777216.0 - 0.5));
    }
  }
  const std::string wav = scratch.File("bursts.wav");
  ASSERT_TRUE(loudtest::WriteWave(wav, 2, rate, 0x3, audio));
  for (const char* effect : {"-dspeffect1=Volume Normalize=-mode=ebu", "-dspeffect1=Volume Normalize=-mode=adaptebu"}) {
    const std::string out = scratch.File("normalised.wav");
    std::string log;
    ASSERT_EQ(RunOrbisync({"-infile=" + wav, "-outfile=" + out, "-convert_to=Wave", effect}, scratch.Path(), log), 0)
        << log;
    const double truePeak = loudtest::FfmpegTruePeak(out, scratch.File("meta.txt"));
    // Limited by the peak: at -1 dBTP, not above (a sample-peak limit gives -0.7); the
    // meter's interpolation reads this tone 0.2 dB high, which leaves it a little under.
    EXPECT_LE(truePeak, -1.0 + 0.005) << effect << log;
    EXPECT_GT(truePeak, -1.5) << effect << log;
  }
}

}  // namespace

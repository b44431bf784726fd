// "Trim Silence" on a rendered file and "Audio CD - Hidden Track Silence Removal" on
// blocks: where they cut, what they keep and the lines they write.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "dsp/DSPTestSupport.h"
#include "dsp/clDSP_HiddenTrackSilence.h"
#include "dsp/clDSP_TrimSilence.h"
#include "foundation/os/XEvent.h"

using namespace dsptest;

namespace {

constexpr int kRate = 8000;

// 16-bit mono: silence, then a square wave of amplitude a for the given samples, silence.
Bytes Track(int leadSamples, int soundSamples, int tailSamples, int amplitude = 3000) {
  Bytes data;
  for (int i = 0; i < leadSamples; ++i) Put16(data, 0);
  for (int i = 0; i < soundSamples; ++i) Put16(data, i % 2 ? amplitude : -amplitude);
  for (int i = 0; i < tailSamples; ++i) Put16(data, 0);
  return data;
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

int64_t FileSize(const std::string& path) { return static_cast<int64_t>(std::filesystem::file_size(path)); }

TEST(TrimSilence, IsNeverLive) {
  EffectRun run(kDSPModule_TrimSilence);
  EXPECT_EQ(run.Get(L"IsLive"), 0);
}

TEST(TrimSilence, CutsAtTheWindowThatTurnedLoud) {
  // Every sample of the sound is loud, so a quarter of a window of R samples fills
  // R/4 samples into the sound; the cut lies R samples before that point's frame end.
  struct Case {
    const wchar_t* Settings;
    int WindowSamples;  // R at 8000 Hz mono
    int Lead;           // silent samples in front
    int Tail;
  } cases[] = {
      {L"", 400, 12000, 9000},                          // default 50 ms
      {L"-threshold=4", 400, 12000, 9000},              // below 5: 50 ms
      {L"-threshold=5", 40, 12000, 9000},
      {L"-threshold=5000", 6400, 12000, 9000},          // 800 ms at most
      {L"-threshold=100 -dbsilence=0", 800, 8100, 100}, // sound from just after a chunk start
      {L"-threshold=50", 400, 50, 30},                  // the window would reach before byte 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.WindowSamples << " " << c.Lead);
    EffectRun run(kDSPModule_TrimSilence);
    const std::string path = run.files.Folder().File("render.raw");
    const int sound = 20000;
    WriteFile(path, Track(c.Lead, sound, c.Tail));
    ASSERT_EQ(run.NonLive(path, c.Settings, MakeInfo(1, kRate, 16)), 1);
    const int quarter = c.WindowSamples / 4;
    int64_t start = c.Lead + quarter - c.WindowSamples;
    if (start < 0) start = 0;
    int64_t end = c.Lead + sound - quarter + c.WindowSamples;
    if (end > c.Lead + sound + c.Tail) end = c.Lead + sound + c.Tail;
    EXPECT_EQ(FileSize(path), (end - start) * 2);
  }
}

TEST(TrimSilence, LevelsAndFlags) {
  struct Case {
    const wchar_t* Settings;
    int Amplitude;
    bool Trimmed;
  } cases[] = {
      {L"", 50, false},                        // 50/32768: -56 dB, below the -54 dB level
      {L"", 100, true},                        // -50 dB: sound
      {L"-dbsilence=0", 100, true},            // 0 means -54 dB
      {L"-dbsilence=-30", 900, false},         // -31 dB: silence, the file stays whole
      {L"-dbsilence=-30", 1100, true},         // -29.5 dB: sound
      {L"-digsilence -dbsilence=-30", 1, true},
      {L"-nobegin= -noend", 3000, false},      // flags count with or without a value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Amplitude);
    EffectRun run(kDSPModule_TrimSilence);
    const std::string path = run.files.Folder().File("render.raw");
    const Bytes data = Track(8000, 8000, 8000, c.Amplitude);
    WriteFile(path, data);
    ASSERT_EQ(run.NonLive(path, c.Settings, MakeInfo(1, kRate, 16)), 1);
    EXPECT_EQ(FileSize(path) < static_cast<int64_t>(data.size()), c.Trimmed);
  }
}

TEST(TrimSilence, SilentAndLoudFilesKeepTheirLength) {
  for (int amplitude : {0, 3000}) {
    EffectRun run(kDSPModule_TrimSilence);
    const std::string path = run.files.Folder().File("render.raw");
    WriteFile(path, Track(0, 30000, 0, amplitude));
    ASSERT_EQ(run.NonLive(path, L"", MakeInfo(1, kRate, 16)), 1);
    EXPECT_EQ(FileSize(path), 60000);
  }
}

TEST(TrimSilence, MissingFileIsAnError) {
  EffectRun run(kDSPModule_TrimSilence);
  const std::string path = run.files.Folder().File("none.raw");
  EXPECT_EQ(run.NonLive(path, L"", MakeInfo(1, kRate, 16)), 0);
  EXPECT_NE(run.files.Errors().find("Error opening temp dsp file: " + path + "  [PassNonLive]"), std::string::npos);
}

TEST(TrimSilence, StopEventLeavesTheBeginningAndTrimsTheEnd) {
  EffectRun run(kDSPModule_TrimSilence);
  const std::string path = run.files.Folder().File("render.raw");
  WriteFile(path, Track(12000, 20000, 9000));
  const std::string fifo = "orbisync-dsp-test-quit-" + std::to_string(getpid());
  XEvent quit;
  const std::wstring name(fifo.begin(), fifo.end());
  ASSERT_TRUE(quit.Create(name.c_str()));
  quit.Set();
  ASSERT_EQ(run.NonLive(path, L"", MakeInfo(1, kRate, 16), name.c_str()), 1);
  XEvent::DeleteNamed(name.c_str());
  EXPECT_EQ(FileSize(path), (12000 + 20000 - 100 + 400) * 2);
}

// Half-second blocks of 8000 Hz mono through the effect; true for each block that
// passed, with the bytes that were kept.
struct HiddenRun {
  std::vector<uint32_t> Kept;
  std::string Info;
};

HiddenRun RunHidden(const Bytes& track, const wchar_t* settings, int64_t lengthMs) {
  EffectRun run(kDSPModule_HiddenTrackSilence);
  HiddenRun result;
  if (run.Begin(settings, MakeInfo(1, kRate, 16, kWaveFormatPCM, lengthMs)) != 1) return result;
  const size_t block = kRate;  // 500 ms of 16-bit mono
  for (size_t at = 0; at < track.size(); at += block) {
    const Bytes part(track.begin() + static_cast<std::ptrdiff_t>(at),
                     track.begin() + static_cast<std::ptrdiff_t>(std::min(track.size(), at + block)));
    Bytes out;
    run.Pass(part, out);
    result.Kept.push_back(static_cast<uint32_t>(out.size()));
  }
  run.End();
  result.Info = run.files.Infos();
  return result;
}

TEST(HiddenTrackSilence, RemovesALongGapInTheMiddle) {
  // 3:00 of sound, 6 s of silence, 20 s of sound: the block at whose end 4 s of silence
  // had been counted (starting 3:03.5) and the silent ones after it go; the block in
  // which the sound returns (3:06) passes whole.
  const int second = kRate;
  const Bytes track = Track(0, 180 * second, 0, 3000);
  Bytes full = track;
  const Bytes rest = Track(6 * second, 20 * second, 0, 3000);
  full.insert(full.end(), rest.begin(), rest.end());
  const HiddenRun r = RunHidden(full, L"-dbsilence=-54 -window=4000", 206000);
  ASSERT_EQ(r.Kept.size(), 412u);
  for (size_t i = 0; i < 412; ++i) {
    const bool dropped = i >= 367 && i < 372;  // 183.5 s .. 186 s
    EXPECT_EQ(r.Kept[i], dropped ? 0u : 8000u) << i;
  }
  EXPECT_EQ(r.Info,
            "Audio CD - Hidden Track Silence Removal: Deleting Silence From: 00:03:03.500 to 00:03:06.000\r\n");
}

TEST(HiddenTrackSilence, ShortRunsEdgesAndTheEnd) {
  const int second = kRate;
  // 3 s of silence is shorter than the window.
  Bytes a = Track(0, 20 * second, 3 * second);
  const Bytes a2 = Track(0, 20 * second, 0);
  a.insert(a.end(), a2.begin(), a2.end());
  HiddenRun r = RunHidden(a, L"", 43000);
  EXPECT_TRUE(r.Info.empty());
  for (uint32_t k : r.Kept) EXPECT_EQ(k, 8000u);

  // A track shorter than 20 s is never touched, silence or not.
  r = RunHidden(Track(0, 0, 18 * second), L"", 18000);
  for (uint32_t k : r.Kept) EXPECT_EQ(k, 8000u);

  // Silence from 15 s to the end of a 40 s track ends in " (END)".
  r = RunHidden(Track(0, 15 * second, 25 * second), L"-window=4000", 40000);
  EXPECT_EQ(r.Info,
            "Audio CD - Hidden Track Silence Removal: Deleting Silence From: 00:00:18.500 to 00:00:40.000 (END)\r\n");
}

TEST(HiddenTrackSilence, DigitalModeTakesAConstantLevelForSilence) {
  const int second = kRate;
  Bytes track = Track(0, 20 * second, 0);
  Bytes dc;
  for (int i = 0; i < 6 * second; ++i) Put16(dc, 1234);
  track.insert(track.end(), dc.begin(), dc.end());
  const Bytes more = Track(0, 20 * second, 0);
  track.insert(track.end(), more.begin(), more.end());
  const HiddenRun r = RunHidden(track, L"-digsilence", 46000);
  EXPECT_NE(r.Info.find("Deleting Silence From: 00:00:23.500 to 00:00:26.000"), std::string::npos) << r.Info;
}

}  // namespace

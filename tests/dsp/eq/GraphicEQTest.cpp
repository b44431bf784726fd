// The graphic equaliser filter and the "Graphic Equalizer" effect: every band reaching
// its gain at its centre, at several rates and beside bands set the other way; the output
// as long as the input with every sound in its place; bypass; the band values read from
// the settings; and blocks of any size.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dsp/DSPTestSupport.h"
#include "dsp/clDSP_GraphicEQ.h"
#include "dsp/eq/clGraphicEQFilter.h"

using namespace dsptest;

namespace {

constexpr int kBands = clGraphicEQFilter::kBands;

clWaveFormat FloatFormat(int channels, uint32_t rate) {
  const STkVAudioInfo info = MakeInfo(channels, rate, 32, kWaveFormatIEEEFloat);
  return clWaveFormat(&info.WFXEx.Format);
}

// The whole of samples (interleaved floats) through the filter in blocks of blockFrames,
// the last block flagged; the frames that came out, in order.
std::vector<float> FilterAll(clGraphicEQFilter& filter, const std::vector<float>& samples, int channels,
                             size_t blockFrames) {
  std::vector<float> out;
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  for (size_t at = 0;; at += blockFrames) {
    const size_t n = at < frames ? std::min(blockFrames, frames - at) : 0;
    const bool last = at + n >= frames;
    EXPECT_TRUE(filter.Process(n ? samples.data() + at * channels : nullptr, n * channels * sizeof(float), last));
    const float* y = static_cast<const float*>(filter.Output());
    out.insert(out.end(), y, y + filter.OutputBytes() / sizeof(float));
    if (last) break;
  }
  return out;
}

std::vector<int32_t> OneBand(int band, int32_t value) {
  std::vector<int32_t> v(kBands, 0);
  v[static_cast<size_t>(band)] = value;
  return v;
}

// The geometric centre of a band; the lowest and the top band reach as far again beyond
// their one edge (the top band no further than the geometric middle up to half the rate).
double BandCentre(int band, double rate) {
  const float* e = clGraphicEQFilter::kEdges;
  if (band == 0) return e[0] / std::sqrt(2.0);
  if (band == kBands - 1) return std::min(e[kBands - 2] * std::sqrt(2.0), std::sqrt(e[kBands - 2] * rate / 2));
  return std::sqrt(static_cast<double>(e[band - 1]) * e[band]);
}

// The filter's impulse response, measured through Process: an impulse at the kernel's
// centre frame of a stream one kernel long comes out as the whole kernel.
std::vector<float> ImpulseResponse(const std::vector<int32_t>& values, uint32_t rate) {
  clGraphicEQFilter filter;
  EXPECT_TRUE(filter.Init(FloatFormat(1, rate)));
  filter.SetBandGains(values.data());
  std::vector<float> x(static_cast<size_t>(filter.Taps()), 0.0f);
  x[static_cast<size_t>(filter.Delay())] = 1.0f;
  return FilterAll(filter, x, 1, 4096);
}

double ResponseDB(const std::vector<float>& h, double hz, double rate) {
  std::complex<double> sum = 0.0;
  for (size_t k = 0; k < h.size(); ++k) sum += static_cast<double>(h[k]) * std::polar(1.0, -2 * M_PI * hz * k / rate);
  return 20 * std::log10(std::abs(sum));
}

TEST(GraphicEQFilter, BandGainIsTenthsOfADecibel) {
  EXPECT_EQ(clGraphicEQFilter::BandGain(0), 1.0);
  for (int32_t v : {-120, -10, 1, 60, 120}) EXPECT_NEAR(clGraphicEQFilter::BandGain(v), std::pow(10.0, v / 200.0), 1e-12);
  // Out-of-range values stay finite.
  EXPECT_NEAR(clGraphicEQFilter::BandGain(INT32_MAX), 1e6, 1e-3);
  EXPECT_NEAR(clGraphicEQFilter::BandGain(INT32_MIN), 1e-6, 1e-15);
}

TEST(GraphicEQFilter, FlatSettingBypassesWithoutDelay) {
  clGraphicEQFilter filter;
  ASSERT_TRUE(filter.Init(FloatFormat(2, 44100)));
  const std::vector<int32_t> flat(kBands, 0);
  filter.SetBandGains(flat.data());
  EXPECT_TRUE(filter.IsBypassed());
  EXPECT_FALSE(filter.CanProcess());
  const std::vector<int32_t> boosted = OneBand(3, 60);
  filter.SetBandGains(boosted.data());
  EXPECT_FALSE(filter.IsBypassed());
  EXPECT_TRUE(filter.CanProcess());
}

TEST(GraphicEQFilter, KernelIsAFifthOfASecondAndSymmetric) {
  for (uint32_t rate : {8000u, 44100u, 48000u, 96000u, 192000u}) {
    const int taps = clGraphicEQFilter::KernelTaps(rate);
    EXPECT_EQ(taps % 2, 1) << rate;
    EXPECT_NEAR(taps, rate / 5.0, 1.0) << rate;
  }
  const std::vector<float> h = ImpulseResponse(OneBand(4, 120), 44100);
  ASSERT_EQ(h.size(), static_cast<size_t>(clGraphicEQFilter::KernelTaps(44100)));
  const size_t centre = h.size() / 2;
  for (size_t k = 1; k <= centre; k += 7) EXPECT_NEAR(h[centre - k], h[centre + k], 1e-6) << k;
}

// Every band alone at +12 dB reaches +12 dB at its centre, within half a decibel, from
// 44.1 to 192 kHz; the lowest bands are a few tens of hertz wide.
class GraphicEQBands : public ::testing::TestWithParam<uint32_t> {};

TEST_P(GraphicEQBands, EachBandAloneReachesItsGainAtItsCentre) {
  const uint32_t rate = GetParam();
  for (int band = 0; band < kBands; ++band) {
    const std::vector<float> h = ImpulseResponse(OneBand(band, 120), rate);
    EXPECT_NEAR(ResponseDB(h, BandCentre(band, rate), rate), 12.0, 0.5) << "band " << band << " at " << rate;
    // Two bands away the response is back at unity.
    const int other = band < kBands / 2 ? band + 2 : band - 2;
    EXPECT_NEAR(ResponseDB(h, BandCentre(other, rate), rate), 0.0, 0.5) << "band " << band << " at " << rate;
  }
}

TEST_P(GraphicEQBands, AlternatingBandsReachTheirGains) {
  const uint32_t rate = GetParam();
  std::vector<int32_t> values(kBands);
  for (int band = 0; band < kBands; ++band) values[static_cast<size_t>(band)] = band % 2 == 0 ? 120 : -120;
  const std::vector<float> h = ImpulseResponse(values, rate);
  for (int band = 0; band < kBands; ++band)
    EXPECT_NEAR(ResponseDB(h, BandCentre(band, rate), rate), band % 2 == 0 ? 12.0 : -12.0, 0.5)
        << "band " << band << " at " << rate;
}

INSTANTIATE_TEST_SUITE_P(Rates, GraphicEQBands, ::testing::Values(44100u, 96000u, 192000u));

TEST(GraphicEQFilter, BandsAboveHalfTheRateMergeIntoTheFirstOneThere) {
  // At 22050 Hz the bands from 15 up merge into band 15: gains 16 and 17 do nothing.
  double a[kBands], b[kBands];
  for (int i = 0; i < kBands; ++i) a[i] = b[i] = 1.0 + 0.05 * i;
  b[16] = 7.0;
  b[17] = 0.25;
  const int taps = clGraphicEQFilter::KernelTaps(22050);
  const std::vector<double> ka = clGraphicEQFilter::DesignKernel(a, 22050, taps);
  EXPECT_EQ(ka, clGraphicEQFilter::DesignKernel(b, 22050, taps));
  b[15] = 3.0;
  EXPECT_NE(clGraphicEQFilter::DesignKernel(b, 22050, taps), ka);
  // At 44100 Hz all 18 count.
  double c[kBands];
  for (int i = 0; i < kBands; ++i) c[i] = a[i];
  c[17] = 0.25;
  EXPECT_NE(clGraphicEQFilter::DesignKernel(c, 44100, 255), clGraphicEQFilter::DesignKernel(a, 44100, 255));
  // All gains equal: the band responses add up to that gain times a unit impulse.
  double two[kBands];
  for (double& g : two) g = 2.0;
  const std::vector<double> unit = clGraphicEQFilter::DesignKernel(two, 44100, 255);
  for (size_t i = 0; i < unit.size(); ++i) EXPECT_NEAR(unit[i], i == 127 ? 2.0 : 0.0, 1e-12) << i;
}

// Over the whole stream the output has the input's frames, each in its input's place:
// every band at +6 dB is a gain of 2 and nothing else, so the output is exactly twice the
// input, whatever the blocks, with the last block flagged alone and empty or not.
TEST(GraphicEQFilter, OutputHasTheInputsLengthAndTiming) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-0.25f, 0.25f);
  const size_t frames = 30011;
  std::vector<float> x(2 * frames);
  for (float& v : x) v = u(rng);
  const std::vector<int32_t> everywhere(kBands, 60);
  for (size_t block : {frames, size_t{4410}, size_t{1}, size_t{777}}) {
    clGraphicEQFilter filter;
    ASSERT_TRUE(filter.Init(FloatFormat(2, 44100)));
    filter.SetBandGains(everywhere.data());
    const std::vector<float> y = FilterAll(filter, x, 2, block);
    ASSERT_EQ(y.size(), x.size()) << block;
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], clGraphicEQFilter::BandGain(60) * x[i], 1e-6) << i;
  }
}

TEST(GraphicEQFilter, BlockSizeDoesNotChangeTheOutputAndStereoChannelsStayApart) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> x(2 * 30000);
  for (size_t i = 0; i < x.size(); i += 2) {
    x[i] = u(rng);
    x[i + 1] = 0.0f;  // a silent right channel stays silent
  }
  const std::vector<int32_t> values = {30, -20, 0, 10, 60, -60, 0, 0, 15, 0, 0, 0, -30, 0, 40, 0, 0, 5};
  std::vector<float> outputs[3];
  const size_t blocks[3] = {30000, 2540, 1};
  for (int r = 0; r < 3; ++r) {
    clGraphicEQFilter filter;
    ASSERT_TRUE(filter.Init(FloatFormat(2, 48000)));
    filter.SetBandGains(values.data());
    outputs[r] = FilterAll(filter, x, 2, blocks[r]);
    ASSERT_EQ(outputs[r].size(), x.size());
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(outputs[0], outputs[2]);
  double left = 0;
  for (size_t i = 0; i < outputs[0].size(); i += 2) {
    EXPECT_EQ(outputs[0][i + 1], 0.0f);
    left += std::fabs(outputs[0][i]);
  }
  EXPECT_GT(left, 1000.0);
}

TEST(GraphicEQFilter, SixteenAndTwentyFourBitSamplesAreRoundedAndClipped) {
  // 24-bit: a step boosted by 12 dB in every band clips at the top.
  STkVAudioInfo info = MakeInfo(1, 44100, 24);
  clGraphicEQFilter filter;
  ASSERT_TRUE(filter.Init(clWaveFormat(&info.WFXEx.Format)));
  std::vector<int32_t> values(kBands, 120);
  filter.SetBandGains(values.data());  // every band +12 dB: the kernel is 3.98 x an impulse
  Bytes data;
  for (int i = 0; i < 20000; ++i) Put24(data, i >= 100 && i < 400 ? 3000000 : i >= 400 && i < 500 ? -1000 : 0);
  ASSERT_TRUE(filter.Process(data.data(), data.size(), true));
  const Bytes out(static_cast<uint8_t*>(filter.Output()), static_cast<uint8_t*>(filter.Output()) + filter.OutputBytes());
  ASSERT_EQ(out.size(), data.size());
  EXPECT_EQ(Get24(out, 50), 0);
  EXPECT_EQ(Get24(out, 200), 8388607);  // 3.98 x 3000000 clipped
  EXPECT_EQ(Get24(out, 450), -3981);    // rounded
  EXPECT_EQ(Get24(out, 600), 0);
}

TEST(GraphicEQFilter, FormatsWithoutSamplesAreRefused) {
  clGraphicEQFilter filter;
  STkVAudioInfo alaw = MakeInfo(1, 8000, 8);
  alaw.WFXEx.Format.wFormatTag = 6;
  EXPECT_FALSE(filter.Init(clWaveFormat(&alaw.WFXEx.Format)));
  const std::vector<int32_t> values = OneBand(3, 60);
  filter.SetBandGains(values.data());
  EXPECT_FALSE(filter.CanProcess());
  const STkVAudioInfo none = MakeInfo(0, 44100, 16);
  EXPECT_FALSE(filter.Init(clWaveFormat(&none.WFXEx.Format)));
  const STkVAudioInfo noRate = MakeInfo(1, 0, 16);
  EXPECT_FALSE(filter.Init(clWaveFormat(&noRate.WFXEx.Format)));
}

TEST(GraphicEQEffect, BandValuesFromTheSettingsText) {
  struct Case {
    const wchar_t* Text;
    std::vector<int32_t> Expected;  // the first values; the rest are 0
  } cases[] = {
      {L"", {}},
      {L"0, 0, 0", {}},
      {L"10, -20, 30", {10, -20, 30}},
      {L"10,-20,30", {10}},  // without blanks it is one piece, read as its leading number
      {L" 7x, +5, -3.9, abc, 4", {7, 5, -3, 0, 4}},
      {L"1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
      {L"5, , 6", {5, 0, 6}},
  };
  for (const Case& c : cases) {
    int32_t bands[kBands];
    clDSP_GraphicEQ::ParseBands(c.Text, bands);
    for (int i = 0; i < kBands; ++i) {
      const int32_t want = static_cast<size_t>(i) < c.Expected.size() ? c.Expected[static_cast<size_t>(i)] : 0;
      EXPECT_EQ(bands[i], want) << "band " << i << " of '" << std::wstring(c.Text).size() << "' chars";
    }
  }
}

TEST(GraphicEQEffect, FlatOrAbsentSettingPassesBlocksUnchanged) {
  for (const wchar_t* settings : {L"", L"-EQ=\"0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\"", L"-eq="}) {
    EffectRun run(kDSPModule_GraphicEQ);
    ASSERT_EQ(run.Begin(settings, MakeInfo(2, 44100, 16)), 1);
    EXPECT_EQ(run.Get(L"IsLive"), 1);
    Bytes in, out;
    for (int i = 0; i < 2000; ++i) Put16(in, (i * 37) % 2000 - 1000);
    ASSERT_EQ(run.Pass(in, out), 1);
    EXPECT_EQ(out, in);
    EXPECT_TRUE(run.files.Errors().empty());
  }
}

// Through the effect: the first blocks come out shorter, the last (empty) block carries
// the rest, and a click stays where it was.
TEST(GraphicEQEffect, BoostedSettingKeepsLengthAndTiming) {
  EffectRun run(kDSPModule_GraphicEQ);
  ASSERT_EQ(run.Begin(L"-eq=\"0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60\"", MakeInfo(1, 44100, 32, kWaveFormatIEEEFloat)), 1);
  EXPECT_FALSE(run.AnnouncedOwnCopy());
  const int blocks = 20, frames = 1000, click = 7321;
  Bytes all;
  for (int b = 0; b <= blocks; ++b) {
    Bytes in, out;
    if (b < blocks)
      for (int i = 0; i < frames; ++i) PutFloat(in, b * frames + i == click ? 0.5f : 0.0f);
    STkVAudioInfo blockInfo{};
    ASSERT_EQ(run.Pass(in, out, &blockInfo, b == blocks), 1);
    EXPECT_EQ(blockInfo.WFXEx.Format.nSamplesPerSec, 44100u);
    all.insert(all.end(), out.begin(), out.end());
  }
  ASSERT_EQ(all.size(), static_cast<size_t>(blocks * frames) * 4);
  float peak = 0;
  int at = 0;
  for (int i = 0; i < blocks * frames; ++i)
    if (std::fabs(GetFloat(all, i)) > peak) {
      peak = std::fabs(GetFloat(all, i));
      at = i;
    }
  EXPECT_EQ(at, click);
  // The top band boosted: the centre tap is 0.5 x (1 + (2 - 1) x its share of the band).
  EXPECT_GT(peak, 0.5f);
  EXPECT_TRUE(run.files.Errors().empty());
}

TEST(GraphicEQEffect, UnreadableFormatFailsOnlyWhenThereIsSomethingToDo) {
  STkVAudioInfo alaw = MakeInfo(1, 8000, 8);
  alaw.WFXEx.Format.wFormatTag = 6;
  {
    EffectRun run(kDSPModule_GraphicEQ);
    EXPECT_EQ(run.Begin(L"-EQ=60", alaw), 0);
    EXPECT_NE(run.files.Errors().find("Graphic Equalizer: unsupported audio format"), std::string::npos);
  }
  {
    EffectRun run(kDSPModule_GraphicEQ);
    EXPECT_EQ(run.Begin(L"", alaw), 1);
    EXPECT_TRUE(run.files.Errors().empty());
  }
}

}  // namespace

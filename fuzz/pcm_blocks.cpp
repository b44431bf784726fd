// The sample blocks of decoded audio: the converter's depth and channel steps and the
// sample views' block reads and writes, fed sample bytes as a file would hand them over.
//
// Input: bytes choosing the source (integer or float, its width, 1..8 channels), the
// target (width, kind, 1..8 channels), sharing and the dither option, then blocks of
// sample bytes, each copied into memory exactly as long as the block, so that a read or
// write past a block's end is a finding. The rate stays the same (the resampler has
// fuzz-free inputs of its own: whole frames of these blocks).
//
// Checked besides ASan/UBSan faults: every block gives exactly its whole frames in the
// target format (a block already in it is passed on as it is), the same bytes whether the
// converter may rewrite the block or not, and the block reads and writes of a view equal
// its single-sample calls byte for byte (narrowed reads: a narrowed copy read back).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"
#include "engine/pcmconvert/clPCMConverter.h"

namespace {

struct Layout {
  uint16_t tag;
  uint16_t bits;
};

constexpr Layout kLayouts[] = {
    {kWaveFormatPCM, 8},         {kWaveFormatPCM, 16},        {kWaveFormatPCM, 24},
    {kWaveFormatPCM, 32},        {kWaveFormatIEEEFloat, 32}, {kWaveFormatIEEEFloat, 64},
};

clWaveFormat Format(const Layout& layout, int channels) {
  clWaveFormat format(static_cast<uint16_t>(channels), 48000, layout.bits);
  format.SetFormat(layout.tag);
  format.RecalcBlockAlign();
  return format;
}

std::unique_ptr<uint8_t[]> Exact(const uint8_t* bytes, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
  if (size != 0) std::memcpy(copy.get(), bytes, size);
  return copy;
}

// Block reads against single-sample reads, and block writes against single-sample
// writes, on memory exactly as long as the samples.
void CheckViews(const Layout& layout, int channels, const wchar_t* options, const uint8_t* bytes, size_t size) {
  const size_t width = layout.bits / 8u;
  const size_t count = size / width;
  if (count == 0) return;
  std::unique_ptr<uint8_t[]> samples = Exact(bytes, count * width);
  clPCMSamples view(samples.get(), layout.tag, layout.bits, channels, nullptr);
  std::vector<double> doubles(count);
  std::vector<int32_t> integers(count);
  view.GetSamples(0, count, doubles.data());
  view.GetSamplesInt32(0, count, integers.data());
  for (size_t i = 0; i < count; ++i) {
    const double one = view.GetSample(i);
    FUZZ_CHECK(std::memcmp(&one, &doubles[i], sizeof one) == 0);
    FUZZ_CHECK(view.GetSampleInt32(i) == integers[i]);
  }

  std::unique_ptr<uint8_t[]> single(new uint8_t[count * width]);
  std::unique_ptr<uint8_t[]> block(new uint8_t[count * width]);
  for (int fromIntegers = 0; fromIntegers < 2; ++fromIntegers) {
    std::memset(single.get(), 0x5A, count * width);
    std::memset(block.get(), 0x5A, count * width);
    clPCMSamples one(single.get(), layout.tag, layout.bits, channels, options);
    clPCMSamples many(block.get(), layout.tag, layout.bits, channels, options);
    for (size_t i = 0; i < count; ++i) {
      if (fromIntegers)
        one.SetSampleInt32(i, integers[i]);
      else
        one.PutSample(i, doubles[i]);
    }
    if (fromIntegers)
      many.SetSamplesInt32(0, count, integers.data());
    else
      many.PutSamples(0, count, doubles.data());
    FUZZ_CHECK(std::memcmp(single.get(), block.get(), count * width) == 0);
  }

  // Integer samples read narrowed to a smaller depth: as written there and read back.
  if (layout.tag != kWaveFormatPCM) return;
  for (const uint16_t bits : {uint16_t{8}, uint16_t{16}, uint16_t{24}}) {
    if (bits >= layout.bits) break;
    std::vector<uint8_t> narrow(count * (bits / 8u));
    clPCMSamples narrowView(narrow.data(), kWaveFormatPCM, bits, channels, nullptr);
    narrowView.SetSamplesInt32(0, count, integers.data());
    std::vector<double> expected(count);
    std::vector<double> narrowed(count);
    narrowView.GetSamples(0, count, expected.data());
    view.GetSamplesNarrowed(0, count, bits, narrowed.data());
    FUZZ_CHECK(std::memcmp(expected.data(), narrowed.data(), count * sizeof(double)) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  setenv("XDG_DATA_HOME", fuzz::ScratchFolder().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const Layout& from = kLayouts[input.ConsumeIntegralInRange<size_t>(0, std::size(kLayouts) - 1)];
  const Layout& to = kLayouts[input.ConsumeIntegralInRange<size_t>(0, std::size(kLayouts) - 1)];
  const int fromChannels = input.ConsumeIntegralInRange<int>(1, 8);
  const int toChannels = input.ConsumeIntegralInRange<int>(1, 8);
  const bool allowShare = input.ConsumeBool();
  const int dither = input.ConsumeIntegralInRange<int>(-1, 2);
  const std::wstring optionText = dither < 0 ? std::wstring() : L"dither=" + std::to_wstring(dither);
  const wchar_t* options = dither < 0 ? nullptr : optionText.c_str();

  const clWaveFormat source = Format(from, fromChannels);
  const clWaveFormat target = Format(to, toChannels);
  clPCMConverter converter;
  const bool begun = converter.Begin(source, target, options, false);
  // A converter that never shares, for the same blocks: sharing changes where the steps
  // write, never the bytes.
  clPCMConverter apart;
  const bool apartBegun = apart.Begin(source, target, options, false);
  FUZZ_CHECK(apartBegun == begun);
  const uint32_t sourceFrame = source.GetBlockAlign();
  const uint32_t targetFrame = target.GetBlockAlign();

  while (input.remaining_bytes() > 0) {
    const size_t length = input.ConsumeIntegralInRange<size_t>(0, 4096);
    const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(length);
    const bool last = input.remaining_bytes() == 0;
    CheckViews(from, fromChannels, options, bytes.data(), bytes.size());
    if (!begun) continue;
    std::unique_ptr<uint8_t[]> copy = Exact(bytes.data(), bytes.size());
    const clAudioBuffer block(copy.get(), static_cast<uint32_t>(bytes.size()), source, true);
    std::unique_ptr<uint8_t[]> apartCopy = Exact(bytes.data(), bytes.size());
    const clAudioBuffer apartBlock(apartCopy.get(), static_cast<uint32_t>(bytes.size()), source, true);
    const bool apartDone = apart.Convert(apartBlock, target, false, last, options, false);
    if (!converter.Convert(block, target, allowShare, last, options, false)) {
      FUZZ_CHECK(!apartDone);
      continue;
    }
    FUZZ_CHECK(apartDone && apart.output.used == converter.output.used);
    FUZZ_CHECK(converter.output.used == 0 ||
               std::memcmp(apart.output.data, converter.output.data, converter.output.used) == 0);
    // A block already in the target format is handed on as it is; any other gives its
    // whole frames.
    const bool same = from.tag == to.tag && from.bits == to.bits && fromChannels == toChannels;
    FUZZ_CHECK(converter.output.used == (same ? bytes.size() : bytes.size() / sourceFrame * targetFrame));
  }
  return 0;
}

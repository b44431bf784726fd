#include "dsp/clDSP_BitDepth.h"

#include <random>

#include "dsp/clDSPArguments.h"
#include "engine/ModuleShims.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/WaveFormatRecords.h"

namespace {

constexpr uint32_t kRandomRange = 16777216;  // 2^24 values per draw
constexpr double kRandomTop = 16777215.0;

int ClampDepth(int depth) { return depth < 8 || depth > 32 ? 16 : depth; }

// Half the span of the target's integer steps: one step of noise at that depth.
double NoiseScale(int bits) {
  switch (bits) {
    case 8: return 127.5;
    case 16: return 32767.5;
    default: return 8388607.5;
  }
}

// Keeps the top bits of a left-justified 32-bit sample: an arithmetic shift, so every
// integer target rounds toward minus infinity.
void StoreTruncated(clPCMSamples& out, size_t index, int32_t v) {
  uint8_t* p = out.data;
  switch (out.type) {
    case clPCMSamples::PCM16: {
      const auto s = static_cast<int16_t>(v >> 16);
      p[index * 2] = static_cast<uint8_t>(s & 0xFF);
      p[index * 2 + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
      break;
    }
    case clPCMSamples::PCM24:
      p[index * 3] = static_cast<uint8_t>(v >> 8);
      p[index * 3 + 1] = static_cast<uint8_t>(v >> 16);
      p[index * 3 + 2] = static_cast<uint8_t>(v >> 24);
      break;
    case clPCMSamples::PCM8:
      p[index] = static_cast<uint8_t>((v >> 24) + 128);
      break;
    case clPCMSamples::PCM32:
      out.SetSampleInt32(index, v);
      break;
    default:  // float and double: exact
      out.PutSample(index, static_cast<double>(v) / 2147483648.0);
      break;
  }
}

}  // namespace

uint32_t clDSP_BitDepth::NextRandom(uint32_t n) {
  thread_local std::mt19937 generator{std::random_device{}()};
  const uint32_t u = static_cast<uint32_t>(generator());
  if (n == 0)
    return u;
  const auto scaled = static_cast<uint32_t>((static_cast<uint64_t>(u) * n) >> 32);
  return scaled < n - 1 ? scaled : n - 1;
}

double clDSP_BitDepth::TPDFNoise(uint32_t u, double& last) {
  const double r = u / kRandomTop * 2.0 - 1.0;
  const double noise = (r - last) * 0.5;
  last = r;
  return noise;
}

double clDSP_BitDepth::RPDFNoise(uint32_t u) {
  // Centred on zero: a value between -1 and 0 would add half a step of DC.
  return u / kRandomTop - 0.5;
}

int clDSP_BitDepth::BeginConversion(STEncoderBegin* begin, const wchar_t* settings) {
  minDepth = 8;
  maxDepth = 32;
  minFloat = maxFloat = false;
  previous = 0.0;
  dither = DitherNone;
  active = false;
  if (!begin || !begin->AudioInfo) {
    Error(L"Error: no stream description", L"BeginConversion");
    return 0;
  }
  const clDSPArguments args(settings);
  int32_t value = 0;
  bool present = false;
  value = args.GetInt(L"depth", 0, &present);
  if (present) {
    minDepth = maxDepth = value;
    minFloat = maxFloat = args.ValueHasWord(L"depth", L"float");
  }
  value = args.GetInt(L"mindepth", 0, &present);
  if (present) {
    minDepth = value;
    minFloat = args.ValueHasWord(L"mindepth", L"float");
  }
  value = args.GetInt(L"maxdepth", 0, &present);
  if (present) {
    maxDepth = value;
    maxFloat = args.ValueHasWord(L"maxdepth", L"float");
  }
  minDepth = ClampDepth(minDepth);
  maxDepth = ClampDepth(maxDepth);

  source = clDSPStreamFormat::FormatOf(*begin->AudioInfo);
  target = source;
  const int sourceBits = source.GetBitsPerSample();
  active = sourceBits < minDepth || sourceBits > maxDepth;
  const bool floatSource = source.GetFormatTag() == kWaveFormatIEEEFloat;
  const bool floatAccepted = floatSource == minFloat || floatSource == maxFloat;
  if (floatAccepted && !active)
    return 1;
  active = true;

  const int targetBits = maxDepth < sourceBits ? maxDepth : minDepth;
  target.SetBitsPerSample(static_cast<uint16_t>(targetBits));
  if (!floatAccepted)
    target.SetFormat(minFloat ? kWaveFormatIEEEFloat : kWaveFormatPCM);
  // Float samples are 32 bits wide whatever depth was asked, so that every sample has
  // a layout that fits the output buffer.
  if (target.GetFormatTag() == kWaveFormatIEEEFloat && target.GetBitsPerSample() != 32 &&
      target.GetBitsPerSample() != 64)
    target.SetBitsPerSample(32);

  const uint16_t sourceTag = source.GetFormatTag();
  if (clPCMSamples::TypeFor(sourceTag, source.GetBitsPerSample(), false) == clPCMSamples::NoLayout ||
      clPCMSamples::TypeFor(target.GetFormatTag(), target.GetBitsPerSample(), false) == clPCMSamples::NoLayout) {
    active = false;
    Error(L"Error: Bit Depth cannot convert this sample format", L"BeginConversion");
    return 0;
  }
  stream.Announce(begin, target);

  if (args.ValueHasWord(L"dither", L"tpdf"))
    dither = DitherTPDF;
  if (args.ValueHasWord(L"dither", L"rpdf"))
    dither = DitherRPDF;
  const int bits = target.GetBitsPerSample();
  if (target.GetFormatTag() != kWaveFormatPCM || (bits != 8 && bits != 16 && bits != 24))
    dither = DitherNone;

  ReportActive(L"DSP Set Bits is Active:", source, target);
  if (dither != DitherNone)
    Debug((XStr(L"  Dithering using: ") + (dither == DitherTPDF ? L"Triangular (TPDF)" : L"Rectangle (RPDF)")).p);
  return 1;
}

int clDSP_BitDepth::PassAudioBlock(STAudioBlock* block) {
  if (!active || !block || !block->Data || block->DataLen == 0)
    return 1;
  const uint32_t inBytes = source.GetBytesPerSample();
  const uint32_t outBytes = target.GetBytesPerSample();
  const uint64_t samples = block->DataLen / (inBytes ? inBytes : 1);
  const uint64_t length = samples * outBytes;
  if (length > UINT32_MAX || !output.Alloc(length ? length : 1)) {
    Error(L"Error allocationg buffer memory", L"PassAudioBlock");
    return 0;
  }
  clPCMSamples in(block->Data, source, nullptr);
  clPCMSamples out(output.data, target, nullptr);
  if (dither != DitherNone) {
    const double scale = NoiseScale(target.GetBitsPerSample());
    for (uint64_t i = 0; i < samples; ++i) {
      const double x = in.GetSample(i);
      const uint32_t u = NextRandom(kRandomRange);
      const double noise = dither == DitherTPDF ? TPDFNoise(u, previous) : RPDFNoise(u);
      out.PutSample(i, x + noise / scale);
    }
  } else {
    for (uint64_t i = 0; i < samples; ++i)
      StoreTruncated(out, i, in.GetSampleInt32(i));
  }
  clDSPStreamFormat::SetBlock(block, output.data, static_cast<uint32_t>(length), target);
  return 1;
}

extern const STDSPModule kDSPModule_BitDepth = MakeDSPModule<clDSP_BitDepth>(L"Bit Depth");

// The MPEG frame-header parser and the stream-start analysis: every offset of the input
// is parsed as a frame header (with the Xing/Info, VBRI and LAME fields of a first
// frame), the searches for a frame, for a chain of frames and for a run of first frames
// before the chain run over it, and the figures the headers give are computed; then the
// input, as a file, goes through the decoder's start (leading ID3v2 capture, trailing
// ID3v1/APE trimming, frame sync, the VBR estimate and the encoder search in the tail)
// up to the output format.
//
// The first input byte picks the mode: bit 0 decodes the whole stream after the start
// analysis, bits 1-2 the output choice. The rest is the stream.
//
// Besides ASan/UBSan faults it checks that a parsed frame fits the bytes it was parsed
// from whenever the parse says it does, that the figures are never negative, and that
// the analysis keeps the audio range and the captured tag inside the file.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "decoders/clMpegFeedDecoder.h"
#include "engine/STNStdReport.h"
#include "foundation/net/XFileHTTP.h"

namespace {

void ParseEverywhere(const uint8_t* bytes, size_t size) {
  // Enough offsets for coverage without making one input slow.
  const size_t limit = size < 4096 ? size : 4096;
  for (size_t at = 0; at < limit; ++at) {
    STMpegFrameInfo info;
    if (!clMpegFeedDecoder::IsFrameHeader(bytes + at, size - at, &info))
      continue;
    FUZZ_CHECK(info.FrameLength >= 4 && info.FrameLength <= size - at);
    FUZZ_CHECK(info.SampleRate != 0 && info.Coefficient != 0);
    wchar_t text[16];
    info.LameEncoderText(text);
    const double gain = info.LameRadioGain() + info.LameAudiophileGain();
    FUZZ_CHECK(gain > -103 && gain < 103);
    const auto figures = clMpegFeedDecoder::FiguresFromHeaders(info, static_cast<int64_t>(size - at));
    FUZZ_CHECK(figures.TotalSamples >= 0 && figures.LengthMs >= 0 && figures.AverageBitrate >= 0);
  }
  STMpegFrameInfo first;
  const int64_t header = clMpegFeedDecoder::FindFrameHeader(bytes, size, 0, first);
  FUZZ_CHECK(header < static_cast<int64_t>(size));
  for (const bool atEnd : {false, true}) {
    const int64_t chain = clMpegFeedDecoder::FindFrameChain(bytes, size, atEnd, first);
    if (chain >= 0)
      FUZZ_CHECK(static_cast<uint64_t>(chain) + first.FrameLength <= size);
    // A run of first frames before the chain ends before it and starts at the input's start.
    STMpegFrameInfo lead;
    if (chain > 0 && clMpegFeedDecoder::FindLeadingRun(bytes, size, static_cast<size_t>(chain), lead))
      FUZZ_CHECK(lead.FrameLength >= 4 && lead.FrameLength < static_cast<uint64_t>(chain));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const uint8_t mode = data[0];
  const fuzz::AllocationCap cap(size);
  ParseEverywhere(data + 1, size - 1);

  fuzz::TempFile file(data + 1, size - 1, ".mp3");
  XFileHTTP source;
  FUZZ_CHECK(source.Open(file.WidePath(), 0));
  clMpegFeedDecoder decoder;
  decoder.InfoOnly = (mode & 1) == 0;
  const int output = (mode >> 1) & 3;
  if (decoder.Init(&source, STNStdReport::Silent(), output, 0, nullptr, false, 0, -1)) {
    FUZZ_CHECK(decoder.DataStart >= 0 && decoder.DataStart <= decoder.EndOfAudio);
    FUZZ_CHECK(decoder.EndOfAudio <= static_cast<int64_t>(size - 1));
    FUZZ_CHECK(decoder.CapturedID3v2.used <= size - 1);
    FUZZ_CHECK(decoder.TotalSamples >= 0 && decoder.LengthMs >= 0);
    FUZZ_CHECK(decoder.OutputFormat.GetChannels() >= 1 && decoder.OutputFormat.GetChannels() <= 2);
    if ((mode & 1) != 0) {
      static uint8_t out[65536];
      for (int blocks = 0; blocks < 200; ++blocks) {
        uint64_t produced = 0;
        int32_t bitrate = 0;
        if (!decoder.FillMp3Buffer(out, sizeof out, produced, bitrate))
          break;
        FUZZ_CHECK(produced <= sizeof out);
        FUZZ_CHECK(produced % decoder.OutputFormat.GetBlockAlign() == 0);
        if (decoder.EndOfStream)
          break;
      }
    }
  }
  return 0;
}

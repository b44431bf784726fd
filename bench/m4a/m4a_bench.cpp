// Driver of the M4A decoding benchmark (bench/m4a/run.sh): decodes an ".m4a" file
// through the "M4A" module alone, the way the converter calls it, and prints the
// wall time and the PCM bytes. Set against the whole conversion it shows what the rest
// of the converter (engine, WAV writer) adds.
//
//   m4a_bench FILE.m4a

#include <chrono>
#include <cstdio>
#include <string>

#include "decoders/clDecoder_M4A.h"
#include "foundation/text/XStr.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: m4a_bench FILE.m4a\n");
    return 2;
  }
  const XStr name = XStr::FromUTF8(argv[1]);
  const auto start = std::chrono::steady_clock::now();
  clDecoder_M4A decoder(STNStdReport::Silent());
  STDecoderOpen request{};
  request.FileName = name.p;
  request.Flags = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo | STDecoderOpen::ReadIDTags |
                  STDecoderOpen::FillAudioProps;
  if (!decoder.Open(&request)) {
    std::fprintf(stderr, "m4a_bench: cannot open %s\n", argv[1]);
    return 1;
  }
  uint64_t bytes = 0;
  uint64_t check = 0;
  for (;;) {
    STAudioBlock block{};
    if (!decoder.DecodeBlock(&block, 0.0)) {
      std::fprintf(stderr, "m4a_bench: decoding failed\n");
      return 1;
    }
    bytes += block.DataLen;
    // Touch the output so that nothing is optimised away.
    if (block.DataLen != 0)
      check += static_cast<const uint8_t*>(block.Data)[block.DataLen - 1];
    if (block.LastBlock)
      break;
  }
  decoder.Close(nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f s, %llu bytes (%llu)\n", seconds, static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(check % 251));
  return 0;
}

#pragma once

// The body the decoder benchmark drivers share: opens FILE through one decoder module
// alone, the way the converter calls it, decodes it to the end and prints the wall time
// and the PCM bytes. Set against a whole conversion it shows what the rest of the
// converter (engine, WAV writer) adds.

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "engine/ModuleRecords.h"
#include "engine/STNStdReport.h"
#include "foundation/text/XStr.h"

template <class Decoder>
int RunDecoderBench(const char* tool, const char* usage, int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s %s\n", tool, usage);
    return 2;
  }
  const XStr name = XStr::FromUTF8(argv[1]);
  const auto start = std::chrono::steady_clock::now();
  Decoder decoder(STNStdReport::Silent());
  STDecoderOpen request{};
  request.FileName = name.p;
  request.Flags = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo | STDecoderOpen::ReadIDTags |
                  STDecoderOpen::FillAudioProps;
  if (!decoder.Open(&request)) {
    std::fprintf(stderr, "%s: cannot open %s\n", tool, argv[1]);
    return 1;
  }
  uint64_t bytes = 0;
  uint64_t check = 0;
  for (;;) {
    STAudioBlock block{};
    if (!decoder.DecodeBlock(&block, 0.0)) {
      std::fprintf(stderr, "%s: decoding failed\n", tool);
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

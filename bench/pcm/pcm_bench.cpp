// Driver of the PCM conversion benchmark (bench/pcm/run.sh): prints the channel mixer's
// matrix for a pair of channel counts in the forms SoX and FFmpeg take, so that both
// references mix exactly as the converter does.
//
//   pcm_bench matrix INPUTS OUTPUTS sox       -> "remix 1v0.5,3v0.35 2v0.5,3v0.35"
//   pcm_bench matrix INPUTS OUTPUTS ffmpeg    -> "pan=2c|c0=0.5*c0+0.35*c2|c1=..."

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/pcm/clChannelMixer.h"

int main(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], "matrix") != 0) {
    std::fprintf(stderr, "usage: pcm_bench matrix INPUTS OUTPUTS sox|ffmpeg\n");
    return 2;
  }
  const int inputs = std::atoi(argv[2]);
  const int outputs = std::atoi(argv[3]);
  const bool sox = std::strcmp(argv[4], "sox") == 0;
  if (inputs < 1 || inputs > clChannelMixer::kMaxChannels || outputs < 1 || outputs > clChannelMixer::kMaxChannels) {
    std::fprintf(stderr, "pcm_bench: channel counts are 1 to %d\n", clChannelMixer::kMaxChannels);
    return 2;
  }
  clChannelMixer mixer;
  mixer.Build();
  mixer.SetRouting(inputs, outputs);
  std::string text = sox ? "remix" : "pan=" + std::to_string(outputs) + "c";
  char number[64];
  for (int out = 0; out < outputs; ++out) {
    text += sox ? " " : "|c" + std::to_string(out) + "=";
    bool first = true;
    for (const auto& route : mixer.routing[out]) {
      if (route.inputPosition == 0)
        break;
      std::snprintf(number, sizeof number, "%.9g", route.coefficient);
      if (sox)
        text += (first ? "" : ",") + std::to_string(route.inputPosition) + "v" + number;
      else
        text += std::string(first || route.coefficient < 0 ? "" : "+") + number + "*c" +
                std::to_string(route.inputPosition - 1);
      first = false;
    }
    if (first)
      text += sox ? "0" : "0*c0";
  }
  std::printf("%s\n", text.c_str());
  return 0;
}

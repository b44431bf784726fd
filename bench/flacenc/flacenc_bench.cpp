// Feeds the PCM of a WAV file through the "FLAC", "WavPack" or "Apple Lossless" encoder
// body in 64 KB blocks, as the converter does, so that run.sh can time the library
// encoders without the decoder in front of them.
//
//   flacenc_bench flac|wavpack|alac in.wav out [settings]

#include <cstdio>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "encoders/clEncoder_ALAC.h"
#include "encoders/clEncoder_FLAC.h"
#include "encoders/clEncoder_WavPack.h"
#include "foundation/text/XStr.h"

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

template <class Encoder>
int Encode(Encoder& encoder, const std::vector<uint8_t>& file, size_t fmt, size_t data, uint32_t dataLength,
           const char* out, const char* settings) {
  STkVAudioInfo info{};
  std::memcpy(&info.WFXEx, file.data() + fmt, std::min<size_t>(Le32(file, fmt - 4), sizeof info.WFXEx));
  const uint32_t rate = info.WFXEx.Format.nAvgBytesPerSec;
  info.Lengthmsec = rate ? static_cast<int64_t>(dataLength) * 1000 / rate : 0;
  const XStr outName = XStr::FromUTF8(out);
  const XStr settingsText = XStr::FromUTF8(settings);
  STEncoderBegin begin{};
  begin.InFile = L"-";
  begin.OutFile = outName.p;
  begin.EncoderSettings = settingsText.p;
  begin.AudioInfo = &info;
  if (!encoder.BeginConversion(&begin))
    return 1;
  const uint32_t blockBytes = 65536 / info.WFXEx.Format.nBlockAlign * info.WFXEx.Format.nBlockAlign;
  for (uint32_t at = 0; at < dataLength;) {
    STAudioBlock block{};
    const uint32_t n = std::min(blockBytes, dataLength - at);
    block.Data = const_cast<uint8_t*>(file.data() + data + at);
    block.DataLen = n;
    block.Info = info;
    at += n;
    block.LastBlock = at >= dataLength;
    if (!encoder.EncodeBlock(&block))
      return 1;
  }
  uint32_t tags = 0;
  return encoder.EndConversion(&begin, &tags) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: flacenc_bench flac|wavpack|alac in.wav out [settings]\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  in.seekg(0, std::ios::end);
  std::vector<uint8_t> file(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
  size_t fmt = 0, data = 0;
  uint32_t dataLength = 0;
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = Le32(file, at + 4);
    if (std::memcmp(&file[at], "fmt ", 4) == 0)
      fmt = at + 8;
    if (std::memcmp(&file[at], "data", 4) == 0) {
      data = at + 8;
      dataLength = static_cast<uint32_t>(std::min<uint64_t>(size, file.size() - data));
      break;
    }
    at += 8 + size + (size & 1);
  }
  if (!fmt || !data) {
    std::fprintf(stderr, "flacenc_bench: %s is no WAV file\n", argv[2]);
    return 2;
  }
  const STNStdReport report(2, 2, 0);
  const char* settings = argc > 4 ? argv[4] : "";
  if (std::strcmp(argv[1], "flac") == 0) {
    clEncoder_FLAC flac(report);
    return Encode(flac, file, fmt, data, dataLength, argv[3], settings);
  }
  if (std::strcmp(argv[1], "alac") == 0) {
    clEncoder_ALAC alac(report);
    return Encode(alac, file, fmt, data, dataLength, argv[3], settings);
  }
  clEncoder_WavPack wavpack(report);
  return Encode(wavpack, file, fmt, data, dataLength, argv[3], settings);
}

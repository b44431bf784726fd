// Driver of the MP4 reading benchmark (bench/mp4/run.sh): opens a file through the M4A file
// object and reads every sample of its first audio track in order, as the decoder does.
// Prints the sample count, the bytes read and a checksum of them.
//
//   mp4_bench FILE
#include <cstdio>
#include <string>

#include "foundation/containers/XMemBuffer.h"
#include "mp4/clM4AFile.h"
#include "mp4/mp4file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mp4_bench FILE\n");
    return 2;
  }
  const std::string narrow = argv[1];
  const std::wstring path(narrow.begin(), narrow.end());
  clM4AFile file;
  if (!file.Open(path.c_str(), STNStdReport(), false))
    return 1;
  const lib4qv::mp4file& model = *file.Model;
  for (uint64_t track = 0; track < model.track_count(); ++track) {
    if (!lib4qv::is_audio_codec(model.track_codec(track)))
      continue;
    const uint64_t count = model.tracks[track]->sample_count;
    XMemBuffer frame;
    uint64_t bytes = 0;
    uint64_t sum = 0;
    for (uint64_t i = 0; i < count; ++i) {
      if (!file.ReadFrame(track, i, frame)) {
        std::fprintf(stderr, "mp4_bench: sample %llu cannot be read\n", static_cast<unsigned long long>(i));
        return 1;
      }
      bytes += frame.used;
      for (uint64_t k = 0; k < frame.used; k += 64)
        sum = sum * 31 + frame.data[k];
    }
    std::printf("samples %llu bytes %llu checksum %016llx\n", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(sum));
    return 0;
  }
  std::fprintf(stderr, "mp4_bench: no audio track\n");
  return 1;
}

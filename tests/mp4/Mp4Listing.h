#pragma once

// Opens a file through the M4A file object (the reader bridge) and lists the samples of its
// first audio track: offsets and sizes from the sample cursor, every frame read through
// ReadFrame and compared with the file's own bytes at that offset.

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Mp4TestSupport.h"
#include "foundation/containers/XMemBuffer.h"
#include "mp4/clM4AFile.h"
#include "mp4/clMP4FFcallback.h"
#include "mp4/mp4file.h"

namespace mp4test {

struct Listing {
  bool opened = false;
  std::string error;        // the library's text when the model failed to open
  std::string reportLines;  // what the file object wrote to its error descriptor
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint32_t bits = 0;
  uint32_t codec = 0;
  uint32_t timescale = 0;
  std::vector<Sample> samples;
  // Samples that lie inside the file and read back with the file's bytes.
  size_t framesRead = 0;
  bool framesMatch = true;
};

inline Bytes ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

inline Listing ListSamples(const std::string& path) {
  Listing out;
  // The library's own text: the model opened over the bridge's stream.
  {
    clM4AFile file;
    if (file.MediaFile.Open(Wide(path).c_str())) {
      clMP4FFcallback stream(file);
      lib4qv::mp4file model;
      out.error = ErrorOf([&] { model.open(stream, true, lib4qv::kOptionAll); });
    }
  }
  char name[] = "/tmp/orbisync-mp4-report-XXXXXX";
  const int fd = mkstemp(name);
  unlink(name);
  clM4AFile file;
  out.opened = file.Open(Wide(path).c_str(), STNStdReport(fd, 0, 0), false);
  lseek(fd, 0, SEEK_SET);
  char text[4096];
  const ssize_t n = read(fd, text, sizeof text);
  if (n > 0) out.reportLines.assign(text, size_t(n));
  close(fd);
  if (!out.opened) return out;

  const Bytes whole = ReadWhole(path);
  lib4qv::mp4file& model = *file.Model;
  for (uint64_t t = 0; t < model.track_count(); ++t) {
    if (!lib4qv::is_audio_codec(model.track_codec(t))) continue;
    const lib4qv::audio_info info = model.track_audio_info(t);
    out.rate = info.sample_rate;
    out.channels = info.channels;
    out.bits = info.sample_bits;
    out.codec = model.track_codec(t);
    out.timescale = info.media_timescale;
    const uint64_t count = model.tracks[t]->sample_count;
    if (count == 0) break;
    lib4qv::sample_cursor cursor;
    model.cursor_init(cursor, t, 0);
    XMemBuffer frame;
    for (uint64_t i = 0; i < count; ++i) {
      if (i > 0 && !model.cursor_advance(cursor)) break;
      const lib4qv::sample_info s = model.cursor_info(cursor);
      out.samples.push_back({s.offset, s.size});
      if (s.offset + s.size > whole.size()) continue;
      if (!file.ReadFrame(t, i, frame) || frame.used != s.size ||
          (s.size > 0 && std::memcmp(frame.data, whole.data() + s.offset, s.size) != 0))
        out.framesMatch = false;
      else
        ++out.framesRead;
    }
    break;
  }
  return out;
}

}  // namespace mp4test

#pragma once
// Helpers of the MP3 tests: MPEG files made at test time with Debian's tools (sox, lame,
// ffmpeg, mid3v2), references decoded by mpg123 (the same library's own player), the
// module driven through its record, and WAV files taken apart. The file, shell and
// converter helpers are the WavPack tests' own.

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "decoders/WavPackTestSupport.h"
#include "decoders/clDecoder_MP3.h"

namespace mp3test {

using wvtest::Bytes;
using wvtest::ReadBytes;
using wvtest::Shell;
using wvtest::SplitWav;
using wvtest::WavParts;

inline std::string Fixture(const std::string& name) {
  return std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/mp3/" + name;
}

// The data chunk and format of mpg123's decode of in: gapless, 16-bit by default or
// 32-bit float with f32. Empty parts when mpg123 fails or leaves a WAV file whose RIFF
// size is not the file's. Each call writes its reference into a folder of its own that
// is gone when it returns: no other call, test or test program running beside it can
// read a reference that is not its own, or one still being written.
inline WavParts Mpg123Decode(const std::string& in, bool f32) {
  const ScratchFolder own;
  if (!own.Valid())
    return WavParts{};
  const std::string out = own.File("reference.wav");
  if (!Shell(std::string("mpg123 -q --gapless ") + (f32 ? "-e f32 " : "") + "-w " + out + " " + in))
    return WavParts{};
  const Bytes whole = ReadBytes(out);
  if (whole.size() < 8 || wvtest::LE32(whole.data() + 4) + 8ull != whole.size())
    return WavParts{};
  return SplitWav(out);
}

// One MP3 module instance behind its record, its report lines in files.
class Mp3Module : public wvtest::DecoderInstance {
 public:
  explicit Mp3Module(const ScratchFolder& scratch, const std::string& tag = "mp3")
      : DecoderInstance(kDecoderModule_MP3, scratch.Path(), tag) {}

  int Open(const std::string& path, uint32_t flags) { return DecoderInstance::Open(path, flags, Request); }
  // Packet mode: no file, the caller hands over the MPEG bytes block by block.
  int OpenPackets() {
    Request = STDecoderOpen{};
    Request.Flags = STDecoderOpen::ExternalPackets;
    return Record.Open(Instance, &Request);
  }
  int DecodeBlock(STAudioBlock& block) { return Record.DecodeBlock(Instance, &block, 0.0); }
  // 32-bit float output whatever the settings say.
  void AskFloat() {
    STModuleValue value{};
    value.Text1 = L"Highest Quality";
    Set(L"Decode As", value);
  }

  // Every block to the end; false when a block fails or the end never comes.
  bool DecodeAll(Bytes& pcm, int maxBlocks = 100000) {
    return DecodeEach(pcm, maxBlocks, [&](const STAudioBlock& block) { LastInfo = block.Info; });
  }

  NTag Tags() const { return wvtest::BlobTags(Request.Tags, Request.TagsSize); }
  NTag Properties() const { return wvtest::BlobTags(Request.Properties, Request.PropertiesSize); }

  STDecoderOpen Request{};
  STkVAudioInfo LastInfo{};
};

inline std::string Narrow(const XStr& text) {
  XStr copy(text);
  const char* utf8 = copy.GetUTF8();
  return utf8 != nullptr ? utf8 : "";
}

inline std::string TagValue(NTag& tags, const wchar_t* name) {
  const STInternalTag* item = tags.FindTag(name);
  return item != nullptr ? Narrow(item->Value) : std::string("(none)");
}

// The frames of a stream lame makes from seconds of a sine in soxFormat ("-r 48000 -c 1")
// at kbps, without an Info frame (so no sample of it is trimmed); empty when a tool fails.
inline std::vector<Bytes> LameFrames(const ScratchFolder& scratch, const std::string& name,
                                     const std::string& soxFormat, double seconds, int kbps) {
  const std::string wav = scratch.File(name + ".wav");
  const std::string mp3 = scratch.File(name + ".mp3");
  if (!Shell("sox -R -n " + soxFormat + " -b 16 " + wav + " synth " + std::to_string(seconds) + " sine 440 gain -3") ||
      !Shell("lame --quiet -t -b " + std::to_string(kbps) + " " + wav + " " + mp3))
    return {};
  const Bytes bytes = ReadBytes(mp3);
  std::vector<Bytes> frames;
  for (size_t at = 0; at < bytes.size();) {
    const int64_t length = clMpegFeedDecoder::TableFrameLength(bytes.data() + at, bytes.size() - at);
    if (length <= 0 || at + static_cast<size_t>(length) > bytes.size())
      return {};
    frames.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + length);
    at += static_cast<size_t>(length);
  }
  return frames;
}

// frames[from, to) one after the other.
inline Bytes JoinFrames(const std::vector<Bytes>& frames, size_t from, size_t to) {
  Bytes joined;
  for (size_t i = from; i < to && i < frames.size(); ++i)
    joined.insert(joined.end(), frames[i].begin(), frames[i].end());
  return joined;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts)
    joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

inline std::vector<int16_t> Samples16(const Bytes& pcm) {
  std::vector<int16_t> samples(pcm.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8));
  return samples;
}

// 10 log10(32767^2 / MSE) over the common length; 200 for identical samples.
inline double PSNR16(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  const size_t n = std::min(a.size(), b.size());
  if (n == 0)
    return 200;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0)
    return 200;
  return 10 * std::log10(32767.0 * 32767.0 / (sum / static_cast<double>(n)));
}

}  // namespace mp3test

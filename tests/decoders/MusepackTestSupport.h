#pragma once
// Helpers of the Musepack tests: SV8 files made at test time with Debian's musepack tools
// (mpcenc, mpcgain, mpcdec), the public SV7 and SV8 files of tests/fixtures/musepack, the
// module driven through its record, and 16-bit audio compared within a tolerance. The
// file, shell and converter helpers are the WavPack tests' own.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoders/WavPackTestSupport.h"
#include "decoders/clDecoder_Musepack.h"

namespace mpctest {

using wvtest::Bytes;

inline std::string Fixture(const std::string& name) {
  return std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/musepack/" + name;
}

inline std::vector<int16_t> Samples16(const Bytes& pcm) {
  std::vector<int16_t> samples(pcm.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8));
  return samples;
}

// The largest difference between ours[i] and reference[offset + i] over all of ours; -1
// when the reference is too short to cover ours.
inline int MaxDifference(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference, size_t offset = 0) {
  if (reference.size() < offset + ours.size())
    return -1;
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i)
    worst = std::max(worst, std::abs(static_cast<int>(ours[i]) - reference[offset + i]));
  return worst;
}

// One instance of the "Musepack" module behind its record, its report lines in files.
class MusepackModule : public wvtest::DecoderInstance {
 public:
  explicit MusepackModule(const ScratchFolder& scratch, const std::string& tag = "m")
      : DecoderInstance(kDecoderModule_Musepack, scratch.Path(), tag) {}

  int DeleteATag(const std::string& path, const std::vector<std::wstring>& names) {
    const XStr wide = XStr::FromUTF8(path.c_str());
    std::wstring multi;
    for (const auto& n : names) {
      multi += n;
      multi.push_back(0);
    }
    multi.push_back(0);
    return Record.DeleteATag(Instance, wide.p, names.empty() ? nullptr : multi.c_str());
  }
  // Set("IDTags") with the blob of tags for the file at path.
  int WriteTags(const std::string& path, const NTag& tags) {
    XMemBuffer blob;
    tags.ToRawData(blob);
    const XStr wide = XStr::FromUTF8(path.c_str());
    STModuleValue v{};
    v.Text1 = wide.p;
    v.Data = blob.data;
    v.Choice = static_cast<int32_t>(blob.used);
    return Set(L"IDTags", v);
  }

  // Every block to the end; false when a block fails. Block positions go to positions.
  bool DecodeAll(Bytes& pcm, std::vector<int64_t>* positions = nullptr, int maxBlocks = 100000) {
    return DecodeEach(pcm, maxBlocks, [&](const STAudioBlock& block) {
      if (positions != nullptr && block.Data != nullptr && block.DataLen != 0)
        positions->push_back(block.Position);
    });
  }
};

// The ReplayGain packet of an SV8 stream header ("RG", its size, version 1, then title
// gain, title peak, album gain and album peak as big-endian 16-bit words), read from the
// file's bytes; false when the file has none in its first kilobyte.
struct STReplayGainPacket {
  uint16_t TitleGain = 0, TitlePeak = 0, AlbumGain = 0, AlbumPeak = 0;
};

inline bool ReadReplayGainPacket(const Bytes& file, STReplayGainPacket& rg) {
  if (file.size() < 4 || std::memcmp(file.data(), "MPCK", 4) != 0)
    return false;
  for (size_t at = 4; at + 12 <= file.size() && at < 1024; ++at) {
    if (file[at] == 'R' && file[at + 1] == 'G' && file[at + 2] == 12 && file[at + 3] == 1) {
      const auto word = [&](size_t i) { return static_cast<uint16_t>(file[i] << 8 | file[i + 1]); };
      rg.TitleGain = word(at + 4);
      rg.TitlePeak = word(at + 6);
      rg.AlbumGain = word(at + 8);
      rg.AlbumPeak = word(at + 10);
      return true;
    }
  }
  return false;
}

inline uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void PutVarint(Bytes& out, uint64_t value) {
  uint8_t groups[10];
  int n = 0;
  do {
    groups[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n-- > 0)
    out.push_back(static_cast<uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
}

// An SV8 file (its stream header packet right after "MPCK", as mpcenc writes it) with
// another sample count and beginning silence in that header and the header's checksum
// made again.
inline Bytes WithSampleCount(const Bytes& file, uint64_t samples, uint64_t beginSilence = 0) {
  if (file.size() < 16 || std::memcmp(file.data(), "MPCKSH", 6) != 0 || file[6] >= 0x80)
    return {};
  const size_t end = 4 + file[6];
  size_t at = 12;  // after the key, the size, the checksum and the version
  while (at < end && (file[at] & 0x80) != 0)
    ++at;
  ++at;  // the first byte after the sample count
  while (at < end && (file[at] & 0x80) != 0)
    ++at;
  Bytes body = {file[11]};
  PutVarint(body, samples);
  PutVarint(body, beginSilence);
  body.insert(body.end(), file.begin() + static_cast<long>(at + 1), file.begin() + static_cast<long>(end));
  Bytes out(file.begin(), file.begin() + 4);
  out.push_back('S');
  out.push_back('H');
  out.push_back(static_cast<uint8_t>(2 + 1 + 4 + body.size()));
  const uint32_t crc = Crc32(body.data(), body.size());
  for (int i = 3; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), file.begin() + static_cast<long>(end), file.end());
  return out;
}

}  // namespace mpctest

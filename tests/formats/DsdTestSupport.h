#pragma once
// DSD test files made on the spot, since Debian has no DSD encoder: a second-order
// sigma-delta modulator turns a sine into one-bit streams, and two small writers lay
// them out as DSF (little-endian chunks, channel blocks, least significant bit first)
// and DSDIFF (big-endian FRM8 chunks, byte-interleaved, most significant bit first).

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/RIFFTestSupport.h"

namespace dsdtest {

// One channel's bits, one byte per 8 bits, most significant (earliest) bit first.
inline Bytes Modulate(double frequency, double amplitude, uint32_t dsdRate, double seconds, double phase = 0.0) {
  const uint64_t bits = static_cast<uint64_t>(dsdRate * seconds) / 8 * 8;
  Bytes out(bits / 8, 0);
  double i1 = 0.0, i2 = 0.0, y = 0.0;
  const double step = 2.0 * M_PI * frequency / dsdRate;
  for (uint64_t n = 0; n < bits; ++n) {
    const double x = amplitude * std::sin(step * static_cast<double>(n) + phase);
    i1 += x - y;
    i2 += i1 - y;
    y = i2 >= 0.0 ? 1.0 : -1.0;
    if (y > 0) out[n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
  }
  return out;
}

// The same pattern for every byte of a channel.
inline Bytes Pattern(uint8_t byte, size_t count) { return Bytes(count, byte); }

inline uint8_t Reverse(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
  return r;
}

inline void PutLe(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutBe(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

struct DsfOptions {
  uint32_t FormatId = 0;
  uint32_t BitsPerSample = 1;
  uint32_t BlockSize = 4096;
  uint32_t DsdRate = 2822400;
  // Written as the channel count when not -1.
  int64_t ChannelsField = -1;
  bool FmtBeforeData = true;
  uint64_t MetadataOffset = 0;
};

// A DSF file of the given channels (equal lengths, MSB-first bytes); the last block of
// each channel is padded with zeros as encoders do.
inline Bytes MakeDsf(const std::vector<Bytes>& channels, const DsfOptions& o = DsfOptions()) {
  const size_t perChannel = channels.empty() ? 0 : channels[0].size();
  const size_t blocks = o.BlockSize == 0 ? 0 : (perChannel + o.BlockSize - 1) / o.BlockSize;
  Bytes data;
  for (size_t k = 0; k < blocks; ++k)
    for (const Bytes& ch : channels)
      for (size_t i = 0; i < o.BlockSize; ++i) {
        const size_t at = k * o.BlockSize + i;
        data.push_back(at < ch.size() ? Reverse(ch[at]) : 0);
      }
  Bytes fmt;
  PutId(fmt, "fmt ");
  PutLe(fmt, 52, 8);
  PutLe(fmt, 1, 4);
  PutLe(fmt, o.FormatId, 4);
  PutLe(fmt, 2, 4);
  PutLe(fmt, o.ChannelsField >= 0 ? static_cast<uint64_t>(o.ChannelsField) : channels.size(), 4);
  PutLe(fmt, o.DsdRate, 4);
  PutLe(fmt, o.BitsPerSample, 4);
  PutLe(fmt, perChannel * 8, 8);
  PutLe(fmt, o.BlockSize, 4);
  PutLe(fmt, 0, 4);
  Bytes dataChunk;
  PutId(dataChunk, "data");
  PutLe(dataChunk, 12 + data.size(), 8);
  dataChunk.insert(dataChunk.end(), data.begin(), data.end());
  Bytes file;
  PutId(file, "DSD ");
  PutLe(file, 28, 8);
  PutLe(file, 28 + fmt.size() + dataChunk.size(), 8);
  PutLe(file, o.MetadataOffset, 8);
  const Bytes& first = o.FmtBeforeData ? fmt : dataChunk;
  const Bytes& second = o.FmtBeforeData ? dataChunk : fmt;
  file.insert(file.end(), first.begin(), first.end());
  file.insert(file.end(), second.begin(), second.end());
  return file;
}

struct DffOptions {
  uint32_t DsdRate = 2822400;
  const char* Compression = "DSD ";
  // Written as the channel count when not -1.
  int64_t ChannelsField = -1;
  // Replaces the "DSD " chunk's size when not 0.
  uint64_t DataSizeField = 0;
};

inline Bytes MakeDff(const std::vector<Bytes>& channels, const DffOptions& o = DffOptions()) {
  const size_t perChannel = channels.empty() ? 0 : channels[0].size();
  Bytes prop;
  PutId(prop, "SND ");
  PutId(prop, "FS  ");
  PutBe(prop, 4, 8);
  PutBe(prop, o.DsdRate, 4);
  PutId(prop, "CHNL");
  PutBe(prop, 2 + 4 * channels.size(), 8);
  PutBe(prop, o.ChannelsField >= 0 ? static_cast<uint64_t>(o.ChannelsField) : channels.size(), 2);
  for (size_t c = 0; c < channels.size(); ++c) PutId(prop, c == 0 ? "SLFT" : c == 1 ? "SRGT" : "C000");
  PutId(prop, "CMPR");
  const std::string name = "not compressed";
  Bytes cmpr;
  PutId(cmpr, o.Compression);
  cmpr.push_back(static_cast<uint8_t>(name.size()));
  cmpr.insert(cmpr.end(), name.begin(), name.end());
  PutBe(prop, cmpr.size(), 8);
  prop.insert(prop.end(), cmpr.begin(), cmpr.end());
  if (cmpr.size() & 1) prop.push_back(0);

  Bytes body;
  PutId(body, "DSD ");
  PutId(body, "FVER");
  PutBe(body, 4, 8);
  PutBe(body, 0x01050000, 4);
  PutId(body, "PROP");
  PutBe(body, prop.size(), 8);
  body.insert(body.end(), prop.begin(), prop.end());
  PutId(body, "DSD ");
  const uint64_t dataSize = perChannel * channels.size();
  PutBe(body, o.DataSizeField != 0 ? o.DataSizeField : dataSize, 8);
  for (size_t i = 0; i < perChannel; ++i)
    for (const Bytes& ch : channels) body.push_back(ch[i]);
  if (dataSize & 1) body.push_back(0);
  Bytes file;
  PutId(file, "FRM8");
  PutBe(file, body.size(), 8);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// The amplitude of one frequency in a run of samples (a single-bin DFT over a whole
// number of periods where possible).
inline double ToneAmplitude(const std::vector<double>& samples, double frequency, double rate) {
  const size_t periods = static_cast<size_t>(samples.size() * frequency / rate);
  const size_t n = static_cast<size_t>(periods * rate / frequency);
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * frequency * static_cast<double>(i) / rate;
    re += samples[i] * std::cos(a);
    im += samples[i] * std::sin(a);
  }
  return n == 0 ? 0.0 : 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(n);
}

}  // namespace dsdtest

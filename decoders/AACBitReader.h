#pragma once

#include <cstdint>
#include <vector>

// Reads AAC header fields most significant bit first. Reading past the end gives zero
// bits and sets Overrun(), so that a cut header is noticed once, after the fact.
class AACBitWriter;

class AACBitReader {
 public:
  AACBitReader(const uint8_t* data, uint64_t size) : Data(data), Bits(size * 8) {}

  // Up to 32 bits.
  uint32_t Read(uint32_t count);
  void Skip(uint64_t count);
  void AlignToByte() { Skip((8 - (At & 7)) & 7); }
  uint64_t Position() const { return At; }
  bool Overrun() const { return At > Bits; }

  // Walks one program configuration element (the channel layout of ADIF headers and of
  // configurations with channel configuration 0), its comment included, writing it again
  // to out when given; gives its object type (profile) and sampling-frequency index.
  // False when it runs past the end. speakers, when given, receives the WAVE speaker
  // mask of the layout (a front single element the centre, front pairs left/right and
  // then left/right of centre, a side pair the sides, a back pair and a back single
  // element the backs, an LFE element the LFE), or 0 for a layout of other elements.
  static bool CopyProgramConfig(AACBitReader& bits, AACBitWriter* out, uint32_t* objectType, uint32_t* rateIndex,
                                uint32_t* speakers = nullptr);

 private:
  const uint8_t* Data;
  uint64_t Bits;
  uint64_t At = 0;
};

// Writes bit fields most significant bit first, for configurations made from headers.
class AACBitWriter {
 public:
  void Write(uint32_t value, uint32_t count);
  void AlignToByte();
  // The bytes written, the last one padded with zero bits.
  const std::vector<uint8_t>& Bytes() const { return Out; }

 private:
  std::vector<uint8_t> Out;
  uint64_t At = 0;
};

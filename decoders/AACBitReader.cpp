#include "decoders/AACBitReader.h"

uint32_t AACBitReader::Read(uint32_t count) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t bit = 0;
    if (At < Bits) bit = (Data[At >> 3] >> (7 - (At & 7))) & 1;
    ++At;
    value = (value << 1) | bit;
  }
  return value;
}

void AACBitReader::Skip(uint64_t count) {
  // Past the end the position only has to stay beyond it.
  const uint64_t left = At > Bits ? 0 : Bits - At;
  At = count > left ? Bits + 1 : At + count;
}

bool AACBitReader::CopyProgramConfig(AACBitReader& bits, AACBitWriter* out, uint32_t* objectType,
                                     uint32_t* rateIndex, uint32_t* speakers) {
  // Each field read is written again; the byte alignment before the comment is each
  // side's own, since the element need not start on the same bit in both.
  auto copy = [&bits, out](uint32_t count) {
    const uint32_t value = bits.Read(count);
    if (out != nullptr) out->Write(value, count);
    return value;
  };
  copy(4);  // element instance tag
  *objectType = copy(2);
  *rateIndex = copy(4);
  const uint32_t front = copy(4);
  const uint32_t side = copy(4);
  const uint32_t back = copy(4);
  const uint32_t lfe = copy(2);
  const uint32_t assoc = copy(3);
  const uint32_t cc = copy(4);
  if (copy(1) != 0) copy(4);  // mono mixdown element
  if (copy(1) != 0) copy(4);  // stereo mixdown element
  if (copy(1) != 0) copy(3);  // matrix mixdown index and pseudo-surround flag
  // Single and pair elements of the front, side and back groups.
  uint32_t singles[3] = {0, 0, 0};
  uint32_t pairs[3] = {0, 0, 0};
  const uint32_t groups[3] = {front, side, back};
  for (int g = 0; g < 3; ++g) {
    for (uint32_t i = 0; i < groups[g] && !bits.Overrun(); ++i) {
      if (copy(5) >> 4 != 0)
        ++pairs[g];
      else
        ++singles[g];
    }
  }
  if (speakers != nullptr) {
    // Only layouts with one name for every channel; the WAVE bits are FL 0x1, FR 0x2,
    // FC 0x4, LFE 0x8, BL 0x10, BR 0x20, FLC 0x40, FRC 0x80, BC 0x100, SL 0x200, SR 0x400.
    uint32_t mask = 0;
    const bool named = singles[0] <= 1 && pairs[0] <= 2 && singles[1] == 0 && pairs[1] <= 1 && singles[2] <= 1 &&
                       pairs[2] <= 1 && lfe <= 1;
    if (named) {
      mask |= singles[0] != 0 ? 0x4u : 0u;
      mask |= pairs[0] >= 1 ? 0x3u : 0u;
      mask |= pairs[0] == 2 ? 0xC0u : 0u;
      mask |= pairs[1] != 0 ? 0x600u : 0u;
      mask |= singles[2] != 0 ? 0x100u : 0u;
      mask |= pairs[2] != 0 ? 0x30u : 0u;
      mask |= lfe != 0 ? 0x8u : 0u;
    }
    *speakers = mask;
  }
  for (uint32_t i = 0; i < lfe + assoc && !bits.Overrun(); ++i) copy(4);
  for (uint32_t i = 0; i < cc && !bits.Overrun(); ++i) copy(5);
  bits.AlignToByte();
  if (out != nullptr) out->AlignToByte();
  const uint32_t comment = copy(8);
  for (uint32_t i = 0; i < comment && !bits.Overrun(); ++i) copy(8);
  return !bits.Overrun();
}

void AACBitWriter::Write(uint32_t value, uint32_t count) {
  for (uint32_t i = count; i-- > 0;) {
    if ((At & 7) == 0) Out.push_back(0);
    if (((value >> i) & 1) != 0) Out.back() |= static_cast<uint8_t>(0x80 >> (At & 7));
    ++At;
  }
}

void AACBitWriter::AlignToByte() { At = (At + 7) & ~uint64_t{7}; }

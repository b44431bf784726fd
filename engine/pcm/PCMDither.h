#pragma once
// Per-channel state of the "dither" option of the PCM sample writers, and the reduction
// of a 32-bit sample to 16 or 24 bits that the dithered sample types use.

#include <cstdint>

struct STDitherState
{
    int targetBits; // 16 or 24
    int dither;     // the integer value of the options' "dither" element, 0 when absent
};

namespace PCMDither
{
// Keeps the top 16 (or 24) bits by an arithmetic shift, so the reduced value is the
// 32-bit value rounded toward minus infinity.
int32_t ReduceTo16Or24(const STDitherState& state, int32_t value);
} // namespace PCMDither

/*
 * Narrows samples by shift alone, so -1 stays -1.
 */
#include "engine/pcm/PCMDither.h"

int32_t PCMDither::ReduceTo16Or24(const STDitherState& state, int32_t value)
{
    return state.targetBits == 16 ? (value >> 16) : (value >> 8);
}

#pragma once

#include <cstdint>

// Decimation of a one-bit DSD stream by 8: a symmetric 96-tap low-pass FIR filter
// evaluated a byte (8 taps) at a time through six 256-entry tables. The older half of
// the 12-byte window is kept bit-reversed, so the table of a tap group serves both of
// its mirrored halves. One context per channel; it keeps its history across calls.
struct DSDToPCMFilter {
  // The last 16 DSD bytes (most significant bit first) and the slot of the next one.
  uint8_t Fifo[16];
  uint32_t Position;

  // A new idle context, or null when memory is short. The first call builds the
  // shared tables; after that they are only read.
  static DSDToPCMFilter* Create();
  static void Destroy(DSDToPCMFilter* context);
  // Refills the history with the idle pattern.
  static void Reset(DSDToPCMFilter* context);
  static DSDToPCMFilter* Clone(const DSDToPCMFilter* context);

  // n bytes from source (every sourceStride bytes) give n float samples at destination
  // (every destinationStride floats); full-scale DSD gives about +-1.0.
  static void Translate(DSDToPCMFilter* context, uint32_t n, const uint8_t* source, int sourceStride,
                        bool lsbFirst, float* destination, int destinationStride);

  // The byte with its bit order reversed.
  static uint8_t Reverse(uint8_t byte);
  // Builds the shared tables (done by Create; safe to call again).
  static void BuildTables();

  // The pattern of a DSD encoder at rest: equal numbers of ones and zeros.
  static constexpr uint8_t kIdle = 0x69;
};

#pragma once
// clDSP_TrimSilence: the "Trim Silence" effect. It cuts the silence off the beginning
// and the end of a track. It works on the whole rendered file of the conversion (raw
// PCM, no header), which it shortens in place: the beginning by moving the rest of the
// file forward, the end by truncation.

#include <cstdint>

#include "dsp/clDSPEffect.h"

class clPCMSamples;
class clWaveFormat;

class clDSP_TrimSilence : public clDSPEffect {
public:
  // The sliding window in which sound is looked for: magnitudes of the last R samples.
  struct STScanState {
    clPCMSamples* Ring = nullptr;  // R magnitudes in the stream's own format
    int64_t Size = 0;              // R
    int64_t Fill = 0;              // samples put into the ring so far, at most R
    int64_t Position = 0;          // next ring slot
    int64_t Loud = 0;              // magnitudes in the ring above the level
  };

  explicit clDSP_TrimSilence(const STNStdReport& report) : clDSPEffect(report, false) {}

  int Get(const wchar_t* key, STModuleValue* value);
  int BeginConversion(STEncoderBegin* begin, const wchar_t* settings);
  int PassAudioBlock(STAudioBlock* block);
  int PassNonLive(const wchar_t* renderedPath, STkVAudioInfo* info, const wchar_t* settings,
                  const wchar_t* quitEventName);

  // Walks the chunk frame by frame from its start. The samples of the chunk consumed
  // up to and including the frame at which a quarter of the window became loud; -1
  // when that does not happen in this chunk.
  static int64_t ScanSilence(const uint8_t* chunk, int64_t bytes, const clWaveFormat& format, STScanState& state,
                             double level);
  // The same from the chunk's last frame backwards (channels last to first): the index
  // of the first sample of the frame at which the window became loud, or -1.
  static int64_t ScanSilenceBackward(const uint8_t* chunk, int64_t bytes, const clWaveFormat& format,
                                     STScanState& state, double level);
  // The window in milliseconds of a "threshold" value (absent: 50).
  static int32_t WindowMs(int32_t threshold);
};

extern const STDSPModule kDSPModule_TrimSilence;

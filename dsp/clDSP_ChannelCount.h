#pragma once
// clDSP_ChannelCount: the "Channel Count" effect. It keeps the channel count of the
// stream within a minimum and a maximum and mixes a source outside that range to the
// nearest bound with the engine's standard up- and down-mix matrices.

#include <cstdint>

#include "dsp/clDSPEffect.h"
#include "dsp/clDSPStreamFormat.h"
#include "engine/pcm/clChannelMixer.h"
#include "engine/pcm/clWaveFormat.h"

class clDSP_ChannelCount : public clDSPEffect {
public:
  explicit clDSP_ChannelCount(const STNStdReport& report) : clDSPEffect(report, true) {}

  int BeginConversion(STEncoderBegin* begin, const wchar_t* settings);
  int PassAudioBlock(STAudioBlock* block);

  bool IsActive() const { return active; }
  int GetMinimum() const { return minimum; }
  int GetMaximum() const { return maximum; }

private:
  int32_t minimum = 1;
  int32_t maximum = 3;
  clWaveFormat source;
  clWaveFormat target;
  clDSPStreamFormat stream;
  bool active = false;
  clChannelMixer mixer;
};

extern const STDSPModule kDSPModule_ChannelCount;

#pragma once
// clDSP_ChannelMapper: the "Channel Mapper" effect. Every output channel is a sum of
// the source channels, each with a gain the user gives in decibels (a negative source
// number inverts that source's phase). Up to 8 output and 8 source channels.

#include <cstdint>

#include "dsp/clDSPEffect.h"
#include "dsp/clDSPStreamFormat.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XMemBuffer.h"

class XStr;

class clDSP_ChannelMapper : public clDSPEffect {
public:
  static constexpr int kMaxChannels = 8;
  using tMatrixRow = double[kMaxChannels];

  explicit clDSP_ChannelMapper(const STNStdReport& report) : clDSPEffect(report, true) {}

  int BeginConversion(STEncoderBegin* begin, const wchar_t* settings);
  int PassAudioBlock(STAudioBlock* block);

  // Reads one output channel's list "source,dB,source,dB,..." into its row. A list
  // with an odd number of pieces leaves the row alone; a later pair for the same
  // source replaces an earlier one. False, with the reason in error, when a source
  // number lies outside 1..8 (either sign): the row then holds no gain from that list.
  static bool ParseChannelGains(const wchar_t* text, tMatrixRow& row, XStr& error);

  double GetGain(int output, int sourceChannel) const { return matrix[output - 1][sourceChannel - 1]; }
  bool IsInPlace() const { return inPlace; }

private:
  double matrix[kMaxChannels][kMaxChannels] = {};
  clWaveFormat source;
  clWaveFormat target;
  clDSPStreamFormat stream;
  bool inPlace = true;
  bool ready = false;
  XMemBuffer output;
};

extern const STDSPModule kDSPModule_ChannelMapper;

#pragma once
// clDSP_GraphicEQ: the "Graphic Equalizer" effect. It reads the 18 band values of its
// "EQ" setting and runs every block through the graphic equaliser filter; a flat setting
// leaves the audio alone. The filter's output has the input's length and timing over the
// whole stream, but not block by block: the first blocks come out shorter (the filter
// holds a tenth of a second), the last one longer.

#include <cstdint>

#include "dsp/clDSPEffect.h"
#include "dsp/eq/clGraphicEQFilter.h"
#include "engine/pcm/clWaveFormat.h"

class XStr;

class clDSP_GraphicEQ : public clDSPEffect {
public:
  explicit clDSP_GraphicEQ(const STNStdReport& report) : clDSPEffect(report, true) {}

  int BeginConversion(STEncoderBegin* begin, const wchar_t* settings);
  int PassAudioBlock(STAudioBlock* block);

  // The band values of an "EQ" text: pieces between ", ", each read as a whole number
  // (leading blanks and a sign allowed, digits up to the first other character), missing
  // bands 0.
  static void ParseBands(const wchar_t* text, int32_t bands[clGraphicEQFilter::kBands]);

  const clGraphicEQFilter& Filter() const { return filter; }
  const int32_t* Bands() const { return bands; }

private:
  clWaveFormat format;
  clGraphicEQFilter filter;
  int32_t bands[clGraphicEQFilter::kBands] = {};
};

extern const STDSPModule kDSPModule_GraphicEQ;

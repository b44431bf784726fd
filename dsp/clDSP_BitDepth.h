#pragma once
// clDSP_BitDepth: the "Bit Depth" effect. It keeps the sample size of the stream within
// a range of depths and turns float audio into integer PCM or the reverse. Towards 8,
// 16 or 24 bits it can add triangular (TPDF) or rectangular (RPDF) noise of one step of
// the target; without dither, integer targets keep the top bits (truncation).

#include <cstdint>

#include "dsp/clDSPEffect.h"
#include "dsp/clDSPStreamFormat.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XMemBuffer.h"

class clDSP_BitDepth : public clDSPEffect {
public:
  enum DitherMode { DitherNone = 0, DitherTPDF = 1, DitherRPDF = 2 };

  explicit clDSP_BitDepth(const STNStdReport& report) : clDSPEffect(report, true) {}

  int BeginConversion(STEncoderBegin* begin, const wchar_t* settings);
  int PassAudioBlock(STAudioBlock* block);

  // A uniform whole number below n (any 32-bit value for n = 0) from this thread's own
  // Mersenne Twister: dithering draws one per sample, and a generator shared between
  // conversion threads would put a lock on every sample.
  static uint32_t NextRandom(uint32_t n);
  // The noise added to one sample, in steps of the target (before the target's scale):
  // TPDF is the difference of two successive uniform values in -1..1, halved, so its
  // spectrum leans to high frequencies; RPDF is uniform and centred on 0.
  static double TPDFNoise(uint32_t u, double& previous);
  static double RPDFNoise(uint32_t u);

  bool IsActive() const { return active; }
  int GetDitherMode() const { return dither; }
  const clWaveFormat& GetTarget() const { return target; }

private:
  int minDepth = 8;
  int maxDepth = 32;
  bool minFloat = false;
  bool maxFloat = false;
  clWaveFormat source;
  clWaveFormat target;
  bool active = false;
  int dither = DitherNone;
  double previous = 0.0;
  clDSPStreamFormat stream;
  XMemBuffer output;
};

extern const STDSPModule kDSPModule_BitDepth;

#pragma once
// clDSP_HiddenTrackSilence: the "Audio CD - Hidden Track Silence Removal" effect. It
// removes long stretches of silence from the middle of a track (the gap before a CD's
// hidden track) block by block, and reports each removed stretch as an information
// line. Only blocks that start at least 10 s into the track and no later than 10 s
// before its announced end are looked at.

#include <cstdint>

#include "dsp/clDSPEffect.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/text/XStr.h"

class clDSP_HiddenTrackSilence : public clDSPEffect {
public:
  explicit clDSP_HiddenTrackSilence(const STNStdReport& report) : clDSPEffect(report, true) {}

  int BeginConversion(STEncoderBegin* begin, const wchar_t* settings);
  int PassAudioBlock(STAudioBlock* block);
  int EndConversion(STEncoderBegin* begin);

  double GetLevel() const { return level; }
  int64_t GetWindow() const { return window; }
  int64_t GetZoneStart() const { return zoneStart; }
  int64_t GetZoneEnd() const { return zoneEnd; }

private:
  // "hh:mm:ss.mmm" of a position in frames.
  XStr DurationAt(int64_t frames) const;

  clWaveFormat format;
  double level = 0.0;
  int64_t window = 0;
  int64_t run = 0;
  bool deleting = false;
  int64_t position = 0;
  int64_t zoneStart = 0;
  int64_t zoneEnd = 0;
  XStr message;
  bool ready = false;
};

extern const STDSPModule kDSPModule_HiddenTrackSilence;

#pragma once

#include <cstdint>

#include "foundation/text/XStr.h"

class NTag;
struct STkVAudioInfo;

// The display texts of one file's audio properties, each empty when its rule leaves it out.
struct AudioPropertyTexts {
  XStr SampleRate;
  XStr SampleSize;
  XStr Channels;
  XStr BitRate;
  XStr Compression;
  XStr FileSize;
  XStr UncompressedSize;
  XStr Length;
};

// Audio properties as the user interface shows them. The unit preferences live under
// "Software\Lindqvar\Kavora\Prm" and are read afresh on every call, so a changed
// preference shows in the next text.
XStr FormatSampleRate(int32_t hertz);
XStr FormatChannels(uint32_t channels);
// channels or sampleRate 0: no CD/DAT/DVD hint.
XStr FormatBitRate(int32_t bitsPerSecond, int32_t channels, int32_t sampleRate);
// Whether a bit depth is worth showing: lossless sources and plain .wav files.
bool WantsBitDepth(const XStr& extension, const XStr& audioQuality);
// properties: the media-properties tags ("DSD Type", "audio quality").
AudioPropertyTexts FormatAudioProperties(const XStr& path, NTag& properties, const STkVAudioInfo& info);

// The settings key of the unit preferences and the names read there.
namespace KVUnits {
extern const wchar_t kKey[];
// A 32-bit preference; absent reads 0.
int64_t Get(const wchar_t* name);
// The sizes of the size columns by "UnitsFileSize".
XStr FileSize(uint64_t bytes);
// "UnitsTime" 0 to 3 is the duration style; anything else reads as 0 (words).
int DurationStyle();
}  // namespace KVUnits

// Unit conversions of the settings pages' time and volume fields.
class KVUnitConvert {
 public:
  // Milliseconds into the parts of a time field; without an hours part the minutes part
  // takes the total minutes. Any part may be null.
  static void splitTime(int milliseconds, int* hours, int* minutes, int* seconds, int* ms);
  // Null parts count 0; no range checks, so a typed 75 seconds means 75 seconds.
  static int mergeTime(const int* hours, const int* minutes, const int* seconds, const int* ms);
  // Decibels on a 16-bit full scale: 0 dB is the factor 1.0, with no upper bound.
  static double dBToMultiply(double decibels);
  static double dBToPercent(double decibels);
  static int dBToPercentInt(double decibels);
  // Only 0 < percent <= 100 has a decibel form; anything else reads -96.3 (silence).
  static double percentToDB(double percent);
  static double multiplyToDB(double factor);
};

#pragma once

#include "engine/STNStdReport.h"

// What the two AAC command-line modules do to a finished M4A file: the encoder's priming
// and padding go into an "iTunSMPB" item as iTunes writes it, so that players (and this
// system's own decoder) that trim by it play the audio gapless and exactly as long as its
// source. The figures come from the file's own edit list and tables; a file that carries
// the item already, or is no MP4 file (ADTS output), is left as it is.
class M4AGaplessItem {
 public:
  // True when the file has the item afterwards or needs none; false after an error line.
  static bool Write(const wchar_t* path, const STNStdReport& report);
};

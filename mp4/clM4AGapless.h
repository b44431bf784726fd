#pragma once

#include <cstdint>

#include "engine/STNStdReport.h"
#include "foundation/text/XStr.h"

namespace lib4qv {
class mp4file;
}

// The gapless figures of an AAC track: the encoder's priming before the audio (delay),
// the audio itself (length) and the padding behind it to the end of the last frame, all
// in the track's media ticks. iTunes keeps them in its "iTunSMPB" item; ISO files say the
// same with a single-entry edit list (media time = delay, duration = length), which is
// all that ffmpeg's MP4 writer gives.
class clM4AGapless {
 public:
  struct STFigures {
    uint64_t Delay = 0;
    uint64_t Length = 0;
    uint64_t Padding = 0;
  };

  // The delay and the length an edit list gives: its media time, and its duration, which
  // counts in the movie's time scale. When that scale is coarser than the track's (ffmpeg
  // writes milliseconds), the track's own duration less the delay is taken when it agrees
  // within one movie tick, since it is exact. False without an edit.
  static bool FromEdit(uint32_t mediaTime, uint32_t editDuration, uint32_t movieScale, uint32_t mediaScale,
                       uint64_t mediaDuration, uint64_t& delay, uint64_t& length);
  // The figures of a parsed file's first "mp4a" track by its edit list; false when there
  // is no such track or edit.
  static bool FromTables(const lib4qv::mp4file& file, STFigures& figures);
  // The "iTunSMPB" text: a blank, then blank-separated upper-case hexadecimal fields of 8
  // digits (0, delay, padding), the length in 16 digits, and eight more fields of 0.
  static XStr ItemText(const STFigures& figures);
  // Whether the parsed file already has an "iTunSMPB" item.
  static bool HasItem(const lib4qv::mp4file& file);
  // Opens a local file and answers its figures as FromTables does; hasItem tells whether
  // it carries an "iTunSMPB" item already.
  static bool FromFile(const wchar_t* path, STFigures& figures, bool& hasItem);
};

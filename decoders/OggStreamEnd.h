#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/STNStdReport.h"

class XFile;

// How an Ogg file ends. Every logical stream of a whole file ends with a page that carries
// the end-of-stream flag; a file cut short (a broken download, a copy that ran out of
// space) ends without it, often inside a page. The decoding libraries just stop at the
// last whole page, so the file's tail is read here to tell the two apart, and a page cut
// off by the end still tells, by its granule position, how far the stream went on.
class OggStreamEnd {
 public:
  struct STResult {
    // The tail holds a run of Ogg pages up to the end of the file (or up to junk behind
    // the last page).
    bool Known = false;
    // The last whole page ends its stream and no page follows it in part.
    bool Complete = false;
    // Granule position and serial number of the last whole page (-1 when none).
    int64_t LastGranule = -1;
    uint32_t LastSerial = 0;
    // Granule position of a page the end cuts off, when its header is whole and the page
    // belongs to the same stream as the last whole one; else -1.
    int64_t CutGranule = -1;
  };

  // The pages in bytes [0, size), the end of a file's tail.
  static STResult Scan(const uint8_t* bytes, size_t size);
  // The end of a local file; the file's position is kept. Not Known when the tail cannot
  // be read.
  static STResult Read(XFile& file);

  // The warning of a stream that ends without its last page, a file cut short (nothing
  // for a whole one).
  static void ReportCutShort(const STResult& end, const STNStdReport& report, const wchar_t* functionName);

  // A page is at most 27 + 255 + 255 x 255 bytes: the tail read holds the whole last
  // page and the start of the one before it.
  static constexpr size_t kTailBytes = 2 * 65307;
};

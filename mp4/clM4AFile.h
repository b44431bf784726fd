#pragma once

#include <cstdint>
#include <memory>

#include "engine/STNStdReport.h"
#include "foundation/net/XFileHTTP.h"
#include "mp4/mp4track.h"

class XMemBuffer;
class clMP4FFcallback;
namespace lib4qv {
class mp4file;
}

// The M4A decoder's file: the media file (local or http(s)), the parsed model and the
// stream the model reads through. Frames read in order go through a sample cursor, so that
// reading a whole file costs time in proportion to its size; any other frame is looked up
// in the tables.
class clM4AFile {
public:
  clM4AFile();
  ~clM4AFile();
  clM4AFile(const clM4AFile&) = delete;
  clM4AFile& operator=(const clM4AFile&) = delete;

  // Opens the file and, unless headerOnly, parses it. On failure an error line goes to the
  // report and nothing stays open.
  bool Open(const wchar_t* path, const STNStdReport& report, bool headerOnly);
  void Close();
  // One frame into out (grown when too small); false when it cannot be read. beyondEnd,
  // when given, tells whether it failed because the frame's bytes lie past the end of the
  // file: the file is cut short there (its index, written at the front, names them all).
  bool ReadFrame(uint64_t track, uint64_t sample, XMemBuffer& out, bool* beyondEnd = nullptr);
  // Says once, for the whole file, that its audio ends early.
  void ReportCutShort(int64_t missingMs, int64_t statedMs);

  XFileHTTP MediaFile;
  std::unique_ptr<lib4qv::mp4file> Model;
  std::unique_ptr<clMP4FFcallback> Stream;
  STNStdReport Report;

private:
  lib4qv::sample_cursor cursor_;
  bool cursorValid_ = false;
  bool cutShortReported_ = false;
};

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
  // One frame into out (grown when too small); false when it cannot be read.
  bool ReadFrame(uint64_t track, uint64_t sample, XMemBuffer& out);

  XFileHTTP MediaFile;
  std::unique_ptr<lib4qv::mp4file> Model;
  std::unique_ptr<clMP4FFcallback> Stream;
  STNStdReport Report;

private:
  lib4qv::sample_cursor cursor_;
  bool cursorValid_ = false;
};

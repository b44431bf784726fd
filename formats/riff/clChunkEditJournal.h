#pragma once

#include <cstdint>
#include <vector>

#include "engine/STNStdReport.h"

class XFile;

// What an in-place chunk edit has changed in its file, newest last: the bytes it wrote
// over, the gaps it opened, the bytes it cut out or truncated away. When the edit fails
// half way the steps are undone newest first and the file keeps every byte it had. The
// chunk handlers derive from it to keep their own table from before the edit.
//
// The static forms take a null journal for an operation outside any edit: they then
// only do the operation.
class clChunkEditJournal {
 public:
  // An edit keeps the bytes it cuts off the end of the file to put them back should it
  // fail; more than this behind the chunk area is not a tag edit's to cut.
  static constexpr uint64_t kMaxCutBytes = 0x4000000;

  clChunkEditJournal() = default;
  virtual ~clChunkEditJournal() = default;
  clChunkEditJournal(const clChunkEditJournal&) = delete;
  clChunkEditJournal& operator=(const clChunkEditJournal&) = delete;

  // Before count bytes are written at the file's current position.
  static void NoteWrite(clChunkEditJournal* journal, XFile& file, uint64_t count);
  // Writes count bytes at the file's current position, in pieces a single write takes.
  static bool Write(clChunkEditJournal* journal, XFile& file, const void* bytes, uint64_t count);
  static bool WriteZeros(clChunkEditJournal* journal, XFile& file, uint64_t count);
  // XFile::ShiftContents; a failure gets an error line.
  static bool Shift(clChunkEditJournal* journal, XFile& file, int64_t offset, int64_t delta,
                    const STNStdReport& report);
  // Cuts the file to length; inside an edit not by more than kMaxCutBytes.
  static bool Truncate(clChunkEditJournal* journal, XFile& file, int64_t length, const STNStdReport& report);
  // Undoes every step, newest first, with an information line when the file is as it
  // was and an error line when it may not be. Answers whether it is.
  bool Undo(XFile& file, const STNStdReport& report);

  // Edits nest; only the outermost one undoes.
  int Depth = 1;

 private:
  enum Kind { kWrite, kGap, kCut, kTruncate };
  struct Step {
    Kind kind;
    uint64_t offset;
    uint64_t count;
    uint64_t oldLength;
    std::vector<uint8_t> bytes;  // what the step overwrote, cut or truncated away
  };
  std::vector<Step> steps_;
  // A step whose old bytes could not be read cannot be undone.
  bool complete_ = true;
};

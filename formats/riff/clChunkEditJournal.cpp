/*
 * Edits a file in place while keeping what is needed to take the edit back. The writing, shifting
 * and truncating calls accept a null journal and then just do the work; with one, they save the
 * bytes about to be lost and the old length as a step. Undo replays the steps from last to first.
 * A save that fails clears complete_ but lets the edit go on, and Undo then restores nothing and
 * reports an error.
 */
#include "formats/riff/clChunkEditJournal.h"

#include <unistd.h>

#include <algorithm>

#include "engine/NStdReport.h"
#include "foundation/files/XFile.h"

namespace {

// A byte range of the file as it is now; false when it cannot be read whole.
bool ReadRange(int fd, uint64_t offset, uint64_t count, std::vector<uint8_t>& out) {
  out.resize(static_cast<size_t>(count));
  uint64_t done = 0;
  while (done < count) {
    // pread leaves the file position alone, so old bytes can be saved between Tell and a write at
    // the current position. A return of 0 is the end of the file, so a range reaching past it
    // fails.
    const ssize_t n = pread(fd, out.data() + done, static_cast<size_t>(count - done), static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteRange(int fd, uint64_t offset, const std::vector<uint8_t>& bytes) {
  uint64_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

bool ShiftFailed(const STNStdReport& report) {
  // The file layer reports nothing itself; without this line a full disk would fail the
  // edit in silence.
  NStdReport::Error(L"Error moving the file contents, disk full?", report, L"ShiftForEdit");
  return false;
}

}  // namespace

// Must run before the write, while the old bytes are still there, with the file positioned where
// the write will begin.
void clChunkEditJournal::NoteWrite(clChunkEditJournal* journal, XFile& file, uint64_t count) {
  if (!journal || count == 0) return;
  const int64_t position = file.Tell();
  const int64_t length = file.GetSize();
  if (position < 0 || length < 0) {
    journal->complete_ = false;
    return;
  }
  Step step{kWrite, static_cast<uint64_t>(position), count, static_cast<uint64_t>(length), {}};
  // Only bytes that exist can be saved: 20 bytes written at 90 of a 100-byte file save 90 to 99,
  // and the old length lets Undo cut off the rest. A pure append saves none.
  const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(length), step.offset + count);
  if (end > step.offset && !ReadRange(file.Fd, step.offset, end - step.offset, step.bytes))
    journal->complete_ = false;
  journal->steps_.push_back(std::move(step));
}

bool clChunkEditJournal::Write(clChunkEditJournal* journal, XFile& file, const void* bytes, uint64_t count) {
  // Longest single XFile::Write.
  constexpr uint64_t kWritePiece = 0x40000000;
  // Noted once for the whole count, ahead of the pieces, so a write that fails halfway can still
  // be undone.
  NoteWrite(journal, file, count);
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, kWritePiece));
    if (!file.Write(p, piece, XFile::kFromCurrent)) return false;
    p += piece;
    count -= piece;
  }
  return true;
}

bool clChunkEditJournal::WriteZeros(clChunkEditJournal* journal, XFile& file, uint64_t count) {
  // Small pieces: this pads records of a few hundred bytes at most.
  static const uint8_t zeros[256] = {};
  while (count > 0) {
    const uint64_t piece = std::min<uint64_t>(count, sizeof zeros);
    if (!Write(journal, file, zeros, piece)) return false;
    count -= piece;
  }
  return true;
}

bool clChunkEditJournal::Shift(clChunkEditJournal* journal, XFile& file, int64_t offset, int64_t delta,
                               const STNStdReport& report) {
  if (!journal || delta == 0) return file.ShiftContents(offset, delta, false) || ShiftFailed(report);
  const int64_t length = file.GetSize();
  // Inserting 8 bytes at 100 records a gap at 100; a delta of -8 at 100 records a cut at 92, the
  // start of the bytes 92 to 99 that get overwritten.
  Step step{delta > 0 ? kGap : kCut, static_cast<uint64_t>(delta > 0 ? offset : offset + delta),
            static_cast<uint64_t>(delta > 0 ? delta : -delta), static_cast<uint64_t>(length), {}};
  // A removal moves the tail over the bytes in front of it: keep those.
  if (length < 0 || offset + delta < 0 || (delta < 0 && !ReadRange(file.Fd, step.offset, step.count, step.bytes)))
    journal->complete_ = false;
  if (!file.ShiftContents(offset, delta, false)) return ShiftFailed(report);
  journal->steps_.push_back(std::move(step));
  return true;
}

bool clChunkEditJournal::Truncate(clChunkEditJournal* journal, XFile& file, int64_t length,
                                  const STNStdReport& report) {
  const int64_t old = file.GetSize();
  if (!journal || old < 0 || length >= old) return file.Truncate(length);
  // Checked before the file is touched, so a refusal leaves its length as it was.
  if (static_cast<uint64_t>(old - length) > kMaxCutBytes) {
    NStdReport::Error(L"Error the edit would cut more bytes off the end of the file than it can restore.", report,
                      L"TruncateForEdit");
    return false;
  }
  Step step{kTruncate, static_cast<uint64_t>(length), static_cast<uint64_t>(old - length), static_cast<uint64_t>(old),
            {}};
  if (!ReadRange(file.Fd, step.offset, step.count, step.bytes)) journal->complete_ = false;
  if (!file.Truncate(length)) return false;
  journal->steps_.push_back(std::move(step));
  return true;
}

bool clChunkEditJournal::Undo(XFile& file, const STNStdReport& report) {
  bool restored = complete_;
  // Backwards, because each step's offsets hold for the file as it stood right after that step.
  // The first failure ends the loop.
  for (auto step = steps_.rbegin(); step != steps_.rend() && restored; ++step) {
    switch (step->kind) {
      case kWrite:
        restored = WriteRange(file.Fd, step->offset, step->bytes) && file.Truncate(static_cast<int64_t>(step->oldLength));
        break;
      case kGap:
        restored = file.ShiftContents(static_cast<int64_t>(step->offset + step->count),
                                      -static_cast<int64_t>(step->count), false) &&
                   file.Truncate(static_cast<int64_t>(step->oldLength));
        break;
      case kCut:
        // The tail has to move up first, from 92 to 100 for a cut of 8 at 92; writing the saved
        // bytes before that would overwrite it.
        restored = file.ShiftContents(static_cast<int64_t>(step->offset), static_cast<int64_t>(step->count), false) &&
                   WriteRange(file.Fd, step->offset, step->bytes);
        break;
      case kTruncate:
        restored = WriteRange(file.Fd, step->offset, step->bytes);
        break;
    }
  }
  steps_.clear();
  if (restored)
    NStdReport::Information(L"The failed chunk edit was undone, the file is as it was.", report, L"RollBackEdit");
  else
    NStdReport::Error(L"Error the failed chunk edit could not be undone, the file may be damaged.", report,
                      L"RollBackEdit");
  return restored;
}

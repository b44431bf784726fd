#pragma once

#include <cstdint>

#include "engine/STNStdReport.h"
#include "foundation/files/XFile.h"

// What the chunk handlers of WAV, AIFF and Wave64 files share below their chunk tables:
// the file, the copy of the caller's report handles every message goes to, and whole
// reads that tell a failed read from the end of the file.
class clChunkFile : public XFile {
 public:
  STNStdReport Report;
  // A read of the file failed (an error, not its end) since the last scan began: what
  // the scan found does not describe the whole file.
  bool ReadFailed = false;

 protected:
  clChunkFile();

  // Reads count bytes from the file position, in pieces a single read takes. False at
  // the end of the file, and on a failed read, which also sets ReadFailed.
  bool ReadExact(void* buffer, uint64_t count);

  void Debug(const wchar_t* message, const wchar_t* function) const;
  void Information(const wchar_t* message, const wchar_t* function) const;
  void Error(const wchar_t* message, const wchar_t* function) const;
};

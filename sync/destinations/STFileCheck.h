#pragma once

#include <cstdint>

#include "foundation/containers/XStrList.h"

// One candidate of a run's update check: the engine fills the inputs, CheckFiles sets
// NeedsSync.
struct STFileCheck {
  int32_t FolderIndex = 0;
  int64_t SourceHash = 0;
  int64_t SourceModified = 0;
  bool NeedsSync = false;       // output
  bool ForceSync = false;       // read by the engine only
  bool VerifyOnDevice = false;  // the stored file must still exist
  bool VerifySize = false;      // ... and have the recorded size
  // Companion files expected beside the stored file; only their file-name parts count.
  XStrList AdditionalFiles;
};

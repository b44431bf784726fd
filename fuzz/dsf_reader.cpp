// The DSD decoder on DSF files (see DsdFuzz.h); the input follows the "DSD " magic.
#include "DsdFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return dsdfuzz::Run(data, size, "DSD "); }

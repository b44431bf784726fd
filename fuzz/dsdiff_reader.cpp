// The DSD decoder on DSDIFF files (see DsdFuzz.h); the input follows the "FRM8" magic.
#include "DsdFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return dsdfuzz::Run(data, size, "FRM8"); }

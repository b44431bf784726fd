#include <cstdio>
#include <cstring>

#include "app/modules/BuiltinModules.h"
#include "engine/selftest/SelfTestMain.h"
#include "engine/transmuter/TransmuterMain.h"
#include "foundation/settings/ProductInfo.h"

namespace {

// The converter mode is chosen by an exact, case-sensitive argument anywhere after the
// program path, and is checked before any other start-up work.
bool WantsTransmuter(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-transmuter") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Both modes reach decoders and encoders through the registry. This only stores the
  // table pointers, so it stays ahead of the converter-mode test without delaying it.
  InstallBuiltinModules();
  if (WantsTransmuter(argc, argv)) {
    // The decode test and the decode benchmark are options of the converter mode.
    if (int status = 0; SelfTestMain(argc, argv, status)) return status;
    return TransmuterMain(argc, argv);
  }
  std::fprintf(stderr, "%s %s for %s: the application mode is not part of this build yet.\n",
               ProductInfo::Name(), ProductInfo::Version(), ProductInfo::Platform());
  return 1;
}

#include <malloc.h>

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
    // A conversion is one short process: memory it frees is better kept for its next
    // block than handed back to the system. Each return (a heap trim, the unmapping of a
    // large block) costs a shoot-down of the address space on every CPU the process's
    // threads ran on, and the next large block takes its pages afresh; together they were
    // a good part of a short conversion's time. The process's exit returns all of it.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // The decode test and the decode benchmark are options of the converter mode.
    if (int status = 0; SelfTestMain(argc, argv, status)) return status;
    return TransmuterMain(argc, argv);
  }
  std::fprintf(stderr, "%s %s for %s: the application mode is not part of this build yet.\n",
               ProductInfo::Name(), ProductInfo::Version(), ProductInfo::Platform());
  return 1;
}

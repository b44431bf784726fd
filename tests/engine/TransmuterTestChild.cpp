// The converter mode over the test modules, for the tests that need a process of its
// own: standard descriptors, the debug switch and the exit status.
#include "engine/ModuleRegistry.h"
#include "engine/ToneModules.h"
#include "engine/transmuter/TransmuterMain.h"

#include <stdlib.h>

int main(int argc, char** argv) {
  ModuleRegistry::Install(tone::Tables());
  // Without an argument list the converter reads this process's own command line.
  if (getenv("TONE_OWN_COMMAND_LINE"))
    return TransmuterMainEx(0, nullptr, -1, -1, -1);
  return TransmuterMain(argc, argv);
}

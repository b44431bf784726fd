// The converter mode over the test modules, for the tests that need a process of its
// own: standard descriptors, the debug switch and the exit status.
#include "engine/ModuleRegistry.h"
#include "engine/ToneModules.h"
#include "engine/transmuter/TransmuterMain.h"

int main(int argc, char** argv) {
  ModuleRegistry::Install(tone::Tables());
  return TransmuterMain(argc, argv);
}

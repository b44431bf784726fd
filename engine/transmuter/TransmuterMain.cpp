#include "engine/transmuter/TransmuterMain.h"

#include <memory>

#include "engine/transmuter/clTransmuter.h"
#include "foundation/os/XListElementValue.h"

int TransmuterMain(int argc, const char* const* argv) {
  return TransmuterMainEx(argc, argv, 1, 2, -1);
}

int TransmuterMainEx(int argc, const char* const* argv, int outputFd, int errorFd, int inputFd) {
  // Every argument after the program path, the mode switch itself included: options
  // the converter does not know are the encoder's.
  const XListElementValue arguments(argv ? argc : 0, argv, 1);
  auto engine = std::make_unique<clTransmuter>(arguments, outputFd, errorFd, inputFd);
  const int result = engine->Result;
  engine.reset();
  return result;
}

#include "engine/transmuter/TransmuterMain.h"

#include <memory>

#include "engine/transmuter/clTransmuter.h"
#include "foundation/XListElementValue.h"

int TransmuterMain(int argc, const char* const* argv) {
  // Every argument after the program path, the mode switch itself included: options
  // the converter does not know are the encoder's.
  const XListElementValue arguments(argc, argv, 1);
  auto engine = std::make_unique<clTransmuter>(arguments, 1, 2, -1);
  const int result = engine->Result;
  engine.reset();
  return result;
}

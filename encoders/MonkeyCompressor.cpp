#include "encoders/MonkeyCompressor.h"

namespace APE {

IAPECompress* CreateIAPECompress(int* error) {
  // There is no Monkey's Audio compressor for this system to stand behind the interface.
  if (error != nullptr)
    *error = kErrorCompressorUnavailable;
  return nullptr;
}

}  // namespace APE

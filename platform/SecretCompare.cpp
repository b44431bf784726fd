#include "platform/SecretCompare.h"

#include <cstdint>

#include "platform/OpenSslFunctions.h"

namespace platform {

bool SecretsEqual(const void* a, const void* b, size_t n) {
  if (OpenSslFunctions::Load(nullptr)) return CRYPTO_memcmp(a, b, n) == 0;
  const volatile uint8_t* left = static_cast<const volatile uint8_t*>(a);
  const volatile uint8_t* right = static_cast<const volatile uint8_t*>(b);
  uint8_t difference = 0;
  for (size_t i = 0; i < n; ++i) difference |= left[i] ^ right[i];
  return difference == 0;
}

}  // namespace platform

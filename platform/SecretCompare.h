#pragma once

// Comparison of secrets (digests, keys) whose running time does not depend on where the
// first differing byte lies, so that a peer cannot find a secret byte by byte from the
// time its wrong guesses take.

#include <cstddef>

namespace platform {

// True when the n bytes at a and b are equal. OpenSSL's CRYPTO_memcmp does the work; a
// system without OpenSSL gets a comparison of the same kind (every byte is looked at).
bool SecretsEqual(const void* a, const void* b, size_t n);

}  // namespace platform

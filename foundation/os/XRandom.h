#pragma once

#include <cstdint>

class XStr;

// Random data from the kernel for unique names of temporary files, named events and
// named locks, where a guessable or repeated name would let two processes meet.
class XRandom {
public:
  // 16 bytes from the kernel's random source. False (errno set) when it cannot give
  // them; the bytes are then not to be used.
  static bool Read16(uint8_t (&out)[16]);
  // Read16 as 32 upper-case hex digits; the empty text when no random bytes could be
  // had, never a fixed or zero name.
  static XStr HexID128();
};

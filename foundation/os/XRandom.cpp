#include "foundation/os/XRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include "foundation/text/XStr.h"

bool XRandom::Read16(uint8_t (&out)[16]) {
  // getrandom draws from the same pool as /dev/urandom without a descriptor that
  // could run out or be missing in a sandbox.
  size_t got = 0;
  while (got < sizeof out) {
    const ssize_t n = getrandom(out + got, sizeof out - got, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

XStr XRandom::HexID128() {
  uint8_t bytes[16];
  if (!Read16(bytes))
    return XStr();
  return XStr(bytes, sizeof bytes);
}

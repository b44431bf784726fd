#include "rq/hostName.h"

#include <unistd.h>

namespace RQ {

std::string getHostName() {
  char buffer[257] = {};
  if (::gethostname(buffer, 256) != 0) return std::string();
  // A name of 256 bytes or more is cut without a terminating zero.
  buffer[256] = 0;
  return std::string(buffer);
}

}  // namespace RQ

#include "platform/ProgramPath.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

std::string ProgramPath::Executable(std::string* error) {
  // readlink does not say whether it cut the text short; a result that fills the
  // buffer may have been cut, so grow and ask again.
  for (size_t size = 256; size <= 1 << 20; size *= 2) {
    std::vector<char> buffer(size);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      if (error) *error = std::string("Cannot read /proc/self/exe: ") + std::strerror(errno);
      return {};
    }
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
  }
  if (error) *error = "The path of the program is too long";
  return {};
}

}  // namespace platform

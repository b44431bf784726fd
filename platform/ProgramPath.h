#pragma once

#include <string>

namespace platform {

// Where the running program's executable is, so that it can start itself again (the
// converter child processes).
class ProgramPath {
 public:
  // The absolute path the kernel gives for /proc/self/exe. Empty with a reason when it
  // cannot be read. If the file was replaced or deleted since the start, the kernel adds
  // " (deleted)" and the text names no file that exists.
  static std::string Executable(std::string* error);
};

}  // namespace platform

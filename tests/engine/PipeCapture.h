#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

// A pipe whose write end stands in for a report descriptor; Take() returns everything
// written so far without waiting.
class PipeCapture {
public:
  PipeCapture() {
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
      fds[0] = fds[1] = -1;
  }
  ~PipeCapture() {
    for (int fd : fds)
      if (fd >= 0)
        close(fd);
  }
  PipeCapture(const PipeCapture&) = delete;
  PipeCapture& operator=(const PipeCapture&) = delete;

  int WriteFd() const { return fds[1]; }

  std::string Take() {
    std::string all;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0)
        break;
      all.append(buffer, static_cast<size_t>(n));
    }
    return all;
  }

private:
  int fds[2] = {-1, -1};
};

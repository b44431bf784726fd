#pragma once

// What the driver's tests share: running a shell command with its output, quoting for
// the shell, and looking for text.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace drivertest {

inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct Outcome {
  int Status = -1;
  std::string Output;  // standard output and standard error
};

inline Outcome Shell(const std::string& command) {
  Outcome outcome;
  fflush(nullptr);
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return outcome;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.Output.append(buffer, n);
  const int status = pclose(pipe);
  outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace drivertest

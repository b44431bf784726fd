#include "platform/OSVersion.h"

#include <sys/utsname.h>

#include <fstream>
#include <map>
#include <sstream>

namespace platform {

namespace {

// os-release values follow shell quoting: double or single quotes around the value,
// backslash escapes inside double quotes. It is read here as data, never run.
std::string Unquote(const std::string& raw) {
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') return raw.substr(1, raw.size() - 2);
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    std::string value;
    for (size_t i = 1; i + 1 < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 2 < raw.size()) ++i;
      value += raw[i];
    }
    return value;
  }
  return raw;
}

std::map<std::string, std::string> ParseOsRelease(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    fields[line.substr(0, equals)] = Unquote(line.substr(equals + 1));
  }
  return fields;
}

std::string ReadWholeFile(const char* path) {
  std::ifstream file(path);
  if (!file) return std::string();
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::string OSVersion::DescribeFrom(const std::string& osRelease, const std::string& kernelName,
                                    const std::string& kernelRelease) {
  std::map<std::string, std::string> fields = ParseOsRelease(osRelease);
  std::string distribution = fields["PRETTY_NAME"];
  if (distribution.empty()) {
    distribution = fields["NAME"];
    const std::string& version = fields["VERSION"];
    if (!version.empty()) distribution += (distribution.empty() ? "" : " ") + version;
  }
  std::string kernel = kernelName;
  if (!kernelRelease.empty()) kernel += (kernel.empty() ? "" : " ") + kernelRelease;
  if (distribution.empty()) return kernel;
  if (kernel.empty()) return distribution;
  return distribution + ", " + kernel;
}

std::string OSVersion::Describe() {
  std::string osRelease = ReadWholeFile("/etc/os-release");
  if (osRelease.empty()) osRelease = ReadWholeFile("/usr/lib/os-release");
  struct utsname names;
  if (uname(&names) != 0) return DescribeFrom(osRelease, std::string(), std::string());
  return DescribeFrom(osRelease, names.sysname, names.release);
}

std::string OSVersion::Machine() {
  struct utsname names;
  if (uname(&names) != 0) return std::string();
  return names.machine;
}

}  // namespace platform

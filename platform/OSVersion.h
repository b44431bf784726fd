#pragma once

#include <string>

namespace platform {

// A one-line description of the running operating system for the head of the
// application log, as the Mac program writes its system version there:
// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64".
class OSVersion {
 public:
  // From /etc/os-release (else /usr/lib/os-release) and uname.
  static std::string Describe();

  // The machine name uname gives ("x86_64").
  static std::string Machine();

  // The line made of an os-release text and uname's system name and release: the
  // distribution's PRETTY_NAME (else NAME and VERSION), a comma and blank, then the
  // kernel; either part alone when the other is unknown.
  static std::string DescribeFrom(const std::string& osRelease, const std::string& kernelName,
                                  const std::string& kernelRelease);
};

}  // namespace platform

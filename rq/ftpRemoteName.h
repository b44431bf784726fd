#pragma once

// Remote FTP names made from outside text. Path components of a remote file often come
// from tags and library file names, and an FTP command line ends at the first line end:
// a name carrying CR or LF could append commands of its own, a NUL cuts the line short on
// many servers, and a "/" or ".." inside one component would move the file out of the
// folder the sync writes to. Names are therefore cleaned one component at a time, and
// every path the client sends is checked once more just before it goes out.

#include <string>
#include <string_view>

namespace RQ {

class ftpRemoteName {
 public:
  // One path component: "/" and "\" become "_", and a component that is "." or ".."
  // (or empty) becomes as many "_" (at least one). CR, LF and NUL raise
  // RQ::ftp_error_invalid_filename ("Invalid file name").
  static std::string cleanComponent(std::string_view name);
  // Every "/"-separated component of the path through cleanComponent; empty components
  // (doubled slashes) are dropped, a leading "/" is kept.
  static std::string cleanPath(std::string_view path);
  // Raises RQ::ftp_error_invalid_filename for a path holding CR, LF or NUL or a ".."
  // component; anything else passes unchanged.
  static void checkPath(std::string_view path);
  // Whether a name the server listed may be joined to its folder's path: not empty, not
  // "." or "..", and free of "/", CR, LF and NUL.
  static bool isPlainEntryName(std::string_view name);
};

}  // namespace RQ

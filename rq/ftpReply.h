#pragma once

#include <string>

namespace RQ {

// One reply of an FTP server: the leading digits of its (closing) line and what follows
// the one separator character after them.
struct ftpReply {
  std::string code;
  std::string text;

  // The code has three characters and equals expected ("150", "226", ...).
  bool is(const char* expected) const { return code.size() == 3 && code == expected; }
};

}  // namespace RQ

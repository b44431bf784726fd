#pragma once

// One entry of an FTP directory listing, as read from a machine-readable facts line
// (MLSD, MLST) or from a long listing line (LIST).

#include <cstdint>
#include <string>

namespace RQ {

struct ftpFacts {
  // "file", "dir" or "link" from a LIST line; from MLSD or MLST the type fact as the
  // server wrote it ("cdir", "pdir", "OS.unix=slink" ...); empty when absent.
  std::string type;
  std::string name;
  // YYYYMMDDHHMMSS, optionally followed by "." and a fraction; empty when unknown.
  std::string modify;
  // For a LIST "link" entry the text after the arrow.
  std::string linkTarget;
  uint64_t size = 0;
};

}  // namespace RQ

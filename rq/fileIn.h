#pragma once

#include <string>

#include "rq/streamIn.h"

namespace RQ {

// A random-access source. seek sets the absolute read position (memory sources refuse a
// position beyond the size with invalid_input; a local file may be positioned beyond its
// end); getSize throws invalid_input when the source does not know its size.
// getAttribute copies a named attribute of the source (the reply headers of an HTTP
// source) and answers true, or answers false when there is none.
class fileIn : public streamIn {
 public:
  virtual bool canSeek() = 0;
  virtual void seek(uint64_t position) = 0;
  virtual uint64_t getPosition() = 0;
  virtual uint64_t getSize() = 0;
  virtual bool getAttribute(std::string& value, const char* name);
};

}  // namespace RQ

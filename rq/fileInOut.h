#pragma once

#include "rq/fileIn.h"
#include "rq/streamOut.h"

namespace RQ {

// A writable random-access file: reading and writing share one position.
class fileInOut : public fileIn, public streamOut {
 public:
  // Sets the file's length.
  virtual void truncate(uint64_t size) = 0;
  void write(const void* data, uint64_t size) override = 0;
};

}  // namespace RQ

#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>

#include "rq/streamInAsync.h"

namespace RQ {

// Reads its sources one after another; a used-up source is dropped from the front. The
// chain never owns the sources: the caller keeps them alive. It holds at most one byte of
// look-ahead, taken to learn whether the front source has more without blocking.
class streamInChain : public streamInAsync {
 public:
  streamInChain() = default;
  streamInChain(std::initializer_list<streamIn*> sources) : sources_(sources) {}
  // Appends a source behind the others.
  void append(streamIn& source) { sources_.push_back(&source); }
  // The sources not yet used up.
  size_t sourceCount() const { return sources_.size(); }

  uint64_t readAvailable(void* buffer, uint64_t size) override;
  uint64_t skipAvailable(uint64_t count) override;
  void waitReadable() override;
  bool isReadable() override;

 private:
  // Tries to take one byte of the front source into the look-ahead.
  bool takeLookAhead();

  std::deque<streamIn*> sources_;
  unsigned char lookAhead_ = 0;
  bool hasLookAhead_ = false;
};

}  // namespace RQ

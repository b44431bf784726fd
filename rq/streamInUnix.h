#pragma once

#include "rq/_streamUnixBase.h"
#include "rq/streamInAsync.h"

namespace RQ {

// Reads a pipe or other descriptor, waiting with the stream's time-out and the thread's
// aborter.
class streamInUnix : public streamInAsync, public _streamUnixBase {
 public:
  using _streamUnixBase::_streamUnixBase;
  // One read call; a failed call throws file_access_error. A descriptor that has nothing
  // yet (non-blocking) is waited for first, so that 0 always means the end.
  uint64_t readAvailable(void* buffer, uint64_t size) override;
  uint64_t skipAvailable(uint64_t count) override;
  // Waits with the time-out: network_error_timeout when it passes, file_access_error for
  // an error condition on the descriptor, user_abort when the aborter fires.
  void waitReadable() override;
  // Whether readAvailable would deliver data or report the end (or an error) at once.
  bool isReadable() override;
};

}  // namespace RQ

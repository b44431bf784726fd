#pragma once

#include "rq/_streamUnixBase.h"
#include "rq/streamOutAsync.h"

namespace RQ {

// Writes a pipe or other descriptor, waiting with the stream's time-out and the thread's
// aborter.
class streamOutUnix : public streamOutAsync, public _streamUnixBase {
 public:
  using _streamUnixBase::_streamUnixBase;
  // One write call; a failed call (a reader that went away) throws file_access_error.
  uint64_t writeAvailable(const void* data, uint64_t size) override;
  // Waits with the time-out: network_error_timeout when it passes, file_access_error for
  // an error condition on the descriptor, user_abort when the aborter fires.
  void waitWritable() override;
  bool isWritable() override;
};

}  // namespace RQ

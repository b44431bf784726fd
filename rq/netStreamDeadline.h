#pragma once

// Reading one request from a connection within a fixed time. A server worker reads a
// request head and body through this wrapper: when the time is up, the connection's
// receiving side is shut down from the timer thread, so a read that is blocked ends at
// once whatever kind of connection it is, and every read from then on raises
// RQ::network_error_timeout. A client that sends a byte now and then therefore cannot hold
// the worker longer than the deadline. The connection can still send (an error reply),
// but it cannot read again: the server closes it after the request.

#include <atomic>
#include <cstdint>
#include <memory>

#include "rq/onLeaving.h"
#include "rq/streamIn.h"

namespace RQ {

class netStreamBase;

class netStreamDeadline : public streamIn {
 public:
  // The connection must outlive the wrapper.
  netStreamDeadline(netStreamBase& connection, double seconds);
  ~netStreamDeadline() override;
  netStreamDeadline(const netStreamDeadline&) = delete;
  netStreamDeadline& operator=(const netStreamDeadline&) = delete;

  uint64_t read(void* buffer, uint64_t size) override;
  uint64_t readAvailable(void* buffer, uint64_t size) override;
  void waitReadable() override;
  bool isReadable() override;

  bool expired() const { return expired_->load(); }

 private:
  void checkExpired() const;

  netStreamBase& connection_;
  std::shared_ptr<std::atomic<bool>> expired_;
  onLeavingHandle timer_;
};

}  // namespace RQ

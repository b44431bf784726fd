#pragma once

// Reading one request from a connection within a fixed time. A server worker reads a
// request head and body through this wrapper: every wait on the connection is limited to
// what is left of the request's time (and to the connection's own time-out), so a client
// that sends a byte now and then cannot hold the worker longer than the deadline. When
// the time is spent, reads raise RQ::network_error_timeout.

#include <chrono>
#include <cstdint>

#include "rq/streamIn.h"

namespace RQ {

class netStreamBase;

class netStreamDeadline : public streamIn {
 public:
  // connectionTimeout is the connection's own per-wait time-out in seconds (negative:
  // none); it is set on the connection again when the wrapper goes away.
  netStreamDeadline(netStreamBase& connection, double seconds, double connectionTimeout);
  ~netStreamDeadline() override;
  netStreamDeadline(const netStreamDeadline&) = delete;
  netStreamDeadline& operator=(const netStreamDeadline&) = delete;

  uint64_t read(void* buffer, uint64_t size) override;
  uint64_t readAvailable(void* buffer, uint64_t size) override;
  void waitReadable() override;
  bool isReadable() override;

 private:
  // Sets the connection's time-out to the time left; raises when none is left.
  void limitWait();

  netStreamBase& connection_;
  std::chrono::steady_clock::time_point deadline_;
  double connectionTimeout_;
};

}  // namespace RQ

#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/net/XNetThrottle.h"

// The bandwidth limit of one file's upload through the relay: the socket reports what it
// sends, and before each wait for the socket the throttle sleeps in steps of 25 ms while
// the average rate since the upload began is above the limit. It never makes the socket
// give up; a cancelled run only cuts the sleeping short. Time comes from the relay's
// clock.
class XFileTransferThrottle : public XNetThrottle {
public:
  static constexpr uint32_t kStepMs = 25;

  // bytesPerMs 0 (or less) lets everything through; startMs is the clock's time at the
  // start of the upload.
  XFileTransferThrottle(int32_t bytesPerMs, uint64_t startMs) : limit_(bytesPerMs), start_(startMs) {}

  void OnSent(int64_t bytes) override;
  void OnReceived(int64_t) override {}
  bool Wait(int ms) override;

  int64_t BytesSent() const { return bytes_; }

private:
  int32_t limit_;
  uint64_t start_;
  std::atomic<int64_t> bytes_{0};
};

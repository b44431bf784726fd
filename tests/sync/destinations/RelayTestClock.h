#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "rq/aborter.h"
#include "sync/destinations/RemoteRelay.h"

// A clock for the relay client that the test controls: its time runs with the real
// clock, and every sleep the client asks for passes at once on it while lasting only a
// part of it in real time (speedUp times shorter), so that the stand-in's device still
// gets its turn between two looks at the queue. Installed for its lifetime.
class RelayTestClock : public RemoteRelay::Clock {
public:
  explicit RelayTestClock(uint32_t speedUp = 100) : speedUp_(speedUp), start_(std::chrono::steady_clock::now()) {
    RemoteRelay::SetClock(this);
  }
  ~RelayTestClock() override { RemoteRelay::SetClock(nullptr); }

  uint64_t NowMs() override {
    const auto real = std::chrono::steady_clock::now() - start_;
    const uint64_t us = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(real).count());
    return 1000000 + (us + skippedUs_.load()) / 1000;
  }
  bool SleepOrAbort(uint32_t ms) override {
    if (RQ::isAbortRequested()) return true;
    const uint64_t wanted = static_cast<uint64_t>(ms) * 1000;
    const uint64_t real = wanted / speedUp_.load();
    if (real > 0) std::this_thread::sleep_for(std::chrono::microseconds(real));
    skippedUs_ += wanted - real;
    slept_ += ms;
    return RQ::isAbortRequested();
  }
  // How much shorter than asked a sleep lasts in real time from now on.
  void SetSpeedUp(uint32_t speedUp) { speedUp_ = speedUp ? speedUp : 1; }
  // Moves the clock on without sleeping.
  void Advance(uint64_t ms) { skippedUs_ += ms * 1000; }
  // What the client asked to sleep, in all.
  uint64_t Slept() const { return slept_; }

private:
  std::atomic<uint32_t> speedUp_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<uint64_t> skippedUs_{0};
  std::atomic<uint64_t> slept_{0};
};

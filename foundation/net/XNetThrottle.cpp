/*
 * Gives a throttle that discards its byte reports and never refuses a wait, with one shared
 * instance created on first use.
 */
#include "foundation/net/XNetThrottle.h"

#include "foundation/os/XSys.h"

XNetThrottle::~XNetThrottle() = default;

void XNetThrottle::OnSent(int64_t) {}

void XNetThrottle::OnReceived(int64_t) {}

bool XNetThrottle::Wait(int ms) {
  if (ms > 0) XSys::SleepMs(static_cast<uint32_t>(ms));
  return true;
}

XNetThrottle* XNetThrottle::Default() {
  static XNetThrottle shared;
  return &shared;
}

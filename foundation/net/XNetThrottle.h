#pragma once

#include <cstdint>

// The bandwidth throttle every socket of the library reports to. The base class lets
// everything through; a destination that limits its transfer rate supplies a subclass.
// Sockets call Wait(0) before each wait for readiness and report every successful send
// and receive, from whichever thread uses the socket: a throttle shared between
// sockets must be safe for that.
class XNetThrottle {
 public:
  virtual ~XNetThrottle();

  virtual void OnSent(int64_t bytes);
  virtual void OnReceived(int64_t bytes);
  // Sleeps ms milliseconds when above 0. False tells the socket to give up
  // (ECONNABORTED).
  virtual bool Wait(int ms);

  // The shared do-nothing throttle that sockets use until they are given another.
  static XNetThrottle* Default();
};

#pragma once

#include <functional>

namespace RQ {

// Runs a computation that cannot wait inside the library but must notice a cancellation:
// the body gets a flag that turns true (within one pass of the timer thread) when the
// thread's current aborter fires, reads it at points of its choosing and returns early.
// When the body returns with the flag set, user_abort is thrown; the body's own
// exceptions pass on. On a thread without an aborter the flag stays false.
void runWithKillSwitch(const std::function<void(const volatile bool* killed)>& body);

}  // namespace RQ

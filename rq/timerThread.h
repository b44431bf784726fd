#pragma once

// Timed and event-driven callbacks, all served by one shared thread of the process named
// "timer thread". The thread exists only while something is registered: the first
// registration starts it, and it ends about one second after the last handle is released.
// A registration lives exactly as long as its handle.
//
// With callUnderLock set the callback runs while the timer lock is held: once the release
// of its handle has returned, no call is running or will start (the lock is recursive, so
// the callback may itself register or release). Without it the callback runs unlocked and
// may run once more while or after the handle is released.

#include <functional>

#include "rq/onLeaving.h"

namespace RQ {

class waitable;

// Calls the callback at registration + k * interval for k = 1, 2, 3 ... while the handle
// lives. Periods missed while a call overran are skipped (at most two calls catch up).
// A non-positive or non-finite interval throws invalid_input.
onLeavingHandle registerTimer(double intervalSeconds, std::function<void()> callback, bool callUnderLock);

// Calls the callback whenever the thread finds the waitable set, on every pass for as long
// as it stays set: the callback (or its owner) resets the event or releases the handle.
// A failed duplication of the event's descriptor throws std::runtime_error
// "Filedescriptor duplication failure" and registers nothing.
onLeavingHandle callOnCondition(const waitable& event, std::function<void()> callback, bool callUnderLock);

}  // namespace RQ

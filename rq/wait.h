#pragma once

// All blocking of the RQ library: waits for events, locks and descriptors. Time-outs are
// seconds in a double: a negative time-out waits without limit, zero only tests. Every
// wait but pollReadable and sleepSeconds also watches the calling thread's current
// aborter and throws user_abort when it fires; a set aborter takes precedence over events
// that are set at the same time.

#include <cstddef>

namespace RQ {

class waitable;

// Time-out to poll milliseconds: negative -> -1 (no limit), exactly zero -> 0, anything
// else floor(seconds * 1000 + 0.5), at least 1 so that a tiny positive time-out waits.
int timeoutToMilliseconds(double seconds);

// The lowest index of the descriptors found readable within the time, or -1 on time-out,
// on a failed poll and when only hang-up or error conditions were reported. Does not look
// at the aborter.
int pollReadable(const int* fds, size_t count, double seconds);

// The index of the waitable whose wake-up was claimed, or -1 when the time ran out.
int waitForAny(waitable* const* items, size_t count, double seconds);
// True when the waitable was claimed within the time.
bool waitFor(waitable& item, double seconds);
// Returns when the waitable is claimed.
void waitForever(waitable& item);
// An abortable sleep: waits for nothing but the aborter.
void sleep(double seconds);
// An abortable sleep of 1 ms.
void sleepBriefly();
// A plain sleep that the aborter does not interrupt; nothing unless seconds > 0.
void sleepSeconds(double seconds);

}  // namespace RQ

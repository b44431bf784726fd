/*
 * Holds an upload to its average rate by comparing the bytes counted so far with the allowance for
 * the elapsed time.
 */
#include "sync/destinations/XFileTransferThrottle.h"

#include "sync/destinations/RemoteRelay.h"

void XFileTransferThrottle::OnSent(int64_t bytes) {
  if (bytes > 0) bytes_ += bytes;
}

bool XFileTransferThrottle::Wait(int ms) {
  RemoteRelay::Clock& clock = RemoteRelay::CurrentClock();
  while (limit_ > 0) {
    const uint64_t now = clock.NowMs();
    const uint64_t elapsed = now > start_ ? now - start_ : 0;
    // bytes / elapsed > limit, without dividing by a zero elapsed time.
    const int64_t sent = bytes_;
    const uint64_t limit = static_cast<uint64_t>(limit_);
    // At limit 100, 5000 bytes after 30 ms exceed the allowed 3000, so it sleeps; at 55 ms the
    // allowance is 5500 and the loop ends.
    if (sent <= 0 || elapsed > UINT64_MAX / limit || static_cast<uint64_t>(sent) <= elapsed * limit) break;
    if (clock.SleepOrAbort(kStepMs)) return true;
  }
  if (ms > 0) clock.SleepOrAbort(static_cast<uint32_t>(ms));
  return true;
}

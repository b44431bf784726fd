#include <cerrno>
#include <chrono>

#include "foundation/os/XEvent.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XSys.h"

namespace {
// Between attempts: short enough that a target freed by another process is taken almost at
// once, long enough not to spin.
constexpr uint32_t kRetryPauseMs = 10;
}  // namespace

bool XPath::MoveFileRetry(const XStr& from, const XStr& to, bool replace, uint32_t timeoutMs,
                          const XEvent* abortEvent) {
    // The wait is measured on a clock that never jumps: a step of the wall clock (a time
    // server's correction, the user setting the date) must neither end it at once nor
    // stretch it for hours.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (;;) {
        errno = 0;
        if (MoveFileEx(from, to, replace)) return true;
        // Only a target that exists or is refused for now may become free; anything else
        // (a missing source, a folder that is not there) will not get better by waiting.
        if (errno != EEXIST && errno != EACCES) return false;
        if (Clock::now() - start > std::chrono::milliseconds(timeoutMs)) {
            errno = ETIMEDOUT;
            return false;
        }
        if (!abortEvent) {
            XSys::SleepMs(kRetryPauseMs);
        } else if (abortEvent->Wait(static_cast<int>(kRetryPauseMs))) {
            errno = ECANCELED;
            return false;
        }
    }
}

#include "rq/wait.h"

#include <poll.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <vector>

#include "rq/aborter.h"
#include "rq/elapsedTimer.h"
#include "rq/exceptions.h"
#include "rq/waitable.h"

namespace RQ {

int timeoutToMilliseconds(double seconds) {
  if (seconds < 0) return -1;
  if (seconds == 0) return 0;
  const double ms = std::floor(seconds * 1000 + 0.5);
  // Beyond what poll takes, the wait is as good as unlimited.
  if (!(ms < 2147483647.0)) return 2147483647;
  return ms <= 0 ? 1 : static_cast<int>(ms);
}

int pollReadable(const int* fds, size_t count, double seconds) {
  std::vector<pollfd> entries(count);
  for (size_t i = 0; i < count; ++i) entries[i] = pollfd{fds[i], POLLIN, 0};
  const elapsedTimer timer;
  int result;
  for (;;) {
    // A signal is no time-out: poll again for what is left of the time.
    double left = seconds;
    if (seconds > 0) {
      left = seconds - timer.elapsed();
      if (left < 0) left = 0;
    }
    result = ::poll(entries.data(), entries.size(), timeoutToMilliseconds(left));
    if (result >= 0 || errno != EINTR) break;
  }
  if (result <= 0) return -1;
  for (size_t i = 0; i < count; ++i)
    if (entries[i].revents & POLLIN) return static_cast<int>(i);
  return -1;
}

int waitForAny(waitable* const* items, size_t count, double seconds) {
  aborter* abort = getCurrentAborter();
  if (abort == nullptr && count == 0) {
    sleepSeconds(seconds);
    return -1;
  }
  // The aborter's read end goes first: the lowest ready index wins, so a set aborter
  // beats events that are set at the same time.
  std::vector<int> fds;
  fds.reserve(count + 1);
  const size_t offset = abort != nullptr ? 1 : 0;
  if (abort != nullptr) fds.push_back(abort->readFd);
  for (size_t i = 0; i < count; ++i) fds.push_back(items[i]->readFd);

  const elapsedTimer timer;
  for (;;) {
    double left = seconds;
    if (seconds >= 0) {
      left = seconds - timer.elapsed();
      if (left < 0) left = 0;
    }
    const int hit = pollReadable(fds.data(), fds.size(), left);
    if (hit < 0) return -1;
    if (static_cast<size_t>(hit) < offset) {
      abort->tryClaim();
      throw user_abort();
    }
    const size_t index = static_cast<size_t>(hit) - offset;
    if (items[index]->tryClaim()) return static_cast<int>(index);
    // Another waiter took the wake-up. Without a limit poll again; with one, a claim
    // lost after the time ran out ends the wait as a time-out.
    if (seconds >= 0 && timer.elapsed() >= seconds) return -1;
  }
}

bool waitFor(waitable& item, double seconds) {
  waitable* items[1] = {&item};
  return waitForAny(items, 1, seconds) == 0;
}

void waitForever(waitable& item) { waitFor(item, -1); }

void sleep(double seconds) { waitForAny(nullptr, 0, seconds); }

void sleepBriefly() { sleep(0.001); }

void sleepSeconds(double seconds) {
  if (!(seconds > 0)) return;
  timespec left = secondsToTimespec(seconds);
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace RQ

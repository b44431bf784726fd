/*
 * Keeps three sorted descriptor lists and turns them into a single poll call. Insert and Erase
 * hold each list ascending and free of duplicates, which the binary search in Holds and the
 * merging in Wait depend on. Wait uses the lists as its request, empties them and refills them
 * with the answer.
 */
#include "foundation/os/XFdWaitSet.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

void XFdWaitSet::Insert(std::vector<int>& set, int fd) {
  // lower_bound gives the first element not less than fd, which is both where a duplicate would be
  // and where a new one belongs: 5 goes into {3, 7} before the 7.
  const auto at = std::lower_bound(set.begin(), set.end(), fd);
  if (at == set.end() || *at != fd)
    set.insert(at, fd);
}

void XFdWaitSet::Erase(std::vector<int>& set, int fd) {
  const auto at = std::lower_bound(set.begin(), set.end(), fd);
  if (at != set.end() && *at == fd)
    set.erase(at);
}

bool XFdWaitSet::Holds(const std::vector<int>& set, int fd) {
  return std::binary_search(set.begin(), set.end(), fd);
}

void XFdWaitSet::Clear() {
  Read.clear();
  Write.clear();
  Error.clear();
}

int XFdWaitSet::Wait(int timeoutMs) {
  // With Read {3, 5}, Write {5, 8} and Error {4}, the first merge gives 3 5 5 8, the second 3 4 5
  // 5 8, and unique leaves 3 4 5 8.
  std::vector<int> all;
  all.reserve(Read.size() + Write.size() + Error.size());
  std::merge(Read.begin(), Read.end(), Write.begin(), Write.end(), std::back_inserter(all));
  const size_t half = all.size();
  all.insert(all.end(), Error.begin(), Error.end());
  std::inplace_merge(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(half), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  // poll skips negative descriptors; with nothing left to watch and no time-out it
  // would sleep for ever.
  all.erase(all.begin(), std::lower_bound(all.begin(), all.end(), 0));
  if (all.empty() && timeoutMs < 0) {
    Clear();
    errno = EINVAL;
    return -1;
  }

  std::vector<pollfd> entries;
  entries.reserve(all.size());
  for (int fd : all) {
    // A descriptor only in the error set keeps events at 0, which is enough because poll reports
    // errors unasked.
    short events = 0;
    if (Holds(Read, fd))
      events |= POLLIN;
    if (Holds(Write, fd))
      events |= POLLOUT;
    entries.push_back(pollfd{fd, events, 0});
  }

  // A handled signal must not end the wait early; go on with the time that is left.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  int result;
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs > 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      // With a time-out of 100 and a signal after 30 ms, the next poll gets 70. Time-outs of 0 and
      // below are passed on unchanged.
      wait = spent >= timeoutMs ? 0 : timeoutMs - static_cast<int>(spent);
    }
    result = poll(entries.data(), entries.size(), wait);
    if (result >= 0 || errno != EINTR)
      break;
  }

  // The sets are emptied on time-out and failure too, so no old request can pass for a ready
  // descriptor.
  Clear();
  if (result <= 0)
    return result;
  // The entries are in ascending order, so push_back keeps the sets sorted. Error can gain a
  // descriptor that was added only for reading or writing.
  for (const pollfd& entry : entries) {
    if (entry.revents & POLLIN)
      Read.push_back(entry.fd);
    if (entry.revents & POLLOUT)
      Write.push_back(entry.fd);
    if (entry.revents & (POLLERR | POLLNVAL))
      Error.push_back(entry.fd);
  }
  return result;
}

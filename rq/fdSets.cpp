/*
 * Waits with poll on three descriptor sets and then rewrites those sets in place to hold the
 * answer. The wait method does the work: it merges the sets and the thread's aborter into one
 * list, polls, clears the sets and refills them from the result. Because the question is
 * overwritten, a caller that loops must add its descriptors again before the next wait. The
 * single-descriptor tests avoid this by building a temporary object.
 */
#include "rq/fdSets.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/wait.h"

namespace RQ {

void fdSets::merge(const fdSets& other) {
  read.insert(other.read.begin(), other.read.end());
  write.insert(other.write.begin(), other.write.end());
  error.insert(other.error.begin(), other.error.end());
}

void fdSets::clear() {
  read.clear();
  write.clear();
  error.clear();
}

bool fdSets::wait(double seconds) {
  const int timeout = timeoutToMilliseconds(seconds);
  aborter* abort = getCurrentAborter();
  const int abortFd = abort != nullptr ? abort->readFd : -1;

  // One entry per descriptor, in ascending order.
  std::map<int, short> events;
  for (int fd : read) events[fd] |= POLLIN;
  for (int fd : write) events[fd] |= POLLOUT;
  // Adding no flag still creates the map entry, which is enough: poll reports POLLERR and POLLNVAL
  // without being asked.
  for (int fd : error) events[fd] |= 0;
  if (abortFd >= 0) events[abortFd] |= POLLIN;
  std::vector<pollfd> entries;
  entries.reserve(events.size());
  for (const auto& [fd, mask] : events) entries.push_back(pollfd{fd, mask, 0});

  const int result = ::poll(entries.data(), entries.size(), timeout);
  if (result < 0) {
    if (errno == EINTR) throw function_interrupted();
    throw network_error();
  }
  // Must be worked out before clear empties the read set.
  const bool wantedRead = abortFd >= 0 && read.count(abortFd) != 0;
  clear();
  bool aborted = false;
  for (const pollfd& entry : entries) {
    if (entry.revents == 0) continue;
    if (entry.fd == abortFd) {
      aborted = (entry.revents & POLLIN) != 0;
      // The same descriptor may also have been asked for by the caller.
      if (!wantedRead) continue;
    }
    if (entry.revents & POLLIN) read.insert(entry.fd);
    if (entry.revents & POLLOUT) write.insert(entry.fd);
    if (entry.revents & (POLLERR | POLLNVAL)) error.insert(entry.fd);
  }
  if (aborted) throw user_abort();
  // A descriptor with POLLHUP alone counts here although no set holds it, so true can come with
  // three empty sets; probeIdleConnection relies on this to notice a hang-up.
  return result > 0;
}

void fdSets::waitOrThrow(double seconds) {
  if (!wait(seconds)) throw network_error_timeout();
}

bool isFdReadable(int fd) {
  fdSets sets;
  sets.addRead(fd);
  sets.wait(0);
  return sets.isReadable(fd);
}

bool isFdWritable(int fd) {
  fdSets sets;
  sets.addWrite(fd);
  sets.wait(0);
  return sets.isWritable(fd);
}

bool probeIdleConnection(int& fd) {
  if (fd < 0) return false;
  bool usable = false;
  try {
    fdSets sets;
    sets.addRead(fd);
    sets.addError(fd);
    usable = !sets.wait(0);
  } catch (...) {
    usable = false;
  }
  if (!usable) {
    ::close(fd);
    fd = -1;
  }
  return usable;
}

}  // namespace RQ

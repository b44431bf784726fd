#include "foundation/os/XSpawnGate.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex gMutex;
std::condition_variable gChanged;
// Spawns under way, and threads waiting for none to be.
int gSpawning = 0;
int gWaiting = 0;

int FlockOnce(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace

XSpawnGate::Spawning::Spawning() {
  std::unique_lock<std::mutex> guard(gMutex);
  // A waiting lock goes first: spawns one after another would otherwise keep it waiting.
  gChanged.wait(guard, [] { return gWaiting == 0; });
  ++gSpawning;
}

XSpawnGate::Spawning::~Spawning() {
  {
    std::lock_guard<std::mutex> guard(gMutex);
    --gSpawning;
  }
  gChanged.notify_all();
}

int XSpawnGate::Lock(int fd, int operation) {
  int rc = FlockOnce(fd, operation);
  if (rc == 0 || !(operation & LOCK_NB) || errno != EWOULDBLOCK) return rc;
  int error;
  {
    std::unique_lock<std::mutex> guard(gMutex);
    ++gWaiting;
    // Once posix_spawn has returned, its child has closed our descriptors. The lock a
    // child's copy kept may still refuse for some microseconds after that (on Linux 6.18,
    // in about one of a hundred runs of a test that relocks while children start): a few
    // more tries, with no spawn starting meanwhile, tell that from a lock another program
    // holds, which is then refused about a millisecond later.
    gChanged.wait(guard, [] { return gSpawning == 0; });
    for (const int pauseUs : {0, 20, 100, 1000}) {
      if (pauseUs > 0) ::usleep(static_cast<useconds_t>(pauseUs));
      rc = FlockOnce(fd, operation);
      error = errno;
      if (rc == 0 || error != EWOULDBLOCK) break;
    }
    --gWaiting;
  }
  gChanged.notify_all();
  errno = error;
  return rc;
}

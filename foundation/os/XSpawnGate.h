#pragma once

// A child started with posix_spawn holds a copy of every descriptor of this process from
// the moment it is made until its file actions close them, just before it runs its
// program. A lock taken with flock belongs to the open file, not to the descriptor: a file
// this process locked and closed stays locked as long as such a copy lives, and another
// thread that opens and locks the file meanwhile is refused as if another program held it
// (the pool's workers write tags while the other worker starts a converter). Spawns hold
// the gate while they make their child; a lock refused without waiting is tried again
// when no child is being made.
class XSpawnGate {
 public:
  // Held around a posix_spawn call.
  class Spawning {
   public:
    Spawning();
    ~Spawning();
    Spawning(const Spawning&) = delete;
    Spawning& operator=(const Spawning&) = delete;
  };

  // flock(fd, operation), retried on EINTR. A refusal of LOCK_NB (EWOULDBLOCK) is tried
  // again once no spawn is under way, a few times within about a millisecond, and only
  // those answers count. flock's result, with errno.
  static int Lock(int fd, int operation);
};

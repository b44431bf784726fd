#pragma once

// Descriptor readiness: three ordered sets (read, write, error) waited on with one poll,
// together with the calling thread's current aborter.

#include <set>

namespace RQ {

class fdSets {
 public:
  std::set<int> read;
  std::set<int> write;
  std::set<int> error;

  void addRead(int fd) { read.insert(fd); }
  void addWrite(int fd) { write.insert(fd); }
  void addError(int fd) { error.insert(fd); }
  void removeRead(int fd) { read.erase(fd); }
  void removeWrite(int fd) { write.erase(fd); }
  void removeError(int fd) { error.erase(fd); }
  bool isReadable(int fd) const { return read.count(fd) != 0; }
  bool isWritable(int fd) const { return write.count(fd) != 0; }
  bool hasError(int fd) const { return error.count(fd) != 0; }
  // Adds the descriptors of another object's sets to these.
  void merge(const fdSets& other);
  void clear();

  // Polls the union of the sets plus the current aborter's read end. Afterwards each set
  // holds the descriptors found ready for it (a hang-up alone puts a descriptor into
  // none). True when anything was ready, false on time-out. A set aborter throws
  // user_abort (after the sets are filled); a failed poll throws function_interrupted
  // for a signal, network_error otherwise.
  bool wait(double seconds);
  // The same, but a time-out throws network_error_timeout.
  void waitOrThrow(double seconds);
};

// Zero-time tests of one descriptor; user_abort when the aborter is set.
bool isFdReadable(int fd);
bool isFdWritable(int fd);

// Whether a kept idle connection is still usable: nothing may be waiting on it (no data,
// no error, no hang-up). A connection that is not usable is closed and fd set to -1, so
// that the owner connects anew when it needs one.
bool probeIdleConnection(int& fd);

}  // namespace RQ

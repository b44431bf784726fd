#pragma once

#include <vector>

// Read, write and error descriptor sets waited on together with one poll. Each wait
// rewrites all three sets with the descriptors that became ready, so the sets must be
// filled again before the next wait.
class XFdWaitSet {
 public:
  void AddRead(int fd) { Insert(Read, fd); }
  void AddWrite(int fd) { Insert(Write, fd); }
  void AddError(int fd) { Insert(Error, fd); }
  void RemoveRead(int fd) { Erase(Read, fd); }
  void RemoveWrite(int fd) { Erase(Write, fd); }
  void RemoveError(int fd) { Erase(Error, fd); }
  bool IsInRead(int fd) const { return Holds(Read, fd); }
  bool IsInWrite(int fd) const { return Holds(Write, fd); }
  bool IsInError(int fd) const { return Holds(Error, fd); }
  void Clear();

  // The number of ready descriptors, 0 on time-out, -1 when poll failed. Afterwards a
  // descriptor is in the read set when it reported POLLIN, in the write set for
  // POLLOUT, in the error set for POLLERR; one that only hung up is in none.
  int Wait(int timeoutMs);
  int Wait() { return Wait(-1); }
  int Test() { return Wait(0); }

  // Ascending, each descriptor once.
  std::vector<int> Read;
  std::vector<int> Write;
  std::vector<int> Error;

 private:
  static void Insert(std::vector<int>& set, int fd);
  static void Erase(std::vector<int>& set, int fd);
  static bool Holds(const std::vector<int>& set, int fd);
};

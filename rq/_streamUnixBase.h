#pragma once

namespace RQ {

// A descriptor (-1 when absent) and the time-out in seconds of the streams over it (-1:
// none). The stream owns the descriptor: close and the destructor close it.
class _streamUnixBase {
 public:
  _streamUnixBase() = default;
  explicit _streamUnixBase(int fd, double timeout = -1) : fd_(fd), timeout_(timeout) {}
  _streamUnixBase(const _streamUnixBase&) = delete;
  _streamUnixBase& operator=(const _streamUnixBase&) = delete;
  ~_streamUnixBase() { close(); }

  // Closes a descriptor held before and takes this one.
  void attach(int fd);
  // Gives the descriptor up without closing it.
  int detach();
  void close();
  int getFd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  void setTimeout(double seconds) { timeout_ = seconds; }
  double getTimeout() const { return timeout_; }

 protected:
  int fd_ = -1;
  double timeout_ = -1;
};

}  // namespace RQ

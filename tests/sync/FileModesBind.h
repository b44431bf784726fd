#pragma once

// While it lives, the calling thread (and the threads it starts) keeps to the file modes as
// any user does: the tests run as root, whose right to pass over them would read a file
// of mode 000 all the same. Capabilities belong to a thread: the ones given up are taken
// back at the end.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class FileModesBind {
public:
  FileModesBind() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    bound_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~FileModesBind() {
    if (bound_) syscall(SYS_capset, &header_, saved_);
  }
  FileModesBind(const FileModesBind&) = delete;
  FileModesBind& operator=(const FileModesBind&) = delete;
  bool Bound() const { return bound_; }

private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool bound_ = false;
};

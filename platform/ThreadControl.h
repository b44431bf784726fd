#pragma once

#include <pthread.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Names and priorities of threads as the kernel keeps them.
class ThreadControl {
 public:
  // The kernel keeps 16 bytes of a thread's name, the terminating zero included.
  static constexpr size_t kMaxKernelNameBytes = 15;

  // The name a thread gets in the kernel (top, gdb, /proc/<pid>/task/<tid>/comm) for a
  // longer one the program uses in its logs: enclosing quotes and a final word
  // "Thread" are dropped; while it is still too long and has several words, the first
  // word goes (the later words tell threads apart: "Orbisync Encoder Thread" becomes
  // "Encoder"); what then remains is cut at 15 bytes without splitting a UTF-8
  // character. Never empty for a non-empty name.
  static std::string KernelName(std::string_view fullName);

  // Sets the kernel name of the calling thread or of another thread of this process
  // from the full name. False when the kernel refuses.
  static bool SetCurrentThreadName(std::string_view fullName);
  static bool SetThreadName(pthread_t thread, std::string_view fullName);

  // The calling thread's kernel name.
  static std::string CurrentThreadName();

  // The kernel's id of the calling thread (gettid), which the priority calls take.
  static int CurrentThreadId();

  // Priority steps 1 to 6 (lowest to highest) as nice values; step 3, the middle,
  // is the normal priority 0. Any other step is the lowest priority, nice 19.
  static int NiceForLevel(int level);

  enum class PriorityResult {
    Applied,
    NotPermitted,  // raising priority needs CAP_SYS_NICE or RLIMIT_NICE; run on as before
    Failed,        // no such thread, or another error
  };

  // Sets the nice value of one thread (Linux keeps nice per thread) from a step.
  static PriorityResult SetPriorityLevel(int threadId, int level);
};

}  // namespace platform

#pragma once

#include <pthread.h>
#include <sched.h>

#include <cstdint>

namespace RQ {

// The start parameters of a thread: a quality-of-service class and, separately, a
// scheduling policy with its priority. Linux has no QoS classes: a class becomes a
// nice value that the thread sets on itself (background runs at +10, utility at +5,
// the higher classes at 0), never a real-time policy; the relative priority within a
// class has no Linux counterpart and is kept only as a value.
struct threadPriority {
  // The platform's class numbers, kept so that stored values keep their meaning.
  static constexpr uint32_t qosUnspecified = 0x00;
  static constexpr uint32_t qosBackground = 0x09;
  static constexpr uint32_t qosUtility = 0x11;
  static constexpr uint32_t qosDefault = 0x15;
  static constexpr uint32_t qosUserInitiated = 0x19;
  static constexpr uint32_t qosUserInteractive = 0x21;

  uint32_t qosClass = qosBackground;  // 0: leave the thread's class unchanged
  int32_t qosRelativePriority = 0;    // 0 or negative
  int32_t schedPolicy = -1;           // SCHED_OTHER, SCHED_RR, SCHED_FIFO; -1: unchanged
  struct sched_param schedParam {};

  // Background QoS: what servers, pools and the UPnP threads run at.
  threadPriority() = default;

  static threadPriority unchanged();
  static threadPriority userInitiated();
  static threadPriority fromQoS(uint32_t qosClass);
  // The policy with a priority at the given percentage of its range (0 or less the
  // minimum, 100 or more the maximum).
  static threadPriority fromPolicy(int policy, int percent);
  static threadPriority roundRobin();
  static threadPriority fifoMax();

  // The nice value a class stands for on Linux.
  static int niceForQoS(uint32_t qosClass);

  // Puts the scheduling policy (when schedPolicy is 0 or more) on a thread attribute,
  // explicitly rather than inherited. A nice value cannot live on an attribute: the
  // library's threads apply their class to themselves when they start.
  void apply(pthread_attr_t& attr) const;
  // The class (known only for the calling thread, from its nice value) and the
  // scheduling of a thread; the rest stays "unchanged".
  static threadPriority ofThread(pthread_t thread);
  static threadPriority ofCurrentThread();
  // The class only for the calling thread's own handle; the scheduling for any thread.
  // Results of the platform calls are ignored: a refused change leaves the old value.
  void applyToThread(pthread_t thread) const;
  void applyToCurrentThread() const;
};

// Applies a priority to the calling thread for its lifetime, then restores the old one.
class threadPriorityScope {
 public:
  explicit threadPriorityScope(const threadPriority& priority);
  ~threadPriorityScope();
  threadPriorityScope(const threadPriorityScope&) = delete;
  threadPriorityScope& operator=(const threadPriorityScope&) = delete;

 private:
  threadPriority saved_;
};

}  // namespace RQ

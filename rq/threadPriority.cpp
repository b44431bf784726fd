#include "rq/threadPriority.h"

#include <errno.h>
#include <sys/resource.h>
#include <unistd.h>

namespace RQ {

threadPriority threadPriority::unchanged() {
  threadPriority p;
  p.qosClass = qosUnspecified;
  return p;
}

threadPriority threadPriority::userInitiated() { return fromQoS(qosUserInitiated); }

threadPriority threadPriority::fromQoS(uint32_t qosClass) {
  threadPriority p;
  p.qosClass = qosClass;
  return p;
}

threadPriority threadPriority::fromPolicy(int policy, int percent) {
  threadPriority p = unchanged();
  p.schedPolicy = policy;
  const int low = sched_get_priority_min(policy);
  const int high = sched_get_priority_max(policy);
  if (percent <= 0 || high <= low)
    p.schedParam.sched_priority = low;
  else if (percent >= 100)
    p.schedParam.sched_priority = high;
  else
    p.schedParam.sched_priority = low + (high - low) * percent / 100;
  return p;
}

threadPriority threadPriority::roundRobin() { return fromPolicy(SCHED_RR, 75); }

threadPriority threadPriority::fifoMax() { return fromPolicy(SCHED_FIFO, 100); }

int threadPriority::niceForQoS(uint32_t qosClass) {
  if (qosClass <= qosBackground) return 10;
  if (qosClass <= qosUtility) return 5;
  return 0;
}

void threadPriority::apply(pthread_attr_t& attr) const {
  if (schedPolicy >= 0) {
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, schedPolicy);
    pthread_attr_setschedparam(&attr, &schedParam);
  }
}

threadPriority threadPriority::ofThread(pthread_t thread) {
  threadPriority p = unchanged();
  if (pthread_equal(thread, pthread_self())) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (errno == 0)
      p.qosClass = nice >= 10 ? qosBackground : nice >= 5 ? qosUtility : qosDefault;
  }
  int policy = 0;
  struct sched_param param {};
  if (pthread_getschedparam(thread, &policy, &param) == 0) {
    p.schedPolicy = policy;
    p.schedParam = param;
  }
  return p;
}

threadPriority threadPriority::ofCurrentThread() { return ofThread(pthread_self()); }

void threadPriority::applyToThread(pthread_t thread) const {
  if (qosClass != qosUnspecified && pthread_equal(thread, pthread_self()))
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceForQoS(qosClass));
  if (schedPolicy >= 0) pthread_setschedparam(thread, schedPolicy, &schedParam);
}

void threadPriority::applyToCurrentThread() const { applyToThread(pthread_self()); }

threadPriorityScope::threadPriorityScope(const threadPriority& priority)
    : saved_(threadPriority::ofCurrentThread()) {
  priority.applyToCurrentThread();
}

threadPriorityScope::~threadPriorityScope() { saved_.applyToCurrentThread(); }

}  // namespace RQ

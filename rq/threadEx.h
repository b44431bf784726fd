#pragma once

#include <functional>

#include "rq/thread.h"

namespace RQ {

class threadPool;

// A thread that runs a function object. Unlike the plain thread it may be destroyed
// while running: the destructor stops and joins it first.
class threadEx : private thread {
 public:
  threadEx() = default;
  ~threadEx() override;

  // Starts the body on a new thread (RQ::bug_check when it cannot be created).
  void start(const std::function<void()>& body, const threadPriority& priority = threadPriority());
  using thread::stop;
  using thread::name;

 protected:
  // Takes ownership of the heap copy of the body made by start.
  void run(void* argument) override;

 private:
  friend class threadPool;
};

}  // namespace RQ

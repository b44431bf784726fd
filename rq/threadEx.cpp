#include "rq/threadEx.h"

#include <memory>

namespace RQ {

threadEx::~threadEx() { stop(); }

void threadEx::start(const std::function<void()>& body, const threadPriority& priority) {
  auto* copy = new std::function<void()>(body);
  try {
    thread::start(priority, copy);
  } catch (...) {
    delete copy;
    throw;
  }
}

void threadEx::run(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  if (!*body) throw std::bad_function_call();
  (*body)();
}

}  // namespace RQ

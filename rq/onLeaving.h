#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace RQ {

// A handle that runs a stored function when its last holder lets go; held through
// std::shared_ptr. An exception from the function ends the process (it runs in a
// destructor).
class onLeaving {
 public:
  explicit onLeaving(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~onLeaving() {
    if (fn_) fn_();
  }
  onLeaving(const onLeaving&) = delete;
  onLeaving& operator=(const onLeaving&) = delete;

 private:
  std::function<void()> fn_;
};

using onLeavingHandle = std::shared_ptr<onLeaving>;

}  // namespace RQ

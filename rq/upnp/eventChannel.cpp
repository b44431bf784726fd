#include "rq/upnp/eventChannel.h"

#include <utility>

#include "rq/thread.h"
#include "rq/upnp/service.h"

namespace RQ::UPnP {

eventChannel::eventChannel(std::string url) : url_(std::move(url)) {}

bool eventChannel::post(std::shared_ptr<const std::string> body, const std::string& sid, uint32_t key) {
  std::lock_guard<std::mutex> hold(lock_);
  if (queue_.size() > kMaxQueued) return false;
  queue_.push_back(event{std::move(body), sid, key});
  if (running_) return true;
  running_ = true;
  try {
    std::shared_ptr<eventChannel> self = shared_from_this();
    splitThread(threadPriority(), [self] { self->drain(); });
  } catch (...) {
    running_ = false;
    queue_.clear();
    return false;
  }
  return true;
}

size_t eventChannel::pending() {
  std::lock_guard<std::mutex> hold(lock_);
  return queue_.size();
}

void eventChannel::drain() {
  setThreadName("\"UPnP Event Dispatch Thread\"");
  for (;;) {
    event next;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (queue_.empty()) {
        running_ = false;
        return;
      }
      next = queue_.front();
    }
    bool sent = false;
    try {
      service::sendEvent(url_, *next.body, next.sid, next.key);
      sent = true;
    } catch (...) {
      // No connection, no answer in time, an error status on the way: nothing reaches
      // the service, and the subscription stays.
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (!queue_.empty()) queue_.pop_front();
    // A callback that did not answer would make every event behind it wait its whole
    // time again: they are dropped, and the next event tries afresh.
    if (!sent) queue_.clear();
  }
}

}  // namespace RQ::UPnP

#pragma once

// The way events travel to one callback URL of one subscription. Events are queued and
// sent one after the other by a single "UPnP Event Dispatch Thread" that runs only while
// the queue holds events, so a subscriber gets its events in order, and a callback that
// does not answer holds one thread for one time-out at most: when a NOTIFY fails (no
// connection, no answer within its time, an error on the way) the events queued behind
// it are dropped and the thread ends. The next event starts a new attempt. The channel
// lives under shared ownership: a dispatch thread keeps it (never the service) for as
// long as it runs.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace RQ::UPnP {

class eventChannel : public std::enable_shared_from_this<eventChannel> {
 public:
  // Events waiting behind the one being sent; a further one is dropped (its gap in the
  // event keys tells the subscriber to subscribe anew).
  static constexpr size_t kMaxQueued = 16;

  explicit eventChannel(std::string url);
  eventChannel(const eventChannel&) = delete;
  eventChannel& operator=(const eventChannel&) = delete;

  const std::string& url() const { return url_; }

  // Queues one event and starts the dispatch thread when none runs. False when the event
  // was dropped (the queue was full, or no thread could be started).
  bool post(std::shared_ptr<const std::string> body, const std::string& sid, uint32_t key);

  // Events queued or being sent.
  size_t pending();

 private:
  struct event {
    std::shared_ptr<const std::string> body;
    std::string sid;
    uint32_t key = 0;
  };

  void drain();

  const std::string url_;
  std::mutex lock_;
  std::deque<event> queue_;
  bool running_ = false;
};

}  // namespace RQ::UPnP

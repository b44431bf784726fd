#pragma once

// A flood of slow requests at the pairing device, from a host elsewhere (the stranger's
// namespace of the pairing tests' network) with many addresses: what the phone must get
// through while it pairs, begins its session, authorises and syncs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "FakePhone.h"
#include "PairingNetwork.h"
#include "sync/destinations/pairing/clOrbisyncPairing.h"

namespace pairingtest {

// What the connections of a flood do slowly: trickle the head of a POST, or (the head
// sent at once) the body of a SOAP call; or send a whole "GET /device.xml" with
// "Connection: close" at once and never read the reply; or pipeline 3,000 such requests
// (without "Connection: close") and read a kilobyte of the replies every eight seconds.
enum class FloodPart { Head, Body, UnreadReply, SlowPipeline };

// How many times the phone sends a request again that the computer left unserved while
// a flood holds its workers (FakePhone::SetRetries), where the flood's connections come
// back in bursts: connections the computer closed together are opened again together,
// and a burst may take every worker before any has listed itself as one that may give
// way; the phone's newcomer is then answered 503, and sends its request again, as the
// app does.
constexpr int kFloodRetries = 4;

// A host elsewhere (the stranger's namespace) keeps connections to the pairing device,
// so many from each of its addresses, each doing its part slowly (a byte of a head or
// body every two seconds; a kilobyte of the replies every eight seconds) and opened
// again when the computer closes it (at the next tick of two seconds; a tenth of a
// second after where the requests go whole, with the connection). Connections the
// computer closed together come back together: bursts of newcomers, at times more than
// the device has workers. Bounded in connections opened (maxOpened) and in time (two
// minutes).
class HeadFlood {
public:
  HeadFlood(const Network& network, const Endpoint& device,
            const std::vector<std::string>& sources, int perSource, int maxOpened, FloodPart part = FloodPart::Head)
      : network_(network), device_(device), maxOpened_(maxOpened), part_(part) {
    for (const std::string& source : sources)
      for (int i = 0; i < perSource; ++i) sources_.push_back(source);
    thread_ = std::thread([this] { network_.InStranger([this] { Run(); }); });
  }
  ~HeadFlood() { Stop(); }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Connections() const { return static_cast<int>(sources_.size()); }
  int Opened() const { return opened_; }
  // How often a connection did its part: a byte trickled, requests sent, a kilobyte of
  // replies read.
  int Trickled() const { return trickled_; }
  // Still at it: neither stopped nor worn out (its time or its connections used up).
  bool Running() const { return running_ && opened_ < maxOpened_; }

private:
  void Run() {
    // A body trickles after a head that names the device's control and a real action.
    std::string head;
    if (part_ == FloodPart::Head) {
      head = "POST /control HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n";
    } else if (part_ == FloodPart::Body) {
      head = std::string("POST /service/0/control HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                         "SOAPACTION: \"") + clOrbisyncPairing::kServiceType + "#GetUSN\"\r\nContent-Length: 4000\r\n\r\n";
    } else if (part_ == FloodPart::UnreadReply) {
      head = "GET /device.xml HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    } else {
      for (int i = 0; i < 3000; ++i) head += "GET /device.xml HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    const bool trickles = part_ == FloodPart::Head || part_ == FloodPart::Body;
    const size_t firstSend = part_ == FloodPart::Head ? 1 : head.size();
    // A closed connection is opened again at the next tick of two seconds; what is done
    // slowly is done every two seconds, the reading of pipelined replies every eight.
    const auto tick = std::chrono::seconds(2);
    const auto interval = part_ == FloodPart::SlowPipeline ? std::chrono::seconds(8) : tick;
    // What sends its requests whole comes back at once: a tenth of a second after the
    // device closed it.
    const auto reopen = std::chrono::milliseconds(100);
    struct Slot {
      sockaddr_in local{};
      int fd = -1;
      size_t at = 0;
      std::chrono::steady_clock::time_point next{};
    };
    std::vector<Slot> slots(sources_.size());
    for (size_t i = 0; i < slots.size(); ++i) {
      slots[i].local.sin_family = AF_INET;
      ::inet_pton(AF_INET, sources_[i].c_str(), &slots[i].local.sin_addr);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(device_.port);
    ::inet_pton(AF_INET, device_.host.c_str(), &remote.sin_addr);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      const auto now = std::chrono::steady_clock::now();
      for (Slot& slot : slots) {
        if (slot.fd >= 0 && !trickles) {
          // A connection that reads nothing (or little) learns of the close by polling.
          pollfd state{slot.fd, POLLRDHUP, 0};
          if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            ::close(slot.fd);
            slot.fd = -1;
            slot.next = now + reopen;
          } else if (slot.at < head.size()) {
            // The requests go as fast as the connection takes them.
            const ssize_t sent =
                ::send(slot.fd, head.data() + slot.at, head.size() - slot.at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
              slot.at += static_cast<size_t>(sent);
              ++trickled_;
            }
          }
        }
        if (now < slot.next) continue;
        if (slot.fd >= 0) {
          slot.next = now + interval;
          if (!trickles) {
            // The replies are read a kilobyte at a time, or never.
            char kilobyte[1024];
            if (part_ == FloodPart::SlowPipeline && ::recv(slot.fd, kilobyte, sizeof kilobyte, MSG_DONTWAIT) > 0)
              ++trickled_;
            continue;
          }
          char byte;
          const ssize_t got = ::recv(slot.fd, &byte, 1, MSG_DONTWAIT);
          const bool ended = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN);
          // The body's bytes are blanks: the envelope never completes.
          const size_t count = slot.at < firstSend ? firstSend - slot.at : 1;
          const char* bytes = slot.at < head.size() ? &head[slot.at] : " ";
          const ssize_t sent = ended ? -1 : ::send(slot.fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (sent > 0) {
            slot.at += static_cast<size_t>(sent);
            if (part_ == FloodPart::Head) slot.at %= head.size();
            ++trickled_;
            continue;
          }
          if (!ended && (errno == EAGAIN || errno == ENOTCONN || errno == EWOULDBLOCK)) continue;
          ::close(slot.fd);
          slot.fd = -1;
        }
        slot.next = now + tick;
        if (opened_ >= maxOpened_) continue;
        slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (slot.fd < 0) continue;
        ++opened_;
        slot.at = 0;
        if (trickles) {
          // The first byte goes as soon as the connection stands: a connection that has
          // sent nothing yet is idle, and idle ones give way to new ones.
          slot.next = now + std::chrono::milliseconds(50);
        } else {
          slot.next = now + interval;
          // Replies not read pile up in a small window.
          const int small = 4096;
          ::setsockopt(slot.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        if (::bind(slot.fd, reinterpret_cast<sockaddr*>(&slot.local), sizeof slot.local) != 0 ||
            (::connect(slot.fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)) {
          ::close(slot.fd);
          slot.fd = -1;
          continue;
        }
        if (!trickles) {
          // The requests go with the connection (a few milliseconds for it to stand at
          // most): the device never sees it idle.
          pollfd standing{slot.fd, POLLOUT, 0};
          if (::poll(&standing, 1, 20) > 0 && (standing.revents & POLLOUT) != 0) {
            const ssize_t sent = ::send(slot.fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
              slot.at = static_cast<size_t>(sent);
              ++trickled_;
            }
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    running_ = false;
    for (Slot& slot : slots)
      if (slot.fd >= 0) ::close(slot.fd);
  }

  const Network& network_;
  const Endpoint device_;
  const int maxOpened_;
  const FloodPart part_;
  std::vector<std::string> sources_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{true};
  std::atomic<int> opened_{0};
  std::atomic<int> trickled_{0};
  std::thread thread_;
};

// A case of a table of floods: so many addresses, so many connections from each, and
// how many times the phone may send a request again (0: it gets every answer at its
// first try).
struct FloodCase {
  size_t addresses;
  int perAddress;
  FloodPart part;
  int retries;
};

inline void PrintTo(const FloodCase& flood, std::ostream* out) {
  static const char* const parts[] = {"trickling heads", "trickling bodies", "never reading their replies",
                                      "pipelining requests and reading slowly"};
  *out << flood.addresses << " addresses of " << flood.perAddress << " connections "
       << parts[static_cast<int>(flood.part)];
}

// The case's name in a test's name: "100AddressesOf8Bodies".
inline std::string FloodCaseName(const FloodCase& flood) {
  static const char* const parts[] = {"Heads", "Bodies", "UnreadReplies", "SlowPipelines"};
  return std::to_string(flood.addresses) + "AddressesOf" + std::to_string(flood.perAddress) +
         parts[static_cast<int>(flood.part)];
}

}  // namespace pairingtest

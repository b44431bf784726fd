#pragma once

// A flood of slow requests at the pairing device, from a host elsewhere (the stranger's
// namespace of the pairing tests' network) with many addresses: what the phone must get
// through while it pairs, begins its session, authorises and syncs.

#include <arpa/inet.h>
#include <netinet/in.h>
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

// How many times the phone sends a request again that the computer closed unserved while
// a flood holds its workers (FakePhone::SetRetries).
constexpr int kFloodRetries = 4;

// What the connections of a flood trickle: the head of a POST, or (the head sent at
// once) the body of a SOAP call.
enum class FloodPart { Head, Body };

// A host elsewhere (the stranger's namespace) keeps connections to the pairing device,
// so many from each of its addresses, each sending one byte of a POST head or body
// every two seconds and opened again when the computer closes it. Connections the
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
  int Trickled() const { return trickled_; }
  // Still at it: neither stopped nor worn out (its time or its connections used up).
  bool Running() const { return running_ && opened_ < maxOpened_; }

private:
  void Run() {
    // A body trickles after a head that names the device's control and a real action.
    const std::string head =
        part_ == FloodPart::Head
            ? "POST /control HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n"
            : std::string("POST /service/0/control HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                          "SOAPACTION: \"") + clOrbisyncPairing::kServiceType + "#GetUSN\"\r\nContent-Length: 4000\r\n\r\n";
    const size_t firstSend = part_ == FloodPart::Head ? 1 : head.size();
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
        if (now < slot.next) continue;
        slot.next = now + std::chrono::seconds(2);
        if (slot.fd >= 0) {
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
        if (opened_ >= maxOpened_) continue;
        slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (slot.fd < 0) continue;
        ++opened_;
        slot.at = 0;
        // The first byte goes as soon as the connection stands: a connection that has
        // sent nothing yet is idle, and idle ones give way to new ones.
        slot.next = now + std::chrono::milliseconds(50);
        if (::bind(slot.fd, reinterpret_cast<sockaddr*>(&slot.local), sizeof slot.local) != 0 ||
            (::connect(slot.fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)) {
          ::close(slot.fd);
          slot.fd = -1;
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

// A case of a table of floods: so many addresses, so many connections from each.
struct FloodCase {
  size_t addresses;
  int perAddress;
  FloodPart part;
};

inline void PrintTo(const FloodCase& flood, std::ostream* out) {
  *out << flood.addresses << " addresses of " << flood.perAddress << " connections trickling "
       << (flood.part == FloodPart::Head ? "heads" : "bodies");
}

// The case's name in a test's name: "100AddressesOf8Bodies".
inline std::string FloodCaseName(const FloodCase& flood) {
  return std::to_string(flood.addresses) + "AddressesOf" + std::to_string(flood.perAddress) +
         (flood.part == FloodPart::Head ? "Heads" : "Bodies");
}

}  // namespace pairingtest

#pragma once

// A device for the tests with one echo service (or several), and the clients the tests
// talk to it with: raw HTTP exchanges on one connection, a listener for event
// notifications, and SSDP sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "rq/NetServerClient.h"
#include "rq/addressInfo.h"
#include "rq/exceptions.h"
#include "rq/httpReqContext.h"
#include "rq/netServerHTTP.h"
#include "rq/sockets.h"
#include "rq/upnp/device.h"
#include "rq/upnp/service.h"
#include "rq/upnp/soapArgs.h"
#include "rq/upnp/soapEnvelope.h"

namespace upnptest {

constexpr const char* kDeviceType = "urn:schemas-orbisync-test:device:Tester:1";
constexpr const char* kUDN = "uuid:5C8F9B1E-0000-4000-8000-00000000A001";
constexpr const char* kEchoType = "urn:schemas-orbisync-test:service:Echo:1";
constexpr const char* kEchoId = "urn:orbisync-test:serviceId:Echo";
constexpr const char* kEchoDescription =
    "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><actionList><action><name>Echo"
    "</name></action></actionList></scpd>";

// Echo answers its "Text" argument (a missing one fails the call); Fail raises a plain
// error, Deny refuses, OwnFault replies with a fault envelope of its own.
class echoService : public RQ::UPnP::service {
 public:
  ~echoService() = default;
  const char* getServiceType() override { return kEchoType; }
  const char* getServiceId() override { return kEchoId; }
  const char* getDescription() override { return withDescription ? kEchoDescription : nullptr; }
  bool isEvented() override { return evented; }
  void control(const std::string& action, const std::string& serviceType, const argumentMap& arguments,
               RQ::SOAP::Args& results, RQ::httpReqContext& context) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      calls.push_back(action);
      lastArguments = arguments;
      lastServiceType = serviceType;
    }
    if (action == "Echo") {
      results.add("Text", getArgument(arguments, "Text"));
      results.add("Count", std::to_string(arguments.size()));
    } else if (action == "Fail") {
      throw std::runtime_error("broken");
    } else if (action == "Deny") {
      throw RQ::denied();
    } else if (action == "OwnFault") {
      const std::string fault = RQ::SOAP::buildEnvelope("Own fault");
      RQ::httpReqContext::headerMap headers;
      headers["content-type"] = "text/xml";
      context.reply("500 Internal Server Error", headers, fault.data(), fault.size());
    }
  }

  // The key the subscription's next change event will carry.
  void setNextEventKey(const std::string& sid, uint32_t key) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    subscribers.at(sid).eventKey = key;
  }

  std::vector<std::string> takeCalls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls;
  }

  bool evented = true;
  bool withDescription = true;
  std::vector<std::string> calls;
  argumentMap lastArguments;
  std::string lastServiceType;

 private:
  std::mutex lock_;
};

class testDevice : public RQ::UPnP::device {
 public:
  explicit testDevice(upnpVersion version = {1, 1}, bool eventing = true, size_t services = 1)
      : RQ::UPnP::device(kDeviceType, kUDN), version_(version), eventing_(eventing), services_(services) {}
  ~testDevice() override { stopDevice(); }

  uint16_t port() const { return RQ::socketGetLocalPort(listeningSocket()); }
  void startOn(const char* ip, uint16_t port = 0) { startDevice(RQ::sockAddrParse(ip, port)); }

  echoService echo;
  echoService second;

 protected:
  uint64_t getServiceCount() override { return services_; }
  RQ::UPnP::service* getService(uint64_t index) override {
    if (index == 0) return &echo;
    if (index == 1) return &second;
    return nullptr;
  }
  void getDescriptionFields(stringPairs& fields) override {
    fields.emplace_back("friendlyName", "Orbisync <test>");
    fields.emplace_back("manufacturer", "Orbisync");
  }
  upnpVersion getUPnPVersion() override { return version_; }
  bool isEventingEnabled() override { return eventing_; }

 private:
  upnpVersion version_;
  bool eventing_;
  size_t services_;
};

// --- raw HTTP ---

// A connection to ip:port made on the calling thread, or -1.
inline int connectTCP(const std::string& ip, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// One reply read from the connection: the head and as many body bytes as its
// Content-Length says (the tests' replies always carry one). Empty when the connection
// ended or the limit passed first.
struct httpReply {
  std::string head;
  std::string body;
  bool complete = false;
  bool has(const std::string& text) const { return head.find(text) != std::string::npos; }
  std::string status() const { return head.substr(0, head.find("\r\n")); }
  // A header's value (name as written by the server), or "".
  std::string header(const std::string& name) const {
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

class httpConnection {
 public:
  httpConnection(const std::string& ip, uint16_t port) : fd_(connectTCP(ip, port)) {}
  ~httpConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  httpConnection(const httpConnection&) = delete;
  httpConnection& operator=(const httpConnection&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool send(const std::string& bytes) { return fd_ >= 0 && servertest::sendAll(fd_, bytes); }

  // A reply to HEAD states a length but carries no body: headOnly.
  httpReply read(double seconds = 10, bool headOnly = false) {
    httpReply reply;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      const size_t headEnd = buffer_.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        reply.head = buffer_.substr(0, headEnd + 2);
        const std::string length = reply.header("Content-Length");
        const size_t bodyLength = length.empty() || headOnly ? 0 : std::stoul(length);
        if (buffer_.size() >= headEnd + 4 + bodyLength) {
          reply.body = buffer_.substr(headEnd + 4, bodyLength);
          buffer_.erase(0, headEnd + 4 + bodyLength);
          reply.complete = true;
          return reply;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || fd_ < 0) return reply;
      pollfd poller{fd_, POLLIN, 0};
      if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[16384];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return reply;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  httpReply exchange(const std::string& request, double seconds = 10) {
    if (!send(request)) return {};
    return read(seconds, request.rfind("HEAD ", 0) == 0);
  }

 private:
  int fd_;
  std::string buffer_;
};

inline httpReply exchange(const std::string& ip, uint16_t port, const std::string& request, double seconds = 10) {
  httpConnection connection(ip, port);
  return connection.exchange(request, seconds);
}

inline std::string controlRequest(const std::string& path, const std::string& soapAction, const std::string& body) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: " + soapAction +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// --- event notifications ---

// An HTTP server that takes NOTIFY requests and keeps what they said.
class notifyListener : public RQ::netServerHTTP {
 public:
  struct notification {
    std::string path;
    std::string sid;
    std::string seq;
    std::string nt;
    std::string nts;
    std::string contentType;
    std::string body;
  };

  // Listens on ip with a port of the system's choice.
  // As many workers as a device keeps subscriptions: every initial event may come at once.
  explicit notifyListener(const std::string& ip) : RQ::netServerHTTP(128, 5) {
    const RQ::sockAddr address = RQ::sockAddrParse(ip, 0);
    listenOn(address.data(), address.size());
    ip_ = ip;
  }
  ~notifyListener() override { stop(false); }

  std::string url(const std::string& path = "/events") const {
    return "http://" + ip_ + ":" + std::to_string(RQ::socketGetLocalPort(listeningSocket())) + path;
  }

  // Waits until at least count notifications came (or the limit passed) and answers all.
  std::vector<notification> waitFor(size_t count, double seconds = 10) {
    std::unique_lock<std::mutex> hold(lock_);
    arrived_.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return received_.size() >= count; });
    return received_;
  }
  std::vector<notification> received() {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }

 protected:
  void onHTTPRequest(RQ::httpReqContext& context) override {
    notification one;
    one.path = context.target;
    one.sid = context.getHeader("SID").value_or("");
    one.seq = context.getHeader("SEQ").value_or("");
    one.nt = context.getHeader("NT").value_or("");
    one.nts = context.getHeader("NTS").value_or("");
    one.contentType = context.getHeader("Content-Type").value_or("");
    one.body = context.readBodyText(1 << 20);
    // Kept before the answer: the device sends a subscription's next event once this one
    // is answered, and another worker may take that one before this worker goes on.
    if (context.method == "NOTIFY") {
      std::lock_guard<std::mutex> hold(lock_);
      received_.push_back(std::move(one));
      arrived_.notify_all();
    }
    context.replyText("200 OK", "");
  }

 private:
  std::string ip_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<notification> received_;
};

// --- SSDP ---

// A UDP socket bound to ip (port 0, or 1900 with the group joined there), or -1.
inline int udpSocket(const std::string& ip, bool groupMember) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(groupMember ? 1900 : 0);
  if (!groupMember) ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  in_addr outgoing{};
  ::inet_pton(AF_INET, ip.c_str(), &outgoing);
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  if (groupMember) {
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = ::inet_addr("239.255.255.250");
    membership.imr_interface = outgoing;
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

inline void sendDatagram(int fd, const std::string& text, const std::string& ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// Every datagram that arrives within the time (at most limit of them).
inline std::vector<std::string> collectDatagrams(int fd, double seconds, size_t limit = 1000) {
  std::vector<std::string> datagrams;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (datagrams.size() < limit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd poller{fd, POLLIN, 0};
    if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) datagrams.emplace_back(buffer, static_cast<size_t>(n));
  }
  return datagrams;
}

inline std::string mSearch(const std::string& target, const std::string& mx = "1") {
  return "M-SEARCH * HTTP/1.1\r\nHost: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: " + mx +
         "\r\nST: " + target + "\r\n\r\n";
}

}  // namespace upnptest

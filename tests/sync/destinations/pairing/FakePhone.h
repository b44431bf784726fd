#pragma once

// A stand-in for the dariva2000 app on a phone, as far as pairing goes: it decodes the
// pass code, reads the pairing device's description, calls its SOAP actions over plain
// HTTP, and opens session connections with the app's half of the 32-byte
// challenge-response. Each call makes its socket from the given source address inside
// the phone's namespace; every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PairingNetwork.h"
#include "rq/hasherSHA256.h"

namespace pairingtest {

// The mask the app shares with the computer.
constexpr uint8_t kPassCodeMask = 0x5A;

struct Endpoint {
  std::string host;
  uint16_t port = 0;
};

// The app's reading of a pass code: hexadecimal pairs separated by blanks; all bytes
// together (check byte included) give the mask; 5 bytes are 192.168.x.y, 7 bytes a full
// address; the last two before the check byte are the port.
inline std::optional<Endpoint> DecodePassCode(const std::string& code) {
  std::vector<uint8_t> bytes;
  size_t i = 0;
  while (i + 1 < code.size()) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(code.substr(i, 2), nullptr, 16)));
    i += 3;
  }
  uint8_t all = 0;
  for (uint8_t b : bytes) all ^= b;
  if (all != kPassCodeMask || (bytes.size() != 5 && bytes.size() != 7)) return std::nullopt;
  for (uint8_t& b : bytes) b ^= kPassCodeMask;
  Endpoint where;
  if (bytes.size() == 5)
    where.host = "192.168." + std::to_string(bytes[0]) + "." + std::to_string(bytes[1]);
  else
    where.host = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
                 std::to_string(bytes[3]);
  const size_t p = bytes.size() - 3;
  where.port = static_cast<uint16_t>(bytes[p] << 8 | bytes[p + 1]);
  return where;
}

// A TCP connection from source to the endpoint, made in the namespace that holds the
// source; -1 when it fails. Reads and writes wait at most so many seconds.
inline int Connect(const Network& network, const std::string& source, const Endpoint& to, int seconds = 5) {
  int result = -1;
  network.InNamespaceOf(source, [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    timeval limit{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(to.port);
    ::inet_pton(AF_INET, to.host.c_str(), &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      ::close(fd);
      return;
    }
    result = fd;
  });
  return result;
}

inline bool SendAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

inline bool ReceiveAll(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// True when the peer has closed the connection (within the receive limit).
inline bool ClosedByPeer(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, 0) == 0;
}

struct HttpReply {
  int status = 0;
  std::string body;
  // The connection was refused, or closed or reset before the first byte of a reply:
  // the server never took the request up. Not so when the wait for the reply ran out.
  bool unserved = false;
  // The seconds of a "Retry-After" header (a busy server answers 503 with one); -1 none.
  int retryAfter = -1;
};

// One request with "Connection: close"; the reply is read to its end.
inline HttpReply Http(const Network& network, const std::string& source, const Endpoint& to, const std::string& head,
                      const std::string& body, int seconds = 5) {
  HttpReply reply;
  const int fd = Connect(network, source, to, seconds);
  if (fd < 0) {
    // A connect that timed out is no answer either: the computer's backlog was full.
    reply.unserved = true;
    return reply;
  }
  std::string request = head + "Host: " + to.host + ":" + std::to_string(to.port) +
                        "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string text;
  bool timedOut = false;
  if (SendAll(fd, request.data(), request.size())) {
    char buffer[4096];
    ssize_t got = 0;
    while (text.size() < 1048576 && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) text.append(buffer, got);
    timedOut = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  } else {
    timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
  }
  ::close(fd);
  reply.unserved = text.empty() && !timedOut;
  if (text.compare(0, 9, "HTTP/1.1 ") != 0 || text.size() < 12) return reply;
  reply.status = std::stoi(text.substr(9, 3));
  const size_t end = text.find("\r\n\r\n");
  if (end != std::string::npos) reply.body = text.substr(end + 4);
  const size_t retry = text.find("\r\nRetry-After: ");
  if (retry != std::string::npos && retry < end) reply.retryAfter = std::atoi(text.c_str() + retry + 15);
  return reply;
}

// The text of the first element of that local name, or nothing.
inline std::optional<std::string> Element(const std::string& xml, const std::string& name) {
  size_t at = 0;
  while ((at = xml.find(name, at)) != std::string::npos) {
    const bool opens = at > 0 && (xml[at - 1] == '<' || xml[at - 1] == ':') && at + name.size() < xml.size() &&
                       xml[at + name.size()] == '>';
    const size_t lt = xml.rfind('<', at);
    if (opens && lt != std::string::npos && xml[lt + 1] != '/') {
      const size_t start = at + name.size() + 1;
      const size_t stop = xml.find("</", start);
      if (stop == std::string::npos) return std::nullopt;
      return xml.substr(start, stop - start);
    }
    at += name.size();
  }
  return std::nullopt;
}

class FakePhone {
public:
  FakePhone(const Network& network, std::string source) : network_(network), source_(std::move(source)) {}

  // How long each of its connections waits for an answer (a computer under load may be
  // slow to give one).
  void SetReplyLimit(int seconds) { limit_ = seconds; }
  // How many times a request the computer left unserved (refused, closed before any
  // reply, or answered "503 Service Unavailable") is sent again, as the app's HTTP client
  // does on a busy network, after the pause a 503 asks for: a busy device answers a
  // newcomer before it reads the request, so sending it again does nothing twice. Any
  // other reply, or a wait for one that ran out, is never retried.
  void SetRetries(int retries) { retries_ = retries; }

  // The pass code gives the device; its description gives the service type and the
  // control address.
  bool Find(const std::string& passCode) {
    const auto where = DecodePassCode(passCode);
    if (!where) return false;
    device_ = *where;
    const HttpReply description = Request("GET /device.xml HTTP/1.1\r\n", "");
    const auto type = Element(description.body, "serviceType");
    const auto control = Element(description.body, "controlURL");
    if (description.status != 200 || !type || !control) return false;
    serviceType_ = *type;
    controlURL_ = *control;
    return true;
  }

  // One SOAP action; the arguments go in the order given.
  HttpReply Call(const std::string& action, const std::vector<std::pair<std::string, std::string>>& arguments) {
    std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
        action + " xmlns:u=\"" + serviceType_ + "\">";
    for (const auto& [name, value] : arguments) body += "<" + name + ">" + value + "</" + name + ">";
    body += "</u:" + action + "></s:Body></s:Envelope>";
    return Request("POST " + controlURL_ + " HTTP/1.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" +
                       serviceType_ + "#" + action + "\"\r\n",
                   body);
  }

  // Requests that the computer left unserved (503 included) since the phone was made,
  // sent again or not.
  int Unserved() const { return unserved_; }
  // Of those, the ones answered 503.
  int Busy() const { return busy_; }

  // HELLO: true and the server secret kept when the computer accepted.
  bool Hello(const std::string& name, const std::string& clientID, const std::string& clientSecret,
             HttpReply* reply = nullptr) {
    const HttpReply answer = Call("HELLO", {{"RemoteName", name}, {"ClientID", clientID}, {"Secret", clientSecret}});
    if (reply) *reply = answer;
    const auto secret = Element(answer.body, "Secret");
    if (answer.status != 200 || !secret) return false;
    clientID_ = clientID;
    clientSecret_ = clientSecret;
    serverSecret_ = *secret;
    return true;
  }

  // BeginSession: the session's endpoint, or nothing.
  std::optional<Endpoint> BeginSession(const std::string& protocol = "0", HttpReply* reply = nullptr) {
    const HttpReply answer = Call("BeginSession", {{"ClientID", clientID_}, {"RequestedProtocol", protocol}});
    if (reply) *reply = answer;
    const auto port = Element(answer.body, "SessionPort");
    if (answer.status != 200 || !port || Element(answer.body, "SessionProtocol") != std::optional<std::string>("0"))
      return std::nullopt;
    Endpoint where;
    where.host = Element(answer.body, "SessionHost").value_or(device_.host);
    where.port = static_cast<uint16_t>(std::stoi(*port));
    return where;
  }

  // One session connection with the app's half of the exchange: its challenge, the
  // computer's challenge, the computer's answer checked against the server secret, then
  // its own answer (with the server secret in place of the client secret when swapped).
  // The open connection when the computer proved itself, else -1.
  int Authorise(const Endpoint& session, bool swapped = false) {
    const int fd = Connect(network_, source_, session, limit_);
    if (fd < 0) return -1;
    std::array<uint8_t, 32> mine;
    for (size_t i = 0; i < mine.size(); ++i) mine[i] = static_cast<uint8_t>(std::rand());
    std::array<uint8_t, 32> theirs;
    std::array<uint8_t, 32> proof;
    const auto digest = [](const std::array<uint8_t, 32>& challenge, const std::string& secret) {
      RQ::hasherSHA256 hasher;
      hasher.write(challenge.data(), challenge.size());
      hasher.write(secret.data(), secret.size());
      return hasher.getDigest();
    };
    if (!SendAll(fd, mine.data(), mine.size()) || !ReceiveAll(fd, theirs.data(), theirs.size())) {
      ::close(fd);
      return -1;
    }
    const auto answer = digest(theirs, swapped ? serverSecret_ : clientSecret_);
    if (!SendAll(fd, answer.data(), answer.size()) || !ReceiveAll(fd, proof.data(), proof.size()) ||
        digest(mine, serverSecret_) != std::vector<uint8_t>(proof.begin(), proof.end())) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  const std::string& ClientID() const { return clientID_; }
  const std::string& ClientSecret() const { return clientSecret_; }
  const std::string& ServerSecret() const { return serverSecret_; }
  // The identity and secrets of a pairing made before (kept by the app).
  void Adopt(const std::string& clientID, const std::string& clientSecret, const std::string& serverSecret) {
    clientID_ = clientID;
    clientSecret_ = clientSecret;
    serverSecret_ = serverSecret;
  }
  // For another device that learnt the client ID from the air.
  void Impersonate(const std::string& clientID) { clientID_ = clientID; }

private:
  HttpReply Request(const std::string& head, const std::string& body) {
    for (int attempt = 0;; ++attempt) {
      HttpReply reply = Http(network_, source_, device_, head, body, limit_);
      const bool busy = reply.status == 503;
      if (!reply.unserved && !busy) return reply;
      ++unserved_;
      if (busy) ++busy_;
      if (attempt >= retries_) return reply;
      // At most the two seconds the device asks for.
      if (busy && reply.retryAfter > 0) ::sleep(static_cast<unsigned>(std::min(reply.retryAfter, 2)));
    }
  }

  const Network& network_;
  std::string source_;
  int limit_ = 5;
  int retries_ = 0;
  int unserved_ = 0;
  int busy_ = 0;
  Endpoint device_;
  std::string serviceType_;
  std::string controlURL_;
  std::string clientID_;
  std::string clientSecret_;
  std::string serverSecret_;
};

}  // namespace pairingtest

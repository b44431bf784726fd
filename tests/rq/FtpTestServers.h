#pragma once

// The servers of the FTP client tests, all on 127.0.0.1 at ports the kernel picks:
// - FakeFtpServer: a scripted control connection. A responder function gets every
//   command line exactly as it arrived and answers with the raw bytes to send back, so
//   a test can send malformed, hostile or endless replies.
// - FakeDataListener: one passive data connection that sends given bytes (or collects
//   what arrives).
// - PyFtpServer: FtpTestServer.py (pyftpdlib), a real server with user "u", password
//   "p", optionally with AUTH TLS.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpRequestTestServer.h"
#include "fixtures/ScratchFolder.h"

namespace ftptest {

// A socket listening on 127.0.0.1 at a free port; -1 when that failed.
inline int ListenLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Waits up to timeoutMs for a connection; -1 when none came or stop became readable.
inline int AcceptWithin(int listener, int stop, int timeoutMs) {
  pollfd fds[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
  if (poll(fds, 2, timeoutMs) <= 0 || fds[1].revents) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

inline bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

class FakeFtpServer {
 public:
  // May call SendNow on the server for bytes that must go out before it returns.
  using Responder = std::function<std::string(const std::string& command, FakeFtpServer& server)>;

  // Serves up to `connections` control connections one after the other: the greeting
  // (raw bytes) first, then the responder's answer to each command line.
  FakeFtpServer(std::string greeting, Responder responder, int connections = 1)
      : greeting_(std::move(greeting)), responder_(std::move(responder)) {
    if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    listener_ = ListenLoopback(port_);
    if (listener_ < 0) throw std::runtime_error("cannot listen");
    thread_ = std::thread([this, connections] { Run(connections); });
  }
  ~FakeFtpServer() {
    char byte = 1;
    (void)!write(stop_[1], &byte, 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A send blocked on a client that stopped reading ends here.
      if (connection_ >= 0) shutdown(connection_, SHUT_RDWR);
    }
    thread_.join();
    close(listener_);
    close(stop_[0]);
    close(stop_[1]);
  }
  FakeFtpServer(const FakeFtpServer&) = delete;
  FakeFtpServer& operator=(const FakeFtpServer&) = delete;

  int Port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }
  // Every command line received so far, without its CR LF.
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  // Whether a command line beginning with the prefix arrived.
  bool Received(const std::string& prefix) {
    for (const std::string& c : Commands())
      if (c.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  int Connections() const { return accepted_; }
  // Sends bytes on the current connection at once (from inside a responder).
  void SendNow(const std::string& bytes) { SendAll(current_, bytes); }

 private:
  void Run(int connections) {
    for (int n = 0; n < connections; ++n) {
      const int fd = AcceptWithin(listener_, stop_[0], 30000);
      if (fd < 0) return;
      ++accepted_;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        connection_ = fd;
      }
      Serve(fd);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        connection_ = -1;
      }
      close(fd);
    }
  }

  void Serve(int fd) {
    current_ = fd;
    if (!SendAll(fd, greeting_)) return;
    std::string line;
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, 30000) <= 0 || fds[1].revents) return;
      char c;
      if (recv(fd, &c, 1, 0) != 1) return;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(line);
      }
      const std::string answer = responder_(line, *this);
      line.clear();
      if (!answer.empty() && !SendAll(fd, answer)) return;
    }
  }

  std::string greeting_;
  Responder responder_;
  int stop_[2] = {-1, -1};
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  int connection_ = -1;
  int current_ = -1;
  std::vector<std::string> commands_;
  std::thread thread_;
};

// A login that a FakeFtpServer's responder can start from: answers USER, PASS, FEAT
// (with the given feature lines), OPTS, TYPE, and hands everything else to `more`.
inline FakeFtpServer::Responder PlainLogin(std::vector<std::string> features, FakeFtpServer::Responder more) {
  return [features = std::move(features), more = std::move(more)](const std::string& command,
                                                                   FakeFtpServer& server) -> std::string {
    if (command.rfind("USER ", 0) == 0) return "331 Password required\r\n";
    if (command.rfind("PASS", 0) == 0) return "230 Logged in\r\n";
    if (command == "FEAT") {
      std::string reply = "211-Features:\r\n";
      for (const std::string& f : features) reply += " " + f + "\r\n";
      return reply + "211 End\r\n";
    }
    if (command == "OPTS UTF8 ON") return "200 UTF8 set to on\r\n";
    if (command == "TYPE I") return "200 Type set to I\r\n";
    if (command == "EPSV") return "502 EPSV not implemented\r\n";
    if (command == "NOOP") return "200 NOOP ok\r\n";
    return more ? more(command, server) : "502 Not implemented\r\n";
  };
}

// One data connection on 127.0.0.1: sends `content` to whoever connects first and closes,
// or, when collecting, keeps what arrives until the peer closes.
class FakeDataListener {
 public:
  explicit FakeDataListener(std::string content, bool collect = false) : content_(std::move(content)) {
    if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    listener_ = ListenLoopback(port_);
    if (listener_ < 0) throw std::runtime_error("cannot listen");
    thread_ = std::thread([this, collect] {
      const int fd = AcceptWithin(listener_, stop_[0], 30000);
      if (fd < 0) return;
      connected_ = true;
      if (collect) {
        char buffer[4096];
        for (;;) {
          pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
          if (poll(fds, 2, 30000) <= 0 || fds[1].revents) break;
          const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          std::lock_guard<std::mutex> lock(mutex_);
          received_.append(buffer, static_cast<size_t>(n));
        }
      } else {
        SendAll(fd, content_);
      }
      close(fd);
    });
  }
  ~FakeDataListener() {
    char byte = 1;
    (void)!write(stop_[1], &byte, 1);
    thread_.join();
    close(listener_);
    close(stop_[0]);
    close(stop_[1]);
  }
  FakeDataListener(const FakeDataListener&) = delete;
  FakeDataListener& operator=(const FakeDataListener&) = delete;

  int Port() const { return port_; }
  bool Connected() const { return connected_; }
  // The port as the two numbers of a PASV answer.
  std::string PasvPort() const { return std::to_string(port_ / 256) + "," + std::to_string(port_ % 256); }
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  std::string content_;
  int stop_[2] = {-1, -1};
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> connected_{false};
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

// FtpTestServer.py over a scratch folder that is the FTP root.
class PyFtpServer {
 public:
  explicit PyFtpServer(std::vector<std::string> options = {})
      : log_(logFolder_.File("commands.log")), server_(Args(root_.Path(), log_, std::move(options)), "PORT ") {}

  int Port() const { return server_.Port(); }
  std::string PortText() const { return server_.PortText(); }
  // The folder the server shows as "/".
  const std::string& Root() const { return root_.Path(); }
  // The command lines received so far (PASS shown as "PASS *").
  std::vector<std::string> Commands() const {
    std::ifstream in(log_, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& c : Commands())
      if (c.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }

 private:
  static std::vector<std::string> Args(const std::string& root, const std::string& log,
                                       std::vector<std::string> options) {
    std::vector<std::string> args = {"/usr/bin/python3", std::string(ORBISYNC_SOURCE_DIR) + "/tests/rq/FtpTestServer.py",
                                     root, log};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  ScratchFolder root_;
  ScratchFolder logFolder_;
  std::string log_;
  httptest::SpawnedServer server_;
};

}  // namespace ftptest

#pragma once

// A scripted FTP server of the listing and file-stream tests: it listens on 127.0.0.1 at
// a port the kernel picks, serves every control connection on a thread of its own,
// records each command line it receives, and answers from a table of handlers. A handler
// gives the reply lines and, for a command that runs over a data connection, the bytes
// to send on it: the server then answers 150, sends them on the passive connection the
// client opened (EPSV or PASV), closes it and answers 226.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ftpfake {

struct Reply {
  // Complete reply lines, each with its CR LF.
  std::string lines;
  // Sent over the data connection between "150" and "226" when dataCommand is set.
  bool dataCommand = false;
  std::string data;

  static Reply Line(const std::string& line) { return Reply{line + "\r\n", false, {}}; }
  static Reply Data(std::string bytes) { return Reply{{}, true, std::move(bytes)}; }
};

class FakeFtpServer {
 public:
  using Handler = std::function<Reply(const std::string& argument)>;

  // With mlst set the feature list names MLST (and the client lists with MLSD); without
  // utf8 the list does not name UTF8, OPTS UTF8 ON is refused, and the client takes the
  // server's texts for Windows-1252.
  explicit FakeFtpServer(bool mlst = true, bool utf8 = true) {
    listener_ = Listen(&port_);
    const std::string features = std::string("211-Features:\r\n") + (mlst ? " MLST type*;size*;modify*;\r\n" : "") +
                                 (utf8 ? " UTF8\r\n" : "") + " SIZE\r\n211 End\r\n";
    On("USER", [](const std::string&) { return Reply::Line("331 password please"); });
    On("PASS", [](const std::string&) { return Reply::Line("230 logged in"); });
    On("FEAT", [features](const std::string&) { return Reply{features, false, {}}; });
    // A server of the old kind does not know the command at all.
    On("OPTS", [utf8](const std::string&) { return Reply::Line(utf8 ? "200 UTF8 on" : "502 not implemented"); });
    On("TYPE", [](const std::string&) { return Reply::Line("200 binary"); });
    On("CWD", [](const std::string&) { return Reply::Line("250 ok"); });
    On("QUIT", [](const std::string&) { return Reply::Line("221 bye"); });
    On("NOOP", [](const std::string&) { return Reply::Line("200 ok"); });
    On("ABOR", [](const std::string&) { return Reply::Line("226 nothing to abort"); });
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~FakeFtpServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    std::vector<std::thread> sessions;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
      sessions.swap(sessions_);
    }
    for (auto& t : sessions) t.join();
    close(listener_);
  }
  FakeFtpServer(const FakeFtpServer&) = delete;
  FakeFtpServer& operator=(const FakeFtpServer&) = delete;

  int Port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }
  std::string Url(const std::string& path = "/") const { return "ftp://u:p@127.0.0.1:" + PortText() + path; }

  // The handler of a command word (upper case); words without one get 500.
  void On(const std::string& verb, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[verb] = std::move(handler);
  }
  // The command lines received so far on all connections, in order.
  std::vector<std::string> Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  // The received lines that begin with the word (followed by a blank or the end).
  std::vector<std::string> CommandsOf(const std::string& verb) const {
    std::vector<std::string> out;
    for (const std::string& line : Commands())
      if (line.compare(0, verb.size(), verb) == 0 && (line.size() == verb.size() || line[verb.size()] == ' '))
        out.push_back(line);
    return out;
  }
  int Connections() const { return connections_; }
  // Ends the sending side of every control connection, as a server that closes idle
  // ones does: the client reads the end of the stream where it waits for a reply.
  void DropConnections() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_WR);
  }

 private:
  static int Listen(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("fake FTP server: cannot listen");
    *port = ntohs(address.sin_port);
    return fd;
  }

  static bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  void AcceptLoop() {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 || stopping_) {
        if (fd >= 0) close(fd);
        return;
      }
      ++connections_;
      std::lock_guard<std::mutex> lock(mutex_);
      open_.push_back(fd);
      sessions_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    int dataListener = -1;
    SendAll(fd, "220 fake server ready\r\n");
    std::string pending;
    char buffer[4096];
    for (;;) {
      const size_t end = pending.find("\r\n");
      if (end == std::string::npos) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        continue;
      }
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 2);
      const size_t blank = line.find(' ');
      const std::string verb = line.substr(0, blank);
      const std::string argument = blank == std::string::npos ? std::string() : line.substr(blank + 1);
      Handler handler;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(line);
        auto found = handlers_.find(verb);
        if (found != handlers_.end()) handler = found->second;
      }
      if (verb == "EPSV" || verb == "PASV") {
        if (dataListener >= 0) close(dataListener);
        int port = 0;
        dataListener = Listen(&port);
        SendAll(fd, verb == "EPSV" ? "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n"
                                   : "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                                         std::to_string(port % 256) + ")\r\n");
        continue;
      }
      if (!handler) {
        SendAll(fd, "500 unknown command\r\n");
        continue;
      }
      const Reply reply = handler(argument);
      if (!reply.dataCommand) {
        SendAll(fd, reply.lines);
        continue;
      }
      if (dataListener < 0) {
        SendAll(fd, "425 no data connection\r\n");
        continue;
      }
      SendAll(fd, "150 opening data connection\r\n");
      pollfd p = {dataListener, POLLIN, 0};
      const int data = poll(&p, 1, 10000) == 1 ? accept4(dataListener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
      close(dataListener);
      dataListener = -1;
      if (data < 0) {
        SendAll(fd, "425 no data connection\r\n");
        continue;
      }
      const bool complete = SendAll(data, reply.data);
      close(data);
      SendAll(fd, complete ? "226 transfer complete\r\n" : "426 transfer aborted\r\n");
    }
    if (dataListener >= 0) close(dataListener);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = open_.begin(); it != open_.end(); ++it)
      if (*it == fd) {
        open_.erase(it);
        break;
      }
    close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> commands_;
  std::vector<int> open_;
  std::vector<std::thread> sessions_;
  std::thread acceptor_;
};

}  // namespace ftpfake

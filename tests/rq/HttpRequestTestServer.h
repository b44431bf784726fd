#pragma once

// The loopback servers of the HTTP client tests: HttpRequestTestServer.py (handlers for
// redirects, Digest and Basic, chunked and close-delimited bodies, long heads, status
// codes, a CONNECT and absolute-form proxy) and "openssl s_server -WWW" serving a folder
// over TLS. Both listen on 127.0.0.1 at a port the kernel picks, and are killed when the
// object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "rq/netStream.h"

extern char** environ;

namespace httptest {

// Starts a program with standard output on a pipe and waits for the line that names its
// port (the text after marker); the optional folder becomes its working folder.
class SpawnedServer {
 public:
  SpawnedServer(std::vector<std::string> args, const std::string& marker, const std::string& folder = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    output_ = out[0];
    if (spawned != 0) {
      pid_ = -1;
      Stop();
      throw std::runtime_error("cannot start " + args[0]);
    }
    std::string text;
    for (;;) {
      const size_t at = text.find(marker);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        port_ = std::stoi(text.substr(at + marker.size()));
        return;
      }
      pollfd p = {output_, POLLIN, 0};
      char buffer[256];
      // A loaded machine may take a while to start python or openssl.
      const ssize_t got = poll(&p, 1, 30000) == 1 ? read(output_, buffer, sizeof buffer) : -1;
      if (got <= 0) {
        Stop();
        throw std::runtime_error(args[0] + " did not start: " + text);
      }
      text.append(buffer, static_cast<size_t>(got));
    }
  }
  ~SpawnedServer() { Stop(); }
  SpawnedServer(const SpawnedServer&) = delete;
  SpawnedServer& operator=(const SpawnedServer&) = delete;

  int Port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }

 private:
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (output_ >= 0) {
      close(output_);
      output_ = -1;
    }
  }

  pid_t pid_ = -1;
  int output_ = -1;
  int port_ = 0;
};

class TestServer {
 public:
  explicit TestServer(bool proxyAuth = false)
      : log_(folder_.File("requests.log")), server_(Args(log_, proxyAuth), "PORT ") {}

  int Port() const { return server_.Port(); }
  std::string Base() const { return "http://127.0.0.1:" + server_.PortText(); }
  // The request heads received so far, in order; each ends with its "PEER" line.
  std::vector<std::string> Requests() const {
    std::ifstream in(log_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> heads;
    const std::string text = all.str();
    size_t start = 0;
    for (;;) {
      const size_t end = text.find("=====\n", start);
      if (end == std::string::npos) break;
      heads.push_back(text.substr(start, end - start));
      start = end + 6;
    }
    return heads;
  }
  static std::string Peer(const std::string& head) { return head.substr(head.rfind("PEER ")); }

 private:
  static std::vector<std::string> Args(const std::string& log, bool proxyAuth) {
    const std::string script = std::string(ORBISYNC_SOURCE_DIR) + "/tests/rq/HttpRequestTestServer.py";
    std::vector<std::string> args = {"python3", script, log};
    if (proxyAuth) args.push_back("--proxy-auth");
    return args;
  }

  ScratchFolder folder_;
  std::string log_;
  SpawnedServer server_;
};

// "openssl s_server -WWW": serves the files of its folder over TLS, one request per
// connection.
class TlsFileServer {
 public:
  TlsFileServer(const std::string& certificate, const std::string& key, const std::string& folder)
      : server_({"openssl", "s_server", "-accept", "127.0.0.1:0", "-WWW", "-cert", certificate, "-key", key},
                "ACCEPT 127.0.0.1:", folder) {}
  int Port() const { return server_.Port(); }

 private:
  SpawnedServer server_;
};

// One end of a socket pair as a connection for the client; the other end is fed the
// given bytes by a thread and then shut for writing, as a server that has sent its whole
// reply would.
class CannedPeer {
 public:
  explicit CannedPeer(std::string bytes) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    client_ = fds[0];
    peer_ = fds[1];
    writer_ = std::thread([this, data = std::move(bytes)] {
      size_t sent = 0;
      while (sent < data.size()) {
        const ssize_t n = send(peer_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      shutdown(peer_, SHUT_WR);
    });
  }
  ~CannedPeer() {
    writer_.join();
    close(peer_);
  }
  CannedPeer(const CannedPeer&) = delete;
  CannedPeer& operator=(const CannedPeer&) = delete;

  // The client end as a connection (taken over by it; call once).
  std::shared_ptr<RQ::netStream> Client() {
    auto stream = std::make_shared<RQ::netStream>(client_);
    stream->setTimeout(10);
    return stream;
  }

 private:
  int client_ = -1;
  int peer_ = -1;
  std::thread writer_;
};

// A server of the test's own that records each request's bytes exactly: it accepts
// connections one after another, reads a request head (and a body as long as its
// Content-Length), answers with the next canned reply (the last one again when they run
// out) and closes.
class RecordingServer {
 public:
  explicit RecordingServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RecordingServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  int Port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    for (size_t served = 0;; ++served) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string request;
      char c;
      while (request.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) request.push_back(c);
      const size_t at = request.find("Content-Length: ");
      if (at != std::string::npos) {
        size_t body = std::stoul(request.substr(at + 16));
        while (body > 0 && recv(fd, &c, 1, 0) == 1) {
          request.push_back(c);
          --body;
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      const std::string& reply = replies_[std::min(served, replies_.size() - 1)];
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(fd);
    }
  }

  std::vector<std::string> replies_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace httptest

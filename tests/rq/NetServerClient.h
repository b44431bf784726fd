#pragma once

// A plain blocking client for the server tests: loopback connections, exact bytes out,
// everything the server says until it closes (or a time limit) back.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace servertest {

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A connected socket, or -1.
inline int connectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

struct received {
  std::string bytes;
  bool closed = false;  // the server ended the connection (end or reset)
};

// Reads until the server closes, the limit passes, or (when given) the text holds
// untilText.
inline received receive(int fd, double seconds, const std::string& untilText = std::string()) {
  received result;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buffer[8192];
  for (;;) {
    if (!untilText.empty() && result.bytes.find(untilText) != std::string::npos) return result;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return result;
    pollfd poller{fd, POLLIN, 0};
    if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      result.closed = true;
      return result;
    }
    result.bytes.append(buffer, static_cast<size_t>(n));
  }
}

// One exchange on a new connection: the request, then everything until the server
// closes or the limit passes.
inline received exchange(uint16_t port, const std::string& request, double seconds = 5) {
  const int fd = connectTo(port);
  if (fd < 0) return {};
  sendAll(fd, request);
  received result = receive(fd, seconds);
  ::close(fd);
  return result;
}

// Threads of this process.
inline int threadCount() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(tasks);
  }
  return count;
}

// Waits up to the limit for the thread count to come down to the expected one.
inline bool threadsSettleAt(int expected, double seconds = 5) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (threadCount() != expected) {
    if (std::chrono::steady_clock::now() > end) return false;
    ::usleep(10000);
  }
  return true;
}

}  // namespace servertest

/*
 * Runs a small scripted server inside a test. The constructor starts the inherited server socket,
 * and OnConnection wraps an accepted socket in a LoopbackConnection, hands it to the script and
 * closes it afterwards. The connection's reads wait on the peer and the stop event together, so a
 * stop also ends a script that is blocked reading. Scripts may run on several workers at once, so
 * the recorded heads and the connection count share one mutex. Reading a head does not record it:
 * the script passes it to RecordHead itself.
 */
#include "foundation/net/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "foundation/os/XEvent.h"

namespace {
// No script waits longer than this for its peer: a broken test fails instead of
// hanging.
constexpr int kPeerLimitMs = 15000;
}  // namespace

// The stop event is checked before the peer, so a stop wins even when data is waiting. Any event
// on the socket counts, a hang-up or an error too, so that the caller's recv reports the close.
// The limit starts afresh on each call.
bool LoopbackConnection::WaitReadable() {
  pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop->fd[0], POLLIN, 0}};
  if (poll(fds, 2, kPeerLimitMs) <= 0) return false;
  if (fds[1].revents & POLLIN) return false;
  return fds[0].revents != 0;
}

std::string LoopbackConnection::ReadHead() {
  std::string head;
  // Reading one byte at a time leaves whatever follows the blank line in the socket for ReadBytes
  // or ReadToClose. A head that reaches 65536 bytes without its blank line comes back as empty.
  while (head.size() < 65536) {
    if (!WaitReadable()) return std::string();
    char c;
    if (recv(m_fd, &c, 1, 0) != 1) return std::string();
    head += c;
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return head;
  }
  return std::string();
}

std::string LoopbackConnection::ReadBytes(size_t count) {
  std::string data;
  char buffer[4096];
  while (data.size() < count && WaitReadable()) {
    // Asking for no more than is missing leaves later bytes unread: for a count of 5000, a full
    // first read of 4096 is followed by a request for 904.
    const ssize_t got = recv(m_fd, buffer, std::min(sizeof buffer, count - data.size()), 0);
    if (got <= 0) break;
    data.append(buffer, static_cast<size_t>(got));
  }
  return data;
}

std::string LoopbackConnection::ReadToClose() {
  std::string data;
  char buffer[4096];
  while (WaitReadable()) {
    const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    data.append(buffer, static_cast<size_t>(got));
  }
  return data;
}

bool LoopbackConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE could
    // end the whole test process. A send may take only part of the bytes, so the loop goes on with
    // the rest.
    const ssize_t sent = send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      if (sent < 0 && errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void LoopbackConnection::WaitForCloseOrStop() {
  char buffer[4096];
  while (WaitReadable())
    if (recv(m_fd, buffer, sizeof buffer, 0) <= 0) return;
}

void LoopbackConnection::WaitForStop() { m_stop->Wait(kPeerLimitMs); }

LoopbackHttpServer::LoopbackHttpServer(Script script, const char* bindAddress, int workers)
    : m_script(std::move(script)), m_bindAddress(bindAddress) {
  if (!Start(0, workers, 0, 0, bindAddress, false)) throw std::runtime_error("cannot start the loopback server");
}

// Stops here, while the members still exist and OnConnection still resolves to this class.
LoopbackHttpServer::~LoopbackHttpServer() { Stop(); }

std::wstring LoopbackHttpServer::BaseURL() const {
  return L"http://" + std::wstring(m_bindAddress.begin(), m_bindAddress.end()) + L":" + std::to_wstring(Port());
}

std::vector<std::string> LoopbackHttpServer::Heads() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_heads;
}

int LoopbackHttpServer::Connections() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_connections;
}

void LoopbackHttpServer::RecordHead(const std::string& head) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_heads.push_back(head);
}

void LoopbackHttpServer::OnConnection(int socket, const sockaddr_in&, XEvent* stopEvent) {
  {
    // The lock must be released before the script runs: RecordHead and Heads take the same mutex,
    // which is not recursive.
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_connections;
  }
  LoopbackConnection connection(socket, stopEvent);
  m_script(connection, *this);
  shutdown(socket, SHUT_RDWR);
  close(socket);
}

std::string LoopbackHttpServer::Target(const std::string& head) {
  const size_t first = head.find(' ');
  if (first == std::string::npos) return std::string();
  const size_t second = head.find(' ', first + 1);
  return head.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// Starts at the first line break, which skips the request line. The colon must stand right after
// the name, so "range" does not match "Range-Unit: x". The first matching line wins, without its
// leading spaces.
std::string LoopbackHttpServer::Header(const std::string& head, const std::string& name) {
  size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    at += 2;
    const size_t end = head.find("\r\n", at);
    const std::string line = head.substr(at, end - at);
    if (line.size() > name.size() && line[name.size()] == ':' && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      size_t from = name.size() + 1;
      while (from < line.size() && line[from] == ' ') ++from;
      return line.substr(from);
    }
    at = end;
  }
  return std::string();
}

void RelayBetween(int a, int b, XEvent* stopEvent) {
  char buffer[16384];
  for (;;) {
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stopEvent->fd[0], POLLIN, 0}};
    if (poll(fds, 3, kPeerLimitMs) <= 0 || (fds[2].revents & POLLIN)) return;
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      const int from = i == 0 ? a : b;
      const int to = i == 0 ? b : a;
      const ssize_t got = recv(from, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      // The whole chunk is passed on before anything else is read, which keeps the bytes in order.
      // Both sockets stay open on return; closing them is left to the caller.
      for (ssize_t sent = 0; sent < got;) {
        const ssize_t n = send(to, buffer + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += n;
      }
    }
  }
}

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

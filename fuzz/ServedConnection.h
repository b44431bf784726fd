#pragma once

// One connection served by a server's request loop, for the targets of the HTTP server
// and the servers built on it: the input is what a client sends (written to one end of
// a socket pair, which is then shut), the loop serves the other end, and what it sent
// back is collected. Header only: every target is one executable.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "rq/netStream.h"

namespace fuzz {

// The replies the loop sent, or nothing when the input did not fit the socket pair. The
// loop must end by itself (the input ends) and raise nothing: a server's worker drops
// what leaves the loop, and the loop passes on only an abort, which nothing here sets.
inline std::optional<std::string> ServeConnection(const uint8_t* data, size_t size,
                                                  const std::function<void(std::shared_ptr<RQ::netStreamBase>)>& loop) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return std::nullopt;
  int buffer = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fds[1], data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  if (written != size) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }

  // The replies are drained while the loop runs, so that a full socket never stalls it.
  std::string replies;
  std::thread drain([&] {
    char chunk[8192];
    ssize_t n;
    while ((n = ::read(fds[1], chunk, sizeof chunk)) > 0) replies.append(chunk, static_cast<size_t>(n));
  });
  {
    auto connection = std::make_shared<RQ::netStream>(fds[0]);
    try {
      loop(connection);
    } catch (const std::exception&) {
      FUZZ_CHECK(false);
    }
    connection->close();
  }
  drain.join();
  ::close(fds[1]);
  return replies;
}

}  // namespace fuzz

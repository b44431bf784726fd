#pragma once

// Feeds a server's bytes to a network client through a socket pair: the bytes are written
// into one end, which is then shut for writing as a server that has said everything would,
// and the other end becomes the client's connection (an HTTP request's, or an FTP
// connection's control stream). What the client sends goes into the pair's other
// direction, which is enlarged as well, so that every command a short input can provoke
// fits. Inputs fit the pair's buffer whole, so no thread is needed.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "rq/ftpConnection.h"
#include "rq/httpRequest.h"
#include "rq/netStream.h"

namespace fuzz {

class ScriptedReplyFeed {
 public:
  // Larger inputs than this are passed over: they would not fit the socket buffer.
  static constexpr size_t kMaxInput = 100000;

  ScriptedReplyFeed(const uint8_t* bytes, size_t size) {
    int fds[2];
    if (size > kMaxInput || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    const int buffer = 4 * kMaxInput;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    size_t sent = 0;
    while (sent < size) {
      const ssize_t n = send(fds[1], bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    peer_ = fds[1];
    if (sent != size) {
      close(fds[0]);
      return;
    }
    client_ = fds[0];
  }
  ~ScriptedReplyFeed() {
    if (peer_ >= 0) close(peer_);
  }
  ScriptedReplyFeed(const ScriptedReplyFeed&) = delete;
  ScriptedReplyFeed& operator=(const ScriptedReplyFeed&) = delete;

  bool Ok() const { return client_ >= 0; }

  // Hands the client end to the request's connection (once).
  void Attach(RQ::httpRequest& request) {
    auto stream = TakeClient();
    stream->setTimeout(5);
    request.connection.adopt(stream);
  }

  // Hands the client end to the connection as its control stream (once), logging in when
  // asked; serverKey names the server in the process's feature cache.
  void Attach(RQ::ftpConnection& connection, const std::string& serverKey, bool logIn) {
    auto stream = TakeClient();
    connection.setTimeout(5);
    connection.connectOver(stream, "fuzz.invalid", serverKey, logIn);
  }

 private:
  std::shared_ptr<RQ::netStream> TakeClient() {
    auto stream = std::make_shared<RQ::netStream>(client_);
    client_ = -1;
    return stream;
  }

  int client_ = -1;
  int peer_ = -1;
};

}  // namespace fuzz

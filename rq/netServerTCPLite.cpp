#include "rq/netServerTCPLite.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "rq/addressInfo.h"
#include "rq/exceptions.h"
#include "rq/netStream.h"
#include "rq/numberText.h"
#include "rq/sockets.h"
#include "rq/wait.h"

namespace RQ {

namespace {

// The pause after a failure that frees up by itself grows from the first value to the
// last; one accepted connection starts it over. Long enough that a server out of
// descriptors does not spin on its readable socket, short enough that it picks up
// soon after descriptors are free again.
constexpr double firstBackOff = 0.01;
constexpr double longestBackOff = 1.0;

}  // namespace

acceptFailure classifyAcceptError(int errorNumber) {
  switch (errorNumber) {
    // Nothing there after all, an interrupted call, or a connection that was reset or
    // failed while it waited in the queue: Linux reports the pending network errors of
    // the new socket through accept, and they concern that connection only.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:  // a firewall rule refused this one connection
      return acceptFailure::retry;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return acceptFailure::backOff;
    default:  // EBADF, EINVAL (not listening), ENOTSOCK, EFAULT
      return acceptFailure::end;
  }
}

netServerTCPLite::netServerTCPLite() = default;

netServerTCPLite::~netServerTCPLite() {
  // An exception cannot leave a destructor; one here means a thread or a descriptor
  // the process no longer controls, so it ends as the noexcept rule makes it.
  stop();
  // acceptThread_ is destroyed after this body; its own destructor stops it again,
  // which does nothing once it has been joined.
}

void netServerTCPLite::listenOn(const void* address, uint64_t addressLength) {
  stopAcceptThread();
  onListen(address, addressLength);
  // socketOpen closes the previous descriptor first.
  socketCreateTCP(listenSocket_);
  listenSocket_.timeout = -1;
  try {
    socketSetNonBlocking(listenSocket_);
    // A restarted server must get its port back at once, also while connections it
    // closed itself still wait out their TIME_WAIT; on Linux this never lets two
    // listeners share a port.
    socketSetReuseAddress(listenSocket_, true);
    onSocketCreated(listenSocket_);
    if (addressLength > 4096) throw network_error();
    socketBind(listenSocket_, address, static_cast<unsigned>(addressLength));
    socketListen(listenSocket_, 128);
    acceptThread_.start([this] { acceptLoop(); }, threadPriority());
  } catch (...) {
    closeListeningSocket();
    throw;
  }
}

void netServerTCPLite::acceptLoop() {
  std::vector<unsigned char> peer(4096);
  double backOff = firstBackOff;
  for (;;) {
    // Ends with user_abort when stop sets the thread's aborter, with network_error when
    // the socket reports an error condition.
    socketWait(listenSocket_, true, false);
    uint32_t peerLength = static_cast<uint32_t>(peer.size());
    const int fd = acceptConnection(peer.data(), peerLength);
    if (fd < 0) {
      const int error = errno;
      const acceptFailure action = classifyAcceptError(error);
      if (action == acceptFailure::end) return;
      if (action == acceptFailure::backOff) {
        sleep(backOff);  // abortable: stop does not wait for it
        backOff = std::min(longestBackOff, backOff * 2);
      }
      continue;
    }
    backOff = firstBackOff;
    std::shared_ptr<netStream> connection;
    try {
      connection = std::make_shared<netStream>(fd);
    } catch (const std::exception&) {
      // The stream did not take the descriptor over.
      ::close(fd);
      continue;
    }
    try {
      onIncomingConnectionLite(std::move(connection));
    } catch (const user_abort&) {
      throw;
    } catch (const std::exception&) {
      // One connection that could not be handed on (no thread could be started for
      // it) must not end the server for good: it is closed, the next one is tried.
    }
  }
}

int netServerTCPLite::acceptConnection(void* peerAddress, uint32_t& peerLength) {
  socklen_t length = peerLength;
  const int fd = ::accept4(listenSocket_.fd, static_cast<sockaddr*>(peerAddress), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  peerLength = length;
  return fd;
}

void netServerTCPLite::stop() {
  stopAcceptThread();
  closeListeningSocket();
}

std::string netServerTCPLite::getURL() const {
  sockAddr local = socketGetLocalAddress(listenSocket_);
  if (sockAddrIsAny(local)) {
    const uint16_t port = sockAddrGetPort(local);
    bool found = false;
    for (const addressInfo& info : listInterfaces(AF_INET)) {
      if (sockAddrIsAny(info.address) || sockAddrIsLoopback(info.address)) continue;
      local = info.address;
      found = true;
      break;
    }
    if (!found) throw network_error();
    sockAddrSetPort(local, port);
  }
  const auto parts = sockAddrToParts(local);
  return "http://" + parts.first + ":" + parts.second;
}

void netServerTCPLite::stopAcceptThread() { acceptThread_.stop(); }

void netServerTCPLite::closeListeningSocket() { socketClose(listenSocket_); }

void netServerTCPLite::onListen(const void*, uint64_t) {}

void netServerTCPLite::onSocketCreated(socketHandle&) {}

}  // namespace RQ

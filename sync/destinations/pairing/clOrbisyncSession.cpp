#include "sync/destinations/pairing/clOrbisyncSession.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <thread>

#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/netStreamBase.h"
#include "rq/onLeaving.h"
#include "rq/sockets.h"
#include "rq/thread.h"
#include "rq/timerThread.h"
#include "sync/destinations/pairing/PairingHandshake.h"
#include "sync/destinations/pairing/PairingState.h"

namespace {

// One probe at a time: each sets the connection's keep-alive and puts it back.
std::mutex g_probeLock;

// Whether the connection stands (no error, established), and how long ago the peer's last
// acknowledgement came, in milliseconds.
bool Established(int fd, uint32_t& sinceAckMs) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  tcp_info info{};
  length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_state != TCP_ESTABLISHED) return false;
  sinceAckMs = info.tcpi_last_ack_recv;
  return true;
}

// Whether the peer of the TCP connection answers: nothing ended or reset the connection,
// and an acknowledgement comes within the limit. A keep-alive probe goes out within a
// second (at once on a connection quiet for that long); a host that does not hold the
// connection answers it with a reset, one that does with an acknowledgement, which data
// on the way brings as well. The connection's keep-alive settings are put back after.
bool PeerAnswers(int fd, std::chrono::milliseconds limit) {
  if (fd < 0) return false;
  pollfd watch{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&watch, 1, 0) < 0 || (watch.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL))) return false;
  std::lock_guard<std::mutex> hold(g_probeLock);
  uint32_t sinceBefore = 0;
  if (!Established(fd, sinceBefore)) return false;
  int keep = 0;
  int idle = 0;
  int interval = 0;
  int count = 0;
  socklen_t length = sizeof(int);
  ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keep, &length);
  length = sizeof(int);
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length);
  length = sizeof(int);
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &length);
  length = sizeof(int);
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, &length);
  const int on = 1;
  const int second = 1;
  const int probes = 3;
  const auto start = std::chrono::steady_clock::now();
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &second, sizeof second);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  // Rearms the keep-alive timer: it fires once the connection has been quiet for a second.
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &second, sizeof second);
  // The kernel counts in ticks of up to 10 ms: an acknowledgement counts as new when it
  // came clearly after the one seen before the probe.
  constexpr uint32_t kTickSlack = 25;
  bool answered = false;
  for (;;) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    uint32_t since = 0;
    if (!Established(fd, since)) break;
    if (static_cast<uint64_t>(since) + kTickSlack < static_cast<uint64_t>(sinceBefore) + elapsed.count()) {
      answered = true;
      break;
    }
    if (elapsed >= limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keep, sizeof keep);
  return answered;
}

}  // namespace

clOrbisyncSession::clOrbisyncSession(uint32_t expectedPeer, std::string clientID, std::string clientSecret,
                                     std::string serverSecret)
    : clOrbisyncSession(expectedPeer, std::move(clientID), std::move(clientSecret), std::move(serverSecret),
                        std::chrono::steady_clock::now()) {}

clOrbisyncSession::clOrbisyncSession(uint32_t expectedPeer, std::string clientID, std::string clientSecret,
                                     std::string serverSecret, std::chrono::steady_clock::time_point heldSince)
    : data_(std::make_shared<sessionData_t>()),
      expectedPeer_(expectedPeer),
      clientID_(std::move(clientID)),
      clientSecret_(std::move(clientSecret)),
      serverSecret_(std::move(serverSecret)) {
  data_->HeldSince = heldSince;
}

clOrbisyncSession::~clOrbisyncSession() {
  stop();
  std::shared_ptr<RQ::netStreamBase> parked;
  {
    std::lock_guard<std::mutex> hold(data_->Lock);
    data_->Ended = true;
    parked = std::move(data_->Parked);
    data_->New = false;
  }
  // The parked connection closes here, outside the lock.
}

void clOrbisyncSession::Listen(const RQ::sockAddr& address) {
  setAcceptThreadName("\"Orbisync Session Server\"");
  listenOn(address.data(), address.size());
}

RQ::sockAddr clOrbisyncSession::BoundAddress() const { return RQ::socketGetLocalAddress(listeningSocket()); }

bool clOrbisyncSession::IsLive() const {
  std::lock_guard<std::mutex> hold(data_->Lock);
  if (data_->AuthorisedPeer == 0) return false;
  // A parked connection proves nothing by itself: the app may have closed it, or left
  // it behind on a network it moved away from, where nothing tells this end for hours.
  return std::chrono::steady_clock::now() - data_->LastAuthorised < kProofWindow;
}

std::optional<std::chrono::steady_clock::time_point> clOrbisyncSession::LastAuthorisation() const {
  std::lock_guard<std::mutex> hold(data_->Lock);
  if (data_->AuthorisedPeer == 0) return std::nullopt;
  return data_->LastAuthorised;
}

std::chrono::steady_clock::time_point clOrbisyncSession::HeldSince() const {
  std::lock_guard<std::mutex> hold(data_->Lock);
  return data_->HeldSince;
}

bool clOrbisyncSession::Claimed() const {
  if (data_->Running.load() > 0) return true;
  return std::chrono::steady_clock::now() - HeldSince() < kClaimTime;
}

bool clOrbisyncSession::ProofHolds() const {
  std::shared_ptr<RQ::netStreamBase> proven;
  {
    std::lock_guard<std::mutex> hold(data_->Lock);
    proven = data_->Proven.lock();
  }
  return proven && PeerAnswers(proven->getSocket().fd, kProbeTime);
}

bool clOrbisyncSession::MayAct(uint32_t requestPeer) const {
  if (!IsLive()) return true;
  std::lock_guard<std::mutex> hold(data_->Lock);
  return requestPeer != 0 && requestPeer == data_->AuthorisedPeer;
}

void clOrbisyncSession::onIncomingConnectionLite(std::shared_ptr<RQ::netStreamBase> connection) {
  uint32_t peer = 0;
  try {
    peer = RQ::sockAddrGetIP(RQ::socketGetPeerAddress(connection->getSocket()));
  } catch (const std::exception&) {
    if (expectedPeer_ != 0) return;
  }
  // Another device's connection is closed unanswered.
  if (expectedPeer_ != 0 && peer != expectedPeer_) return;
  if (data_->Running.fetch_add(1) >= kMaxAuthorisations) {
    data_->Running.fetch_sub(1);
    return;
  }
  std::shared_ptr<sessionData_t> data = data_;
  std::string clientSecret = clientSecret_;
  std::string serverSecret = serverSecret_;
  std::string clientID = clientID_;
  try {
    RQ::splitThread([data, connection, clientSecret, serverSecret, clientID, peer] {
      struct release {
        sessionData_t& data;
        ~release() { data.Running.fetch_sub(1); }
      } counted{*data};
      // The whole exchange ends at the deadline, however the peer trickles its bytes.
      RQ::aborter deadline;
      RQ::aborterScope scope(&deadline);
      const RQ::onLeavingHandle timer = RQ::registerTimer(
          kAuthoriseSeconds, [&deadline] { deadline.setOnce(); }, true);
      connection->setTimeout(kAuthoriseSeconds);
      // A session that ended while the app sent its challenge gives no proof: the app
      // then sees the handshake fail and begins anew, rather than a connection that
      // passed and closes.
      const auto live = [&data] {
        std::lock_guard<std::mutex> hold(data->Lock);
        return !data->Ended;
      };
      PairingHandshake::Authorise(*connection, *connection, PairingHandshake::NewChallenge(), clientSecret,
                                  serverSecret, live);
      {
        std::shared_ptr<RQ::netStreamBase> replaced;
        std::lock_guard<std::mutex> hold(data->Lock);
        if (data->Ended) return;
        replaced = std::move(data->Parked);
        data->Parked = connection;
        data->New = true;
        data->AuthorisedPeer = peer;
        data->LastAuthorised = std::chrono::steady_clock::now();
        data->Proven = connection;
      }
      PairingState::RememberAuthorised(clientID, peer);
    });
  } catch (...) {
    data_->Running.fetch_sub(1);
  }
}

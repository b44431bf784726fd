#include "sync/destinations/pairing/clOrbisyncSession.h"

#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/netStreamBase.h"
#include "rq/onLeaving.h"
#include "rq/sockets.h"
#include "rq/thread.h"
#include "rq/timerThread.h"
#include "sync/destinations/pairing/PairingHandshake.h"
#include "sync/destinations/pairing/PairingState.h"

clOrbisyncSession::clOrbisyncSession(uint32_t expectedPeer, std::string clientID, std::string clientSecret,
                                     std::string serverSecret)
    : data_(std::make_shared<sessionData_t>()),
      expectedPeer_(expectedPeer),
      clientID_(std::move(clientID)),
      clientSecret_(std::move(clientSecret)),
      serverSecret_(std::move(serverSecret)) {}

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
      }
      PairingState::RememberAuthorised(clientID, peer);
    });
  } catch (...) {
    data_->Running.fetch_sub(1);
  }
}

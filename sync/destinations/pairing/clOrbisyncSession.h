#pragma once

// The session server of one paired phone app: a TCP port on the address the app paired
// over, where each connection must pass the challenge-response of PairingHandshake
// before it is parked for the sync of that app. The sync's back end takes the parked
// connection as its command channel and hands it back after a run; a freshly parked
// connection is also the signal that starts a run.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "rq/addressInfo.h"
#include "rq/netServerTCPLite.h"

namespace RQ {
class netStreamBase;
}

// Shared by a session server and the authorisation tasks it starts, which may outlive it.
struct sessionData_t {
  std::mutex Lock;
  std::shared_ptr<RQ::netStreamBase> Parked;
  // A connection was parked since the back end last took or returned one.
  bool New = false;
  // The address of the last connection that passed, and when it passed: what a later
  // request of the same client must come from to act on this session.
  uint32_t AuthorisedPeer = 0;
  std::chrono::steady_clock::time_point LastAuthorised{};
  // The last connection that passed, while it lives (parked, or taken by a run): a request
  // that claims to be the app is taken only while the app still holds it.
  std::weak_ptr<RQ::netStreamBase> Proven;
  // Since when the session's address has held a session of the client without a break
  // (a session begun again from the same address keeps the time of the one it replaces).
  std::chrono::steady_clock::time_point HeldSince = std::chrono::steady_clock::now();
  // Set when the session ends: a task that passes afterwards parks nothing.
  bool Ended = false;
  // Authorisations running now.
  std::atomic<int> Running{0};
};

class clOrbisyncSession : public RQ::netServerTCPLite {
public:
  // An authorisation may take this long in all; a peer that stalls is dropped then.
  static constexpr double kAuthoriseSeconds = 10;
  // Authorisations that run at once; a connection beyond them is closed unanswered, so
  // that a flood of silent connections cannot hold unbounded threads.
  static constexpr int kMaxAuthorisations = 8;
  // After this long since the last authorised connection the session no longer asks
  // later requests to come from the address that last passed (the phone may have
  // moved), whether or not a connection is parked.
  static constexpr std::chrono::minutes kProofWindow{15};
  // A session is its address's for this long after its address began holding one (time
  // for the app to connect and authorise), and while an authorisation runs on it: a new
  // address never takes its place meanwhile.
  static constexpr std::chrono::seconds kClaimTime{20};
  // How long the peer of the last connection that passed may take to answer a probe.
  static constexpr std::chrono::milliseconds kProbeTime{3000};

  clOrbisyncSession(uint32_t expectedPeer, std::string clientID, std::string clientSecret, std::string serverSecret);
  // The same, for an address that has held a session since then.
  clOrbisyncSession(uint32_t expectedPeer, std::string clientID, std::string clientSecret, std::string serverSecret,
                    std::chrono::steady_clock::time_point heldSince);
  ~clOrbisyncSession() override;

  // Listens on the address (port 0: the system chooses); RQ::network_error on failure.
  void Listen(const RQ::sockAddr& address);
  RQ::sockAddr BoundAddress() const;

  // Whether a connection of this session passed authorisation within kProofWindow, so
  // that acting on the session needs that peer's address.
  bool IsLive() const;
  // Whether a request from this address (host order) may act on the session: any
  // address when the session is not live, else only the one that last passed.
  bool MayAct(uint32_t requestPeer) const;

  // When a connection of this session last passed authorisation; nothing when none has.
  std::optional<std::chrono::steady_clock::time_point> LastAuthorisation() const;
  // Since when the session's address has held a session without a break.
  std::chrono::steady_clock::time_point HeldSince() const;
  // Whether a new address may not take the session's place now: its address began
  // holding it within kClaimTime, or an authorisation runs on it.
  bool Claimed() const;
  // Whether the peer of the last connection that passed still holds it now: it is open,
  // nothing ended or reset it, and a keep-alive probe sent now is answered within
  // kProbeTime. A device that took the address of a phone that went away answers the
  // probe with a reset; an address alone proves nothing.
  bool ProofHolds() const;
  // When the session was begun.
  std::chrono::steady_clock::time_point Begun() const { return begun_; }

  const std::shared_ptr<sessionData_t>& Data() const { return data_; }
  uint32_t ExpectedPeer() const { return expectedPeer_; }

protected:
  void onIncomingConnectionLite(std::shared_ptr<RQ::netStreamBase> connection) override;

private:
  std::shared_ptr<sessionData_t> data_;
  const std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
  uint32_t expectedPeer_;
  std::string clientID_;
  std::string clientSecret_;
  std::string serverSecret_;
};

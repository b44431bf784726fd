#pragma once

// The module state the pairing service's parts share (private to this folder).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class clOrbisyncSession;
class clsAcceptPairing;

namespace PairingState {

// Runs the function on the main thread later, without waiting.
void Post(std::function<void()> work);

// The sessions of one app. The client ID travels in the clear, so a request that names
// it proves nothing: each address that begins a session gets one of its own, and none
// removes another's. The session whose connection passes authorisation wins; the
// others begun before that are dropped (Settle).
//
// Each address's session is its own, but the number of addresses is limited: beyond it a
// new address takes the place of the session held longest that never passed and is not
// claimed (clOrbisyncSession::Claimed: its address may still prove itself on it), other
// than those of the addresses most likely the app's own, which other addresses never
// take; with none such, the new address is refused.
struct ClientSessions {
  std::map<uint32_t, std::shared_ptr<clOrbisyncSession>> ByPeer;
  // The address whose connection last passed, also once its session was begun anew.
  uint32_t AuthorisedPeer = 0;
  // The address whose HELLO paired the app while this program runs (0: none).
  uint32_t PairedPeer = 0;
  // The address that has held a session longest without a break: before any session
  // has passed, the app is most likely the one that asked first.
  uint32_t FirstPeer = 0;
};

// The addresses kept with the app's sync (clsPairingDiscovery::kPairedAddress and
// kAuthorisedAddress; 0 for none), read under the engine's list lock.
struct KnownPeers {
  uint32_t Paired = 0;
  uint32_t Authorised = 0;
};
KnownPeers ReadKnownPeers(const std::string& utf8ClientID);
// Keeps the address that passed authorisation with the app's sync and saves the syncs
// when it changed (on the main thread, later).
void RememberAuthorised(const std::string& clientID, uint32_t peer);

// The session map, under its own lock.
std::mutex& SessionLock();
std::map<std::string, ClientSessions>& Sessions();

// Session-map lock held: the session of the app that passed authorisation last (null
// when none has), after moving the sessions that lost to it into dropped (the caller
// destroys them after letting go of the lock: their servers stop then).
std::shared_ptr<clOrbisyncSession> Settle(ClientSessions& client,
                                          std::vector<std::shared_ptr<clOrbisyncSession>>& dropped);

// Under the main lock: the pending pairing, and whether it already accepted an app.
std::recursive_mutex& MainLock();
clsAcceptPairing*& Pending();
bool& PendingAccepted();
// Whether the answer to the HELLO the pending pairing accepted has gone out.
std::atomic<int>& HelloReply();

}  // namespace PairingState

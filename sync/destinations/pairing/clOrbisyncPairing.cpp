#include "sync/destinations/pairing/clOrbisyncPairing.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "foundation/text/XStr2Number.h"
#include "rq/exceptions.h"
#include "rq/hostName.h"
#include "rq/httpReqContext.h"
#include "rq/netStreamBase.h"
#include "rq/numberText.h"
#include "rq/sockets.h"
#include "rq/upnp/soapArgs.h"
#include "rq/upnp/soapEnvelope.h"
#include "sync/SyncDestinationType.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/pairing/PairingState.h"
#include "sync/destinations/pairing/clOrbisyncSession.h"
#include "sync/destinations/pairing/clsPairingDiscovery.h"

const char* const clOrbisyncPairing::kServiceType = "urn:schemas-orbisync-org:service:OrbisyncPairing:1";
const char* const clOrbisyncPairingDevice::kDeviceType = "urn:schemas-orbisync-org:device:OrbisyncPairing:1";

namespace {

const char* const kNotAccepted = "Please initiate pairing in Orbisync application first";
// The longest a HELLO waits for the main thread: the device's own connection time-out.
constexpr auto kMainThreadWait = std::chrono::seconds(10);

const std::string& Argument(const RQ::UPnP::service::argumentMap& arguments, const char* name) {
  const std::string& value = RQ::UPnP::service::getArgument(arguments, name);
  if (value.size() > clOrbisyncPairing::kMaxArgument) throw RQ::invalid_input();
  return value;
}

// Whether the text holds U+FFFD, which is what bytes that are not UTF-8 became.
bool HoldsReplacement(const std::string& text) { return text.find("\xEF\xBF\xBD") != std::string::npos; }

uint32_t PeerOf(const RQ::httpReqContext& context) {
  try {
    return RQ::sockAddrGetIP(context.peerAddress);
  } catch (const std::exception&) {
    return 0;
  }
}

bool IsSyncOfClient(clsASync& sync, const XStr& clientID) {
  return SyncDestinationTypes::FromText(sync.GetSetting(L"Type")) == SyncDestinationType::DarivaApp &&
         sync.GetSetting(L"dariva2000_ClientID") == clientID;
}

// Where the client stands with the engine's syncs (engine lock held inside): none of them
// is its, one is paired with it, or every one of its syncs is one the app unpaired itself
// (BYEBYE), whose settings the first of them gives.
enum class Standing { None, Paired, Unpaired };
Standing ClientStanding(const std::string& clientID, NTag& unpaired) {
  if (!g_Engine) return Standing::None;
  const XStr id = XStr::FromUTF8(clientID.c_str(), clientID.size());
  Standing standing = Standing::None;
  std::lock_guard<std::recursive_mutex> hold(g_Engine->ListLock);
  for (auto& sync : g_Engine->Syncs) {
    if (!IsSyncOfClient(*sync, id)) continue;
    std::lock_guard<std::recursive_mutex> own(sync->Lock);
    if (!clsASync::IsUnpairedByPhone(sync->Settings)) return Standing::Paired;
    if (standing == Standing::None) unpaired.CopyFrom(sync->Settings);
    standing = Standing::Unpaired;
  }
  return standing;
}

void Hello(const std::string& serviceType, const RQ::UPnP::service::argumentMap& arguments, RQ::SOAP::Args& results,
           RQ::httpReqContext& context) {
  // The name the app gives itself is only shown, cleaned and cut to a length: whatever it
  // holds, the app pairs.
  const std::string remoteName = RQ::UPnP::service::getArgument(arguments, "RemoteName");
  const std::string clientID = Argument(arguments, "ClientID");
  const std::string secret = Argument(arguments, "Secret");
  if (clientID.empty() || secret.empty()) throw RQ::invalid_input();
  // Unlike the name, the client ID and the secret are compared byte for byte from here
  // on. Bytes in them that were not UTF-8 reach this point as U+FFFD (the device reads
  // the request so), and the app, which hashes its own bytes, could never prove itself on
  // a pairing made with them. A generated identity or secret never holds U+FFFD itself.
  if (HoldsReplacement(clientID) || HoldsReplacement(secret)) throw RQ::invalid_input();
  const std::string serverSecret = RQ::randomHex();
  const uint32_t peer = PeerOf(context);

  // The main thread's part; a request that stopped waiting for it makes it do nothing,
  // so that the app is never paired behind a fault it was sent.
  struct Outcome {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    bool accepted = false;
  };
  auto outcome = std::make_shared<Outcome>();
  PairingState::Post([outcome, remoteName, clientID, secret, serverSecret, peer] {
    std::lock_guard<std::mutex> state(outcome->lock);
    if (!outcome->abandoned) {
      try {
        std::lock_guard<std::recursive_mutex> hold(PairingState::MainLock());
        clsAcceptPairing* pending = PairingState::Pending();
        // Once per panel, and never over the secrets of an app that is already paired:
        // the client ID travels in the clear, so anyone on the network may know it.
        NTag unpaired;
        const Standing standing =
            g_Engine && pending && !PairingState::PendingAccepted() ? ClientStanding(clientID, unpaired) : Standing::Paired;
        if (standing != Standing::Paired) {
          NTag& settings = pending->Settings;
          const XStr dotted =
              peer != 0 ? XStr::FromUTF8(RQ::sockAddrToString(RQ::sockAddrFromIP(peer)).c_str()) : XStr();
          if (standing == Standing::Unpaired) {
            // The app pairs again with the sync it unpaired: the sync comes back (its
            // settings, its files on the phone) with this pairing's secrets and without
            // the mark, once the pending pairing's owner saves it.
            settings.CopyFrom(unpaired);
            settings.DeleteTag(clsPairingDiscovery::kUnpairRequested);
            settings.DeleteTag(clsPairingDiscovery::kAuthorisedAddress);
            settings.DeleteTag(clsPairingDiscovery::kPairedAddress);
            settings.SetTag(L"dariva2000_ClientSecret", XStr::FromUTF8(secret.c_str(), secret.size()).p);
            settings.SetTag(L"dariva2000_ServerSecret", XStr::FromUTF8(serverSecret.c_str(), serverSecret.size()).p);
            if (!dotted.IsEmpty()) settings.SetTag(clsPairingDiscovery::kPairedAddress, dotted.p);
          } else {
            // The name is shown in lists and logs, one line each.
            settings.AddTag(L"ShownName", clsPairingDiscovery::CleanPeerName(remoteName).p);
            settings.AddTag(L"Type", SyncDestinationTypes::Text(SyncDestinationType::DarivaApp).p);
            settings.AddTag(L"dariva2000_ClientID", XStr::FromUTF8(clientID.c_str(), clientID.size()).p);
            settings.AddTag(L"dariva2000_ClientSecret", XStr::FromUTF8(secret.c_str(), secret.size()).p);
            settings.AddTag(L"dariva2000_ServerSecret", XStr::FromUTF8(serverSecret.c_str(), serverSecret.size()).p);
            if (!dotted.IsEmpty()) settings.AddTag(clsPairingDiscovery::kPairedAddress, dotted.p);
            clsASync::EnsureUniqueID(settings);
            clsASync::SetDefaultSettings(settings);
          }
          PairingState::PendingAccepted() = true;
          PairingState::HelloReply() = static_cast<int>(clsPairingDiscovery::PairingReply::Sending);
          outcome->accepted = true;
          pending->OnPairingAccepted();
        }
      } catch (...) {
      }
    }
    outcome->finished = true;
    outcome->done.notify_all();
  });
  bool accepted = false;
  {
    std::unique_lock<std::mutex> state(outcome->lock);
    outcome->done.wait_for(state, kMainThreadWait, [&outcome] { return outcome->finished; });
    outcome->abandoned = true;
    accepted = outcome->finished && outcome->accepted;
  }
  if (!accepted) {
    const std::string fault = RQ::SOAP::buildEnvelope(kNotAccepted);
    RQ::httpReqContext::headerMap headers;
    headers["content-type"] = RQ::SOAP::kContentType;
    context.reply("200 OK", headers, fault.data(), fault.size());
    return;
  }
  // The app learns the computer's secret from this answer only. It is sent here rather
  // than after the action returns, so that whoever waits for the pairing knows whether
  // it went out: a pairing whose answer was lost leaves the app unpaired.
  struct Answered {
    clsPairingDiscovery::PairingReply result = clsPairingDiscovery::PairingReply::Lost;
    ~Answered() { PairingState::HelloReply() = static_cast<int>(result); }
  } sent;
  {
    // The app's own address, as far as this program can know it before a session passes.
    std::lock_guard<std::mutex> hold(PairingState::SessionLock());
    PairingState::Sessions()[clientID].PairedPeer = peer;
  }
  results.add("Secret", serverSecret);
  const std::string response = RQ::SOAP::buildActionEnvelope("HELLOResponse", serviceType.c_str(), results);
  context.reply("200 OK", {}, response.data(), response.size());
  sent.result = clsPairingDiscovery::PairingReply::Sent;
}

using Dropped = std::vector<std::shared_ptr<clOrbisyncSession>>;

// Keeps FirstPeer on an address that holds a session: when its session went, the one of
// the sessions left that was begun first takes its place.
void KeepFirstPeer(PairingState::ClientSessions& client) {
  if (client.FirstPeer != 0 && client.ByPeer.count(client.FirstPeer)) return;
  client.FirstPeer = 0;
  std::shared_ptr<clOrbisyncSession> first;
  for (auto& [address, session] : client.ByPeer)
    if (address != 0 && (!first || session->Begun() < first->Begun())) {
      first = session;
      client.FirstPeer = address;
    }
}

// Whether the address's pending session is kept from being taken by a new address: the
// address that passed last and the one that paired (known also from the sync's settings,
// whichever process paired); only when neither is known, the one that asked first, which
// may as well be a stranger.
bool KeptFromEviction(const PairingState::ClientSessions& client, uint32_t address) {
  if (address == 0) return false;
  if (client.AuthorisedPeer != 0 || client.PairedPeer != 0)
    return address == client.AuthorisedPeer || address == client.PairedPeer;
  return address == client.FirstPeer;
}

// RQ::denied when the app's session passed authorisation lately from another address:
// then only that address may act for the app. Session-map lock held by the caller; the
// app's sessions, or null when it has none.
PairingState::ClientSessions* CheckMayAct(const std::string& clientID, uint32_t peer, Dropped& dropped) {
  auto& sessions = PairingState::Sessions();
  const auto found = sessions.find(clientID);
  if (found == sessions.end()) return nullptr;
  const auto winner = PairingState::Settle(found->second, dropped);
  if (winner && !winner->MayAct(peer)) throw RQ::denied();
  return &found->second;
}

void ByeBye(const RQ::UPnP::service::argumentMap& arguments, RQ::httpReqContext& context) {
  const std::string clientID = Argument(arguments, "ClientID");
  const uint32_t peer = PeerOf(context);
  std::shared_ptr<clOrbisyncSession> winner;
  {
    // Only the app itself may ask for the unpairing: its session connection passed
    // authorisation lately from this address...
    Dropped dropped;
    std::lock_guard<std::mutex> hold(PairingState::SessionLock());
    const auto found = PairingState::Sessions().find(clientID);
    winner = found == PairingState::Sessions().end() ? nullptr : PairingState::Settle(found->second, dropped);
    if (!winner || !winner->IsLive() || !winner->MayAct(peer)) throw RQ::denied();
  }
  // ...and the app still holds that connection now. The address alone proves nothing: a
  // device that took the address of a phone that went away does not hold the phone's
  // connection, and answers the probe on it with a reset.
  if (!winner->ProofHolds()) throw RQ::denied();
  PairingState::Post([clientID] {
    if (!g_Engine) return;
    const XStr id = XStr::FromUTF8(clientID.c_str(), clientID.size());
    bool marked = false;
    {
      std::lock_guard<std::recursive_mutex> hold(g_Engine->ListLock);
      for (auto& sync : g_Engine->Syncs) {
        std::lock_guard<std::recursive_mutex> own(sync->Lock);
        if (SyncDestinationTypes::Of(sync->Settings) != SyncDestinationType::DarivaApp ||
            sync->Settings.GetTag(L"dariva2000_ClientID") != id)
          continue;
        // The user confirms the removal: a sync is never deleted from the network.
        sync->Settings.SetTag(clsPairingDiscovery::kUnpairRequested, L"1");
        marked = true;
      }
    }
    if (marked) g_Engine->SaveSyncs();
  });
}

void BeginSession(const RQ::UPnP::service::argumentMap& arguments, RQ::SOAP::Args& results,
                  RQ::httpReqContext& context) {
  const std::string clientID = Argument(arguments, "ClientID");
  // The secrets come from the sync's own settings, which only an accepted pairing wrote.
  if (!g_Engine) throw std::runtime_error("Not ready");
  std::string clientSecret;
  std::string serverSecret;
  bool found = false;
  {
    const XStr id = XStr::FromUTF8(clientID.c_str(), clientID.size());
    std::lock_guard<std::recursive_mutex> hold(g_Engine->ListLock);
    for (auto& sync : g_Engine->Syncs) {
      if (!IsSyncOfClient(*sync, id)) continue;
      clientSecret = XStr(sync->GetSetting(L"dariva2000_ClientSecret")).GetUTF8();
      serverSecret = XStr(sync->GetSetting(L"dariva2000_ServerSecret")).GetUTF8();
      found = true;
      break;
    }
  }
  if (!found) throw std::runtime_error("Client not paired");
  if (Argument(arguments, "RequestedProtocol") != "0") throw std::runtime_error("Unrecognized protocol version");
  const PairingState::KnownPeers known = PairingState::ReadKnownPeers(clientID);

  const uint32_t peer = PeerOf(context);
  // The session listens where the pairing request arrived, not on every interface.
  RQ::sockAddr local = context.stream ? RQ::socketGetLocalAddress(context.stream->getSocket()) : RQ::sockAddr();
  if (local.size() == 0) throw RQ::network_error();
  RQ::sockAddrSetPort(local, 0);

  Dropped dropped;
  std::lock_guard<std::mutex> hold(PairingState::SessionLock());
  // Any address may begin a session of its own, also while the app's session is live
  // elsewhere: a phone that moved proves itself from its new address at once, and its
  // session then wins. A session that lost to the one that passed goes first.
  PairingState::ClientSessions& client = PairingState::Sessions()[clientID];
  PairingState::Settle(client, dropped);
  // What this process has seen goes before what an earlier one kept.
  if (client.PairedPeer == 0) client.PairedPeer = known.Paired;
  if (client.AuthorisedPeer == 0) client.AuthorisedPeer = known.Authorised;
  KeepFirstPeer(client);
  // A new address beyond the limit takes the place of the session held longest among
  // those that never passed, are not claimed (begun lately, or authorising now) and are
  // not of an address most likely the app's own; when there is none, it is refused. So a
  // session handed out is its address's until the app has had the time to prove itself
  // on it, whatever other addresses begin meanwhile.
  const auto own = client.ByPeer.find(peer);
  const auto heldSince = own != client.ByPeer.end() && own->second ? own->second->HeldSince()
                                                                    : std::chrono::steady_clock::now();
  if (own == client.ByPeer.end() && client.ByPeer.size() >= clOrbisyncPairing::kMaxSessionAddresses) {
    auto oldest = client.ByPeer.end();
    for (auto it = client.ByPeer.begin(); it != client.ByPeer.end(); ++it)
      if (!KeptFromEviction(client, it->first) && !it->second->LastAuthorisation() && !it->second->Claimed() &&
          (oldest == client.ByPeer.end() || it->second->HeldSince() < oldest->second->HeldSince()))
        oldest = it;
    if (oldest == client.ByPeer.end()) throw RQ::denied();
    dropped.push_back(std::move(oldest->second));
    client.ByPeer.erase(oldest);
  }
  auto session = std::make_shared<clOrbisyncSession>(peer, clientID, clientSecret, serverSecret, heldSince);
  session->Listen(local);
  // The same address beginning again replaces its own session only.
  auto& slot = client.ByPeer[peer];
  dropped.push_back(std::move(slot));
  slot = session;
  KeepFirstPeer(client);
  const RQ::sockAddr bound = session->BoundAddress();
  if (!RQ::sockAddrIsAny(bound)) results.add("SessionHost", RQ::sockAddrToParts(bound).first);
  results.add("SessionPort", RQ::uintToDecimal(RQ::sockAddrGetPort(bound)));
  results.add("SessionProtocol", "0");
}

void EndSession(const RQ::UPnP::service::argumentMap& arguments, RQ::httpReqContext& context) {
  const std::string clientID = Argument(arguments, "ClientID");
  const uint32_t peer = PeerOf(context);
  Dropped dropped;
  std::lock_guard<std::mutex> hold(PairingState::SessionLock());
  PairingState::ClientSessions* client = CheckMayAct(clientID, peer, dropped);
  if (!client) return;
  // An address ends its own session; another's stays.
  const auto found = client->ByPeer.find(peer);
  if (found == client->ByPeer.end()) return;
  dropped.push_back(std::move(found->second));
  client->ByPeer.erase(found);
  // What is known of the app's addresses stays for its next session.
  if (client->ByPeer.empty() && client->AuthorisedPeer == 0 && client->PairedPeer == 0)
    PairingState::Sessions().erase(clientID);
}

}  // namespace

void clOrbisyncPairing::control(const std::string& action, const std::string& serviceType, const argumentMap& arguments,
                                RQ::SOAP::Args& results, RQ::httpReqContext& context) {
  if (action == "GetUSN") {
    results.add("USN", clsPairingDiscovery::GetDeviceID());
  } else if (action == "GetComputerName") {
    results.add("Name", RQ::getHostName());
  } else if (action == "HELLO") {
    Hello(serviceType, arguments, results, context);
  } else if (action == "BYEBYE") {
    ByeBye(arguments, context);
  } else if (action == "BeginSession") {
    BeginSession(arguments, results, context);
  } else if (action == "EndSession") {
    EndSession(arguments, context);
  }
}

clOrbisyncPairingDevice::clOrbisyncPairingDevice()
    : RQ::UPnP::device(kDeviceType, clsPairingDiscovery::GetDeviceID().c_str()) {}

clOrbisyncPairingDevice::~clOrbisyncPairingDevice() { stopDevice(); }

void clOrbisyncPairingDevice::getDescriptionFields(stringPairs& fields) {
  const std::string host = RQ::getHostName();
  fields.emplace_back("friendlyName", "Orbisync on " + (host.empty() ? std::string("a computer") : host));
}

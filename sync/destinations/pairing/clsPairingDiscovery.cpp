/*
 * Runs a pairing device on the machine's chosen local IPv4 addresses and looks after the sessions
 * that paired apps hold with it. A watcher thread lists the interfaces at intervals and posts a
 * changed address set to the main thread, where UpdateDevices starts and drops devices to match;
 * the holds counted by AddRef and Release decide when this runs. Sessions are kept per client and,
 * within a client, per address; Settle picks the one that passed authorisation last, and the calls
 * that check, take or return a connection reach it through FindSession. The devices and the
 * waiting clsAcceptPairing are guarded by the recursive MainLock, the session map by SessionLock,
 * and a session's parked connection by that session's own lock.
 */
#include "sync/destinations/pairing/clsPairingDiscovery.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "foundation/files/XPath.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStrConv.h"
#include "rq/exceptions.h"
#include "rq/netStreamBase.h"
#include "rq/sockets.h"
#include "rq/thread.h"
#include "rq/threadPriority.h"
#include "rq/uuid.h"
#include "rq/wait.h"
#include "sync/SyncDestinationType.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/pairing/PairingPassCode.h"
#include "sync/destinations/pairing/PairingState.h"
#include "sync/destinations/pairing/clOrbisyncPairing.h"
#include "sync/destinations/pairing/clOrbisyncSession.h"

namespace {

// The stand-in main thread: one thread that runs posted work in order. The application
// replaces it with its own main thread through SetMainThreadPoster.
class SerialQueue {
public:
  // The thread starts with the first post. It may run before the push below, but then it waits for
  // the lock and finds the work once the lock is released.
  void Post(std::function<void()> work) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_) {
      started_ = true;
      // The detached thread keeps using this and is never joined, so a queue that has been posted
      // to must not be destroyed.
      std::thread([this] { Run(); }).detach();
    }
    queue_.push_back(std::move(work));
    changed_.notify_all();
  }

private:
  void Run() {
    RQ::setThreadName("\"Orbisync Pairing Main Queue\"");
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return !queue_.empty(); });
        // The work is moved out under the lock but runs after it is released, so posted work may
        // post more without a deadlock. It must not wait for work posted behind it, since this one
        // thread would have to run that too.
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        work();
      } catch (...) {
        // Posted work reports its own failures; the queue goes on.
      }
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool started_ = false;
};

// Lives until the process ends: posted work may still run while statics are destroyed.
SerialQueue& DefaultQueue() {
  static SerialQueue* queue = new SerialQueue;
  return *queue;
}

// Finds address changes by polling: it compares the chosen set with the one it posted last. It
// leaves the devices alone and only posts the set, so that they change on the main thread.
class ipAddressChangeWatcher : public RQ::thread {
protected:
  void run(void*) override;
};

// The state behind the static functions. posterLock guards poster and lister, which are copied out
// before they are called; the device map is read and changed under MainLock.
struct Service {
  std::mutex posterLock;
  clsPairingDiscovery::Poster poster;
  clsPairingDiscovery::InterfaceLister lister;
  // Main thread only (and under the main lock, for the seams that read it elsewhere).
  int holds = 0;
  // Once set it stays set: a later AddRef still counts its hold but starts nothing.
  bool shutDown = false;
  ipAddressChangeWatcher watcher;
  // Keyed by the number sockAddrGetIP gives, so walking the map goes from the lowest address to
  // the highest.
  std::map<uint32_t, std::shared_ptr<clOrbisyncPairingDevice>> devices;
  std::vector<uint32_t> lastSet;
};

Service& State() {
  static Service* state = new Service;
  return *state;
}

void UpdateDevices(const std::vector<uint32_t>& addresses);

void ipAddressChangeWatcher::run(void*) {
  RQ::setThreadName("\"IP Address Change Watcher\"");
  std::vector<uint32_t> previous;
  // Makes the first result count even if it is empty like previous. Both are locals, so a watcher
  // started again after StopService posts its set although no address changed, which brings the
  // devices back.
  bool first = true;
  for (;;) {
    try {
      clsPairingDiscovery::InterfaceLister lister;
      {
        // Copied under the lock and called outside it, so that a slow listing does not hold up
        // Post, which takes the same lock.
        std::lock_guard<std::mutex> hold(State().posterLock);
        lister = State().lister;
      }
      const std::vector<uint32_t> now =
          clsPairingDiscovery::ChooseAddresses(lister ? lister() : RQ::listInterfaces(AF_INET));
      if (first || now != previous) {
        first = false;
        previous = now;
        PairingState::Post([now] { UpdateDevices(now); });
      }
    } catch (const RQ::user_abort&) {
      // Caught ahead of the general handler, so that an abort during the listing ends the thread
      // instead of passing for a failed listing.
      return;
    } catch (const std::exception&) {
      // No address at all, or the listing failed: the devices stay as they are.
    }
    RQ::sleep(60);
  }
}

// The watcher stops first, so that it posts no further set. A set already posted does no harm:
// Release has brought holds to 0, or Shutdown has set shutDown, before this runs, and
// UpdateDevices returns on either. The devices go before the sessions because sessions are opened
// through them.
void StopService() {
  Service& s = State();
  s.watcher.stop();
  std::map<uint32_t, std::shared_ptr<clOrbisyncPairingDevice>> devices;
  {
    std::lock_guard<std::recursive_mutex> hold(PairingState::MainLock());
    // Swapped into a local so that the devices are destroyed after MainLock is released; one whose
    // shutdown waits for a thread that needs the lock would otherwise hang.
    devices.swap(s.devices);
    s.lastSet.clear();
  }
  devices.clear();
  std::map<std::string, PairingState::ClientSessions> sessions;
  {
    std::lock_guard<std::mutex> hold(PairingState::SessionLock());
    // The sessions end when the local map goes out of scope, after SessionLock is released. Their
    // destructors stop the listening server and let go of the parked connection, which should not
    // happen with the map locked.
    sessions.swap(PairingState::Sessions());
  }
}

// Brings the running devices in line with the set and leaves those already right untouched: with
// devices on A and B and a set of B and C, A is dropped, B keeps running and C is started. It must
// run on the main thread, and it checks the holds again because the last Release may have come
// after the set was posted.
void UpdateDevices(const std::vector<uint32_t>& addresses) {
  Service& s = State();
  if (s.shutDown || s.holds <= 0) return;
  const std::set<uint32_t> wanted(addresses.begin(), addresses.end());
  std::vector<std::shared_ptr<clOrbisyncPairingDevice>> gone;
  {
    std::lock_guard<std::recursive_mutex> hold(PairingState::MainLock());
    for (auto it = s.devices.begin(); it != s.devices.end();) {
      if (wanted.count(it->first)) {
        ++it;
      } else {
        // Only unhooked here; the devices are destroyed by gone.clear(), outside the lock and
        // before new ones are started.
        gone.push_back(std::move(it->second));
        it = s.devices.erase(it);
      }
    }
  }
  gone.clear();
  for (uint32_t address : wanted) {
    {
      std::lock_guard<std::recursive_mutex> hold(PairingState::MainLock());
      // The lock may be released between this check and the insertion below because only this
      // function adds devices, and it runs on the main thread.
      if (s.devices.count(address)) continue;
    }
    auto device = std::make_shared<clOrbisyncPairingDevice>();
    try {
      RQ::sockAddr where = RQ::sockAddrFromIP(address);
      // Devices can share the one port because each is bound to its own address.
      RQ::sockAddrSetPort(where, clsPairingDiscovery::kDevicePort);
      device->startDevice(where);
    } catch (const std::exception&) {
      // The address cannot be served (gone again, or the port is taken): the next change
      // of the address set tries again.
      continue;
    }
    std::string code;
    try {
      // A device whose code cannot be made is still kept and served; only the notice to a waiting
      // pairing is left out.
      code = clsPairingDiscovery::MakePassCode(*device);
    } catch (const std::exception&) {
    }
    std::lock_guard<std::recursive_mutex> hold(PairingState::MainLock());
    s.devices[address] = device;
    // Called with MainLock held, which the destructor of clsAcceptPairing also takes, so the
    // object cannot go away during the call. It is called once for each device started, so with
    // two new addresses the code of the higher one comes last.
    if (!code.empty() && PairingState::Pending()) PairingState::Pending()->OnPassCodeChanged(code);
  }
}

}  // namespace

namespace PairingState {

// Can be called from any thread. The poster is copied and called after posterLock is released, so
// one that runs the work at once may end up in Post again without a deadlock.
void Post(std::function<void()> work) {
  clsPairingDiscovery::Poster poster;
  {
    std::lock_guard<std::mutex> hold(State().posterLock);
    poster = State().poster;
  }
  if (poster)
    poster(std::move(work));
  else
    DefaultQueue().Post(std::move(work));
}

namespace {

uint32_t AddressFromSetting(XStr text) {
  const std::string dotted = text.GetUTF8();
  if (dotted.empty()) return 0;
  try {
    const uint32_t address = RQ::sockAddrGetIP(RQ::sockAddrParse(dotted, 0));
    // The parser's answer for a text that is no address.
    return address == 0xFFFFFFFFu ? 0 : address;
  } catch (const std::exception&) {
    return 0;
  }
}

bool IsSyncOf(clsASync& sync, const XStr& clientID) {
  return SyncDestinationTypes::FromText(sync.GetSetting(L"Type")) == SyncDestinationType::DarivaApp &&
         sync.GetSetting(L"dariva2000_ClientID") == clientID;
}

}  // namespace

// Both addresses stay 0 when there is no engine or no sync of this client. Only the first matching
// sync is read; RememberAuthorised writes the authorised address to all of them, so for that one
// it does not matter which is found.
KnownPeers ReadKnownPeers(const std::string& utf8ClientID) {
  KnownPeers known;
  if (!g_Engine) return known;
  const XStr id = XStr::FromUTF8(utf8ClientID.c_str(), utf8ClientID.size());
  std::lock_guard<std::recursive_mutex> hold(g_Engine->ListLock);
  for (auto& sync : g_Engine->Syncs) {
    if (!IsSyncOf(*sync, id)) continue;
    known.Paired = AddressFromSetting(sync->GetSetting(clsPairingDiscovery::kPairedAddress));
    known.Authorised = AddressFromSetting(sync->GetSetting(clsPairingDiscovery::kAuthorisedAddress));
    break;
  }
  return known;
}

// Called from a session's authorisation thread, so the settings are changed by posted work. A peer
// of 0 means the address could not be read, and what is stored then stays.
void RememberAuthorised(const std::string& clientID, uint32_t peer) {
  if (peer == 0) return;
  Post([clientID, peer] {
    // Checked when the work runs rather than when it is posted, since the engine may be gone by
    // then.
    if (!g_Engine) return;
    const XStr id = XStr::FromUTF8(clientID.c_str(), clientID.size());
    const std::string dotted = RQ::sockAddrToString(RQ::sockAddrFromIP(peer));
    const XStr text = XStr::FromUTF8(dotted.c_str(), dotted.size());
    bool changed = false;
    {
      // The list lock is taken before a sync's own lock. Both are released again before SaveSyncs
      // is called.
      std::lock_guard<std::recursive_mutex> hold(g_Engine->ListLock);
      for (auto& sync : g_Engine->Syncs) {
        std::lock_guard<std::recursive_mutex> own(sync->Lock);
        if (SyncDestinationTypes::Of(sync->Settings) != SyncDestinationType::DarivaApp ||
            sync->Settings.GetTag(L"dariva2000_ClientID") != id ||
            sync->Settings.GetTag(clsPairingDiscovery::kAuthorisedAddress) == text)
          continue;
        sync->Settings.SetTag(clsPairingDiscovery::kAuthorisedAddress, text.p);
        changed = true;
      }
    }
    // A sync that already holds this address is skipped above, so an app that reconnects from the
    // same place causes no save.
    if (changed) g_Engine->SaveSyncs();
  });
}

// Guards the map and the ClientSessions in it, not what a session holds. Settle reads the
// sessions' times, and so takes their data locks, with this lock held: code that holds a data lock
// must not take this one. The mutex and the map are never freed, so threads still running at
// process exit can use them.
std::mutex& SessionLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::map<std::string, ClientSessions>& Sessions() {
  static auto* sessions = new std::map<std::string, ClientSessions>;
  return *sessions;
}

// The caller must hold SessionLock and keep dropped alive until it has released it, because the
// sessions put there end when the vector does. Example: A began at 0 and passed at 5, B began at
// 3, C began at 7, and neither of these passed. A wins with won = 5, B is dropped as 3 < 5, and C
// stays because it may still pass. When none has passed, nothing changes and null is returned.
std::shared_ptr<clOrbisyncSession> Settle(ClientSessions& client,
                                          std::vector<std::shared_ptr<clOrbisyncSession>>& dropped) {
  std::shared_ptr<clOrbisyncSession> winner;
  std::chrono::steady_clock::time_point won{};
  for (auto& [peer, session] : client.ByPeer) {
    const auto passed = session->LastAuthorisation();
    if (passed && (!winner || *passed > won)) {
      winner = session;
      won = *passed;
    }
  }
  if (!winner) return nullptr;
  // Remembered beyond the session itself: if this address begins a new session that has not passed
  // yet, FindSession still prefers it.
  client.AuthorisedPeer = winner->ExpectedPeer();
  // Sessions begun before the winner passed, that have not passed since, lost the race.
  for (auto it = client.ByPeer.begin(); it != client.ByPeer.end();) {
    // Read again because a connection can pass between the two loops: passing takes only the
    // session's data lock. Such a session now has a time no earlier than won, so it is kept, and
    // the next call can make it the winner.
    const auto passed = it->second->LastAuthorisation();
    if (it->second != winner && it->second->Begun() < won && (!passed || *passed < won)) {
      dropped.push_back(std::move(it->second));
      it = client.ByPeer.erase(it);
    } else {
      ++it;
    }
  }
  return winner;
}

// Recursive so that OnPassCodeChanged, which is called with it held, can use functions that take
// it again, such as GetHostAddress.
std::recursive_mutex& MainLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

// Not owned: the constructor of clsAcceptPairing sets it and the destructor clears it, so the
// pointer is good only while MainLock is held.
clsAcceptPairing*& Pending() {
  static clsAcceptPairing* pending = nullptr;
  return pending;
}

bool& PendingAccepted() {
  static bool accepted = false;
  return accepted;
}

// An atomic int rather than the enum under a lock, so that LastPairingReply can be called without
// MainLock.
std::atomic<int>& HelloReply() {
  static std::atomic<int> reply{static_cast<int>(clsPairingDiscovery::PairingReply::None)};
  return reply;
}

}  // namespace PairingState

// Returns before anything runs, since the count is changed by posted work. Only the step from 0 to
// 1 starts the watcher; the devices follow when its first address set has been posted and handled.
void clsPairingDiscovery::AddRef() {
  PairingState::Post([] {
    Service& s = State();
    if (s.holds++ == 0 && !s.shutDown && !s.watcher.started)
      s.watcher.start(RQ::threadPriority::ofCurrentThread(), nullptr);
  });
}

// Each call must match an earlier AddRef. The test sees the count before it drops: from 2 to 1
// nothing happens, from 1 to 0 the service stops. A count below 0 would keep the next AddRef from
// starting the watcher.
void clsPairingDiscovery::Release() {
  PairingState::Post([] {
    Service& s = State();
    if (s.holds-- == 1 && !s.shutDown) StopService();
  });
}

// Works at once on the calling thread, which must be the main thread; from others use
// ShutdownAndWait. A second call does nothing, and without holds there is nothing to stop, as the
// last Release has done it.
void clsPairingDiscovery::Shutdown() {
  Service& s = State();
  if (s.shutDown) return;
  s.shutDown = true;
  if (s.holds > 0) StopService();
}

// Must not be called on the main thread, which would then wait for work that only it can run.
void clsPairingDiscovery::ShutdownAndWait() {
  // Shared because std::function needs a callable that can be copied, which a promise cannot, and
  // so that the promise outlives set_value even when the waiter has already returned.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  PairingState::Post([done] {
    Shutdown();
    done->set_value();
  });
  finished.wait();
}

// Affects later posts only. Work already given to the default queue still runs there, possibly
// alongside work of the new poster, so set this before the service is used. An empty poster brings
// the default queue back.
void clsPairingDiscovery::SetMainThreadPoster(Poster poster) {
  std::lock_guard<std::mutex> hold(State().posterLock);
  State().poster = std::move(poster);
}

// Relies on posted work running in order: when the marker has run, so has everything posted before
// it. Like ShutdownAndWait, it would hang on the main thread.
void clsPairingDiscovery::WaitForMainThread() {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  PairingState::Post([done] { done->set_value(); });
  finished.wait();
}

// Takes effect at the watcher's next listing. An empty lister brings back the system's own
// interfaces.
void clsPairingDiscovery::SetInterfaceLister(InterfaceLister lister) {
  std::lock_guard<std::mutex> hold(State().posterLock);
  State().lister = std::move(lister);
}

// The set sorts the addresses and removes duplicates, so that the watcher can compare results
// directly: 3, 1, 3 and 1, 3 both give 1, 3, and a mere change of order does not look like a
// change of addresses.
std::vector<uint32_t> clsPairingDiscovery::ChooseAddresses(const std::vector<RQ::addressInfo>& interfaces) {
  std::set<uint32_t> chosen;
  for (const RQ::sockAddr& address : RQ::chooseLocalInterfaces(interfaces))
    chosen.insert(RQ::sockAddrGetIP(address));
  return {chosen.begin(), chosen.end()};
}

// The caller shares ownership: a device dropped from the map meanwhile lives on until the caller
// lets go of it.
std::shared_ptr<clOrbisyncPairingDevice> clsPairingDiscovery::DeviceOn(uint32_t address) {
  std::lock_guard<std::recursive_mutex> hold(PairingState::MainLock());
  const auto found = State().devices.find(address);
  return found == State().devices.end() ? nullptr : found->second;
}

// Made from the address the listening socket is really bound to, so the device must have been
// started. Failures come out as exceptions, which callers have to expect.
std::string clsPairingDiscovery::MakePassCode(clOrbisyncPairingDevice& device) {
  return PairingPassCode::Make(RQ::sockAddrToString(RQ::socketGetLocalAddress(device.listeningSocket())));
}

// Returns a pass code, not an address: that of the lowest address whose device yields one, or an
// empty text when no device does.
std::string clsPairingDiscovery::GetHostAddress() {
  std::lock_guard<std::recursive_mutex> hold(PairingState::MainLock());
  for (auto& [address, device] : State().devices) {
    try {
      return MakePassCode(*device);
    } catch (const std::exception&) {
    }
  }
  return std::string();
}

// The file holds the raw bytes of the identity; the text form is made on return. The file is
// opened for writing even when it is only read, so one that cannot be opened that way counts as
// missing.
std::string clsPairingDiscovery::ReadDeviceID(const std::string& path) {
  RQ::uuid bytes{};
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  const ssize_t got = fd >= 0 ? ::pread(fd, bytes.data(), bytes.size(), 0) : -1;
  // A new or cut-off file gives fewer bytes than an identity has. The part that was read is
  // discarded, and a whole new identity is written from the start of the file.
  if (got != static_cast<ssize_t>(bytes.size())) {
    bytes = RQ::uuidGenerate();
    // A file that cannot be written leaves an identity for this process alone.
    if (fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    }
  }
  if (fd >= 0) ::close(fd);
  return RQ::uuidToString(bytes);
}

std::string clsPairingDiscovery::GetDeviceID() {
  static std::once_flag once;
  static std::string id;
  // Callers that arrive together wait for the one read and get the same identity, which then holds
  // for the life of the process even if the file changes. Should the read throw, the next call
  // tries again.
  std::call_once(once, [] { id = ReadDeviceID(XNativePath::Encode(XPath::GetProgramDataFile(L"ID").p)); });
  return id;
}

namespace {

// Characters that show nothing themselves: Unicode's format characters (general category
// Cf, which holds the direction marks, embeddings, overrides and isolates, the zero-width
// spaces and joiners, the byte-order mark, the soft hyphen and the tag characters), the
// two Khmer inherent vowels, and the code points Unicode keeps unassigned among them
// (U+2065, U+FFF0 to U+FFF8, the rest of the tag block): those are reserved as ignorable,
// so a text that holds them, made for a later version, shows them as nothing as well.
bool IsFormatCharacter(wchar_t c) {
  static constexpr struct {
    uint32_t first;
    uint32_t last;
  } kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x17B4, 0x17B5},   {0x180E, 0x180E},   {0x200B, 0x200F},
      {0x202A, 0x202E},   {0x2060, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE00FF},
      {0xE01F0, 0xE0FFF},
  };
  // One wchar_t is taken as a whole code point, which the entries above 0xFFFF depend on.
  const uint32_t value = static_cast<uint32_t>(c);
  for (const auto& range : kRanges)
    if (value >= range.first && value <= range.last) return true;
  return false;
}

// Characters that show as a blank: Unicode's space separators (category Zs) and the
// Hangul fillers, letters that show nothing.
bool ShowsAsBlank(wchar_t c) {
  return c == L' ' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0;
}

// Characters that only choose how the character before them shows (the combining grapheme
// joiner, the Mongolian free variation selectors, the variation selectors): with none
// before them they show nothing.
bool ModifiesThePrevious(wchar_t c) {
  const uint32_t value = static_cast<uint32_t>(c);
  return value == 0x034F || (value >= 0x180B && value <= 0x180D) || value == 0x180F ||
         (value >= 0xFE00 && value <= 0xFE0F) || (value >= 0xE0100 && value <= 0xE01EF);
}

}  // namespace

// Yields the visible characters with single blanks between words, at most kMaxPeerName long. Two
// blanks, "My", a tab, "Phone" and a blank give "My Phone". The result is empty when nothing in
// the name is visible, which the caller must allow for.
XStr clsPairingDiscovery::CleanPeerName(const std::string& utf8) {
  // Bytes that are not UTF-8 show as the replacement character: the name is still the
  // phone's, and the pairing goes on.
  std::wstring decoded(utf8.size() + 1, L'\0');
  // UTF-8 never decodes to more wide characters than it has bytes, so the buffer is large enough
  // even if each byte becomes a replacement character. The result is then shortened to the count
  // decoded.
  decoded.resize(XStrConv::DecodeReplacing(utf8.data(), utf8.size(), decoded.data()));
  std::wstring shown;
  bool blank = false;
  for (const wchar_t c : decoded) {
    if (shown.size() >= kMaxPeerName) break;
    // Direction controls stand between words: they become blanks, as control characters
    // do; the other format characters leave the name.
    const bool direction = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                           (c >= 0x2066 && c <= 0x2069);
    const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 || direction;
    // The control test has to come first, because the direction marks are in the format table as
    // well. U+200E between a and b gives "a b", while U+200B, which is only a format character,
    // gives "ab".
    if (!control && IsFormatCharacter(c)) continue;
    if (control || ShowsAsBlank(c)) {
      // Only noted here and written once a visible character follows, so that runs become one
      // blank and blanks at either end vanish.
      blank = !shown.empty();
      continue;
    }
    // A selector at the start or after a blank selects nothing: a name of such alone
    // would show as nothing.
    if (ModifiesThePrevious(c) && (shown.empty() || blank)) continue;
    // One pass can add two characters and go one over the limit. With a limit of 5, "abcd", a
    // blank and "e" make 6; the cut leaves "abcd" and the blank, which then goes too.
    if (blank) shown += L' ';
    blank = false;
    shown += c;
  }
  // Cut at the limit, the blank before the cut goes too.
  if (shown.size() > kMaxPeerName) shown.resize(kMaxPeerName);
  while (!shown.empty() && shown.back() == L' ') shown.pop_back();
  return XStr(shown.c_str());
}

// More than a lookup: settling removes the sessions that lost, so a call can end sessions of other
// addresses of this client.
std::shared_ptr<clOrbisyncSession> clsPairingDiscovery::FindSession(const std::string& clientID) {
  // Declared before the lock guard, so it is destroyed after the guard: the lost sessions stop
  // their servers with SessionLock already released.
  std::vector<std::shared_ptr<clOrbisyncSession>> dropped;
  std::lock_guard<std::mutex> hold(PairingState::SessionLock());
  const auto found = PairingState::Sessions().find(clientID);
  if (found == PairingState::Sessions().end()) return nullptr;
  PairingState::ClientSessions& client = found->second;
  if (auto winner = PairingState::Settle(client, dropped)) return winner;
  // None has passed yet: the session of the address that passed before, else the newest.
  const auto authorised = client.ByPeer.find(client.AuthorisedPeer);
  if (authorised != client.ByPeer.end()) return authorised->second;
  std::shared_ptr<clOrbisyncSession> newest;
  for (auto& [peer, session] : client.ByPeer)
    if (!newest || session->Begun() > newest->Begun()) newest = session;
  return newest;
}

// Looks up exactly this address and settles nothing, so it can return a session that has lost but
// has not been dropped yet.
std::shared_ptr<clOrbisyncSession> clsPairingDiscovery::SessionOfAddress(const std::string& clientID,
                                                                         uint32_t address) {
  std::lock_guard<std::mutex> hold(PairingState::SessionLock());
  const auto found = PairingState::Sessions().find(clientID);
  if (found == PairingState::Sessions().end()) return nullptr;
  const auto session = found->second.ByPeer.find(address);
  return session == found->second.ByPeer.end() ? nullptr : session->second;
}

// isNew may be null, and it is written only when the result is true. A parked connection is
// reported without a check that the app still holds it.
bool clsPairingDiscovery::HasConnection(const std::string& clientID, bool* isNew) {
  const std::shared_ptr<clOrbisyncSession> session = FindSession(clientID);
  if (!session) return false;
  sessionData_t& data = *session->Data();
  std::lock_guard<std::mutex> hold(data.Lock);
  if (!data.Parked) return false;
  if (isNew) *isNew = data.New;
  return true;
}

// Leaves the session with nothing parked, so HasConnection is false until the connection is
// returned or the app makes another. The result is null when there was none.
std::shared_ptr<RQ::netStreamBase> clsPairingDiscovery::TakeConnection(const std::string& clientID) {
  const std::shared_ptr<clOrbisyncSession> session = FindSession(clientID);
  if (!session) return nullptr;
  sessionData_t& data = *session->Data();
  std::lock_guard<std::mutex> hold(data.Lock);
  data.New = false;
  return std::move(data.Parked);
}

void clsPairingDiscovery::ReturnConnection(const std::string& clientID, std::shared_ptr<RQ::netStreamBase> connection) {
  const std::shared_ptr<clOrbisyncSession> session = FindSession(clientID);
  if (!session) return;
  sessionData_t& data = *session->Data();
  std::lock_guard<std::mutex> hold(data.Lock);
  // The app connected again during the run: the newer connection stays, along with its New flag,
  // so it still starts a run. The returned one is released when the parameter goes, after the
  // lock.
  if (data.Parked) return;
  data.Parked = std::move(connection);
  // A connection that comes back from a run is not a signal for another one.
  data.New = false;
}

// Takes back the signal to start a run but leaves the connection parked for use.
void clsPairingDiscovery::MarkConnectionSeen(const std::string& clientID) {
  const std::shared_ptr<clOrbisyncSession> session = FindSession(clientID);
  if (!session) return;
  sessionData_t& data = *session->Data();
  std::lock_guard<std::mutex> hold(data.Lock);
  data.New = false;
}

clsPairingDiscovery::PairingReply clsPairingDiscovery::LastPairingReply() {
  return static_cast<PairingReply>(PairingState::HelloReply().load());
}

bool clsPairingDiscovery::IsAcceptingPairing() {
  std::lock_guard<std::recursive_mutex> hold(PairingState::MainLock());
  return PairingState::Pending() && !PairingState::PendingAccepted();
}

// The object created last becomes the waiting one, even if an earlier one still exists. The last
// reply is reset so that the outcome of a former pairing is not taken for this one's.
clsAcceptPairing::clsAcceptPairing() {
  std::lock_guard<std::recursive_mutex> hold(PairingState::MainLock());
  PairingState::Pending() = this;
  PairingState::PendingAccepted() = false;
  PairingState::HelloReply() = static_cast<int>(clsPairingDiscovery::PairingReply::None);
}

clsAcceptPairing::~clsAcceptPairing() {
  std::lock_guard<std::recursive_mutex> hold(PairingState::MainLock());
  // If a newer object has taken over, destroying the older one must not cancel the newer one's
  // pairing.
  if (PairingState::Pending() == this) {
    PairingState::Pending() = nullptr;
    PairingState::PendingAccepted() = false;
  }
}

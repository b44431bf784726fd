#pragma once

// The pairing service for the dariva2000 phone app: while something holds it on (an
// open pairing panel, a sync of the app), a small UPnP device is published on each
// private IPv4 address of this computer, and its SOAP actions pair the app with a new
// sync (HELLO), unpair it (BYEBYE) and open and end the app's session (BeginSession,
// EndSession). Authorised session connections wait here for the sync's back end.
//
// Work that touches the device list and the pending pairing runs on the main thread,
// handed over by the poster (SetMainThreadPoster; the application installs its own, the
// default is one serial thread of this unit). The secrets a pairing exchanges live only
// in the sync's settings: nothing here keeps, logs or shows them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rq/addressInfo.h"
#include "tags/NTag.h"

namespace RQ {
class netStreamBase;
}
class clOrbisyncSession;
class clOrbisyncPairingDevice;

// Holds the service on for its own lifetime.
class clsPairingDiscovery {
public:
  // The pairing device's TCP port on every address.
  static constexpr uint16_t kDevicePort = 57324;
  // Set on a sync whose app asked to be unpaired (BYEBYE from its authorised session):
  // the user confirms the removal; nothing is deleted without that.
  static constexpr const wchar_t* kUnpairRequested = L"dariva2000_UnpairRequested";
  // Kept with the sync of an app (dotted IPv4): the address whose HELLO paired it, and
  // the one whose session connection passed authorisation last. A later process (the
  // application after a restart, the driver's run after its pair) knows from them which
  // address is most likely the app's own.
  static constexpr const wchar_t* kPairedAddress = L"dariva2000_PairedAddress";
  static constexpr const wchar_t* kAuthorisedAddress = L"dariva2000_AuthorisedAddress";
  // A name a peer gave for itself, as this program shows it: UTF-8 decoded (bytes that
  // are not UTF-8 become U+FFFD), every control character, line or paragraph separator,
  // direction control, space of any width and Hangul filler a blank, every other format
  // character (Unicode's category Cf: zero-width characters, the byte-order mark, the
  // soft hyphen, tags...) and every code point Unicode reserves as ignorable but keeps
  // unassigned left out, and so is a variation selector that follows no
  // character; runs of blanks one, none at either end, and at most kMaxPeerName
  // characters.
  static XStr CleanPeerName(const std::string& utf8);
  static constexpr size_t kMaxPeerName = 128;

  clsPairingDiscovery() { AddRef(); }
  ~clsPairingDiscovery() { Release(); }
  clsPairingDiscovery(const clsPairingDiscovery&) = delete;
  clsPairingDiscovery& operator=(const clsPairingDiscovery&) = delete;

  // Both hand their work to the main thread and return at once.
  static void AddRef();
  static void Release();
  // At program end: stops the service for good.
  static void Shutdown();
  // The same from a thread other than the main thread (the driver has no main thread of
  // its own): Shutdown runs there, and this returns once it has, with the service's
  // threads joined.
  static void ShutdownAndWait();

  // The pass code of the first device (ascending address) that has one; empty when none.
  static std::string GetHostAddress();
  static std::string MakePassCode(clOrbisyncPairingDevice& device);
  // The device's identity, kept in the profile folder's file "ID".
  static std::string GetDeviceID();
  // The identity kept in that file: its first 16 bytes, or 16 new random bytes written
  // there when it holds fewer.
  static std::string ReadDeviceID(const std::string& path);

  static std::shared_ptr<clOrbisyncSession> FindSession(const std::string& clientID);
  // The session that address (IPv4, host order) holds of the client, or null.
  static std::shared_ptr<clOrbisyncSession> SessionOfAddress(const std::string& clientID, uint32_t address);
  static bool HasConnection(const std::string& clientID, bool* isNew = nullptr);
  static std::shared_ptr<RQ::netStreamBase> TakeConnection(const std::string& clientID);
  static void ReturnConnection(const std::string& clientID, std::shared_ptr<RQ::netStreamBase> connection);
  // The parked connection is no longer new: a run has answered it without taking it.
  static void MarkConnectionSeen(const std::string& clientID);

  // Whether a pairing panel is open and has not yet accepted an app.
  static bool IsAcceptingPairing();
  // The answer to the HELLO the open panel accepted, which alone carries the computer's
  // secret to the app: None before an acceptance, Sending from it (before
  // OnPairingAccepted) until the answer has been handed to the connection (Sent) or could
  // not be (Lost). A process that ends soon after a pairing waits for it to leave Sending.
  enum class PairingReply { None, Sending, Sent, Lost };
  static PairingReply LastPairingReply();

  // Seams. The poster runs a function on the main thread later, in order, without
  // waiting; an empty one restores the default serial thread.
  using Poster = std::function<void(std::function<void()>)>;
  static void SetMainThreadPoster(Poster poster);
  // Runs every function posted so far (on the poster) and returns when they are done.
  static void WaitForMainThread();
  // The interface listing the address watcher chooses from; empty restores the system's.
  using InterfaceLister = std::function<std::vector<RQ::addressInfo>()>;
  static void SetInterfaceLister(InterfaceLister lister);
  // The addresses (host order, ascending) a listing gives the device on: the private
  // ranges and 169.254.0.0/16, on the wired and wireless interfaces when there are any.
  static std::vector<uint32_t> ChooseAddresses(const std::vector<RQ::addressInfo>& interfaces);
  // The device on an address, or null (main thread).
  static std::shared_ptr<clOrbisyncPairingDevice> DeviceOn(uint32_t address);
};

// The pending pairing of an open pairing panel. Constructing one makes it the one that
// HELLO fills; destroying it ends the acceptance. Create and destroy it on the main
// thread.
class clsAcceptPairing {
public:
  clsAcceptPairing();
  virtual ~clsAcceptPairing();
  clsAcceptPairing(const clsAcceptPairing&) = delete;
  clsAcceptPairing& operator=(const clsAcceptPairing&) = delete;

  // Main thread, after HELLO filled Settings.
  virtual void OnPairingAccepted() {}
  // Main thread, when a device was (re)created.
  virtual void OnPassCodeChanged(const std::string& passCode) { (void)passCode; }

  clsPairingDiscovery disco;
  // The settings of the sync being paired.
  NTag Settings;
};

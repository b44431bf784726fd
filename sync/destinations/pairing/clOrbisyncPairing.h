#pragma once

// The pairing device: a UPnP device that is its own only service, whose SOAP actions
// the phone app calls to pair, unpair and open its session.

#include <string>

#include "rq/upnp/device.h"
#include "rq/upnp/service.h"

class clOrbisyncPairing : public RQ::UPnP::service {
public:
  static const char* const kServiceType;
  // Texts of the app's arguments are short identifiers; longer ones are refused rather
  // than stored in the settings. The name the app gives itself is cut instead.
  static constexpr size_t kMaxArgument = 1024;
  // Addresses that may hold a session of one app at once (each a listening port and its
  // thread): the phone's, the one it moved to, and those that only claim to be it. Each
  // keeps its session while it may still prove itself on it (clOrbisyncSession::Claimed),
  // so as long as fewer other addresses begin sessions than this, the phone's session,
  // from whatever address, is never refused nor taken before its proof.
  static constexpr size_t kMaxSessionAddresses = 16;

  const char* getServiceType() override { return kServiceType; }
  const char* getServiceId() override { return kServiceType; }
  const char* getDescription() override { return nullptr; }
  bool isEvented() override { return false; }
  void control(const std::string& action, const std::string& serviceType, const argumentMap& arguments,
               RQ::SOAP::Args& results, RQ::httpReqContext& context) override;

protected:
  ~clOrbisyncPairing() = default;
};

class clOrbisyncPairingDevice : public RQ::UPnP::device, public clOrbisyncPairing {
public:
  static const char* const kDeviceType;

  clOrbisyncPairingDevice();
  ~clOrbisyncPairingDevice() override;

protected:
  uint64_t getServiceCount() override { return 1; }
  RQ::UPnP::service* getService(uint64_t index) override { return index == 0 ? this : nullptr; }
  void getDescriptionFields(stringPairs& fields) override;
  upnpVersion getUPnPVersion() override { return {0, 0}; }
  bool isEventingEnabled() override { return false; }
};

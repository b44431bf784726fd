#pragma once

// The control point's SSDP discovery: a thread that sends M-SEARCH requests on every
// IPv4 interface and listens to the SSDP group, a single worker that fetches device
// descriptions (cached for five minutes, shared by all clients), and the clients, each
// with its own filter and device table (RQ::UPnP::discoveryClient).

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rq/addressInfo.h"
#include "rq/elapsedTimer.h"
#include "rq/socketHandle.h"
#include "rq/threadEx.h"
#include "rq/threadPool.h"
#include "rq/upnp/discoveryClient.h"

namespace RQ::UPnP {

class discovery : public threadEx {
 public:
  // A description is fetched again after this many seconds.
  static constexpr double kCacheLifetime = 300;
  // Seconds of listening between two search passes.
  static constexpr double kPassListen = 60;
  // Seconds of waiting after a network error.
  static constexpr double kOfflinePause = 10;
  // Description caches hold at most this many locations; the oldest go first, so that a
  // stream of invented locations cannot fill memory.
  static constexpr size_t kMaxCachedLocations = 256;

  class infoResolverPool : public threadPool {
   public:
    infoResolverPool() : threadPool(1) {}
  };

  struct cacheEntry {
    elapsedTimer fetched;
    std::vector<std::shared_ptr<deviceDescriptor>> devices;
  };

  infoResolverPool infoResolver;
  std::vector<std::unique_ptr<discoveryClient>> clients;
  bool offline = false;
  std::recursive_mutex cacheMutex;
  std::map<std::string, cacheEntry> descriptionCache;

  explicit discovery(const char* filter);
  explicit discovery(const discoveryInit_t& init);
  explicit discovery(const std::list<discoveryInit_t>& inits);
  ~discovery() override;
  discovery(const discovery&) = delete;
  discovery& operator=(const discovery&) = delete;

  discoveryClient& client(size_t index = 0) { return *clients.at(index); }

  void forceDiscoverThis(const char* descriptionURL);
  std::vector<std::shared_ptr<deviceDescriptor>> resolveDevice(const std::string& location);
  void dispatch(const void* data, size_t length);
  void sendMSearchAll(socketHandle& socket);
  void setOffline(bool value);

 private:
  void _init(const std::list<discoveryInit_t>& inits);
  void threadProc();
  void receive(std::list<socketHandle>& sockets, double seconds);
};

std::string buildMSearch(const discoveryClient& client);
void sendMSearch(const discoveryClient& client, socketHandle& socket);
std::string buildNotifyAlive(const std::string& location, const std::string& udn, const std::string& nt);
// Every IPv4 interface address but those of cellular and WAN links ("pdp_ip" or "wan"
// followed only by digits); RQ::network_error when there is none.
std::vector<sockAddr> getDiscoveryInterfaces();
// Whether an interface name is "pdp_ip" or "wan" followed only by digits.
bool isExcludedDiscoveryInterface(const std::string& name);

}  // namespace RQ::UPnP

/*
 * Searches the local networks for devices and feeds what it hears to the clients. threadProc opens
 * one socket per interface, sends each client's M-SEARCH from it, and passes incoming datagrams
 * through receive and dispatch to the clients. A client answers a new device by queueing a job on
 * infoResolver, and that job comes back to resolveDevice for the description, whose cache is
 * guarded by cacheMutex. The client list is filled before the thread starts and cleared after it
 * has been stopped, so the loops over it take no lock. A network error marks discovery offline and
 * leads to a new start after a pause.
 */
#include "rq/upnp/discovery.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <exception>

#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/fdSets.h"
#include "rq/sockets.h"
#include "rq/upnp/ssdpSockets.h"
#include "rq/wait.h"

namespace RQ::UPnP {

namespace {

const char* const kDefaultUserAgent = "VNR/2.0 UPnP/1.1 DLNADOC/1.50";
// Sends of the M-SEARCH per pass, with this much listening between them.
constexpr int kSearchRepeats = 5;
constexpr double kSearchGap = 0.1;
constexpr size_t kDatagramSize = 65536;

// Compares position by position, so the same addresses in another order count as a change. In
// threadProc that costs no more than reopening the sockets.
bool sameAddresses(const std::vector<sockAddr>& a, const std::vector<sockAddr>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (sockAddrToString(a[i]) != sockAddrToString(b[i])) return false;
  return true;
}

void closeAll(std::list<socketHandle>& sockets) {
  for (socketHandle& socket : sockets) socketClose(socket);
  sockets.clear();
}

}  // namespace

// What follows the prefix may be empty: "wan" and "wan0" are both excluded, while "wan0a" and
// "wlan0" are not.
bool isExcludedDiscoveryInterface(const std::string& name) {
  for (const std::string prefix : {"pdp_ip", "wan"}) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    bool digits = true;
    for (size_t i = prefix.size(); i < name.size(); ++i)
      if (name[i] < '0' || name[i] > '9') digits = false;
    if (digits) return true;
  }
  return false;
}

std::vector<sockAddr> getDiscoveryInterfaces() {
  std::vector<sockAddr> addresses;
  for (const addressInfo& info : listInterfaces(AF_INET))
    if (!isExcludedDiscoveryInterface(info.name)) addresses.push_back(info.address);
  // threadProc takes this as being offline and tries again after kOfflinePause.
  if (addresses.empty()) throw network_error("network error");
  return addresses;
}

// The first non-empty of searchTarget, filter and "ssdp:all" becomes the ST line. MX asks devices
// to answer within two seconds, far less than the kPassListen seconds that threadProc listens for
// afterwards.
std::string buildMSearch(const discoveryClient& client) {
  std::string target = client.searchTarget;
  if (target.empty()) target = client.filter;
  if (target.empty()) target = "ssdp:all";
  const std::string agent = client.userAgent.empty() ? kDefaultUserAgent : client.userAgent;
  return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: " + target +
         "\r\nUSER-AGENT: " + agent + "\r\n\r\n";
}

void sendMSearch(const discoveryClient& client, socketHandle& socket) {
  const std::string text = buildMSearch(client);
  const sockAddr group = ssdpGroupAddress();
  const ssize_t sent = ::sendto(socket.fd, text.data(), text.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(group.data()), static_cast<socklen_t>(group.size()));
  // What this does depends on the caller's place in threadProc: while the sockets are being opened
  // it costs only that interface, but during the repeats it takes the whole discovery offline.
  if (sent != static_cast<ssize_t>(text.size())) throw network_error("network error");
}

// Imitates a device's announcement with the headers that discoveryClient::onMessage reads. The USN
// joins udn and nt, as in "uuid:1::upnp:rootdevice", so each type of one device gets its own table
// entry.
std::string buildNotifyAlive(const std::string& location, const std::string& udn, const std::string& nt) {
  return "NOTIFY * HTTP/1.1\r\nHost: 239.255.255.250:1900\r\nLOCATION: " + location +
         "\r\nCACHE-CONTROL: max-age=1800\r\nUSN: " + udn + "::" + nt + "\r\nNT: " + nt + "\r\nNTS: ssdp:alive\r\n";
}

discovery::discovery(const char* filter) {
  discoveryInit_t init;
  init.filter = filter;
  _init({init});
}

discovery::discovery(const discoveryInit_t& init) { _init({init}); }

discovery::discovery(const std::list<discoveryInit_t>& inits) { _init(inits); }

void discovery::_init(const std::list<discoveryInit_t>& inits) {
  infoResolver.name = "UPnP Info Resolver";
  try {
    // A client whose saved state cannot be read throws here. The handler below then undoes the
    // partial setup and passes the error on to whoever constructs the discovery.
    for (const discoveryInit_t& init : inits) clients.push_back(std::make_unique<discoveryClient>(init, this));
    name = "\"UPnP Discovery Thread\"";
    start([this] { threadProc(); });
  } catch (...) {
    stop();
    clients.clear();
    throw;
  }
}

// The order matters. The search thread queues jobs on infoResolver, so it stops first; the jobs
// use the clients, so those go last. If stopping fails the program ends, since going on would free
// clients that a thread may still be using.
discovery::~discovery() {
  try {
    stop();
    infoResolver.stopAll(false);
  } catch (...) {
    std::terminate();
  }
  clients.clear();
}

void discovery::dispatch(const void* data, size_t length) {
  for (auto& client : clients) client->onMessage(data, length, infoResolver);
}

void discovery::sendMSearchAll(socketHandle& socket) {
  for (auto& client : clients) sendMSearch(*client, socket);
}

void discovery::setOffline(bool value) {
  // Clients are told only about a real switch, not after each failed or successful pass.
  if (value == offline) return;
  offline = value;
  for (auto& client : clients) {
    // The callback runs with the client's mutex held. The mutex is recursive, so the callback may
    // call the client's own methods.
    std::lock_guard<std::recursive_mutex> hold(client->mutex);
    if (client->onChange) client->onChange();
  }
}

// The lock is released during the download, so a slow device does not hold up others who need the
// cache. When the download throws, the cache stays as it was.
std::vector<std::shared_ptr<deviceDescriptor>> discovery::resolveDevice(const std::string& location) {
  {
    std::lock_guard<std::recursive_mutex> hold(cacheMutex);
    auto found = descriptionCache.find(location);
    if (found != descriptionCache.end() && found->second.fetched.elapsed() < kCacheLifetime)
      return found->second.devices;
  }
  checkAbort();
  std::vector<std::shared_ptr<deviceDescriptor>> devices;
  for (deviceDescriptor& device : describeDevices(location.c_str()))
    devices.push_back(std::make_shared<deviceDescriptor>(std::move(device)));
  checkAbort();
  std::lock_guard<std::recursive_mutex> hold(cacheMutex);
  // Room is made only for a location that is not cached yet: with 256 entries, a new location
  // pushes out the one fetched longest ago, while refreshing a known one removes nothing.
  if (descriptionCache.size() >= kMaxCachedLocations && !descriptionCache.count(location)) {
    auto oldest = descriptionCache.begin();
    for (auto entry = descriptionCache.begin(); entry != descriptionCache.end(); ++entry)
      if (entry->second.fetched.elapsed() > oldest->second.fetched.elapsed()) oldest = entry;
    descriptionCache.erase(oldest);
  }
  cacheEntry& entry = descriptionCache[location];
  entry.fetched.start();
  entry.devices = devices;
  return devices;
}

// Returns at once; the worker fetches the description and plays made-up announcements to the
// clients, so their filters and tables treat the device like one heard on the network. The URL is
// copied because the caller's pointer may be gone when the job runs. dispatch thus runs on the
// worker too, not just on the search thread.
void discovery::forceDiscoverThis(const char* descriptionURL) {
  const std::string url = descriptionURL ? descriptionURL : "";
  infoResolver.add([this, url] {
    const std::vector<deviceDescriptor> devices = describeDevices(url.c_str());
    std::list<std::string> messages;
    for (const deviceDescriptor& device : devices) {
      std::string udn = device.getProperty("UDN");
      if (udn.empty()) udn = "missing-udn";
      messages.push_back(buildNotifyAlive(url, udn, "upnp:rootdevice"));
      messages.push_back(buildNotifyAlive(url, udn, device.getProperty("deviceType")));
      for (const serviceDescriptor& service : device.services)
        messages.push_back(buildNotifyAlive(url, udn, service.serviceType));
    }
    for (const std::string& message : messages) {
      try {
        dispatch(message.data(), message.size());
      } catch (const invalid_input&) {
        // A device without a type gives a line no client can read; the others still go.
      }
    }
  });
}

// Listens for about the given number of seconds. Running out of time is the normal end; other
// network errors go up to threadProc.
void discovery::receive(std::list<socketHandle>& sockets, double seconds) {
  std::vector<char> buffer(kDatagramSize);
  elapsedTimer timer;
  while (timer.elapsed() <= seconds) {
    fdSets sets;
    for (const socketHandle& socket : sockets) {
      sets.addRead(socket.fd);
      sets.addError(socket.fd);
    }
    try {
      sets.waitOrThrow(seconds - timer.elapsed());
    } catch (const network_error_timeout&) {
      return;
    }
    for (const socketHandle& socket : sockets) {
      if (!sets.isReadable(socket.fd)) continue;
      const ssize_t count = ::recvfrom(socket.fd, buffer.data(), buffer.size(), MSG_DONTWAIT, nullptr, nullptr);
      if (count <= 0) continue;
      try {
        dispatch(buffer.data(), static_cast<size_t>(count));
      } catch (const invalid_input&) {
        // A malformed datagram is dropped.
      }
    }
  }
}

// The outer loop starts afresh with a new listener, the inner one makes a search pass per round
// and is left when the interface addresses have changed. A network_error leads to the offline
// pause, while any other exception closes the sockets and ends the thread.
void discovery::threadProc() {
  std::list<socketHandle> sockets;
  try {
    for (;;) {
      try {
        socketHandle listener;
        bool hasListener = false;
        try {
          openMulticastListener(listener);
          hasListener = true;
        } catch (const network_error&) {
          // Search replies alone still find devices.
        }
        closeAll(sockets);
        // The listener has to stay first in the list: the trimming and the repeat loop below both
        // take the first socket for it when hasListener is set.
        if (hasListener) sockets.push_back(listener);
        std::vector<sockAddr> interfaces = getDiscoveryInterfaces();
        for (;;) {
          // Runs once per pass, so a device can outlive its expiry by about a minute.
          for (auto& client : clients) client->expire();
          while (sockets.size() > (hasListener ? 1u : 0u)) {
            socketClose(sockets.back());
            sockets.pop_back();
          }
          if (interfaces.empty()) throw network_error("network error");
          std::list<socketHandle> searchSockets;
          for (const sockAddr& address : interfaces) {
            socketHandle socket;
            try {
              openSearchSocket(socket, address);
              sendMSearchAll(socket);
              searchSockets.push_back(socket);
            } catch (const network_error&) {
              socketClose(socket);
            }
          }
          // One working interface is enough to go on; only the failure of all of them counts as
          // offline.
          if (searchSockets.empty()) throw network_error("network error");
          sockets.splice(sockets.end(), searchSockets);
          setOffline(false);
          // These five sends come on top of the one made when the socket was opened. UDP may lose
          // any of them, so the search is repeated.
          for (int i = 0; i < kSearchRepeats; ++i) {
            receive(sockets, kSearchGap);
            auto socket = sockets.begin();
            if (hasListener) ++socket;
            for (; socket != sockets.end(); ++socket) sendMSearchAll(*socket);
          }
          receive(sockets, kPassListen);
          const std::vector<sockAddr> now = getDiscoveryInterfaces();
          if (!sameAddresses(now, interfaces)) break;
        }
      } catch (const network_error&) {
        setOffline(true);
        closeAll(sockets);
        sleep(kOfflinePause);
        continue;
      }
      closeAll(sockets);
    }
  } catch (...) {
    closeAll(sockets);
  }
}

}  // namespace RQ::UPnP

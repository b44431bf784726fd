#pragma once

// A UPnP device that this program hosts: an HTTP server that serves the device
// description "/device.xml", the description of each service under "/service/<index>/",
// the services' SOAP control requests and GENA subscriptions, and an SSDP thread that
// announces the device to the network and answers searches for it.
//
// A subclass supplies the services (RQ::UPnP::service subclasses it owns) and the extra
// fields of the description, may override the UPnP version and switch eventing off,
// calls startDevice for the address it wants to serve and calls stopDevice in its own
// destructor, before its services go.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rq/addressInfo.h"
#include "rq/netServerHTTP.h"
#include "rq/socketHandle.h"
#include "rq/threadEx.h"

namespace RQ::UPnP {

class service;
struct localNetwork;

class device : public netServerHTTP {
 public:
  using stringPairs = std::list<std::pair<std::string, std::string>>;
  // (major, minor)
  using upnpVersion = std::pair<uint32_t, uint32_t>;

  // The kinds of SSDP message.
  enum ssdpKind { ssdpSearchReply = 0, ssdpAlive = 1, ssdpByeBye = 2 };

  // A control request (or any other request body) larger than this is refused with 413
  // before it is read: UPnP actions carry a few short arguments, and every server worker
  // would otherwise hold a body of this size in memory.
  static constexpr uint64_t kDefaultBodyLimit = 1048576;
  // Seconds between two alive announcements; the announcements ask control points to
  // keep them for 1800.
  static constexpr double kAnnounceInterval = 600;
  static constexpr double kSSDPWakeInterval = 60;
  // Search answers waiting for their moment; a request beyond them is not answered.
  static constexpr size_t kMaxPendingSearchReplies = 16;

  // Connections one host on the network may hold at once, and the seconds its request
  // head may take: one host cannot hold the workers every other control point needs.
  static constexpr uint64_t kMaxConnectionsPerPeer = 8;
  static constexpr double kHeadSeconds = 5;
  // The seconds a request body may take after its head. The bodies are a few hundred
  // bytes of SOAP, and until one is read its connection gives way to a newcomer when
  // every worker is taken: hosts that trickle bodies on many connections, from as many
  // addresses as they like, keep no control point out.
  static constexpr double kBodySeconds = 5;
  // The seconds a reply may take from its first byte to its last. Replies are a few
  // kilobytes at most, which a client that reads takes at once: one that waits for its
  // client to take bytes gives way to a newcomer, and one that has not ended by then
  // ends its connection, so hosts that read their replies slowly or not at all keep no
  // control point out either.
  static constexpr double kReplySeconds = 5;

  // An HTTP server with 128 workers, a 10-second connection time-out and the limits
  // above (slow bodies and slow replies giving way); idle until startDevice.
  device(const char* deviceType, const char* udn);
  ~device() override;

  // (Re)starts serving on the socket address (IPv4, port 0 lets the system choose; empty:
  // none, which fails): the old SSDP thread (with its goodbye) and server stop first,
  // then the announcement lines and the server token are worked out, the server listens
  // (building the documents) and the SSDP thread starts. It returns once the SSDP thread
  // hears searches and has sent its first announcement (or has given up), so that the
  // device can be found from then on. A failing listen raises RQ::network_error and
  // leaves the device without server and SSDP thread.
  void startDevice(const sockAddr& address);
  // The best local IPv4 interface address, with the port unless it is 0.
  void startDevice(int32_t port);
  // Stops the SSDP thread (which says goodbye) and then the server.
  void stopDevice();

  void setBodyLimit(uint64_t bytes) { bodyLimit_ = bytes; }
  uint64_t bodyLimit() const { return bodyLimit_; }

  const std::string& getDeviceType() const { return deviceType; }
  const std::string& getUDN() const { return udn; }
  // The document served at a path; null when there is none.
  const std::string* getDocument(const std::string& path) const;
  // Every (notification type, unique service name) line this device announces and
  // answers searches with, as startDevice worked them out: the device lines, then one
  // line per service.
  const stringPairs& ssdpLines() const { return ssdpLines_; }

  // One SSDP message (see ssdpKind), advertising the description at that address with
  // the server's port.
  std::string buildSSDPMessage(const sockAddr& advertised, int kind, const std::string& notificationType,
                               const std::string& uniqueServiceName) const;

  // Whether a request path names a service: "/service/", decimal digits (none counts as
  // 0) that fit 64 bits and stay below the count, then "/" and the rest.
  static bool parseServicePath(const std::string& path, uint64_t serviceCount, uint64_t& index, std::string& rest);

 protected:
  // Builds the documents; called by the server just before it listens.
  void onListen(const void* address, uint64_t addressLength) override;
  virtual void buildDescription(const void* address, uint64_t addressLength);
  // The request dispatcher.
  void onHTTPRequest(httpReqContext& context) override;

  virtual uint64_t getServiceCount() = 0;
  // Owned by the subclass.
  virtual service* getService(uint64_t index) = 0;
  // Extra children of the description's "device" element, such as "friendlyName".
  virtual void getDescriptionFields(stringPairs& fields) = 0;
  // Answers a GET from the documents (404 when the path, query included, has none).
  virtual void serveServiceDescription(httpReqContext& context);
  // (1, 1) by default. A major of 0 is plain mode: no "specVersion" in the description,
  // no UPnP part in the server token and only the device-type line in announcements.
  virtual upnpVersion getUPnPVersion();
  // True by default; when false SUBSCRIBE and UNSUBSCRIBE are not served.
  virtual bool isEventingEnabled();

  // The SOAP control request of one service.
  void onControl(service& target, httpReqContext& context);
  // GENA SUBSCRIBE (new subscription or renewal) and UNSUBSCRIBE.
  void onSubscribe(service& target, httpReqContext& context);
  void onUnsubscribe(service& target, httpReqContext& context);

  // The SSDP thread's body.
  void ssdpThreadProc();

  std::map<std::string, std::string> documents;
  threadEx ssdpThread;
  std::string deviceType;
  std::string udn;
  // The device lines of every announcement and search answer.
  stringPairs announcements;

 private:
  struct pendingReply {
    double due = 0;
    sockAddr destination;
    int interfaceIndex = 0;
    uint32_t source = 0;
    std::vector<std::string> messages;
  };

  // What the SSDP thread knows of the server's listening address.
  struct ssdpAddress {
    sockAddr listening;
    bool any = false;
  };

  void announce(const ssdpAddress& address, int kind);
  // Answers (queues the answers to) one received M-SEARCH.
  void onMSearch(const ssdpAddress& address, const void* data, size_t length, const sockAddr& sender,
                 int interfaceIndex, const std::vector<localNetwork>& networks);
  void sendDueReplies(socketHandle& socket, bool all);
  void replyFault(httpReqContext& context, const char* faultString);
  void setSSDPReady();

  std::atomic<uint64_t> bodyLimit_{kDefaultBodyLimit};
  upnpVersion version_{1, 1};
  stringPairs ssdpLines_;
  std::deque<pendingReply> pendingReplies_;  // the SSDP thread's own
  // Set by the SSDP thread when it listens and has announced, or has ended.
  std::mutex ssdpReadyLock_;
  std::condition_variable ssdpReadyChanged_;
  bool ssdpReady_ = false;
};

}  // namespace RQ::UPnP

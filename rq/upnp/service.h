#pragma once

// The base of the services a hosted UPnP device (RQ::UPnP::device) offers. A subclass
// names its type and identifier, may carry a description document, says whether it
// sends events, and handles the SOAP actions addressed to it. The base keeps the GENA
// side: the subscriptions, the last value of every evented state variable, and the
// sending of events to the subscribers' callback URLs.
//
// control may run on several server workers at once, for one service too: a subclass
// guards its own state. The service must outlive the device's serving (the device
// subclass owns it and stops the device first).

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rq/elapsedTimer.h"

namespace RQ {

class httpReqContext;

namespace SOAP {
class Args;
}

namespace UPnP {

class device;
class eventChannel;

class service {
 public:
  using argumentMap = std::map<std::string, std::string>;
  using variableMap = std::map<std::string, std::string>;

  // Subscriptions one service keeps at once; a further SUBSCRIBE is refused (503) until
  // one ends or expires, so that subscribers cannot make the device hold unbounded state
  // or start unbounded event traffic.
  static constexpr size_t kMaxSubscriptions = 64;
  // A NOTIFY may take this long in all (connection, request and reply head) ...
  static constexpr double kNotifyDeadline = 10;
  // ... and no single wait of it longer than this.
  static constexpr double kNotifyTimeout = 5;

  // One event for one subscriber, prepared under the lock and sent after it.
  struct dispatch_t {
    variableMap variables;
    std::string sid;
    std::list<std::string> callbacks;
    double expiry = 0;
    uint32_t eventKey = 0;
    // The subscription's channels, one per callback URL in the same order; empty for an
    // event made elsewhere, which then goes out on channels of its own.
    std::vector<std::shared_ptr<eventChannel>> channels;
  };

  service();
  service(const service&) = delete;
  service& operator=(const service&) = delete;

  // The service type URN and the service identifier; texts that stay valid while the
  // device serves.
  virtual const char* getServiceType() = 0;
  virtual const char* getServiceId() = 0;
  // The service description document, or null when the service has none.
  virtual const char* getDescription() = 0;
  // Whether SUBSCRIBE is served for this service.
  virtual bool isEvented() = 0;
  // One SOAP action. The results become the response's arguments in list order, unless
  // the handler replies through the context itself. The base does nothing (the action
  // succeeds without results). RQ::denied, RQ::netServerHTTP::bad_request and
  // RQ::file_not_found become 403, 400 and 404; anything else a SOAP fault with 500
  // ("Invalid Args" for RQ::invalid_input, such as a missing argument, else "Action
  // Failed").
  virtual void control(const std::string& action, const std::string& serviceType, const argumentMap& arguments,
                       SOAP::Args& results, httpReqContext& context);

  // The value of a required argument; RQ::invalid_input when the call lacks it.
  static const std::string& getArgument(const argumentMap& arguments, const std::string& name);

  // Records the new values and sends one event with them to every subscriber whose
  // subscription has not expired (expired ones are removed first).
  void notifyChanges(const variableMap& changes);
  // Sends one event to every callback URL of one subscriber, each on its channel; never
  // raises.
  void sendCallbacks(const dispatch_t& event);
  // One NOTIFY request: the property set to the callback URL with the subscription's SID
  // and the event key. Redirects are not followed; the reply is not used; the request
  // ends (RQ::user_abort) when it has taken kNotifyDeadline.
  static void sendEvent(const std::string& url, const std::string& body, const std::string& sid, uint32_t key);

  // Subscriptions held now, expired ones that were not yet removed included.
  size_t subscriptionCount();
  // The last value of every evented state variable.
  variableMap currentVariables();

 protected:
  // The destructor is not virtual: services are destroyed by their owners as what they
  // are.
  ~service();

  struct subscriber {
    std::list<std::string> callbacks;
    double expiry = 0;
    uint32_t eventKey = 1;
    std::vector<std::shared_ptr<eventChannel>> channels;
  };

  // Guards subscribers and stateVariables; never held while anything goes over the
  // network.
  std::recursive_mutex lock;
  // Expiry times are seconds on this clock, which starts with the service.
  elapsedTimer clock;
  std::map<std::string, subscriber> subscribers;
  variableMap stateVariables;

 private:
  friend class device;

  // Under lock: drops every subscription whose expiry has passed.
  void removeExpired();
};

}  // namespace UPnP
}  // namespace RQ

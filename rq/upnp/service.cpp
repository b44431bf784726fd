/*
 * Keeps a service's state variables and subscribers and sends changes out as events. notifyChanges
 * stores the new values and copies what the subscribers' events need while it holds the lock, then
 * passes the copies to sendCallbacks after releasing its hold. From there an eventChannel queues
 * the event, and its thread calls sendEvent, which needs no service object, so a slow callback
 * does not make the caller wait for its answer.
 */
#include "rq/upnp/service.h"

#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/httpRequest.h"
#include "rq/numberText.h"
#include "rq/timerThread.h"
#include "rq/upnp/eventChannel.h"
#include "rq/upnp/genaEvents.h"
#include "rq/upnp/soapEnvelope.h"

namespace RQ::UPnP {

service::service() { clock.start(); }

service::~service() = default;

void service::control(const std::string&, const std::string&, const argumentMap&, SOAP::Args&, httpReqContext&) {}

const std::string& service::getArgument(const argumentMap& arguments, const std::string& name) {
  const auto found = arguments.find(name);
  if (found == arguments.end()) throw invalid_input();
  return found->second;
}

// Takes the lock itself although notifyChanges already holds it, which works because the mutex is
// recursive. An entry that expires exactly now stays.
void service::removeExpired() {
  std::lock_guard<std::recursive_mutex> hold(lock);
  const double now = clock.elapsed();
  for (auto it = subscribers.begin(); it != subscribers.end();) {
    if (it->second.expiry < now)
      it = subscribers.erase(it);
    else
      ++it;
  }
}

void service::notifyChanges(const variableMap& changes) {
  std::list<dispatch_t> events;
  {
    std::lock_guard<std::recursive_mutex> hold(lock);
    removeExpired();
    for (const auto& [name, value] : changes) stateVariables[name] = value;
    for (auto& [sid, record] : subscribers) {
      dispatch_t event;
      event.variables = changes;
      event.sid = sid;
      event.callbacks = record.callbacks;
      event.expiry = record.expiry;
      // The event carries the key from before the step below: a record at 5 sends 5 and moves on
      // to 6.
      event.eventKey = record.eventKey;
      event.channels = record.channels;
      events.push_back(std::move(event));
      // Key 0 belongs to the initial event alone: after the largest key comes 1.
      record.eventKey = record.eventKey == UINT32_MAX ? 1 : record.eventKey + 1;
    }
  }
  for (const dispatch_t& event : events) sendCallbacks(event);
}

void service::sendCallbacks(const dispatch_t& event) {
  try {
    // The queues of all callbacks share this one body instead of copying it.
    const auto body = std::make_shared<const std::string>(buildPropertySet(event.variables));
    size_t index = 0;
    for (const std::string& url : event.callbacks) {
      // A callback without a channel of its own gets a temporary one, which its dispatch thread
      // keeps alive until the queue is empty.
      std::shared_ptr<eventChannel> channel =
          index < event.channels.size() ? event.channels[index] : std::make_shared<eventChannel>(url);
      ++index;
      channel->post(body, event.sid, event.eventKey);
    }
  } catch (...) {
    // Events are sent on a best-effort basis: nothing reaches the caller.
  }
}

void service::sendEvent(const std::string& url, const std::string& body, const std::string& sid, uint32_t key) {
  // A callback that accepts the connection and then trickles its answer must not hold
  // the sender: the whole request ends at the deadline.
  aborter deadline;
  aborterScope scope(&deadline);
  // The timer's callback refers to deadline, so the handle is declared after it and is destroyed
  // first.
  const onLeavingHandle timer = registerTimer(
      kNotifyDeadline, [&deadline] { deadline.setOnce(); }, true);
  httpRequest request;
  request.returnErrorReplies = true;
  request.keepAlive = false;
  request.redirectLimit = 0;
  request.connection.setTimeout(kNotifyTimeout);
  request.addHeader("NT: upnp:event");
  request.addHeader("NTS: upnp:propchange");
  request.addHeader("SID: " + sid);
  request.addHeader("SEQ: " + uintToDecimal(key));
  request.setBody(body.data(), body.size(), SOAP::kContentType);
  request.sendRequest("NOTIFY", url);
}

size_t service::subscriptionCount() {
  std::lock_guard<std::recursive_mutex> hold(lock);
  return subscribers.size();
}

service::variableMap service::currentVariables() {
  std::lock_guard<std::recursive_mutex> hold(lock);
  // The copy is made before hold releases the lock, so the caller gets one consistent set.
  return stateVariables;
}

}  // namespace RQ::UPnP

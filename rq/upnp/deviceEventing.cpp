// GENA on a hosted device: SUBSCRIBE (new subscriptions and renewals) and UNSUBSCRIBE.
#include <optional>

#include "rq/exceptions.h"
#include "rq/httpReqContext.h"
#include "rq/netStreamBase.h"
#include "rq/numberText.h"
#include "rq/sockets.h"
#include "rq/upnp/device.h"
#include "rq/upnp/eventChannel.h"
#include "rq/upnp/genaEvents.h"
#include "rq/upnp/genaHeaders.h"
#include "rq/upnp/localNetworks.h"
#include "rq/upnp/service.h"

namespace RQ::UPnP {

namespace {

void replySubscribed(httpReqContext& context, const std::string& sid, uint64_t seconds) {
  httpReqContext::headerMap headers;
  headers["SID"] = sid;
  // A granted time of 300 seconds is sent as "Second-300".
  headers["TIMEOUT"] = "Second-" + uintToDecimal(seconds);
  context.reply("200 OK", headers, nullptr, 0);
}

// The address the subscriber reached this machine at; empty when unknown.
sockAddr localAddressOf(httpReqContext& context) {
  // A failing look-up does not end the request: the empty address goes on to isAllowedCallback.
  try {
    if (context.stream) return socketGetLocalAddress(context.stream->getSocket());
  } catch (const network_error&) {
  }
  return sockAddr();
}

}  // namespace

void device::onSubscribe(service& target, httpReqContext& context) {
  const uint64_t seconds = parseSubscriptionTimeout(context.getHeader("TIMEOUT"));
  // A SID header alone marks a renewal, which needs neither NT nor CALLBACK and keeps the
  // callbacks of the first request.
  const std::optional<std::string> renewal = context.getHeader("SID");
  if (renewal) {
    {
      std::lock_guard<std::recursive_mutex> hold(target.lock);
      // The look-up comes before removeExpired, so a subscription past its time but not yet
      // removed can still be renewed.
      const auto found = target.subscribers.find(*renewal);
      if (found == target.subscribers.end()) throw netServerHTTP::bad_request();
      // The new time counts from now and is not added to the old one: at clock 1000 with 300
      // seconds the expiry is 1300, whatever it was before.
      found->second.expiry = target.clock.elapsed() + static_cast<double>(seconds);
    }
    replySubscribed(context, *renewal, seconds);
    target.removeExpired();
    return;
  }

  if (!isEventNotificationType(context.getHeader("NT"))) {
    context.replyText("412 Precondition Failed", "Precondition failed.");
    return;
  }
  const std::list<std::string> callbacks = parseCallbackURLs(context.getHeader("CALLBACK"));
  // Events go only to the subscriber itself or to its neighbours on the network it came
  // from: a device that sent them wherever a request names would carry requests of
  // strangers to any host it can reach.
  bool allowed = callbacks.size() <= kMaxCallbackURLs;
  // The count is tested first, so an overlong list costs no network look-up. One refused URL below
  // refuses the whole request.
  if (allowed) {
    const sockAddr local = localAddressOf(context);
    const std::vector<localNetwork> networks = listLocalNetworks();
    for (const std::string& url : callbacks)
      if (!isAllowedCallback(url, context.peerAddress, local, networks)) allowed = false;
  }
  if (!allowed) {
    context.replyText("412 Precondition Failed", "Precondition failed.");
    return;
  }

  // Filled under the lock and used after it, so neither the reply nor the sending of the first
  // event holds up others that need the service's lock.
  service::dispatch_t initial;
  {
    std::lock_guard<std::recursive_mutex> hold(target.lock);
    // Expired entries go first, so that they take no places from the newcomer in the count below.
    target.removeExpired();
    if (target.subscribers.size() >= service::kMaxSubscriptions) {
      // An empty sid carries "full" out of the locked block, where the 503 is sent.
      initial.sid.clear();
    } else {
      initial.sid = newSID();
      service::subscriber& record = target.subscribers[initial.sid];
      record.callbacks = callbacks;
      record.expiry = target.clock.elapsed() + static_cast<double>(seconds);
      // The first event, sent from initial, has key 0, so the record continues with 1.
      record.eventKey = 1;
      for (const std::string& url : callbacks) record.channels.push_back(std::make_shared<eventChannel>(url));
      initial.variables = target.stateVariables;
      initial.callbacks = record.callbacks;
      initial.expiry = record.expiry;
      initial.eventKey = 0;
      initial.channels = record.channels;
    }
  }
  if (initial.sid.empty()) {
    context.replyText("503 Service Unavailable", "Too many subscriptions.");
    return;
  }
  // The reply goes out before the first event, so that the subscriber can learn the SID which that
  // event carries.
  replySubscribed(context, initial.sid, seconds);
  target.sendCallbacks(initial);
  target.removeExpired();
}

void device::onUnsubscribe(service& target, httpReqContext& context) {
  const std::optional<std::string> sid = context.getHeader("SID");
  if (!sid) throw netServerHTTP::bad_request();
  {
    std::lock_guard<std::recursive_mutex> hold(target.lock);
    // Erasing an unknown SID does nothing, so a repeated UNSUBSCRIBE, or one after expiry, is
    // answered with 200 as well.
    target.subscribers.erase(*sid);
    target.removeExpired();
  }
  context.reply("200 OK", {}, nullptr, 0);
}

}  // namespace RQ::UPnP

// GENA on a hosted device, inside the test network: subscriptions, renewals, events in
// order with their keys, expiry, the callback rule, the subscription limit and callbacks
// that do not answer.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "TestDevice.h"
#include "TestNetwork.h"

namespace {

using namespace upnptest;

// An empty callback leaves out both CALLBACK and NT, and an empty timeout leaves out TIMEOUT. The
// extra text is placed as it is before the blank line, so it must bring its own line ends.
std::string subscribe(const std::string& callback, const std::string& timeout = "Second-300",
                      const std::string& extra = "") {
  std::string request = "SUBSCRIBE /service/0/event HTTP/1.1\r\nHost: x\r\n";
  if (!callback.empty()) request += "CALLBACK: " + callback + "\r\nNT: upnp:event\r\n";
  if (!timeout.empty()) request += "TIMEOUT: " + timeout + "\r\n";
  return request + extra + "\r\n";
}

// A renewal names the subscription by SID and carries neither CALLBACK nor NT, which is what sets
// it apart from a new subscription.
std::string renew(const std::string& sid, const std::string& timeout) {
  return "SUBSCRIBE /service/0/event HTTP/1.1\r\nHost: x\r\nSID: " + sid + "\r\nTIMEOUT: " + timeout + "\r\n\r\n";
}

// With an empty SID the header is left out entirely, to test a request that names no subscription.
std::string unsubscribe(const std::string& sid) {
  return "UNSUBSCRIBE /service/0/event HTTP/1.1\r\nHost: x\r\n" + (sid.empty() ? "" : "SID: " + sid + "\r\n") + "\r\n";
}

// Keys stay text as they came in the SEQ header, so a comparison also catches a different spelling
// of the same number.
std::vector<std::string> keysOf(const std::vector<notifyListener::notification>& events) {
  std::vector<std::string> keys;
  for (const auto& event : events) keys.push_back(event.seq);
  return keys;
}

TEST(UPnPEventing, SubscribeRenewUnsubscribe) {
  UPNP_REQUIRE_NETWORK(network);
  testDevice device;
  // Set before the start and before there is any subscriber, so the value can reach the listener
  // only through the initial event.
  device.echo.notifyChanges({{"Volume", "5"}});
  device.startOn(kLocalIP);
  notifyListener listener(kLocalIP);
  httpConnection connection(kLocalIP, device.port());

  const httpReply subscribed = connection.exchange(subscribe("<" + listener.url() + ">"));
  ASSERT_EQ(subscribed.status(), "HTTP/1.1 200 OK");
  const std::string sid = subscribed.header("SID");
  EXPECT_EQ(sid.rfind("uuid:", 0), 0u);
  EXPECT_EQ(subscribed.header("TIMEOUT"), "Second-300");

  // Subscribing alone brings this event: no change has been made since the start. It carries the
  // current state under key 0.
  auto events = listener.waitFor(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].path, "/events");
  EXPECT_EQ(events[0].seq, "0");
  EXPECT_EQ(events[0].sid, sid);
  EXPECT_EQ(events[0].nt, "upnp:event");
  EXPECT_EQ(events[0].nts, "upnp:propchange");
  EXPECT_EQ(events[0].contentType, "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(events[0].body,
            "<?xml version=\"1.0\"?><e:propertySet xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"
            "<e:property><Volume>5</Volume></e:property></e:propertySet>");

  // Volume goes to 6, 7 and 8 under keys 1, 2 and 3, so the event at index 3 must hold 8.
  for (int i = 1; i <= 3; ++i) device.echo.notifyChanges({{"Volume", std::to_string(5 + i)}});
  // waitFor hands back everything received so far, the initial event included, so the counts and
  // key lists in this test keep growing.
  events = listener.waitFor(4);
  EXPECT_EQ(keysOf(events), (std::vector<std::string>{"0", "1", "2", "3"}));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_NE(events[3].body.find("<Volume>8</Volume>"), std::string::npos);
  EXPECT_EQ(device.echo.currentVariables().at("Volume"), "8");

  // A renewal sends nothing: the next event is the fifth notification, with key 4.
  const httpReply renewed = connection.exchange(renew(sid, "Second-999999"));
  EXPECT_EQ(renewed.status(), "HTTP/1.1 200 OK");
  EXPECT_EQ(renewed.header("SID"), sid);
  // The requested 999999 seconds are cut to 259200, which is 72 hours, and the reply states the
  // granted time rather than the wanted one.
  EXPECT_EQ(renewed.header("TIMEOUT"), "Second-259200");
  device.echo.notifyChanges({{"Mute", "1"}});
  events = listener.waitFor(5);
  EXPECT_EQ(keysOf(events), (std::vector<std::string>{"0", "1", "2", "3", "4"}));

  // An endless or missing timeout is a bad request for new subscriptions, as is a callback without
  // its closing bracket. The case with the wrong NT passes its CALLBACK through the extra text,
  // because subscribe would otherwise write the right NT. Unsubscribing an unknown SID succeeds,
  // while giving no SID does not.
  struct {
    std::string request;
    const char* status;
  } cases[] = {
      {renew("uuid:unknown", "Second-300"), "HTTP/1.1 400 Bad Request"},
      {renew(sid, "Second-infinite"), "HTTP/1.1 400 Bad Request"},
      {subscribe("<" + listener.url() + ">", ""), "HTTP/1.1 400 Bad Request"},
      {subscribe("<" + listener.url() + ">", "Second-infinite"), "HTTP/1.1 400 Bad Request"},
      {subscribe("", "Second-300"), "HTTP/1.1 400 Bad Request"},
      {subscribe("<" + listener.url(), "Second-300"), "HTTP/1.1 400 Bad Request"},
      {subscribe("", "Second-300", "CALLBACK: <" + listener.url() + ">\r\nNT: upnp:other\r\n"),
       "HTTP/1.1 412 Precondition Failed"},
      {unsubscribe(""), "HTTP/1.1 400 Bad Request"},
      {unsubscribe("uuid:unknown"), "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(connection.exchange(c.request).status(), c.status) << c.request;
  // None of the requests above may add a subscription or end the one in use.
  EXPECT_EQ(device.echo.subscriptionCount(), 1u);

  // After the largest key comes 1: 0 is the initial event's alone.
  device.echo.setNextEventKey(sid, 4294967295u);
  device.echo.notifyChanges({{"Mute", "0"}});
  device.echo.notifyChanges({{"Mute", "1"}});
  // Five events were there already; the two changes add the largest 32-bit key and then 1. Setting
  // the key by hand avoids sending billions of events to get there.
  events = listener.waitFor(7);
  EXPECT_EQ(keysOf(events), (std::vector<std::string>{"0", "1", "2", "3", "4", "4294967295", "1"}));

  EXPECT_EQ(connection.exchange(unsubscribe(sid)).status(), "HTTP/1.1 200 OK");
  EXPECT_EQ(device.echo.subscriptionCount(), 0u);
  device.echo.notifyChanges({{"Mute", "0"}});
  // Waits half a second for an eighth event that must not come, so the seven received before are
  // all there is.
  EXPECT_EQ(listener.waitFor(8, 0.5).size(), 7u);
}

TEST(UPnPEventing, EveryCallbackGetsEveryEventAndExpiredSubscriptionsNone) {
  UPNP_REQUIRE_NETWORK(network);
  testDevice device;
  device.startOn(kLocalIP);
  notifyListener first(kLocalIP);
  notifyListener second(kLocalIP);
  httpConnection connection(kLocalIP, device.port());

  // Two URLs in one CALLBACK header make one subscription with one SID, and both listeners are
  // sent its events.
  const httpReply both = connection.exchange(subscribe("<" + first.url("/a") + "><" + second.url("/b") + ">"));
  ASSERT_EQ(both.status(), "HTTP/1.1 200 OK");
  // A subscription of no length has expired by the next change.
  const httpReply brief = connection.exchange(subscribe("<" + second.url("/brief") + ">", "Second-0"));
  ASSERT_EQ(brief.status(), "HTTP/1.1 200 OK");
  EXPECT_EQ(brief.header("TIMEOUT"), "Second-0");
  // The second listener gets two initial events, at /b and at /brief. Waiting for them here makes
  // sure the short subscription's event has arrived before the changes begin.
  ASSERT_EQ(second.waitFor(2).size(), 2u);

  device.echo.notifyChanges({{"A", "1"}});
  device.echo.notifyChanges({{"A", "2"}});
  const auto atFirst = first.waitFor(3);
  // Four in all: keys 0, 1 and 2 at /b and the single initial event at /brief.
  const auto atSecond = second.waitFor(4);
  EXPECT_EQ(keysOf(atFirst), (std::vector<std::string>{"0", "1", "2"}));
  // Events of different subscriptions may arrive interleaved, so they are sorted by path instead
  // of by position.
  size_t brieflyReceived = 0;
  for (const auto& event : atSecond) {
    if (event.path == "/brief") ++brieflyReceived;
    if (event.path == "/b") {
      EXPECT_EQ(event.sid, both.header("SID"));
    }
  }
  EXPECT_EQ(atSecond.size(), 4u);
  EXPECT_EQ(brieflyReceived, 1u);
  // The expired subscription is gone, and the one with two URLs counts once.
  EXPECT_EQ(device.echo.subscriptionCount(), 1u);
}

TEST(UPnPEventing, CallbacksOnlyToTheSubscribersNetwork) {
  UPNP_REQUIRE_NETWORK(network);
  testDevice device({1, 1}, true, 2);
  // Switched off before the start, for the 404 checked at the end of the test.
  device.second.evented = false;
  device.startOn(kLocalIP);
  httpConnection connection(kLocalIP, device.port());
  const std::string port = std::to_string(device.port());
  // The test process reaches the device from 10.200.0.1 itself.
  struct {
    // Refused are a public address, loopback, the neighbouring network 10.200.1.x, the broadcast
    // address, a host name, and five URLs in one header although each of them has a local address.
    // One foreign URL beside a good one refuses the whole request, not just that URL.
    std::string callback;
    const char* status;
  } cases[] = {
      {"<http://8.8.8.8:80/>", "HTTP/1.1 412 Precondition Failed"},
      {"<http://127.0.0.1:" + port + "/>", "HTTP/1.1 412 Precondition Failed"},
      {"<http://10.200.1.7:80/>", "HTTP/1.1 412 Precondition Failed"},
      {"<http://10.200.0.255:80/>", "HTTP/1.1 412 Precondition Failed"},
      {"<http://localhost:" + port + "/>", "HTTP/1.1 412 Precondition Failed"},
      {"<http://10.200.0.1:1/><http://8.8.8.8/>", "HTTP/1.1 412 Precondition Failed"},
      {"<http://10.200.0.1:1/><http://10.200.0.1:2/><http://10.200.0.1:3/><http://10.200.0.1:4/>"
       "<http://10.200.0.1:5/>",
       "HTTP/1.1 412 Precondition Failed"},
      // A neighbour on the same network.
      {std::string("<http://") + kPeerIP + ":9/>", "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(connection.exchange(subscribe(c.callback)).status(), c.status) << c.callback;
  // Only the last case was accepted, so no refusal left a subscription behind.
  EXPECT_EQ(device.echo.subscriptionCount(), 1u);
  // A service without events has no subscriptions to give.
  std::string other = subscribe(std::string("<http://") + kPeerIP + ":9/>");
  // 11 is the length of "/service/0/"; the request is otherwise the one that was just accepted for
  // the first service.
  other.replace(other.find("/service/0/"), 11, "/service/1/");
  EXPECT_EQ(connection.exchange(other).status(), "HTTP/1.1 404 Not Found");
}

TEST(UPnPEventing, AThousandSubscribesMeetTheLimitAndTheDeviceKeepsServing) {
  UPNP_REQUIRE_NETWORK(network);
  testDevice device;
  device.startOn(kLocalIP);
  notifyListener listener(kLocalIP);
  httpConnection connection(kLocalIP, device.port());
  // The same callback is used for each request: a repeated SUBSCRIBE makes a further subscription
  // and does not replace the earlier one.
  const std::string request = subscribe("<" + listener.url() + ">");
  size_t accepted = 0, refused = 0;
  std::string firstSID;
  for (int i = 0; i < 1000; ++i) {
    const httpReply reply = connection.exchange(request);
    if (reply.status() == "HTTP/1.1 200 OK") {
      ++accepted;
      if (firstSID.empty()) firstSID = reply.header("SID");
    } else if (reply.status() == "HTTP/1.1 503 Service Unavailable") {
      ++refused;
    } else {
      ADD_FAILURE() << "reply " << i << ": " << reply.status();
      // Stops at the first unexpected status, so that one broken connection does not report
      // hundreds of failures.
      break;
    }
  }
  EXPECT_EQ(accepted, RQ::UPnP::service::kMaxSubscriptions);
  EXPECT_EQ(refused, 1000 - RQ::UPnP::service::kMaxSubscriptions);
  // Reaching the limit must not cost the accepted subscriptions their initial events.
  EXPECT_EQ(listener.waitFor(accepted).size(), accepted);
  EXPECT_EQ(connection.exchange("GET /device.xml HTTP/1.1\r\nHost: x\r\n\r\n").status(), "HTTP/1.1 200 OK");
  // Ending one subscription frees its place, so the request refused a moment ago is accepted next.
  EXPECT_EQ(connection.exchange(unsubscribe(firstSID)).status(), "HTTP/1.1 200 OK");
  EXPECT_EQ(connection.exchange(request).status(), "HTTP/1.1 200 OK");
}

TEST(UPnPEventing, ACallbackThatDoesNotAnswerHoldsOneThreadAtMost) {
  UPNP_REQUIRE_NETWORK(network);
  testDevice device;
  device.startOn(kLocalIP);
  // Takes connections into its queue and never reads or answers.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one at bind; getsockname reads it back for the
  // callback URL.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, kLocalIP, &address.sin_addr);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The kernel completes connections into this backlog without any accept, so the device can
  // connect and send but gets no reply.
  ASSERT_EQ(::listen(silent, 64), 0);
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string callback =
      "<http://" + std::string(kLocalIP) + ":" + std::to_string(ntohs(address.sin_port)) + "/>";

  httpConnection connection(kLocalIP, device.port());
  // The connection is used once before the threads are counted, so that its worker belongs to the
  // idle count and not to the threads blamed on events.
  ASSERT_EQ(connection.exchange("GET /device.xml HTTP/1.1\r\nHost: x\r\n\r\n").status(), "HTTP/1.1 200 OK");
  // The device's threads with the worker of this connection.
  const int idle = servertest::threadCount();
  ASSERT_EQ(connection.exchange(subscribe(callback)).status(), "HTTP/1.1 200 OK");
  // With the initial event that makes 51 events for a callback that does not finish even the
  // first.
  for (int i = 0; i < 50; ++i) device.echo.notifyChanges({{"N", std::to_string(i)}});
  // One dispatch thread waits on the silent callback (with the library's timer thread,
  // which watches its deadline); the events behind it wait or are dropped, and no
  // thread is started for them.
  EXPECT_LE(servertest::threadCount(), idle + 2);
  // The NOTIFY is there, waiting in the silent listener's queue.
  pollfd waiting{silent, POLLIN, 0};
  // A listening socket turns readable when a connection waits to be accepted. The five seconds are
  // only the upper bound.
  EXPECT_EQ(::poll(&waiting, 1, 5000), 1);
  // Closing the listener makes the waiting NOTIFY fail: the thread ends and the queue is
  // dropped.
  ::close(silent);
  // The thread ends at some point after the close, so the count is polled every 20 ms for up to 20
  // seconds instead of being read once.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (servertest::threadCount() > idle && std::chrono::steady_clock::now() < end) ::usleep(20000);
  EXPECT_LE(servertest::threadCount(), idle);
  EXPECT_EQ(connection.exchange("GET /device.xml HTTP/1.1\r\nHost: x\r\n\r\n").status(), "HTTP/1.1 200 OK");
}

}  // namespace

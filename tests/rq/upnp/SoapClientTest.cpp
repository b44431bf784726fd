// The SOAP caller against a small HTTP server on 127.0.0.1: what it sends, how statuses
// and bodies come back, keep-alive, and the host of a control URL.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "rq/HttpServerSupport.h"
#include "rq/exceptions.h"
#include "rq/upnp/soapClient.h"
#include "rq/upnp/soapEnvelope.h"
#include "rq/xmlParser.h"

namespace {

struct seenRequest {
  std::string method, target, soapAction, contentType, connection, body;
};

// Records each request and picks the reply by its path; paths without a branch of their own get a
// valid ActResponse. The tests read the requests only under the lock, because the handler may run
// on a thread of the server.
class recordingServer {
 public:
  // The handler captures this, so the object must stay where it was built. server_ is declared
  // after lock and requests: it starts once they exist and is destroyed before them, so no late
  // request can touch a dead member.
  recordingServer()
      : server_([this](RQ::httpReqContext& context) {
          seenRequest seen;
          seen.method = context.method;
          seen.target = context.target;
          seen.soapAction = context.getHeader("SOAPACTION").value_or("<none>");
          seen.contentType = context.getHeader("content-type").value_or("");
          seen.connection = context.getHeader("connection").value_or("");
          seen.body = context.readBodyText(1 << 20);
          {
            // The request is stored before the reply goes out, so a client that has its answer
            // will find its request in the list. The lock ends with this block and isn't held
            // while the reply is sent.
            std::lock_guard<std::mutex> hold(lock);
            requests.push_back(seen);
          }
          const std::string& path = seen.target;
          if (path == "/forbidden") {
            context.replyText("403 Forbidden", "no");
          } else if (path == "/missing") {
            context.replyText("404 Not Found", "no");
          } else if (path == "/empty") {
            context.replyText("200 OK", "");
          } else if (path == "/fault") {
            // A fault travels with status 500, as SOAP over HTTP asks, so the client has to hand
            // over the body of this status instead of throwing.
            const std::string fault = RQ::SOAP::buildEnvelope("Invalid Args");
            context.reply("500 Internal Server Error", {}, fault.data(), fault.size());
          } else if (path == "/junk") {
            context.replyText("200 OK", "<html>not soap</html>");
          } else {
            RQ::SOAP::Args results;
            results.add("Echoed", seen.body.size() > 0 ? "yes" : "no");
            const std::string reply = RQ::SOAP::buildActionEnvelope("ActResponse", "urn:t:1", results);
            context.reply("200 OK", {}, reply.data(), reply.size());
          }
        }) {}

  std::string url(const std::string& path) const { return server_.url(path); }
  std::mutex lock;
  std::vector<seenRequest> requests;

 private:
  servertest::functionServer server_;
};

TEST(SoapClient, PostsTheActionAndReadsTheBody) {
  recordingServer server;
  // The second argument keeps the connection open between calls, which the last check of the loop
  // below sees as a connection header other than "close".
  RQ::SOAP::client client(server.url("/control").c_str(), true);
  std::string observed;
  // The callback receives the reply as raw text, besides the parsed body that call returns. It
  // writes to a local variable, which therefore has to outlive the calls.
  client.onReply = [&](const std::string& text) { observed = text; };
  RQ::SOAP::Args args;
  args.add("In", "1 < 2");
  const RQ::xmlSection body = client.call("Act", "urn:t:1", args);
  EXPECT_EQ(body.getSubSingle("ActResponse", "urn:t:1").getSubSingleContent("Echoed"), "yes");
  EXPECT_NE(observed.find("ActResponse"), std::string::npos);
  // The same call again on the same client: both requests must look alike, so nothing of the first
  // may remain in the second.
  client.call("Act", "urn:t:1", args);

  std::lock_guard<std::mutex> hold(server.lock);
  ASSERT_EQ(server.requests.size(), 2u);
  for (const seenRequest& seen : server.requests) {
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/control");
    // The action header is the service type and the action joined by "#", with the quotes as part
    // of the value.
    EXPECT_EQ(seen.soapAction, "\"urn:t:1#Act\"");
    EXPECT_EQ(seen.contentType, "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(seen.body, RQ::SOAP::buildActionEnvelope("Act", "urn:t:1", args));
    EXPECT_NE(seen.connection, "close");
  }
}

// One client goes through all paths by changing its controlURL. 403 and 404 become exceptions of
// their own, and an empty 200 is an error as well, since a SOAP reply can't be empty.
TEST(SoapClient, StatusesAndBodies) {
  recordingServer server;
  RQ::SOAP::client client(server.url("/forbidden").c_str(), false);
  EXPECT_THROW(client.post("Act", "urn:t:1", {}), RQ::denied);
  // The client survives its failures: the next post starts afresh.
  client.controlURL = server.url("/missing");
  EXPECT_THROW(client.post("Act", "urn:t:1", {}), RQ::file_not_found);
  client.controlURL = server.url("/empty");
  try {
    client.post("Act", "urn:t:1", {});
    ADD_FAILURE() << "an empty reply was taken";
  } catch (const RQ::invalid_input& e) {
    EXPECT_STREQ(e.what(), "Invalid server response");
  }
  client.controlURL = server.url("/junk");
  // This uses call and not post: post returns the text unread, while call parses it and so notices
  // that the HTML is no envelope.
  EXPECT_THROW(client.call("Act", "urn:t:1", {}), RQ::xmlParser::error);
  client.controlURL = server.url("/fault");
  RQ::xmlSection fault;
  EXPECT_TRUE(RQ::SOAP::getFault(client.call("Act", "urn:t:1", {}), fault));
  EXPECT_EQ(fault.getSubSingleContent("faultstring"), "Invalid Args");
  // The action ends up in a header line, where a line break would start a second header, "X: y".
  // Such a name is refused with std::invalid_argument.
  EXPECT_THROW(client.post("Act\r\nX: y", "urn:t:1", {}), std::invalid_argument);

  // The one-shot forms ask for the connection to close.
  EXPECT_NE(RQ::SOAP::post(server.url("/x").c_str(), "Act", "urn:t:1", {}).find("ActResponse"), std::string::npos);
  std::lock_guard<std::mutex> hold(server.lock);
  EXPECT_EQ(server.requests.back().connection, "close");
  // Every post carries one SOAPACTION: the previous one's header lines were cleared.
  for (const seenRequest& seen : server.requests) EXPECT_EQ(seen.soapAction.find("\r"), std::string::npos);
}

// The host comes back without its port, and the scheme is matched without regard to case. Building
// the client with a bad URL doesn't throw; the refusal comes from getHost, which is why the
// constructor stands outside the expectation.
TEST(SoapClient, HostOfTheControlURL) {
  struct {
    const char* url;
    const char* host;  // null: refused
  } cases[] = {
      {"http://192.168.1.5:8080/ctl", "192.168.1.5"},
      {"HTTP://box/ctl", "box"},
      {"http://box", "box"},
      {"https://box/ctl", nullptr},
      {"http://user@box/ctl", nullptr},
      {"ftp://box/ctl", nullptr},
      {"box/ctl", nullptr},
  };
  for (const auto& c : cases) {
    RQ::SOAP::client client(c.url, false);
    if (c.host) {
      EXPECT_EQ(client.getHost(), c.host) << c.url;
    } else {
      EXPECT_THROW(client.getHost(), RQ::invalid_input) << c.url;
    }
  }
}

TEST(SoapClient, UnreachableServiceFailsWithANetworkError) {
  // A port nobody listens on: the connection is refused at once.
  servertest::functionServer closed([](RQ::httpReqContext&) {});
  const std::string url = closed.url("/control");
  closed.stop(false);
  EXPECT_THROW(RQ::SOAP::call(url.c_str(), "Act", "urn:t:1", {}), RQ::network_error);
}

}  // namespace

// Requests and responses of the HTTP client against small servers of the test's own:
// URL parsing, the request it writes, bodies by length, chunks and close, bodies cut
// off or oversized, keep-alive, proxies and cancellation.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "foundation/os/XEvent.h"
#include "foundation/net/LoopbackHttpServer.h"
#include "foundation/net/XHTTPRequest.h"

namespace {

using Script = LoopbackHttpServer::Script;

std::string BodyOf(const XHTTPRequest& request) {
  // The length is forced to 0 when no buffer was allocated, so a response without a body compares
  // equal to an empty string.
  return std::string(reinterpret_cast<const char*>(request.ResponseBody.data),
                     static_cast<size_t>(request.ResponseBody.data ? request.ResponseBody.used : 0));
}

// Reads one request head and answers with the given bytes.
Script Answer(std::string response) {
  // The response is captured by value because the script runs after Answer has returned. It sends
  // once and ends, and the tests of cut-off bodies rely on the connection closing at that point.
  return [response](LoopbackConnection& c, LoopbackHttpServer& server) {
    const std::string head = c.ReadHead();
    server.RecordHead(head);
    c.Send(response);
  };
}

// The result of Execute together with the errno it left, kept as a pair so that later calls in a
// test cannot overwrite the error.
struct Fetch {
  bool ok;
  int error;
};

Fetch Get(XHTTPRequest& request, const std::wstring& url, const XEvent* abort = nullptr) {
  EXPECT_TRUE(request.SetURL(url.c_str()));
  const bool ok = request.Execute(abort);
  // errno is read directly after Execute. It means something just when ok is false, as a
  // successful call need not reset it.
  return {ok, errno};
}

TEST(XHTTPRequest, SetURLSplitsSchemeHostPortAndPath) {
  struct Case {
    const wchar_t* url;
    bool ok;
    const wchar_t* host;
    int port;
    const wchar_t* path;
    bool https;
  } cases[] = {
      {L"https://h/", true, L"h", 443, L"/", true},
      {L"http://h:8080", true, L"h", 8080, L"/", false},
      {L"HTTP://Example.org/a/b?c=d", true, L"Example.org", 80, L"/a/b?c=d", false},
      {L"h/x", true, L"h", 80, L"/x", false},
      {L"ftp://h", false, nullptr, 0, nullptr, false},
      {L"http:///x", false, nullptr, 0, nullptr, false},
      {L"http://:80/x", false, nullptr, 0, nullptr, false},
      {L"http://h:99999/", false, nullptr, 0, nullptr, false},
      {L"http://h:/", false, nullptr, 0, nullptr, false},
      {L"http://h/a\r\nX-Injected: 1", false, nullptr, 0, nullptr, false},
  };
  // The table covers default ports (443 and 80), a missing path that becomes "/", and a missing
  // scheme that is taken as http. An empty host, an empty port, a port above 65535 and a line
  // break in the path are refused; a CR LF let through would start a header line of its own in the
  // request.
  for (const Case& c : cases) {
    XHTTPRequest request;
    // A known URL is set first, so that the refused cases can show that a failed SetURL leaves the
    // former host and path in place.
    ASSERT_TRUE(request.SetURL(L"http://previous:81/old"));
    EXPECT_EQ(request.SetURL(c.url), c.ok) << c.url;
    if (c.ok) {
      EXPECT_STREQ(request.URL.Host.p, c.host) << c.url;
      EXPECT_EQ(request.URL.Port, c.port) << c.url;
      EXPECT_STREQ(request.URL.Path.p, c.path) << c.url;
      EXPECT_EQ(request.URL.Https, c.https) << c.url;
    } else {
      EXPECT_STREQ(request.URL.Host.p, L"previous") << c.url;
      EXPECT_STREQ(request.URL.Path.p, L"/old") << c.url;
    }
  }
}

TEST(XHTTPRequest, AbsoluteURLsAndFileNames) {
  XHTTPRequest request;
  ASSERT_TRUE(request.SetURL(L"http://h:8080/music/a%20b+c.flac"));
  // A reference with a leading slash replaces the whole path, while a bare name replaces what
  // follows the last slash: /music/a%20b+c.flac with y.mp3 gives /music/y.mp3.
  EXPECT_STREQ(request.AbsoluteURL(L"/x").p, L"http://h:8080/x");
  EXPECT_STREQ(request.AbsoluteURL(L"y.mp3").p, L"http://h:8080/music/y.mp3");
  // Both the %20 and the plus sign are decoded to spaces in the file name.
  EXPECT_STREQ(request.GetFileName().p, L"a b c.flac");
  ASSERT_TRUE(request.SetURL(L"https://h/"));
  EXPECT_STREQ(request.AbsoluteURL(L"z").p, L"https://h/z");
  // The trailing "%2" lacks its second hex digit and is passed through unchanged, without an error
  // or a read past the end.
  EXPECT_STREQ(XHTTPRequest::URLDecode(L"%C3%A9t%C3%A9%2").p, L"\u00e9t\u00e9%2");
}

TEST(XHTTPRequest, HeaderLineHelpers) {
  XStrList lines;
  XHTTPRequest::AddHeaderLine(lines, L"Content-Length", L" 12 ");
  XHTTPRequest::AddHeaderLine(lines, L"transfer-encoding", L"Chunked");
  XHTTPRequest::AddHeaderLine(lines, L"Connection", L"Keep-Alive");
  // Lookup ignores case and trims the value, so " 12 " is found as "12". The stored line keeps its
  // blanks, which is why the joined text below has two spaces after the colon.
  EXPECT_STREQ(XHTTPRequest::FindHeader(lines, L"content-length", L"-").p, L"12");
  // Names must match in full: "Content" is a mere prefix of Content-Length, so the fallback comes
  // back.
  EXPECT_STREQ(XHTTPRequest::FindHeader(lines, L"Content", L"-").p, L"-");
  EXPECT_EQ(XHTTPRequest::GetContentLength(lines), 12);
  EXPECT_TRUE(XHTTPRequest::IsChunked(lines));
  EXPECT_TRUE(XHTTPRequest::KeepAliveAllowed(lines, false));
  EXPECT_STREQ(XHTTPRequest::JoinHeaderLines(lines).p,
               L"Content-Length:  12 \r\ntransfer-encoding: Chunked\r\nConnection: Keep-Alive\r\n");
  EXPECT_TRUE(XHTTPRequest::RemoveHeader(lines, L"CONNECTION"));
  EXPECT_FALSE(XHTTPRequest::HasHeader(lines, L"Connection"));

  struct Case {
    const wchar_t* value;
    int64_t length;
    bool malformed;
  } cases[] = {{L"0", 0, false}, {L"123456789012", 123456789012, false}, {L"-1", -1, true},
               {L"12abc", -1, true}, {L"", -1, true}, {L"99999999999999999999", -1, true}};
  // Zero is a valid length, so -1 stands for no usable length and the flag tells that the header
  // was there but bad. 123456789012 needs more than 32 bits, and the value of twenty nines exceeds
  // the int64_t maximum of about 9.2e18, so it is refused and not wrapped.
  for (const Case& c : cases) {
    XStrList one;
    XHTTPRequest::AddHeaderLine(one, L"Content-Length", c.value);
    bool malformed = false;
    EXPECT_EQ(XHTTPRequest::GetContentLength(one, &malformed), c.length) << c.value;
    EXPECT_EQ(malformed, c.malformed) << c.value;
  }
  // The two names differ in case but count as the same header. With 5 and 6 in conflict the end of
  // the body is unknown, so neither value is picked.
  XStrList twice;
  XHTTPRequest::AddHeaderLine(twice, L"Content-Length", L"5");
  XHTTPRequest::AddHeaderLine(twice, L"content-length", L"6");
  bool malformed = false;
  EXPECT_EQ(XHTTPRequest::GetContentLength(twice, &malformed), -1);
  EXPECT_TRUE(malformed);
}

TEST(XHTTPRequest, StatusLines) {
  XHTTPRequest::ResponseStatus status;
  ASSERT_TRUE(XHTTPRequest::ParseStatusLine(status, L"HTTP/1.1 404 Not Found"));
  EXPECT_STREQ(status.Version.p, L"HTTP/1.1");
  EXPECT_EQ(status.Code, 404);
  EXPECT_STREQ(status.Reason.p, L"Not Found");
  // The reason phrase may be missing altogether, but the code may not, as the refused "HTTP/1.1"
  // below shows.
  ASSERT_TRUE(XHTTPRequest::ParseStatusLine(status, L"HTTP/1.0 200"));
  EXPECT_EQ(status.Code, 200);
  EXPECT_FALSE(XHTTPRequest::ParseStatusLine(status, L"HTTP/1.1"));
  EXPECT_FALSE(XHTTPRequest::ParseStatusLine(status, L"HTTP/1.1 abc OK"));
  // This banner also has a word, a space and a number, so the shape alone is not enough to pass as
  // a status line.
  EXPECT_FALSE(XHTTPRequest::ParseStatusLine(status, L"SSH-2.0-OpenSSH 9"));
}

TEST(XHTTPRequest, WritesAPlainHTTP10Request) {
  LoopbackHttpServer server(Answer("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  XHTTPRequest request(nullptr, 10000);
  request.UserAgent = L"Tester/1";
  request.MaxBodyLength = XHTTPRequest::kNoBodyLimit;
  const Fetch fetch = Get(request, server.BaseURL() + L"/a/b?c=d");
  ASSERT_TRUE(fetch.ok);
  EXPECT_EQ(request.Response.Code, 200);
  EXPECT_EQ(BodyOf(request), "ok");
  const auto heads = server.Heads();
  ASSERT_EQ(heads.size(), 1u);
  // The whole head is compared, so an added header or a changed order fails the test. Host carries
  // the port because the server does not listen on port 80.
  const std::string expected = "GET /a/b?c=d HTTP/1.0\r\nUser-Agent: Tester/1\r\nHost: 127.0.0.1:" +
                               std::to_string(server.Port()) + "\r\n\r\n";
  EXPECT_EQ(heads[0], expected);
}

TEST(XHTTPRequest, PostSendsItsBodyWithItsLength) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer& s) {
    const std::string head = c.ReadHead();
    // The body is appended to the recorded head, so one string holds the complete request as the
    // server received it.
    s.RecordHead(head + c.ReadBytes(std::stoul(LoopbackHttpServer::Header(head, "Content-Length"))));
    c.Send("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
  });
  XHTTPRequest request(L"POST", 10000);
  request.SetHTTP11();
  ASSERT_TRUE(request.RequestBody.Set("payload", 7));
  ASSERT_TRUE(Get(request, server.BaseURL() + L"/upload").ok);
  EXPECT_EQ(request.Response.Code, 201);
  const std::string head = server.Heads().at(0);
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST /upload HTTP/1.1");
  EXPECT_EQ(LoopbackHttpServer::Header(head, "Content-Length"), "7");
  // HTTP/1.1 keeps connections open by default, so a request that did not set KeepAlive has to say
  // close.
  EXPECT_EQ(LoopbackHttpServer::Header(head, "Connection"), "close");
  EXPECT_EQ(head.substr(head.size() - 7), "payload");
}

TEST(XHTTPRequest, ReadsChunkedBodies) {
  // Chunk sizes are hexadecimal and count the data without its CR LF: 5 for "hello", 6 for "
  // world" with its leading space. The ";ext=1" after the size is skipped, and the chunk of size 0
  // ends the body.
  LoopbackHttpServer server(Answer(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n"));
  XHTTPRequest request(nullptr, 10000);
  request.MaxBodyLength = XHTTPRequest::kNoBodyLimit;
  ASSERT_TRUE(Get(request, server.BaseURL() + L"/").ok);
  EXPECT_EQ(BodyOf(request), "hello world");
}

TEST(XHTTPRequest, BadChunkFramingFails) {
  // In the third case the size 1000001 is hexadecimal, which is 16777217 bytes, one more than 16
  // MB.
  const char* bad[] = {
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n",  // no CR LF after the data
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",  // no size
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000001\r\n",           // chunk over 16 MB
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",               // closed inside a chunk
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",         // closed before the last chunk
  };
  for (const char* response : bad) {
    LoopbackHttpServer server(Answer(response));
    XHTTPRequest request(nullptr, 10000);
    request.MaxBodyLength = XHTTPRequest::kNoBodyLimit;
    EXPECT_FALSE(Get(request, server.BaseURL() + L"/").ok) << response;
  }
}

TEST(XHTTPRequest, ABodyCutShortOfItsLengthFails) {
  // The server sends 14 of the 100 promised bytes and closes, which must count as a lost
  // connection and not as a short but complete body.
  LoopbackHttpServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this much"));
  XHTTPRequest request(nullptr, 10000);
  request.MaxBodyLength = XHTTPRequest::kNoBodyLimit;
  const Fetch fetch = Get(request, server.BaseURL() + L"/");
  EXPECT_FALSE(fetch.ok);
  EXPECT_EQ(fetch.error, ECONNRESET);
}

TEST(XHTTPRequest, AnHTTP10BodyWithoutLengthRunsToTheClose) {
  LoopbackHttpServer server(Answer("HTTP/1.0 200 OK\r\n\r\nuntil the end"));
  XHTTPRequest request(nullptr, 10000);
  // Keep-alive is asked for so that the test can watch the client withdraw it: a body that ends
  // with the close leaves no connection to reuse.
  request.KeepAlive = true;
  request.MaxBodyLength = XHTTPRequest::kNoBodyLimit;
  ASSERT_TRUE(Get(request, server.BaseURL() + L"/").ok);
  EXPECT_EQ(BodyOf(request), "until the end");
  EXPECT_FALSE(request.KeepAlive);
  EXPECT_FALSE(request.IsConnected());
  // HTTP/1.0 closes by default, so the wish to keep the connection has to be stated in the
  // request.
  EXPECT_EQ(LoopbackHttpServer::Header(server.Heads().at(0), "Connection"), "keep-alive");
}

// HTTP/1.1 too: a reply that states neither a length nor chunks ends only where the server
// closes, whether or not the request asked to keep the connection or the reply says close.
TEST(XHTTPRequest, AnHTTP11BodyWithoutLengthRunsToTheClose) {
  struct Case {
    const char* response;
    bool keepAlive;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\nuntil the end", true},
      {"HTTP/1.1 200 OK\r\n\r\nuntil the end", false},
      {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nuntil the end", true},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end", true},
  };
  // The third case matters most: the reply promises keep-alive but gives no length, so the client
  // must still read to the close and drop the connection.
  for (const Case& c : cases) {
    LoopbackHttpServer server(Answer(c.response));
    XHTTPRequest request(nullptr, 10000);
    request.SetHTTP11();
    request.KeepAlive = c.keepAlive;
    request.MaxBodyLength = XHTTPRequest::kNoBodyLimit;
    ASSERT_TRUE(Get(request, server.BaseURL() + L"/").ok) << c.response;
    EXPECT_EQ(BodyOf(request), "until the end") << c.response;
    EXPECT_FALSE(request.KeepAlive) << c.response;
    EXPECT_FALSE(request.IsConnected()) << c.response;
  }
}

TEST(XHTTPRequest, ABodyOverTheCallersMaximumIsCutAndTheConnectionDropped) {
  LoopbackHttpServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"));
  XHTTPRequest request(nullptr, 10000);
  request.SetHTTP11();
  request.KeepAlive = true;
  // Four of the ten bytes are kept and the request still succeeds, so a caller cannot tell from
  // the result alone that the body was cut.
  request.MaxBodyLength = 4;
  ASSERT_TRUE(Get(request, server.BaseURL() + L"/").ok);
  EXPECT_EQ(BodyOf(request), "0123");
  // The six unread bytes would be taken for the start of the next response if this connection were
  // used again.
  EXPECT_FALSE(request.KeepAlive);
}

TEST(XHTTPRequest, KeepAliveReusesTheConnection) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer& s) {
    // Both requests are served inside one run of the script, so the second is answered here just
    // when it arrives on the same connection.
    for (int i = 0; i < 2; ++i) {
      const std::string head = c.ReadHead();
      // An empty head means that no further request came, so the script ends without recording it.
      if (head.empty()) return;
      s.RecordHead(head);
      // The body is three bytes, "ab" and the round number, so the test can tell the second answer
      // from a leftover of the first.
      c.Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab" + std::to_string(i));
    }
  });
  XHTTPRequest request(nullptr, 10000);
  request.SetHTTP11();
  request.KeepAlive = true;
  request.MaxBodyLength = XHTTPRequest::kNoBodyLimit;
  ASSERT_TRUE(Get(request, server.BaseURL() + L"/1").ok);
  EXPECT_EQ(BodyOf(request), "ab0");
  EXPECT_TRUE(request.IsConnected());
  ASSERT_TRUE(Get(request, server.BaseURL() + L"/2").ok);
  EXPECT_EQ(BodyOf(request), "ab1");
  // One accepted connection for two requests is the proof of reuse; the bodies alone would also
  // match if the client had reconnected.
  EXPECT_EQ(server.Connections(), 1);
  // HTTP/1.1 keeps connections by default: no Connection line is needed.
  for (const std::string& head : server.Heads()) EXPECT_EQ(LoopbackHttpServer::Header(head, "Connection"), "");
}

TEST(XHTTPRequest, HeadReadsNoBody) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer& s) {
    s.RecordHead(c.ReadHead());
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    // The connection stays open with no body sent, so a client that waited for the announced 1000
    // bytes would run into its time-out instead of succeeding.
    c.WaitForCloseOrStop();
  });
  XHTTPRequest request(L"HEAD", 10000);
  request.MaxBodyLength = XHTTPRequest::kNoBodyLimit;
  ASSERT_TRUE(Get(request, server.BaseURL() + L"/").ok);
  EXPECT_EQ(request.Response.Code, 200);
  EXPECT_EQ(request.ResponseBody.used, 0u);
  // The announced length remains readable in the response headers although no body follows.
  EXPECT_EQ(XHTTPRequest::GetContentLength(request.ResponseHeaders), 1000);
}

TEST(XHTTPRequest, AnOversizedHeaderBlockFails) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) {
    c.ReadHead();
    c.Send("HTTP/1.1 200 OK\r\n");
    const std::string filler = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    // A filler line is 1012 bytes long, so 80 of them make 80960 bytes. The client may give up and
    // close before that, hence the return when a send fails.
    for (int i = 0; i < 80; ++i)
      if (!c.Send(filler)) return;
    // The header block is never finished and the connection is held open, so the failure must come
    // from the size and not from an early close.
    c.WaitForCloseOrStop();
  });
  XHTTPRequest request(nullptr, 10000);
  const Fetch fetch = Get(request, server.BaseURL() + L"/");
  EXPECT_FALSE(fetch.ok);
  EXPECT_EQ(fetch.error, EMSGSIZE);
}

TEST(XHTTPRequest, ARequestThroughAProxyNamesTheWholeURL) {
  LoopbackHttpServer proxy(Answer("HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nproxied"));
  XHTTPRequest request(nullptr, 10000);
  request.MaxBodyLength = XHTTPRequest::kNoBodyLimit;
  request.Proxy.Enabled = true;
  request.Proxy.Host = L"127.0.0.1";
  request.Proxy.Port = proxy.Port();
  // The name is never looked up here: only the proxy is connected to.
  ASSERT_TRUE(Get(request, L"http://media.example.invalid:8000/a.mp3").ok);
  EXPECT_EQ(BodyOf(request), "proxied");
  const std::string head = proxy.Heads().at(0);
  // The request line holds the full URL so that the proxy knows where to go, and Host names the
  // origin server and not the proxy's own address.
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET http://media.example.invalid:8000/a.mp3 HTTP/1.0");
  EXPECT_EQ(LoopbackHttpServer::Header(head, "Host"), "media.example.invalid:8000");
}

TEST(XHTTPRequest, AProxyThatRefusesTheTunnelFailsTheRequest) {
  LoopbackHttpServer proxy(Answer("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"));
  XHTTPRequest request(nullptr, 10000);
  request.Proxy.Enabled = true;
  request.Proxy.Host = L"127.0.0.1";
  request.Proxy.Port = proxy.Port();
  const Fetch fetch = Get(request, L"https://secure.example.invalid/a");
  EXPECT_FALSE(fetch.ok);
  // The proxy itself was reached, but its 403 to the CONNECT is reported like a refused
  // connection, and the request inside the tunnel is not sent.
  EXPECT_EQ(fetch.error, ECONNREFUSED);
  const std::string head = proxy.Heads().at(0);
  // The default https port 443 is written out, and the tunnel request is HTTP/1.1 although the
  // request was not switched to it with SetHTTP11.
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "CONNECT secure.example.invalid:443 HTTP/1.1");
}

TEST(XHTTPRequest, ASlowServerIsLeftWhenTheAbortEventIsSet) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) {
    c.ReadHead();
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
    // Four of 100 bytes have been sent and the connection stays open, so the client is left
    // waiting in the middle of the body.
    c.WaitForStop();
  });
  XHTTPRequest request(nullptr, 0);  // no time-out: only the event can end the wait
  request.MaxBodyLength = XHTTPRequest::kNoBodyLimit;
  XEvent abort;
  std::thread setter([&abort] {
    // The delay gives Execute time to get as far as waiting for the body before the event is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    abort.Set();
  });
  const Fetch fetch = Get(request, server.BaseURL() + L"/", &abort);
  // The thread refers to the local event, so it must be finished before the test leaves this
  // scope. The errno value is already saved in fetch and cannot be changed by the join.
  setter.join();
  EXPECT_FALSE(fetch.ok);
  EXPECT_EQ(fetch.error, ECONNABORTED);
}

TEST(XHTTPRequest, StreamsDeliverTheBodyAndReportCutOffs) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) {
    const std::string target = LoopbackHttpServer::Target(c.ReadHead());
    if (target == "/whole")
      c.Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef");
    else
      c.Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc");
  });
  // The paths share a server but use a fresh request, so the failure state of one stream cannot
  // reach the other.
  for (const wchar_t* path : {L"/whole", L"/cut"}) {
    XHTTPRequest request(nullptr, 10000);
    ASSERT_TRUE(request.SetURL((server.BaseURL() + path).c_str()));
    ASSERT_TRUE(request.BeginStream(nullptr));
    // The length is known as soon as BeginStream returns, before any of the body has been read
    // with ReadStream.
    EXPECT_EQ(request.GetStreamContentLength(), 6);
    std::string data;
    // The buffer is smaller than the six-byte body, so the whole body takes at least two reads.
    char buffer[4];
    // The loop stops at zero as well as at a negative result, so the return value does not show
    // here whether the stream was cut off.
    for (int got; (got = request.ReadStream(buffer, sizeof buffer, nullptr)) > 0;) data.append(buffer, got);
    // Ended is true in both cases; StreamFailed is what separates a complete body from one that
    // broke off.
    EXPECT_TRUE(request.IsStreamEnded());
    if (std::wstring(path) == L"/whole") {
      EXPECT_EQ(data, "abcdef");
      EXPECT_FALSE(request.StreamFailed());
    } else {
      // The three bytes that arrived before the cut are still delivered, so a caller must check
      // StreamFailed before it treats the data as complete.
      EXPECT_EQ(data, "abc");
      EXPECT_TRUE(request.StreamFailed());
    }
  }
}

}  // namespace

// https requests against "openssl s_server" on the loopback address: a certificate
// nobody vouches for, one signed by a CA the test trusts, names the certificate does
// not hold, and the same through a proxy that must be asked for a tunnel.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/OpensslServer.h"
#include "fixtures/SuiteCertificates.h"
#include "foundation/net/LoopbackHttpServer.h"
#include "foundation/net/XFileHTTP.h"
#include "foundation/os/XEvent.h"
#include "foundation/net/XHTTPRequest.h"
#include "platform/TlsSession.h"

namespace {

class XHTTPS : public SuiteCertificates<::testing::Test> {};

struct Outcome {
  bool ok;
  int error;
  int code;
  std::string body;
  std::string tlsError;
};

Outcome Fetch(const std::wstring& url, const std::string& extraCa, const LoopbackHttpServer* proxy = nullptr) {
  XHTTPRequest request(nullptr, 15000);
  request.MaxBodyLength = XHTTPRequest::kNoBodyLimit;
  if (!extraCa.empty()) request.SetExtraCAFile(extraCa.c_str());
  if (proxy) {
    request.Proxy.Enabled = true;
    request.Proxy.Host = L"127.0.0.1";
    request.Proxy.Port = proxy->Port();
  }
  EXPECT_TRUE(request.SetURL(url.c_str()));
  const bool ok = request.Execute(nullptr);
  const int error = errno;
  return {ok, error, request.Response.Code,
          std::string(reinterpret_cast<const char*>(request.ResponseBody.data),
                      request.ResponseBody.data ? request.ResponseBody.used : 0),
          request.GetTLSError()};
}

std::wstring HttpsURL(const char* host, int port) {
  return L"https://" + std::wstring(host, host + std::char_traits<char>::length(host)) + L":" +
         std::to_wstring(port) + L"/";
}

// A proxy that opens the tunnels it is asked for, always to the given port on
// 127.0.0.1 whatever host the request names, so that no name is looked up and no
// address outside the loopback range is reached.
LoopbackHttpServer::Script TunnelTo(int port) {
  return [port](LoopbackConnection& c, LoopbackHttpServer& server) {
    const std::string head = c.ReadHead();
    server.RecordHead(head);
    if (head.compare(0, 8, "CONNECT ") != 0) {
      c.Send("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const int origin = ConnectLoopback(port);
    if (origin < 0) {
      c.Send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    c.Send("HTTP/1.1 200 Connection established\r\n\r\n");
    RelayBetween(c.Fd(), origin, c.StopEvent());
    close(origin);
  };
}

TEST_F(XHTTPS, ASelfSignedServerFailsVerification) {
  OpensslServer server(s_certificates->SelfSignedCertificate(), s_certificates->SelfSignedKey());
  const Outcome outcome = Fetch(HttpsURL("localhost", server.Port()), "");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, EPROTO);
  EXPECT_FALSE(outcome.tlsError.empty());
}

TEST_F(XHTTPS, AServerSignedByATrustedCaIsAccepted) {
  OpensslServer server(s_certificates->LocalhostCertificate(), s_certificates->LocalhostKey());
  const Outcome outcome = Fetch(HttpsURL("localhost", server.Port()), s_certificates->CaFile());
  ASSERT_TRUE(outcome.ok) << outcome.tlsError;
  EXPECT_EQ(outcome.code, 200);
  EXPECT_NE(outcome.body.find("s_server"), std::string::npos) << outcome.body;
}

TEST_F(XHTTPS, TheCaAloneDoesNotVouchForAnotherName) {
  OpensslServer server(s_certificates->LocalhostCertificate(), s_certificates->LocalhostKey());
  // 127.0.0.2 is the same machine, but not a name the certificate holds: a relay on
  // that address passes the connection on to the server.
  LoopbackHttpServer relay(
      [port = server.Port()](LoopbackConnection& c, LoopbackHttpServer&) {
        const int origin = ConnectLoopback(port);
        if (origin < 0) return;
        RelayBetween(c.Fd(), origin, c.StopEvent());
        close(origin);
      },
      "127.0.0.2");
  const Outcome outcome = Fetch(HttpsURL("127.0.0.2", relay.Port()), s_certificates->CaFile());
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, EPROTO);
  EXPECT_NE(outcome.tlsError.find("127.0.0.2"), std::string::npos) << outcome.tlsError;
}

TEST_F(XHTTPS, HttpsThroughAProxyRunsTlsWithTheOriginInATunnel) {
  OpensslServer server(s_certificates->LocalhostCertificate(), s_certificates->LocalhostKey());
  LoopbackHttpServer proxy(TunnelTo(server.Port()));
  const Outcome outcome = Fetch(HttpsURL("localhost", server.Port()), s_certificates->CaFile(), &proxy);
  ASSERT_TRUE(outcome.ok) << outcome.tlsError;
  EXPECT_EQ(outcome.code, 200);
  EXPECT_NE(outcome.body.find("s_server"), std::string::npos);
  // The proxy saw the tunnel request and nothing of the request inside it.
  const auto heads = proxy.Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")),
            "CONNECT localhost:" + std::to_string(server.Port()) + " HTTP/1.1");
}

TEST_F(XHTTPS, ATunnelToAServerWithoutTheNameFailsVerification) {
  OpensslServer server(s_certificates->LocalhostCertificate(), s_certificates->LocalhostKey());
  LoopbackHttpServer proxy(TunnelTo(server.Port()));
  const Outcome outcome = Fetch(HttpsURL("media.example.invalid", server.Port()), s_certificates->CaFile(), &proxy);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, EPROTO);
}

TEST_F(XHTTPS, TheFileReaderOpensHttpsSources) {
  OpensslServer server(s_certificates->LocalhostCertificate(), s_certificates->LocalhostKey());
  XFileHTTP file;
  file.GetRequest().SetExtraCAFile(s_certificates->CaFile().c_str());
  ASSERT_TRUE(file.Open(HttpsURL("localhost", server.Port()).c_str()));
  std::string data;
  char buffer[512];
  bool failed = false;
  for (int32_t got; (got = file.Read(buffer, sizeof buffer, XFile::kFromCurrent, &failed)) > 0;)
    data.append(buffer, static_cast<size_t>(got));
  EXPECT_FALSE(failed);
  EXPECT_NE(data.find("s_server"), std::string::npos);
}

TEST_F(XHTTPS, ClosingAfterAStoppedUploadDoesNotWaitForThePeer) {
  // A TLS server that completes the handshake and then reads nothing.
  const std::string certificate = s_certificates->LocalhostCertificate();
  const std::string key = s_certificates->LocalhostKey();
  LoopbackHttpServer server([certificate, key](LoopbackConnection& c, LoopbackHttpServer&) {
    TlsOptions options;
    options.role = TlsOptions::Role::Server;
    options.certificateFile = certificate;
    options.privateKeyFile = key;
    options.stopFd = c.StopEvent()->fd[0];
    TlsSession session(c.Fd(), options);
    // Until the server stops, which is after the client closed: a Close that waited
    // for this peer would never return.
    if (session.Handshake()) c.StopEvent()->Wait(-1);
  });
  XTCPSocket_SSL socket(0);  // no time-out: a wait for the peer would last for ever
  socket.SetUseTLS(true);
  socket.SetExtraCAFile(s_certificates->CaFile().c_str());
  ASSERT_TRUE(socket.Connect("localhost", server.Port())) << socket.GetTLSError();
  XEvent abort;
  std::thread setter([&abort] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    abort.Set();
  });
  const std::vector<char> upload(64 << 20, 'u');
  const bool sent = socket.Send(upload.data(), upload.size(), &abort);
  const int error = errno;
  setter.join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(error, ECONNABORTED);
  socket.Close();
  EXPECT_EQ(socket.GetSocket(), -1);
}

}  // namespace

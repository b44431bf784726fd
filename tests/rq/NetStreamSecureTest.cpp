#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FtpTestServers.h"
#include "fixtures/OpensslServer.h"
#include "fixtures/SuiteCertificates.h"
#include "platform/TlsSession.h"
#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/netStreamSecure.h"
#include "rq/sockets.h"

namespace {

using namespace RQ;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class NetStreamSecureTest : public SuiteCertificates<::testing::Test> {
 protected:
  void SetUp() override {
    setTlsLog([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back(line);
    });
  }
  void TearDown() override { setTlsLog(nullptr); }

  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

  // Asks s_server -www for its status page and reads it to the clean end.
  static std::string fetchStatusPage(netStreamSecure& stream) {
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    stream.write(request.data(), request.size());
    std::string page;
    char buffer[4096];
    for (;;) {
      const uint64_t got = stream.read(buffer, sizeof buffer);
      page.append(buffer, got);
      if (got < sizeof buffer) break;
    }
    return page;
  }

  TestCertificates& certificates_ = *s_certificates;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(NetStreamSecureTest, SelfSignedServerIsRefused) {
  OpensslServer server(certificates_.SelfSignedCertificate(), certificates_.SelfSignedKey());
  netStreamSecure stream;
  stream.setTimeout(20);
  try {
    stream.connect("localhost", std::to_string(server.Port()), 1);
    FAIL() << "a self-signed certificate was accepted";
  } catch (const exception_network_authentication& e) {
    EXPECT_STREQ(e.what(), "Network authentication error");
  }
  EXPECT_FALSE(stream.isOpen());
}

TEST_F(NetStreamSecureTest, RequestingTheOldNoVerifyFlagStillVerifies) {
  OpensslServer server(certificates_.SelfSignedCertificate(), certificates_.SelfSignedKey());
  netStreamSecure stream;
  stream.setTimeout(20);
  stream.setTLSFlags(1);
  EXPECT_EQ(stream.getTLSFlags(), 1);
  EXPECT_THROW(stream.connect("localhost", std::to_string(server.Port()), 1), exception_network_authentication);
}

TEST_F(NetStreamSecureTest, CertificateFromATrustedCaIsAcceptedForItsName) {
  OpensslServer server(certificates_.LocalhostCertificate(), certificates_.LocalhostKey());
  netStreamSecure stream;
  stream.setTimeout(20);
  stream.setExtraCaFile(certificates_.CaFile());
  stream.connect("localhost", std::to_string(server.Port()), 1);
  ASSERT_TRUE(stream.isOpen());
  const std::string page = fetchStatusPage(stream);
  EXPECT_EQ(page.rfind("HTTP/1.0 200 ok", 0), 0u) << page.substr(0, 80);
  // The server has ended the session; the stream stays open until closed.
  EXPECT_TRUE(stream.isOpen());
  stream.close();
  EXPECT_FALSE(stream.isOpen());
}

TEST_F(NetStreamSecureTest, CertificateFromATrustedCaIsRefusedForAnotherName) {
  OpensslServer server(certificates_.LocalhostCertificate(), certificates_.LocalhostKey());
  netStreamSecure stream;
  stream.setTimeout(20);
  stream.setExtraCaFile(certificates_.CaFile());
  // A plain connection switched to TLS for a name the certificate does not hold.
  stream.connect("127.0.0.1", std::to_string(server.Port()), 0);
  EXPECT_THROW(stream.startTLS("music.example.org"), exception_network_authentication);
  bool named = false;
  for (const std::string& line : log())
    if (line.find("music.example.org") != std::string::npos) named = true;
  EXPECT_TRUE(named) << "the refusal names the host in the log";
}

TEST_F(NetStreamSecureTest, PinnedFingerprintLetsThatServerThroughAndIsLogged) {
  const std::string pin = TestCertificates::ToolFingerprint(certificates_.SelfSignedCertificate());
  ASSERT_FALSE(pin.empty());
  OpensslServer server(certificates_.SelfSignedCertificate(), certificates_.SelfSignedKey());
  netStreamSecure stream;
  stream.setTimeout(20);
  stream.setPinnedCertificate(pin);
  stream.connect("localhost", std::to_string(server.Port()), 1);
  const std::string page = fetchStatusPage(stream);
  EXPECT_EQ(page.rfind("HTTP/1.0 200 ok", 0), 0u);
  bool logged = false;
  for (const std::string& line : log())
    if (line.find("pinned") != std::string::npos && line.find("localhost") != std::string::npos) logged = true;
  EXPECT_TRUE(logged);
}

TEST_F(NetStreamSecureTest, PinOfAnotherCertificateDoesNotLetASelfSignedServerThrough) {
  const std::string otherPin = TestCertificates::ToolFingerprint(certificates_.LocalhostCertificate());
  ASSERT_FALSE(otherPin.empty());
  OpensslServer server(certificates_.SelfSignedCertificate(), certificates_.SelfSignedKey());
  netStreamSecure stream;
  stream.setTimeout(20);
  stream.setPinnedCertificate(otherPin);
  EXPECT_THROW(stream.connect("localhost", std::to_string(server.Port()), 1), exception_network_authentication);
  EXPECT_FALSE(stream.isOpen());
}

TEST_F(NetStreamSecureTest, MalformedPinIsRefused) {
  OpensslServer server(certificates_.SelfSignedCertificate(), certificates_.SelfSignedKey());
  netStreamSecure stream;
  stream.setTimeout(20);
  stream.setPinnedCertificate("12:34");
  EXPECT_THROW(stream.connect("localhost", std::to_string(server.Port()), 1), exception_network_authentication);
}

TEST_F(NetStreamSecureTest, SilentServerEndsTheReadByTimeOut) {
  OpensslServer server(certificates_.LocalhostCertificate(), certificates_.LocalhostKey());
  netStreamSecure stream;
  stream.setExtraCaFile(certificates_.CaFile());
  stream.setTimeout(20);
  stream.connect("localhost", std::to_string(server.Port()), 1);
  stream.setTimeout(1);
  char buffer[16];
  const auto start = Clock::now();
  // s_server waits for a request that never comes.
  EXPECT_THROW(stream.read(buffer, sizeof buffer), network_error_timeout);
  const double spent = secondsSince(start);
  EXPECT_GE(spent, 0.9);
  EXPECT_LT(spent, 10.0);
}

TEST_F(NetStreamSecureTest, AborterEndsABlockingTlsRead) {
  OpensslServer server(certificates_.LocalhostCertificate(), certificates_.LocalhostKey());
  netStreamSecure stream;
  stream.setExtraCaFile(certificates_.CaFile());
  stream.setTimeout(20);
  stream.connect("localhost", std::to_string(server.Port()), 1);
  aborter stop;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop.setOnce();
  });
  const auto start = Clock::now();
  char buffer[16];
  bool readFailed = false;
  bool aborted = false;
  runWithAborter(&stop, [&] {
    try {
      stream.read(buffer, sizeof buffer);
    } catch (const network_error&) {
      readFailed = true;
    }
    try {
      checkAbort();
    } catch (const user_abort&) {
      aborted = true;
    }
  });
  const double spent = secondsSince(start);
  setter.join();
  EXPECT_TRUE(readFailed);
  EXPECT_TRUE(aborted);
  EXPECT_GE(spent, 0.4);
  EXPECT_LT(spent, 10.0);
}

TEST_F(NetStreamSecureTest, HandshakeWithAPeerThatNeverAnswersTimesOut) {
  socketHandle listener;
  socketCreateTCP(listener);
  socketBindAddress(listener, sockAddrParse("127.0.0.1", 0));
  socketListen(listener);  // the kernel accepts; nobody ever speaks
  netStreamSecure stream;
  stream.setTimeout(1);
  const auto start = Clock::now();
  EXPECT_THROW(stream.connect("127.0.0.1", std::to_string(socketGetLocalPort(listener)), 1),
               exception_network_authentication);
  const double spent = secondsSince(start);
  EXPECT_GE(spent, 0.9);
  EXPECT_LT(spent, 10.0);
  socketClose(listener);
}

TEST_F(NetStreamSecureTest, RefusedPortEndsWithCouldNotConnect) {
  socketHandle bound;
  socketCreateTCP(bound);
  socketBindAddress(bound, sockAddrParse("127.0.0.1", 0));
  netStreamSecure stream;
  EXPECT_THROW(stream.connect("127.0.0.1", std::to_string(socketGetLocalPort(bound)), 1), network_error_connect);
  EXPECT_FALSE(stream.isOpen());
  socketClose(bound);
}

TEST_F(NetStreamSecureTest, UnconnectedStreamAnswersWithItsOwnErrors) {
  netStreamSecure stream;
  char c;
  try {
    stream.startTLS("localhost");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Not connected");
  }
  try {
    stream.read(&c, 1);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Socket not open");
  }
  EXPECT_THROW(stream.write(&c, 1), std::runtime_error);
  EXPECT_THROW(stream.finishSending(), std::runtime_error);
  stream.shutdown(SHUT_RDWR);
  EXPECT_FALSE(stream.isOpen());
  netStreamSecure other;
  EXPECT_THROW(stream.startTLSShared("localhost", other), std::runtime_error);
}

// finishSending ends the client's side with the closing alert and a half-close (the
// server reads a clean end, not a cut), and what the server sends afterwards can still
// be read.
TEST_F(NetStreamSecureTest, FinishSendingEndsTheSessionCleanlyAndKeepsReading) {
  int port = 0;
  const int listener = ftptest::ListenLoopback(port);
  ASSERT_GE(listener, 0);
  std::string received;
  TlsStatus end = TlsStatus::Ok;
  bool tcpEndAfterAlert = false;
  std::thread server([&] {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    TlsOptions options;
    options.role = TlsOptions::Role::Server;
    options.certificateFile = certificates_.LocalhostCertificate();
    options.privateKeyFile = certificates_.LocalhostKey();
    options.timeoutMs = 20000;
    TlsSession session(fd, options);
    if (session.Handshake()) {
      char buffer[4096];
      long got;
      while ((got = session.Read(buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(got));
      end = session.LastStatus();
      // Behind the alert comes the end of the TCP stream.
      pollfd entry{fd, POLLIN, 0};
      tcpEndAfterAlert = poll(&entry, 1, 20000) == 1 && recv(fd, buffer, sizeof buffer, 0) == 0;
      const std::string answer = "all " + std::to_string(received.size()) + " bytes";
      if (session.Write(answer.data(), answer.size())) session.Shutdown();
    }
    close(fd);
  });
  const std::string content(100000, 'x');
  std::string answer;
  try {
    netStreamSecure stream;
    stream.setTimeout(20);
    stream.setExtraCaFile(certificates_.CaFile());
    stream.connect("localhost", std::to_string(port), 1);
    stream.write(content.data(), content.size());
    stream.finishSending();
    char buffer[64];
    answer.assign(buffer, stream.read(buffer, sizeof buffer));
    stream.close();
    EXPECT_FALSE(stream.isOpen());
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  shutdown(listener, SHUT_RDWR);
  server.join();
  close(listener);
  EXPECT_EQ(answer, "all 100000 bytes");
  EXPECT_EQ(received, content);
  EXPECT_EQ(end, TlsStatus::Closed);
  EXPECT_TRUE(tcpEndAfterAlert);
}

TEST_F(NetStreamSecureTest, SocketCallbacksDoNotCombineWithTls) {
  OpensslServer server(certificates_.LocalhostCertificate(), certificates_.LocalhostKey());
  netStreamSecure stream;
  stream.addSocketCallback([](socketHandle&, int32_t) {});
  EXPECT_THROW(stream.connect("localhost", std::to_string(server.Port()), 1), not_implemented);
  EXPECT_FALSE(stream.isOpen());
  // Plain connections take them.
  int events = 0;
  netStreamSecure plain;
  plain.addSocketCallback([&](socketHandle&, int32_t) { ++events; });
  plain.connect("127.0.0.1", std::to_string(server.Port()), 0);
  EXPECT_EQ(events, 2);
}

}  // namespace

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "FtpTestServers.h"
#include "fixtures/SuiteCertificates.h"
#include "rq/exceptions.h"
#include "rq/ftpConnection.h"
#include "rq/secureNetStreamProvider.h"
#include "rq/streamInMemRef.h"
#include "rq/streamOutMem.h"
#include "rq/urlParts.h"

namespace {

using namespace RQ;
using ftptest::PyFtpServer;
using ftptest::VsftpdServer;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919u) >> 3);
  return bytes;
}

class FtpDataTlsTest : public SuiteCertificates<::testing::Test> {
 protected:
  void SetUp() override {
    setTlsLog([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back(line);
    });
  }
  void TearDown() override { setTlsLog(nullptr); }

  int LogLinesWith(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& line : log_) n += line.find(part) != std::string::npos;
    return n;
  }

  static urlParts Url(const std::string& scheme, const std::string& user, const std::string& password, int port) {
    urlParts url;
    parseURLOrThrow(url, scheme + "://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port) + "/");
    return url;
  }

  // Stores, lists the size of and reads back a file of `size` bytes.
  static void RoundTrip(ftpConnection& connection, const std::string& root, size_t size) {
    const std::string content = Pattern(size);
    streamInMemRef source(content.data(), content.size());
    connection.storeFileFromStream("/tls.bin", source);
    EXPECT_EQ(ReadFile(root + "/tls.bin"), content);
    EXPECT_EQ(connection.fileSize("/tls.bin"), size);
    streamOutMem back;
    connection.retrieveFileToStream("/tls.bin", back);
    EXPECT_TRUE(std::string(back.data().begin(), back.data().end()) == content);
  }

  TestCertificates& certificates_ = *s_certificates;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(FtpDataTlsTest, ExplicitTlsWithPyftpdlib) {
  PyFtpServer server({"--tls", certificates_.LocalhostCertificate(), certificates_.LocalhostKey()});
  ftpConnection connection;
  connection.setExtraCaFile(certificates_.CaFile());
  connection.connectURL(Url("ftpes", "u", "p", server.Port()));
  EXPECT_TRUE(connection.isTLSActive());
  RoundTrip(connection, server.Root(), 300000);
  const std::vector<std::string> commands = server.Commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0], "AUTH TLS");
  EXPECT_EQ(server.Count("PBSZ 0"), 1);
  EXPECT_EQ(server.Count("PROT P"), 1);

  // Active mode cannot be combined with TLS, and nothing is sent for it.
  const size_t before = server.Commands().size();
  connection.setPassive(false);
  try {
    connection.storeFileContent("/x", "x", 1);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "PORT unsupported with secure connections");
  }
  EXPECT_EQ(server.Commands().size(), before);
}

// A busy server may read the end of the data connection's handshake only after the
// client has sent the whole upload (it fits into the socket buffers) and answer it then
// (with TLS 1.3 session tickets). A client that has already closed its socket at that
// point makes its system reset the connection and throw away what the server had not
// yet taken, while the server takes the reset for the end of the file and reports
// success. The client has to keep the connection open until the server has closed it.
TEST_F(FtpDataTlsTest, AnUploadArrivesWholeWhenTheServerFinishesTheHandshakeLate) {
  PyFtpServer server({"--tls", certificates_.LocalhostCertificate(), certificates_.LocalhostKey(),
                      "--late-data-handshake", "1"});
  ftpConnection connection;
  connection.setExtraCaFile(certificates_.CaFile());
  connection.connectURL(Url("ftpes", "u", "p", server.Port()));
  for (const size_t size : {size_t{400000}, size_t{5000}}) {
    const std::string content = Pattern(size);
    streamInMemRef source(content.data(), content.size());
    connection.storeFileFromStream("/late.bin", source);
    EXPECT_EQ(connection.fileSize("/late.bin"), size);
    const std::string stored = ReadFile(server.Root() + "/late.bin");
    EXPECT_EQ(stored.size(), size);
    EXPECT_TRUE(stored == content);
  }
}

// A server that goes on sending on the data connection after the upload's closing alert
// (a byte a tenth of a second, far within the time-out of each wait) and answers only
// once that connection closes is given the time of one wait in all: the connection then
// closes and the server's reply ends the upload, rather than a wait after each byte
// holding the upload for as long as the server talks.
TEST_F(FtpDataTlsTest, AServerTalkingOnAfterAnUploadHoldsItForOneWaitAtMost) {
  constexpr double kTalkSeconds = 40;
  httptest::SpawnedServer server({"/usr/bin/python3", std::string(ORBISYNC_SOURCE_DIR) + "/tests/rq/FtpChattyTlsServer.py",
                                  certificates_.LocalhostCertificate(), certificates_.LocalhostKey(),
                                  std::to_string(static_cast<int>(kTalkSeconds))},
                                 "PORT ");
  ftpConnection connection;
  connection.setExtraCaFile(certificates_.CaFile());
  connection.setTimeout(2);
  connection.connectURL(Url("ftpes", "u", "p", server.Port()));
  ASSERT_TRUE(connection.isTLSActive());
  const std::string content = Pattern(5000);
  streamInMemRef source(content.data(), content.size());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(connection.storeFileFromStream("/talk.bin", source));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(kTalkSeconds / 2));
}

TEST_F(FtpDataTlsTest, AnUntrustedCertificateFailsUnlessPinned) {
  PyFtpServer server({"--tls", certificates_.SelfSignedCertificate(), certificates_.SelfSignedKey()});
  {
    ftpConnection connection;
    EXPECT_THROW(connection.connectURL(Url("ftpes", "u", "p", server.Port())), exception_network_authentication);
    EXPECT_FALSE(connection.control().isOpen());
    EXPECT_EQ(server.Count("USER"), 0);
  }
  {
    // A pin of another certificate does not let it through either.
    ftpConnection connection;
    connection.setPinnedCertificate(TestCertificates::ToolFingerprint(certificates_.LocalhostCertificate()));
    EXPECT_THROW(connection.connectURL(Url("ftpes", "u", "p", server.Port())), exception_network_authentication);
  }
  ftpConnection connection;
  const std::string pin = TestCertificates::ToolFingerprint(certificates_.SelfSignedCertificate());
  ASSERT_FALSE(pin.empty());
  connection.setPinnedCertificate(pin);
  connection.connectURL(Url("ftpes", "u", "p", server.Port()));
  RoundTrip(connection, server.Root(), 1000);
  // Every connection that took the pinned certificate says so: the control connection and
  // the data connections.
  EXPECT_GE(LogLinesWith("pinned"), 3);
}

TEST_F(FtpDataTlsTest, VsftpdWantsTheDataConnectionToResumeTheSession) {
  if (!VsftpdServer::Unavailable().empty()) FAIL() << VsftpdServer::Unavailable() << " (scripts/test runs as root)";
  VsftpdServer server(certificates_.LocalhostCertificate(), certificates_.LocalhostKey());
  ftpConnection connection;
  connection.setExtraCaFile(certificates_.CaFile());
  connection.connectURL(Url("ftpes", VsftpdServer::kUser, server.Password(), server.Port()));
  EXPECT_TRUE(connection.isTLSActive());
  // Several transfers, each on a data connection that must resume the control
  // connection's session.
  RoundTrip(connection, server.Root(), 5 * 1024 * 1024);
  RoundTrip(connection, server.Root(), 0);
  netStreamSecure data;
  connection.openRetrieve("/tls.bin", data, 0);
  char byte;
  EXPECT_EQ(data.read(&byte, 1), 0u);
}

TEST_F(FtpDataTlsTest, ImplicitTlsWithVsftpd) {
  if (!VsftpdServer::Unavailable().empty()) FAIL() << VsftpdServer::Unavailable() << " (scripts/test runs as root)";
  VsftpdServer server(certificates_.LocalhostCertificate(), certificates_.LocalhostKey(), true);
  ftpConnection connection;
  connection.setExtraCaFile(certificates_.CaFile());
  connection.connectURL(Url("ftps", VsftpdServer::kUser, server.Password(), server.Port()));
  EXPECT_TRUE(connection.isTLSActive());
  RoundTrip(connection, server.Root(), 100000);
}

TEST_F(FtpDataTlsTest, VsftpdWithASelfSignedCertificateNeedsThePin) {
  if (!VsftpdServer::Unavailable().empty()) FAIL() << VsftpdServer::Unavailable() << " (scripts/test runs as root)";
  VsftpdServer server(certificates_.SelfSignedCertificate(), certificates_.SelfSignedKey());
  {
    ftpConnection connection;
    EXPECT_THROW(connection.connectURL(Url("ftpes", VsftpdServer::kUser, server.Password(), server.Port())),
                 exception_network_authentication);
  }
  ftpConnection connection;
  connection.setPinnedCertificate(TestCertificates::ToolFingerprint(certificates_.SelfSignedCertificate()));
  connection.connectURL(Url("ftpes", VsftpdServer::kUser, server.Password(), server.Port()));
  RoundTrip(connection, server.Root(), 20000);
}

}  // namespace

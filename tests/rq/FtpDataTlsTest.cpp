#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "FtpTestServers.h"
#include "fixtures/TestCertificates.h"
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

// The fingerprint as the openssl tool prints it ("AB:CD:..."), as a user would copy it.
std::string ToolFingerprint(const std::string& pem) {
  FILE* pipe = popen(("openssl x509 -noout -fingerprint -sha256 -in '" + pem + "'").c_str(), "r");
  if (!pipe) return {};
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  std::string text = got ? line : "";
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return {};
  text = text.substr(equals + 1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class FtpDataTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_certificates = new TestCertificates(); }
  static void TearDownTestSuite() {
    delete s_certificates;
    s_certificates = nullptr;
  }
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

  static TestCertificates* s_certificates;
  TestCertificates& certificates_ = *s_certificates;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TestCertificates* FtpDataTlsTest::s_certificates = nullptr;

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
    connection.setPinnedCertificate(ToolFingerprint(certificates_.LocalhostCertificate()));
    EXPECT_THROW(connection.connectURL(Url("ftpes", "u", "p", server.Port())), exception_network_authentication);
  }
  ftpConnection connection;
  const std::string pin = ToolFingerprint(certificates_.SelfSignedCertificate());
  ASSERT_FALSE(pin.empty());
  connection.setPinnedCertificate(pin);
  connection.connectURL(Url("ftpes", "u", "p", server.Port()));
  RoundTrip(connection, server.Root(), 1000);
  // Every connection that took the pinned certificate says so: the control connection and
  // the data connections.
  EXPECT_GE(LogLinesWith("pinned"), 3);
}

TEST_F(FtpDataTlsTest, VsftpdWantsTheDataConnectionToResumeTheSession) {
  if (!VsftpdServer::Unavailable().empty()) GTEST_SKIP() << VsftpdServer::Unavailable();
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
  if (!VsftpdServer::Unavailable().empty()) GTEST_SKIP() << VsftpdServer::Unavailable();
  VsftpdServer server(certificates_.LocalhostCertificate(), certificates_.LocalhostKey(), true);
  ftpConnection connection;
  connection.setExtraCaFile(certificates_.CaFile());
  connection.connectURL(Url("ftps", VsftpdServer::kUser, server.Password(), server.Port()));
  EXPECT_TRUE(connection.isTLSActive());
  RoundTrip(connection, server.Root(), 100000);
}

TEST_F(FtpDataTlsTest, VsftpdWithASelfSignedCertificateNeedsThePin) {
  if (!VsftpdServer::Unavailable().empty()) GTEST_SKIP() << VsftpdServer::Unavailable();
  VsftpdServer server(certificates_.SelfSignedCertificate(), certificates_.SelfSignedKey());
  {
    ftpConnection connection;
    EXPECT_THROW(connection.connectURL(Url("ftpes", VsftpdServer::kUser, server.Password(), server.Port())),
                 exception_network_authentication);
  }
  ftpConnection connection;
  connection.setPinnedCertificate(ToolFingerprint(certificates_.SelfSignedCertificate()));
  connection.connectURL(Url("ftpes", VsftpdServer::kUser, server.Password(), server.Port()));
  RoundTrip(connection, server.Root(), 20000);
}

}  // namespace

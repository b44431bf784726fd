// The client's certificate checks against the reference server (openssl
// s_server): which chains and names pass, what the caller is told when they do
// not, and that switching verification off is explicit and logged.
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/OpensslServer.h"
#include "fixtures/SuiteCertificates.h"
#include "platform/LoopbackTlsServer.h"
#include "platform/TlsSession.h"

namespace {

enum class ServerCertificate { SignedByTestCa, SelfSigned };

struct VerificationCase {
  // Also becomes the name of the generated test, so it must be unique and made of characters valid
  // in an identifier.
  const char* name;
  ServerCertificate certificate;
  // When false, the CA file is left out of the options, so a chain ending at the test CA cannot be
  // completed.
  bool trustTestCa;
  const char* hostName;
  bool verifyPeer;
  bool expectHandshake;
  const char* expectedError;  // the start of LastError when the handshake fails
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const VerificationCase& c, std::ostream* out) { *out << c.name; }

class TlsVerification : public SuiteCertificates<::testing::TestWithParam<VerificationCase>> {};

TEST_P(TlsVerification, ChecksTheServerAsAsked) {
  const VerificationCase& c = GetParam();
  const bool signedByCa = c.certificate == ServerCertificate::SignedByTestCa;
  OpensslServer server(signedByCa ? s_certificates->LocalhostCertificate() : s_certificates->SelfSignedCertificate(),
                       signedByCa ? s_certificates->LocalhostKey() : s_certificates->SelfSignedKey());
  ScopedFd socket(ConnectToLoopback(server.Port()));
  ASSERT_GE(socket.Get(), 0);

  // Declared before the session because the log callback keeps a reference to it.
  std::vector<std::string> logged;
  TlsOptions options;
  options.hostName = c.hostName;
  options.verifyPeer = c.verifyPeer;
  if (c.trustTestCa) options.extraCaFile = s_certificates->CaFile();
  options.timeoutMs = 60000;
  options.log = [&](const std::string& line) { logged.push_back(line); };
  TlsSession session(socket.Get(), options);

  const bool shook = session.Handshake();
  // The handshake must end as the case says before either branch is worth checking; a wrong
  // outcome stops the test here.
  ASSERT_EQ(shook, c.expectHandshake) << session.LastError();
  if (!shook) {
    EXPECT_EQ(session.LastStatus(), TlsStatus::Failed);
    EXPECT_EQ(session.LastError().rfind(c.expectedError, 0), 0u) << session.LastError();
    EXPECT_EQ(errno, EPROTO);
    EXPECT_FALSE(session.IsEstablished());
    // The null buffer is never written to: a session that is not established refuses the read
    // before any data could arrive.
    EXPECT_EQ(session.Read(nullptr, 1), -1);
    EXPECT_TRUE(logged.empty());
    return;
  }

  // The session carries data both ways: the server answers a GET with a page
  // and ends the session cleanly.
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(session.Write(request.data(), request.size())) << session.LastError();
  std::string answer;
  char buffer[4096];
  long got;
  while ((got = session.Read(buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
  // The loop above ends on 0 as well as on -1, so this tells a complete page from a broken-off
  // one.
  EXPECT_EQ(got, 0) << session.LastError();
  EXPECT_EQ(session.LastStatus(), TlsStatus::Closed);
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 ok\r\n", 0), 0u) << answer.substr(0, 200);

  if (c.verifyPeer) {
    EXPECT_TRUE(logged.empty());
  } else {
    // Exactly one line, naming the host, must record that the peer went unchecked; with
    // verification on, the log stays empty.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("verification is off"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find(c.hostName), std::string::npos) << logged[0];
  }
}

const VerificationCase kCases[] = {
    {"TrustedCaAndMatchingName", ServerCertificate::SignedByTestCa, true, "localhost", true, true, ""},
    {"TrustedCaAndMatchingAddress", ServerCertificate::SignedByTestCa, true, "127.0.0.1", true, true, ""},
    {"SelfSigned", ServerCertificate::SelfSigned, true, "localhost", true, false,
     "certificate verify failed: self-signed certificate"},
    {"CaNotTrusted", ServerCertificate::SignedByTestCa, false, "localhost", true, false,
     "certificate verify failed: unable to get local issuer certificate"},
    {"NameNotInCertificate", ServerCertificate::SignedByTestCa, true, "other.example", true, false,
     "host name mismatch: the server's certificate is not valid for \"other.example\""},
    {"AddressNotInCertificate", ServerCertificate::SignedByTestCa, true, "127.0.0.2", true, false,
     "host name mismatch: the server's certificate is not valid for \"127.0.0.2\""},
    {"VerificationOffAcceptsSelfSigned", ServerCertificate::SelfSigned, false, "localhost", false, true, ""},
    {"VerificationOffAcceptsAnyName", ServerCertificate::SignedByTestCa, false, "other.example", false, true, ""},
};

// The naming function replaces the default numbering, so a failing test shows its case by name.
INSTANTIATE_TEST_SUITE_P(Cases, TlsVerification, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<VerificationCase>& info) { return info.param.name; });

}  // namespace

// A certificate the user pinned for a destination: exactly that certificate is let
// through whatever its issuer, every use is logged, and any other certificate is
// verified as usual.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixtures/OpensslServer.h"
#include "fixtures/SuiteCertificates.h"
#include "platform/LoopbackTlsServer.h"
#include "platform/TlsSession.h"

namespace {

enum class Cert { SignedByTestCa, SelfSigned };

struct PinCase {
  const char* name;
  Cert server;
  Cert pinned;
  bool trustTestCa;
  const char* hostName;
  bool expectHandshake;
  bool expectPinLogged;
  const char* expectedError;  // start of LastError on failure
};

class TlsPinning : public SuiteCertificates<::testing::TestWithParam<PinCase>> {
 protected:
  static std::string Pem(Cert c) {
    return c == Cert::SignedByTestCa ? s_certificates->LocalhostCertificate() : s_certificates->SelfSignedCertificate();
  }
  static std::string Key(Cert c) {
    return c == Cert::SignedByTestCa ? s_certificates->LocalhostKey() : s_certificates->SelfSignedKey();
  }
};

TEST_P(TlsPinning, LetsOnlyThePinnedCertificateSkipVerification) {
  const PinCase& c = GetParam();
  OpensslServer server(Pem(c.server), Key(c.server));
  ScopedFd socket(ConnectToLoopback(server.Port()));
  ASSERT_GE(socket.Get(), 0);
  std::vector<std::string> logged;
  TlsOptions options;
  options.hostName = c.hostName;
  options.pinnedSha256 = TestCertificates::ToolFingerprint(Pem(c.pinned));
  ASSERT_FALSE(options.pinnedSha256.empty());
  if (c.trustTestCa) options.extraCaFile = s_certificates->CaFile();
  options.timeoutMs = 60000;
  options.log = [&](const std::string& line) { logged.push_back(line); };
  TlsSession session(socket.Get(), options);
  EXPECT_EQ(session.Handshake(), c.expectHandshake) << session.LastError();
  EXPECT_EQ(session.IsEstablished(), c.expectHandshake);
  if (!c.expectHandshake) {
    EXPECT_EQ(session.LastError().rfind(c.expectedError, 0), 0u) << session.LastError();
    // The refused certificate is known, so a user can be shown what to trust.
    EXPECT_TRUE(session.CertificateRefused());
    EXPECT_EQ(session.PeerCertificateSha256(),
              TlsSession::NormalizeFingerprint(TestCertificates::ToolFingerprint(Pem(c.server))));
  } else {
    EXPECT_FALSE(session.CertificateRefused());
  }
  bool pinLogged = false;
  for (const std::string& line : logged)
    if (line.find("pinned") != std::string::npos && line.find(c.hostName) != std::string::npos) pinLogged = true;
  EXPECT_EQ(pinLogged, c.expectPinLogged);
  if (c.expectHandshake) {
    EXPECT_EQ(session.PeerCertificateSha256(), TlsSession::NormalizeFingerprint(TestCertificates::ToolFingerprint(Pem(c.server))));
  }
}

const PinCase kPinCases[] = {
    {"SelfSignedPinned", Cert::SelfSigned, Cert::SelfSigned, false, "localhost", true, true, ""},
    {"SelfSignedOtherPin", Cert::SelfSigned, Cert::SignedByTestCa, false, "localhost", false, false,
     "certificate verify failed"},
    {"PinnedServerUnderAnyName", Cert::SelfSigned, Cert::SelfSigned, false, "music.example.org", true, true, ""},
    {"VerifiedServerWithOtherPin", Cert::SignedByTestCa, Cert::SelfSigned, true, "localhost", true, false, ""},
    {"VerifiedChainWrongNameOtherPin", Cert::SignedByTestCa, Cert::SelfSigned, true, "music.example.org", false,
     false, "host name mismatch"},
    {"UntrustedCaPinned", Cert::SignedByTestCa, Cert::SignedByTestCa, false, "localhost", true, true, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, TlsPinning, ::testing::ValuesIn(kPinCases),
                         [](const ::testing::TestParamInfo<PinCase>& info) { return std::string(info.param.name); });

// Without a pin, a certificate that does not verify ends the handshake before OpenSSL
// takes it as the peer's; its fingerprint comes from the chain the server sent.
class TlsRefused : public SuiteCertificates<::testing::Test> {};

TEST_F(TlsRefused, ARefusedCertificateIsNamedWithoutAPin) {
  const std::pair<std::string, std::string> servers[] = {
      {s_certificates->SelfSignedCertificate(), s_certificates->SelfSignedKey()},
      {s_certificates->LocalhostCertificate(), s_certificates->LocalhostKey()},  // its CA is not trusted here
  };
  for (const auto& [certificate, key] : servers) {
    SCOPED_TRACE(certificate);
    OpensslServer server(certificate, key);
    ScopedFd socket(ConnectToLoopback(server.Port()));
    ASSERT_GE(socket.Get(), 0);
    TlsOptions options;
    options.hostName = "localhost";
    options.timeoutMs = 60000;
    TlsSession session(socket.Get(), options);
    EXPECT_FALSE(session.Handshake());
    EXPECT_TRUE(session.CertificateRefused());
    EXPECT_EQ(session.PeerCertificateSha256(),
              TlsSession::NormalizeFingerprint(TestCertificates::ToolFingerprint(certificate)));
  }
}

TEST(TlsPinningText, FingerprintsAreNormalised) {
  const std::string hex(64, 'a');
  std::string colons;
  for (int i = 0; i < 32; ++i) colons += std::string(i ? ":" : "") + "AA";
  EXPECT_EQ(TlsSession::NormalizeFingerprint(hex), hex);
  EXPECT_EQ(TlsSession::NormalizeFingerprint(colons), hex);
  EXPECT_EQ(TlsSession::NormalizeFingerprint(std::string(62, 'a')), "");
  EXPECT_EQ(TlsSession::NormalizeFingerprint(std::string(63, 'a') + "g"), "");
  EXPECT_EQ(TlsSession::NormalizeFingerprint(""), "");
}

TEST(TlsPinningText, MalformedPinFailsTheSetUp) {
  TlsOptions options;
  options.hostName = "localhost";
  options.pinnedSha256 = "not a fingerprint";
  TlsSession session(0, options);
  EXPECT_FALSE(session.Handshake());
  EXPECT_NE(session.LastError().find("not a SHA-256 certificate fingerprint"), std::string::npos) << session.LastError();
}

}  // namespace

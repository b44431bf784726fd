// The parts of pairing that need no network: pass codes, the choice of addresses, and the
// challenge-response over memory streams.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "rq/addressInfo.h"
#include "rq/exceptions.h"
#include "rq/streamInMemRef.h"
#include "rq/streamOutMem.h"
#include "sync/destinations/pairing/PairingHandshake.h"
#include "sync/destinations/pairing/PairingPassCode.h"
#include "sync/destinations/pairing/clsPairingDiscovery.h"

namespace {

TEST(PairingPassCode, CodesHoldTheAddressThePortAndACheckByte) {
  struct Case {
    const char* address;
    size_t groups;
  };
  for (const Case& c : {Case{"192.168.1.20:57324", 5}, Case{"10.0.0.5:57324", 7}, Case{"169.254.3.4:80", 7},
                        Case{"192.169.1.2:1", 7}}) {
    const std::string code = PairingPassCode::Make(c.address);
    SCOPED_TRACE(c.address + std::string(" -> ") + code);
    ASSERT_EQ(code.size(), c.groups * 3 - 1);
    uint8_t all = 0;
    for (size_t i = 0; i < code.size(); i += 3) {
      if (i + 2 < code.size()) {
        EXPECT_EQ(code[i + 2], ' ');
      }
      EXPECT_TRUE(std::isxdigit(code[i]) && !std::islower(code[i]));
      all ^= static_cast<uint8_t>(std::stoul(code.substr(i, 2), nullptr, 16));
    }
    EXPECT_EQ(all, PairingPassCode::kMask);
    const auto decoded = PairingPassCode::Decode(code);
    ASSERT_TRUE(decoded);
    const std::string text(c.address);
    EXPECT_EQ(RQ::sockAddrToString(RQ::sockAddrFromIP(decoded->address)), text.substr(0, text.find(':')));
    EXPECT_EQ(std::to_string(decoded->port), text.substr(text.find(':') + 1));
  }
  // 192.168.1.20 port 57324 (0xDFEC): 1, 20, 0xDF, 0xEC each masked, then the check byte.
  EXPECT_EQ(PairingPassCode::Make("192.168.1.20:57324"), "5B 4E 85 B6 7C");

  for (const char* bad : {"10.0.0.5", "10.0.5:80", "1.2.3.4.5:80", "a:b:c", ""})
    EXPECT_THROW(PairingPassCode::Make(bad), RQ::invalid_input) << bad;
  for (const char* bad : {"5B 4E 85 B6 7D", "5B 4E 85 B6", "5B-4E-85-B6-7C", "5B 4E 85 B6 7G", "5B 4E 85 B6 7C "})
    EXPECT_FALSE(PairingPassCode::Decode(bad)) << bad;
}

RQ::addressInfo Interface(const char* name, const char* ip) {
  RQ::addressInfo info;
  info.family = AF_INET;
  info.name = name;
  info.address = RQ::sockAddrParse(ip, 0);
  return info;
}

uint32_t IP(const char* dotted) { return RQ::sockAddrGetIP(RQ::sockAddrParse(dotted, 0)); }

TEST(PairingAddresses, OnlyPrivateAddressesOfWiredAndWirelessInterfaces) {
  // Wired and wireless names win over the rest; public and loopback addresses never count.
  EXPECT_EQ(clsPairingDiscovery::ChooseAddresses({Interface("lo", "127.0.0.1"), Interface("wlp2s0", "192.168.0.2"),
                                                  Interface("eth0", "10.1.1.1"), Interface("enp3s0", "8.8.8.8"),
                                                  Interface("docker0", "172.17.0.1"), Interface("wlan0", "169.254.9.9")}),
            (std::vector<uint32_t>{IP("10.1.1.1"), IP("169.254.9.9"), IP("192.168.0.2")}));
  // Without such names any interface but a virtual bridge is taken.
  EXPECT_EQ(clsPairingDiscovery::ChooseAddresses({Interface("veth1", "10.9.9.9"), Interface("ob0", "172.20.1.1")}),
            (std::vector<uint32_t>{IP("172.20.1.1")}));
  EXPECT_THROW(clsPairingDiscovery::ChooseAddresses({Interface("eth0", "8.8.8.8")}), RQ::network_error);
}

// The app's half, as the phone does it: its challenge, the computer's answer checked
// against the server secret, its own answer with the client secret (or, for the swapped
// case, with the wrong one).
struct AppSide {
  PairingHandshake::Block challenge{};
  std::string answerSecret;
  std::string Script(const PairingHandshake::Block& computerChallenge) const {
    std::string bytes(reinterpret_cast<const char*>(challenge.data()), 32);
    const auto answer = PairingHandshake::Answer(computerChallenge, answerSecret);
    return bytes + std::string(reinterpret_cast<const char*>(answer.data()), 32);
  }
};

TEST(PairingHandshake, BothEndsProveTheirSecretAndSwappedSecretsFail) {
  const std::string clientSecret = "client-secret";
  const std::string serverSecret(128, 'a');
  PairingHandshake::Block computer{};
  for (size_t i = 0; i < 32; ++i) computer[i] = static_cast<uint8_t>(i * 7);
  AppSide app;
  app.challenge.fill(0x42);

  for (bool swapped : {false, true}) {
    app.answerSecret = swapped ? serverSecret : clientSecret;
    const std::string script = app.Script(computer);
    RQ::streamInMemRef in(script.data(), script.size());
    RQ::streamOutMem out;
    if (swapped) {
      try {
        PairingHandshake::Authorise(in, out, computer, clientSecret, serverSecret);
        FAIL() << "swapped secrets passed";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Authorization failure");
      }
    } else {
      PairingHandshake::Authorise(in, out, computer, clientSecret, serverSecret);
    }
    // Written: the computer's challenge, then its answer to the app's challenge.
    ASSERT_EQ(out.size(), 64u);
    EXPECT_TRUE(std::equal(computer.begin(), computer.end(), out.data().begin()));
    const auto answer = PairingHandshake::Answer(app.challenge, serverSecret);
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), out.data().begin() + 32));
  }

  // A session that ended while the app sent its challenge gives no proof: only the
  // computer's challenge went out.
  {
    app.answerSecret = clientSecret;
    const std::string script = app.Script(computer);
    RQ::streamInMemRef in(script.data(), script.size());
    RQ::streamOutMem out;
    try {
      PairingHandshake::Authorise(in, out, computer, clientSecret, serverSecret, [] { return false; });
      FAIL() << "an ended session passed";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Session ended");
    }
    EXPECT_EQ(out.size(), 32u);
  }

  // A peer that stops early fails on the short read.
  const std::string shortScript(40, 'x');
  RQ::streamInMemRef in(shortScript.data(), shortScript.size());
  RQ::streamOutMem out;
  EXPECT_ANY_THROW(PairingHandshake::Authorise(in, out, computer, clientSecret, serverSecret));
  // Known answer: SHA-256 of 32 zero bytes followed by "abc".
  const auto known = PairingHandshake::Answer(PairingHandshake::Block{}, "abc");
  EXPECT_EQ(known[0], 0x36u);
  EXPECT_EQ(known[1], 0x5au);
}

// A name a phone gives for itself is shown on one line of the list and the logs: control
// characters, line and paragraph separators and direction controls become blanks, runs
// of blanks one, none at either end; the other format characters leave it, bytes that
// are not UTF-8 show as U+FFFD, and it is cut to its first characters; other text stays
// as it is.
TEST(PairingPeerName, ControlCharactersOfANameFromTheNetworkBecomeBlanks) {
  const struct {
    std::string sent;
    std::wstring shown;
  } cases[] = {
      {"Test Phone", L"Test Phone"},
      {"", L""},
      {"Test\nPhone", L"Test Phone"},
      {"\r\n\tKitchen\x1b[2J  phone\x7f\n", L"Kitchen [2J phone"},
      {"K\xC3\xBC" "che\xC2\x85Radio", L"K\u00fcche Radio"},
      {"Phone\xE2\x80\xA8two\xE2\x80\xAE" "evil", L"Phone two evil"},
      {"\n\n\n", L""},
      // Direction marks, embeddings, overrides and isolates, the Arabic letter mark.
      {"a\xE2\x80\x8E" "b\xE2\x80\x8F" "c\xE2\x80\xAA" "d\xE2\x81\xA6" "e\xE2\x81\xA9" "f\xD8\x9C" "g",
       L"a b c d e f g"},
      // Zero-width space, joiners, word joiner, byte-order mark, soft hyphen, tag
      // characters, interlinear annotation: invisible, they leave the name.
      {"\xE2\x80\x8B" "Zero\xE2\x80\x8C" "Width\xE2\x80\x8D" "Join\xE2\x81\xA0" "er\xEF\xBB\xBF\xC2\xAD"
       "\xF3\xA0\x80\x81\xF3\xA0\x81\x81\xEF\xBF\xB9",
       L"ZeroWidthJoiner"},
      {"\xEF\xBB\xBF \xE2\x80\x8B", L""},
      // An emoji sequence keeps its pictures, without the joiner.
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", L"\U0001F469\U0001F4BB"},
      {"K\xFC" "che \xFF\xFE" "Radio\xC3", L"K\uFFFDche \uFFFD\uFFFDRadio\uFFFD"},
      {std::string(10240, 'A'), std::wstring(clsPairingDiscovery::kMaxPeerName, L'A')},
      // Cut where a blank stood: no blank at the end.
      {std::string(clsPairingDiscovery::kMaxPeerName - 1, 'B') + " C", std::wstring(clsPairingDiscovery::kMaxPeerName - 1, L'B')},
      // Left out before the limit counts.
      {std::string(300, '\x7f') + "Phone", L"Phone"},
      // Spaces of every width and the Hangul fillers show as blanks: a name of them alone
      // is no name, and none stands at either end.
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\x83\xE1\x9A\x80", L""},
      {"\xC2\xA0Kitchen\xE3\x80\x80\xE2\x80\xAF Phone\xE2\x81\x9F", L"Kitchen Phone"},
      {"\xE3\x85\xA4\xE3\x85\xA4\xEF\xBE\xA0", L""},
      {"A\xEF\xBE\xA0" "B\xE1\x85\x9F" "C", L"A B C"},
      // A variation selector or joiner with nothing before it selects nothing; after a
      // character it stays with it, as combining marks do.
      {"\xEF\xB8\x8F\xCD\x8F\xF3\xA0\x84\x80", L""},
      {"A \xEF\xB8\x8F" "B", L"A B"},
      {"\xE2\x9D\xA4\xEF\xB8\x8F Pho\xCC\x81ne", L"\u2764\uFE0F Pho\u0301ne"},
      // The code points kept unassigned among the ignorable ones, and the Khmer inherent
      // vowels, show nothing either: a name of them alone is no name.
      {"\xE2\x81\xA5\xEF\xBF\xB0\xEF\xBF\xB8\xF3\xA0\x80\x80\xF3\xA0\x80\x82\xF3\xA0\x82\x80\xF3\xA0\x87\xB0"
       "\xF3\xA0\xBF\xBF\xE1\x9E\xB4",
       L""},
      {"Pho\xE2\x81\xA5ne\xF3\xA0\x80\x80", L"Phone"},
      // An ideographic variation selector stays with the character it follows.
      {"\xE8\x91\x9B\xF3\xA0\x84\x80", L"\u845B\U000E0100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    EXPECT_EQ(std::wstring(clsPairingDiscovery::CleanPeerName(c.sent).p), c.shown);
  }
}

TEST(PairingDeviceID, AShortFileIsReplacedBySixteenRandomBytes) {
  char folder[] = "/tmp/pairing-id-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder));
  const std::string path = std::string(folder) + "/ID";
  {
    std::ofstream out(path, std::ios::binary);
    out << "0123456789";
  }
  const std::string id = clsPairingDiscovery::ReadDeviceID(path);
  EXPECT_EQ(id.size(), 36u);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_NE(bytes.substr(0, 10), "0123456789");
  // Kept from then on; the text reads the first four bytes as a little-endian number.
  EXPECT_EQ(clsPairingDiscovery::ReadDeviceID(path), id);
  char first[9];
  std::snprintf(first, sizeof first, "%02X%02X%02X%02X", uint8_t(bytes[3]), uint8_t(bytes[2]), uint8_t(bytes[1]),
                uint8_t(bytes[0]));
  EXPECT_EQ(id.substr(0, 8), first);
  std::filesystem::remove_all(folder);
}

}  // namespace

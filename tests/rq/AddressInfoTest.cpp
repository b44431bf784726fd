#include <arpa/inet.h>
#include <netdb.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <list>
#include <stdexcept>

#include "rq/addressInfo.h"
#include "rq/exceptions.h"

namespace {

using namespace RQ;

sockAddr ipv6(const char* text) {
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  EXPECT_EQ(inet_pton(AF_INET6, text, &in6.sin6_addr), 1) << text;
  return sockAddrFromBytes(&in6, sizeof in6);
}

addressInfo named(const char* name, const char* dotted) {
  addressInfo info = addressInfoFromText(dotted);
  info.name = name;
  return info;
}

TEST(AddressInfoTest, BuildsReadsAndPrintsIPv4Addresses) {
  sockAddr a = sockAddrParse("10.0.0.1", 0);
  ASSERT_EQ(a.size(), 16u);
  EXPECT_EQ(sockAddrGetIP(a), 0x0A000001u);
  EXPECT_EQ(sockAddrToString(a), "10.0.0.1");
  sockAddrSetPort(a, 8080);
  EXPECT_EQ(sockAddrGetPort(a), 8080);
  EXPECT_EQ(sockAddrToString(a), "10.0.0.1:8080");
  EXPECT_EQ(sockAddrToParts(sockAddrFromIP(0xC0A80105u)), std::make_pair(std::string("192.168.1.5"), std::string("0")));
  EXPECT_EQ(sockAddrGetIP(sockAddrParse("not an address", 1)), 0xFFFFFFFFu);
  EXPECT_TRUE(sockAddrIsAny(sockAddrIPv4()));
  EXPECT_TRUE(sockAddrIsLoopback(sockAddrParse("127.0.0.1", 0)));
  EXPECT_FALSE(sockAddrIsLoopback(sockAddrParse("127.0.0.2", 0)));
  EXPECT_TRUE(sockAddrEqual(sockAddrParse("1.2.3.4", 5), sockAddrParse("1.2.3.4", 5)));
  EXPECT_FALSE(sockAddrEqual(sockAddrParse("1.2.3.4", 5), sockAddrParse("1.2.3.4", 6)));
}

TEST(AddressInfoTest, IPv4OnlyOperationsRefuseOtherBuffers) {
  const sockAddr six = ipv6("fe80::1");
  EXPECT_THROW(sockAddrGetIP(six), invalid_input);
  EXPECT_THROW(sockAddrGetPort(sockAddr()), invalid_input);
  EXPECT_EQ(sockAddrToString(six), "<invalid address>");
  EXPECT_FALSE(sockAddrIsPrivate(six));
}

TEST(AddressInfoTest, CommonPrefixCountsEqualLeadingOctets) {
  EXPECT_EQ(sockAddrCommonPrefix(sockAddrParse("192.168.1.5", 0), sockAddrParse("192.168.2.9", 0)), 2);
  EXPECT_EQ(sockAddrCommonPrefix(sockAddrParse("192.168.1.5", 0), sockAddrParse("192.168.1.5", 0)), 4);
  EXPECT_EQ(sockAddrCommonPrefix(sockAddrParse("10.0.0.1", 0), sockAddrParse("192.168.0.1", 0)), 0);
}

struct RangeCase {
  const char* address;
  bool isPrivate;       // one of the local network ranges (IPv4 only)
  bool isLocalNetwork;  // those plus the machine itself and the IPv6 local ranges
};

TEST(AddressInfoTest, LocalRangesAnswerAsExpected) {
  const RangeCase cases[] = {
      {"10.0.0.0", true, true},          {"10.255.255.255", true, true},   {"11.0.0.0", false, false},
      {"9.255.255.255", false, false},   {"172.16.0.0", true, true},       {"172.31.255.255", true, true},
      {"172.15.255.255", false, false},  {"172.32.0.0", false, false},     {"192.168.0.0", true, true},
      {"192.168.255.255", true, true},   {"192.169.0.1", false, false},    {"169.254.0.0", true, true},
      {"169.254.10.20", true, true},     {"169.254.255.255", true, true},  {"169.154.3.4", false, false},
      {"169.253.255.255", false, false}, {"127.0.0.1", false, true},       {"127.1.2.3", false, true},
      {"8.8.8.8", false, false},         {"1.1.1.1", false, false},        {"0.0.0.0", false, false},
  };
  for (const RangeCase& c : cases) {
    const sockAddr a = sockAddrParse(c.address, 0);
    EXPECT_EQ(sockAddrIsPrivate(a), c.isPrivate) << c.address;
    EXPECT_EQ(sockAddrIsLocalNetwork(a), c.isLocalNetwork) << c.address;
  }
  const std::pair<const char*, bool> six[] = {
      {"fd12:3456::1", true}, {"fc00::1", true},           {"fe80::1", true},  {"febf::1", true},
      {"fec0::1", false},     {"::1", true},               {"2001:db8::1", false},
      {"2a00:1450::1", false}, {"::ffff:192.168.1.1", true}, {"::ffff:8.8.8.8", false},
  };
  for (const auto& [text, local] : six) EXPECT_EQ(sockAddrIsLocalNetwork(ipv6(text)), local) << text;
}

TEST(AddressInfoTest, InterfaceNamesMatchPrefixesFollowedByLettersAndDigits) {
  const std::pair<const char*, bool> cases[] = {
      {"en0", true},     {"en", true},        {"eth1", true},     {"wlan0", true},   {"enp3s0", true},
      {"wlp2s0", true},  {"enx00e04c680001", true}, {"lo", false}, {"docker0", false}, {"veth12ab", false},
      {"br-1234", false}, {"virbr0", false},  {"eth0.100", false}, {"bridge0", false}, {"utun1", false},
  };
  for (const auto& [name, match] : cases) EXPECT_EQ(interfaceNameMatches(name, kPreferredInterfaces), match) << name;
  EXPECT_TRUE(interfaceNameMatches("anything", nullptr));
  EXPECT_TRUE(interfaceNameMatches("en12", "en,eth,wlan"));
  EXPECT_FALSE(interfaceNameMatches("e", "en,eth,wlan"));
}

TEST(AddressInfoTest, LocalInterfacesFollowRangeOrderAndPreferredNames) {
  auto texts = [](const std::list<sockAddr>& list) {
    std::vector<std::string> out;
    for (const sockAddr& a : list) out.push_back(sockAddrToString(a));
    return out;
  };
  EXPECT_EQ(texts(chooseLocalInterfaces({named("en0", "10.1.2.3"), named("en1", "192.168.1.9")})),
            (std::vector<std::string>{"192.168.1.9", "10.1.2.3"}));
  // No preferred name: every non-virtual interface is considered; loopback lies in no range.
  EXPECT_EQ(texts(chooseLocalInterfaces({named("bridge0", "192.168.2.1"), named("lo", "127.0.0.1")})),
            (std::vector<std::string>{"192.168.2.1"}));
  // A link-local address is a local network address.
  EXPECT_EQ(texts(chooseLocalInterfaces({named("lo", "127.0.0.1"), named("enp3s0", "169.254.10.20")})),
            (std::vector<std::string>{"169.254.10.20"}));
  // Docker's bridge is never offered by default, even when it is all there is.
  EXPECT_THROW(chooseLocalInterfaces({named("lo", "127.0.0.1"), named("docker0", "172.17.0.1")}), network_error);
  EXPECT_EQ(texts(chooseLocalInterfaces(
                {named("docker0", "172.17.0.1"), named("wlp2s0", "192.168.0.20"), named("virbr0", "192.168.122.1")})),
            (std::vector<std::string>{"192.168.0.20"}));
  EXPECT_THROW(chooseLocalInterfaces({named("en0", "169.154.3.4")}), network_error);
  EXPECT_THROW(chooseLocalInterfaces({}), network_error);
}

// The pairing service's watcher of the interfaces is a thread of its own, which may be
// in a pass when the process exits. Work that runs after the statics were destroyed
// (here an exit handler registered before the first use of the ranges, so run after
// their destruction) still chooses the interfaces as before.
TEST(AddressInfoTest, InterfacesAreChosenAlsoWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          const std::list<sockAddr> chosen = chooseLocalInterfaces({named("en0", "10.1.2.3")});
          std::_Exit(chosen.size() == 1 && sockAddrToString(chosen.front()) == "10.1.2.3" ? 0 : 3);
        });
        if (chooseLocalInterfaces({named("en1", "192.168.1.9")}).size() != 1) std::_Exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AddressInfoTest, LocalAddressForPrefersTheLongestCommonPrefix) {
  const std::vector<addressInfo> interfaces = {named("lo", "127.0.0.1"), named("en0", "10.0.0.5"),
                                               named("en1", "192.168.1.20"), named("en2", "192.168.7.1")};
  EXPECT_EQ(sockAddrToString(chooseLocalAddressFor(sockAddrParse("192.168.1.50", 80), interfaces)), "192.168.1.20");
  EXPECT_EQ(sockAddrToString(chooseLocalAddressFor(sockAddrParse("8.8.8.8", 0), interfaces)), "10.0.0.5");
  EXPECT_EQ(sockAddrToString(chooseLocalAddressFor(sockAddrIPv4(), interfaces)), "10.0.0.5");
  EXPECT_EQ(sockAddrToString(localAddressFor(sockAddrParse("127.0.0.1", 9))), "127.0.0.1");
  try {
    chooseLocalAddressFor(sockAddrParse("8.8.8.8", 0), {named("lo", "127.0.0.1")});
    FAIL() << "no interface to reach the network";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Machine not connected to a network");
  }
}

TEST(AddressInfoTest, FixedRecordsAndSystemLists) {
  const auto loop = loopbackInterfaces();
  ASSERT_EQ(loop.size(), 1u);
  EXPECT_EQ(sockAddrToString(loop[0].address), "127.0.0.1");
  EXPECT_EQ(loop[0].socketType, SOCK_STREAM);
  EXPECT_EQ(loop[0].protocol, IPPROTO_TCP);
  EXPECT_EQ(sockAddrToString(anyInterfaces()[0].address), "0.0.0.0");
  // Every machine has a loopback interface; only entries of the asked family come back.
  const auto listed = listInterfaces(AF_INET);
  bool sawLoopback = false;
  for (const addressInfo& info : listed) {
    EXPECT_EQ(info.family, AF_INET);
    EXPECT_EQ(info.address.size(), 16u);
    if (sockAddrIsLoopback(info.address)) sawLoopback = true;
  }
  EXPECT_TRUE(sawLoopback);
  EXPECT_THROW(listInterfaces(AF_PACKET), network_error);
}

TEST(AddressInfoTest, ResolvesLiteralsAndRejectsUnknownNames) {
  const auto records = resolve("127.0.0.1", "8080");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].family, AF_INET);
  EXPECT_EQ(sockAddrToString(records[0].address), "127.0.0.1:8080");
  // A numeric-only lookup needs no name server.
  EXPECT_THROW(resolve("no such host", "80", AI_NUMERICHOST), network_error);
}

}  // namespace

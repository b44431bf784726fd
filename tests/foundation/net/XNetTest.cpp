// Address texts and the choice of the machine's own local addresses.

#include <gtest/gtest.h>

#include "foundation/containers/XStrList.h"
#include "foundation/net/XNet.h"

namespace {

TEST(XNet, FormatsAndParsesDottedAddresses) {
  EXPECT_EQ(XNet::ParseIPv4(L"10.0.0.1"), 0x0A000001u);
  EXPECT_EQ(XNet::ParseIPv4(L"192.168.1.5"), 0xC0A80105u);
  EXPECT_EQ(XNet::ParseIPv4(L"10.0.1"), 0u);
  EXPECT_EQ(XNet::ParseIPv4(L"1.2.3.4.5"), 0u);
  EXPECT_STREQ(XNet::FormatIPv4(0xC0A80105u).p, L"192.168.1.5");
  EXPECT_STREQ(XNet::FormatIPv4(10, 8, 0, 2).p, L"10.8.0.2");
  int64_t parts[4] = {9, 9, 9, 9};
  EXPECT_FALSE(XNet::ParseIPv4Parts(L"1.2.3", parts));
  EXPECT_EQ(parts[0], 0);
}

TEST(XNet, InterfaceNamesMatchPrefixesFollowedByDigitsOnly) {
  struct Case {
    const wchar_t* name;
    bool matches;
  } cases[] = {{L"en0", true}, {L"en", true}, {L"eth1", true}, {L"wlan0", true},
               {L"bridge0", false}, {L"enp3s0", false}, {L"utun2", false}, {L"lo0", false}};
  for (const Case& c : cases) EXPECT_EQ(XNet::NameMatchesPrefixes(c.name, L"en,eth,wlan"), c.matches) << c.name;
  EXPECT_TRUE(XNet::NameMatchesPrefixes(L"anything", nullptr));
}

TEST(XNet, LinuxCardNamesCountAsNetworkCardsAndBridgesDoNot) {
  for (const wchar_t* name : {L"enp3s0", L"eno1", L"ens33", L"wlp2s0", L"wlx00c0ca123456", L"eth0", L"wlan0", L"en0"})
    EXPECT_TRUE(XNet::IsNetworkCardName(name)) << name;
  for (const wchar_t* name : {L"docker0", L"veth1a2b", L"br-0f3c", L"virbr0", L"lo", L"utun2", L"bridge0"})
    EXPECT_FALSE(XNet::IsNetworkCardName(name)) << name;
  for (const wchar_t* name : {L"docker0", L"veth1a2b", L"br-0f3c", L"virbr0", L"lo"})
    EXPECT_TRUE(XNet::IsVirtualInterfaceName(name)) << name;
}

std::vector<std::wstring> Choose(const std::vector<XNet::InterfaceAddress>& interfaces) {
  XStrList out;
  XNet::ChooseLocalAddresses(interfaces, out);
  std::vector<std::wstring> result;
  for (int64_t i = 0; i < out.Count(); ++i) result.emplace_back(out.GetText(i));
  return result;
}

TEST(XNet, LocalAddressesPreferNetworkCardsThenPrivateRanges) {
  const uint32_t loopback = 0x7F000001, vpn = 0x0A080002, home = 0xC0A80105, docker = 0xAC110001,
                 linkLocal = 0xA9FE0A0B, office = 0xAC100305;
  using W = std::vector<std::wstring>;
  EXPECT_EQ(Choose({{XStr(L"lo0"), loopback}, {XStr(L"utun2"), vpn}}), W{L"10.8.0.2"});
  EXPECT_EQ(Choose({{XStr(L"lo0"), loopback}, {XStr(L"utun2"), vpn}, {XStr(L"en1"), home}}), W{L"192.168.1.5"});
  EXPECT_EQ(Choose({{XStr(L"lo"), loopback}, {XStr(L"docker0"), docker}, {XStr(L"enp3s0"), home}}),
            W{L"192.168.1.5"});
  // 172.17/16 lies inside 172.16/12, but a container bridge is never this machine's
  // address in the local network.
  EXPECT_EQ(Choose({{XStr(L"lo"), loopback}, {XStr(L"docker0"), docker}, {XStr(L"tun0"), office}}),
            W{L"172.16.3.5"});
  EXPECT_EQ(Choose({{XStr(L"lo"), loopback}, {XStr(L"usb0"), linkLocal}}), W{L"169.254.10.11"});
  EXPECT_EQ(Choose({{XStr(L"lo"), loopback}}), W{});
}

TEST(XNet, ListHelpersCompareByPrefix) {
  XStrList list;
  XNet::AddAddress(list, 192, 168, 1, 5);
  XNet::AddAddress(list, 0x0A000001u);
  XNet::AddAddress(list, 192, 168, 2, 7);
  EXPECT_STREQ(XNet::FindSameNet(L"192.168.2.200", list).p, L"192.168.2.7");
  EXPECT_TRUE(XNet::FindSameNet(L"172.16.0.1", list).IsEmpty());
  EXPECT_TRUE(XNet::IsAddressAt(list, L"10.", 1));
  EXPECT_FALSE(XNet::IsAddressAt(list, L"10.", 3));
  XStrList kept(list);
  EXPECT_TRUE(XNet::KeepRange(kept, L"192.168.0.0", 16));
  EXPECT_EQ(kept.Count(), 2);
  // Shifts outside 1..31: the whole address, or none of it, decides.
  XStrList exact(list);
  EXPECT_TRUE(XNet::KeepRange(exact, L"192.168.2.7", -1));
  ASSERT_EQ(exact.Count(), 1);
  EXPECT_STREQ(exact.GetText(0), L"192.168.2.7");
  XStrList all(list);
  EXPECT_TRUE(XNet::KeepRange(all, L"1.2.3.4", 40));
  EXPECT_EQ(all.Count(), 3);
  XNet::RemoveAddress(list, L"192.168.");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_STREQ(list.GetText(0), L"10.0.0.1");
}

}  // namespace

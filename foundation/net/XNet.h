#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/text/XStr.h"

class XStrList;

// IPv4 address texts and the choice of the machine's own addresses.
class XNet {
 public:
  // One interface address as getifaddrs reports it: the interface name and the
  // address in host byte order.
  using InterfaceAddress = std::pair<XStr, uint32_t>;

  static XStr FormatIPv4(int a, int b, int c, int d);
  // a = bits 24-31 ... d = bits 0-7.
  static XStr FormatIPv4(uint32_t address);
  // 0 unless the text splits at "." into exactly four items.
  static uint32_t ParseIPv4(const wchar_t* text);
  static bool ParseIPv4Parts(const wchar_t* text, int64_t parts[4]);

  // The IPv4 addresses of the interfaces whose name matches one of the comma-separated
  // prefixes (null: every interface). A name matches a prefix when it begins with it
  // and only decimal digits follow: en0 and en match "en", bridge0 matches nothing in
  // "en,eth,wlan".
  static void GetInterfaceAddresses(const wchar_t* prefixes, XStrList& out);
  static bool NameMatchesPrefixes(const wchar_t* name, const wchar_t* prefixes);
  // The addresses this machine is most likely reached at in its local network (see
  // ChooseLocalAddresses).
  static void GetLocalAddresses(XStrList& out);
  // The choice behind GetLocalAddresses: the addresses of wired and wireless
  // interfaces when there are any (en, eth and wlan followed by digits, and the
  // systemd names such as enp3s0, eno1, wlp2s0); otherwise the addresses in the first
  // private range that holds any of them (192.168/16, 172.16/12, 10/8, then the
  // link-local 169.254/16). Loopback and virtual bridges (docker, veth, br-, virbr)
  // never count.
  static void ChooseLocalAddresses(const std::vector<InterfaceAddress>& interfaces, XStrList& out);
  // A systemd-style or classic name of a wired or wireless network card.
  static bool IsNetworkCardName(const wchar_t* name);
  // Loopback, container and virtual-machine bridges and their virtual cables.
  static bool IsVirtualInterfaceName(const wchar_t* name);

  // Keeps the items inside range/(32 - shift); true when any remain.
  static bool KeepRange(XStrList& list, const wchar_t* range, int shift);
  // The first item in the same /24 as address (compared as text up to its last "."),
  // else empty.
  static XStr FindSameNet(const wchar_t* address, const XStrList& list);
  // Removes every item that begins with text.
  static void RemoveAddress(XStrList& list, const wchar_t* text);
  static void AddAddress(XStrList& list, int a, int b, int c, int d);
  static void AddAddress(XStrList& list, uint32_t address);
  static bool IsAddressAt(const XStrList& list, const wchar_t* text, int64_t index);
};

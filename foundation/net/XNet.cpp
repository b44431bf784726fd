/*
 * Converts IPv4 addresses between dotted text and 32-bit numbers in host byte order, and picks out
 * the machine's own addresses. Reading the system's interfaces and judging them are separate
 * steps: GetLocalAddresses collects name and address pairs, then ChooseLocalAddresses decides from
 * those pairs alone, without asking the system. Address lists hold text, so range tests parse an
 * item again before masking it. Nothing is kept between calls.
 */
#include "foundation/net/XNet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cwchar>

#include "foundation/text/XStr2Number.h"
#include "foundation/containers/XStrList.h"

namespace {

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
  return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

// True for an empty text as well, which lets a name that equals its prefix match with no digits
// after it.
bool AllDigits(const wchar_t* text) {
  for (; *text; ++text)
    if (*text < L'0' || *text > L'9') return false;
  return true;
}

}  // namespace

XStr XNet::FormatIPv4(int a, int b, int c, int d) {
  return XStr2Number::Int_Str(a) + L"." + XStr2Number::Int_Str(b) + L"." + XStr2Number::Int_Str(c) + L"." +
         XStr2Number::Int_Str(d);
}

XStr XNet::FormatIPv4(uint32_t address) {
  return FormatIPv4(static_cast<int>(address >> 24), static_cast<int>((address >> 16) & 255),
                    static_cast<int>((address >> 8) & 255), static_cast<int>(address & 255));
}

bool XNet::ParseIPv4Parts(const wchar_t* text, int64_t parts[4]) {
  // The parts are zeroed first, so a text with another number of items, such as "10.0.1", leaves
  // four zeros along with the false.
  for (int i = 0; i < 4; ++i) parts[i] = 0;
  XStrList items;
  items.Split(text, L".");
  if (items.Count() != 4) return false;
  for (int i = 0; i < 4; ++i) parts[i] = XStr2Number::Str_Int64(items.GetText(i));
  return true;
}

uint32_t XNet::ParseIPv4(const wchar_t* text) {
  int64_t parts[4];
  if (!ParseIPv4Parts(text, parts)) return 0;
  return (static_cast<uint32_t>(parts[0]) << 24) | (static_cast<uint32_t>(parts[1]) << 16) |
         (static_cast<uint32_t>(parts[2]) << 8) | static_cast<uint32_t>(parts[3]);
}

bool XNet::NameMatchesPrefixes(const wchar_t* name, const wchar_t* prefixes) {
  if (!name) return false;
  if (!prefixes) return true;
  XStrList list;
  list.Split(prefixes, L",");
  for (int64_t i = 0; i < list.Count(); ++i) {
    const wchar_t* prefix = list.GetText(i);
    // An empty item, as between two commas, is passed over: as a prefix it would match every name
    // made of digits alone. With "en", the rest of "en0" is "0" and matches, while "enp3s0" leaves
    // "p3s0" and does not.
    if (*prefix && StartsWith(name, prefix) && AllDigits(name + std::wcslen(prefix))) return true;
  }
  return false;
}

// The test of name[2] before wcschr matters: wcschr also finds the terminating null, so a bare
// "wl" would pass it and name[3] would be read beyond the end.
bool XNet::IsNetworkCardName(const wchar_t* name) {
  if (!name) return false;
  if (NameMatchesPrefixes(name, L"en,eth,wlan")) return true;
  // systemd's predictable names: "en" (Ethernet) or "wl" (wireless), then how the
  // card is attached: o on-board index, s hot-plug slot, p PCI bus, x MAC address,
  // P PCI domain, v VIO, a ACPI, i InfiniBand-style index, d devicetree alias.
  if ((StartsWith(name, L"en") || StartsWith(name, L"wl")) && name[2] && std::wcschr(L"ospxPvaid", name[2]) &&
      name[3])
    return true;
  return false;
}

bool XNet::IsVirtualInterfaceName(const wchar_t* name) {
  if (!name) return true;
  return StartsWith(name, L"lo") || StartsWith(name, L"docker") || StartsWith(name, L"veth") ||
         StartsWith(name, L"br-") || StartsWith(name, L"virbr");
}

// Adds to what out already holds, unlike GetLocalAddresses, which empties it first.
void XNet::GetInterfaceAddresses(const wchar_t* prefixes, XStrList& out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // ifa_addr is null for an interface without an address, so it is checked before the family is
    // read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    const XStr name = XStr::FromUTF8(entry->ifa_name ? entry->ifa_name : "");
    if (!NameMatchesPrefixes(name.p, prefixes)) continue;
    const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    AddAddress(out, address);
  }
  freeifaddrs(list);
}

void XNet::ChooseLocalAddresses(const std::vector<InterfaceAddress>& interfaces, XStrList& out) {
  out.RemoveAll();
  XStrList all;
  for (const InterfaceAddress& entry : interfaces) {
    if (IsVirtualInterfaceName(entry.first.p)) continue;
    if (IsNetworkCardName(entry.first.p)) AddAddress(out, entry.second);
    // Filled for recognised cards too, but consulted only when no such card turned up.
    AddAddress(all, entry.second);
  }
  if (out.Count() > 0) return;
  // The private ranges in the order a home network most likely uses them, then the
  // self-assigned link-local range of a network without a DHCP server.
  static const struct {
    const wchar_t* range;
    int shift;
  } kRanges[] = {{L"192.168.0.0", 16}, {L"172.16.0.0", 20}, {L"10.0.0.0", 24}, {L"169.254.0.0", 16}};
  for (const auto& range : kRanges) {
    // KeepRange deletes from the list it is given, so each range starts from a new copy. When no
    // range keeps an item, out stays empty.
    XStrList candidates(all);
    if (KeepRange(candidates, range.range, range.shift)) {
      out.Copy(candidates);
      return;
    }
  }
}

void XNet::GetLocalAddresses(XStrList& out) {
  std::vector<InterfaceAddress> interfaces;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
      interfaces.emplace_back(XStr::FromUTF8(entry->ifa_name ? entry->ifa_name : ""),
                              ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr));
    }
    freeifaddrs(list);
  }
  // After a failed getifaddrs the vector is empty, and so is out.
  ChooseLocalAddresses(interfaces, out);
}

bool XNet::KeepRange(XStrList& list, const wchar_t* range, int shift) {
  // A shift of 32 or more compares nothing, one of 0 or less every bit; shifting by
  // such amounts directly is undefined.
  const uint32_t mask = shift >= 32 ? 0 : shift <= 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu << shift);
  const uint32_t value = ParseIPv4(range) & mask;
  // Runs backwards so that a deletion does not shift items still to be visited.
  for (int64_t i = list.Count() - 1; i >= 0; --i)
    if ((ParseIPv4(list.GetText(i)) & mask) != value) list.Delete(i);
  return list.Count() > 0;
}

XStr XNet::FindSameNet(const wchar_t* address, const XStrList& list) {
  const XStr text(address ? address : L"");
  const int dot = text.FindCharReverse(L'.');
  const XStr net = dot ? text.Left(dot - 1) : text;
  for (int64_t i = 0; i < list.Count(); ++i)
    if (std::wcsncmp(list.GetText(i), net.p, static_cast<size_t>(net.Length())) == 0) return XStr(list.GetText(i));
  return XStr();
}

void XNet::RemoveAddress(XStrList& list, const wchar_t* text) {
  if (!text) return;
  for (int64_t i = list.Count() - 1; i >= 0; --i)
    if (StartsWith(list.GetText(i), text)) list.Delete(i);
}

void XNet::AddAddress(XStrList& list, int a, int b, int c, int d) { list.Add(FormatIPv4(a, b, c, d)); }

void XNet::AddAddress(XStrList& list, uint32_t address) { list.Add(FormatIPv4(address)); }

bool XNet::IsAddressAt(const XStrList& list, const wchar_t* text, int64_t index) {
  if (!text || index < 0 || index >= list.Count()) return false;
  return StartsWith(list.GetText(index), text);
}

/*
 * Turns proxy texts from the environment into STProxySettings. The lookup by URL picks the
 * variable by scheme, lets the exclusion list veto it and then parses the text. Both readers clear
 * the settings first, so each way out without a usable proxy leaves them cleared. The variables
 * are read again on every call, with nothing cached.
 */
#include "foundation/net/XProxy.h"

#include <cstdlib>
#include <string>

#include "foundation/text/XStr.h"
#include "foundation/net/STProxySettings.h"
#include "foundation/net/XHTTPRequest.h"

namespace {

// An empty variable counts as unset, so an empty lower-case one still falls through to the
// upper-case one.
const char* Environment(const char* lowerName, const char* upperName) {
  const char* value = std::getenv(lowerName);
  if (!value || !*value) value = std::getenv(upperName);
  return (value && *value) ? value : nullptr;
}

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// Only %XX escapes: in user names and passwords "+" is itself.
XStr PercentDecode(const std::string& text) {
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    // "%40" gives 4 * 16 + 0 = 64, an "@". A "%" without two hex digits after it is kept as it
    // stands.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return XStr::FromUTF8N(bytes.data(), bytes.size());
}

}  // namespace

bool XProxy::ParseProxyText(const char* text, STProxySettings& proxy) {
  proxy.Clear();
  if (!text) return false;
  std::string rest(text);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\n' || rest.back() == '\r'))
    rest.pop_back();
  for (char c : rest)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    // A proxy spoken to over TLS or SOCKS is not something the requests can use.
    if (AsciiLower(rest.substr(0, scheme)) != "http") return false;
    rest.erase(0, scheme + 3);
  }
  // The path is cut before the user part is sought, so a "/" in a password must be written as %2F.
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) rest.erase(slash);
  // The last "@" ends the user part and the first ":" inside it ends the name: "u:p@q@gate:3128"
  // gives user u, password p@q and host gate.
  const size_t at = rest.rfind('@');
  std::string user;
  std::string password;
  if (at != std::string::npos) {
    const std::string info = rest.substr(0, at);
    rest.erase(0, at + 1);
    const size_t colon = info.find(':');
    user = info.substr(0, colon);
    if (colon != std::string::npos) password = info.substr(colon + 1);
  }
  int port = 80;
  const size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    const std::string digits = rest.substr(colon + 1);
    // Five digits at most keep atoi within range; 70000 passes here and fails the next test.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::atoi(digits.c_str());
    if (port < 1 || port > 65535) return false;
    rest.erase(colon);
  }
  if (rest.empty()) return false;
  proxy.Enabled = true;
  proxy.Host = XStr::FromUTF8(rest.c_str());
  proxy.Port = port;
  // Decoding waits until the text is split, so an escaped ":" or "@" is never taken for a
  // separator.
  proxy.User = PercentDecode(user);
  proxy.Password = PercentDecode(password);
  return true;
}

bool XProxy::IsExcluded(const char* noProxyList, const wchar_t* host) {
  if (!noProxyList || !host || !*host) return false;
  XStr hostText(host);
  const std::string name = AsciiLower(hostText.GetUTF8());
  const std::string list(noProxyList);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(", \t", start);
    if (end == std::string::npos) end = list.size();
    std::string entry = AsciiLower(list.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.compare(0, 2, "*.") == 0) entry.erase(0, 1);
    if (entry[0] == '.') entry.erase(0, 1);
    // An entry may name a port; the host alone decides here.
    const size_t colon = entry.rfind(':');
    // An entry with several colons, such as an IPv6 address, is left whole.
    if (colon != std::string::npos && entry.find(':') == colon) entry.erase(colon);
    if (entry.empty()) continue;
    if (name == entry) return true;
    // A longer name must have a dot just before the matching end: for "corp.lan", "x.corp.lan" has
    // one at index 1 and matches, while "mycorp.lan" has "y" there and does not.
    if (name.size() > entry.size() && name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
        name[name.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

void XProxy::ReadSystemProxy(STProxySettings& proxy) {
  proxy.Clear();
  if (const char* text = Environment("http_proxy", "HTTP_PROXY")) ParseProxyText(text, proxy);
}

void XProxy::ReadSystemProxyFor(STProxySettings& proxy, const wchar_t* url) {
  proxy.Clear();
  // Used only to split the URL; no connection is opened.
  XHTTPRequest parts;
  if (!url || !parts.SetURL(url)) return;
  const char* text = parts.URL.Https ? Environment("https_proxy", "HTTPS_PROXY") : Environment("http_proxy", "HTTP_PROXY");
  if (!text) return;
  if (IsExcluded(Environment("no_proxy", "NO_PROXY"), parts.URL.Host.p)) return;
  ParseProxyText(text, proxy);
}

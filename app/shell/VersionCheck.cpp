/*
 * Fetches a short text list over HTTPS, cuts it into three-line entries and picks the one for a
 * product key; separate tests judge an entry's version and address. FindProduct drives the path:
 * DownloadList tries the two list paths through HTTPGet, and ReadAllEntries splits the result. The
 * server address and the CA file are shared state behind one mutex, copied out before use so that
 * the lock is not held during a transfer.
 */
#include "app/shell/VersionCheck.h"

#include <algorithm>
#include <mutex>

#include "foundation/settings/XRegistry.h"
#include "foundation/text/XStr2Number.h"
#include "rq/charEncodings.h"
#include "rq/httpRequest.h"
#include "rq/urlParts.h"

namespace {

std::mutex g_serverLock;
std::string g_base = "https://www.lindqvar.com";
std::string g_caFile;

std::string ToLowerASCII(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Splits at LF, CR or CR LF, drops zero bytes and decodes Windows-1252 into UTF-8. A
// final line without a line end still counts.
std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  // Tells a line that was begun from no line at all: "a\n" gives one line, "a\nb" gives two.
  bool open = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t byte = static_cast<uint8_t>(bytes[i]);
    if (byte == '\r' || byte == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      open = false;
      if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      continue;
    }
    open = true;
    if (byte == 0) continue;
    uint32_t codePoint = 0;
    // A byte that has no Windows-1252 character becomes U+FFFD, so one bad byte does not end the
    // split.
    if (!RQ::cp1252ToUnicode(codePoint, byte)) codePoint = 0xFFFD;
    char encoded[8];
    line.append(encoded, RQ::utf8Encode(codePoint, encoded));
  }
  if (open) lines.push_back(std::move(line));
  return lines;
}

// Fails on an empty text, on a leading, doubled or trailing dot, and on other characters than
// digits and dots; "1.2.10" gives {1, 2, 10}.
bool ParseVersion(const std::string& text, std::vector<uint64_t>& parts) {
  parts.assign(1, 0);
  bool digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      // Tested before the multiplication, so a part reaches at most 10,000,000,009 and cannot
      // overflow 64 bits.
      if (parts.back() > 1000000000) return false;  // no real version part is this long
      parts.back() = parts.back() * 10 + static_cast<uint64_t>(c - '0');
      digit = true;
    } else if (c == '.' && digit) {
      parts.push_back(0);
      digit = false;
    } else {
      return false;
    }
  }
  return digit;
}

}  // namespace

void VersionCheck::SetServer(const std::string& baseAddress, const std::string& caFile) {
  std::lock_guard<std::mutex> guard(g_serverLock);
  g_base = baseAddress;
  g_caFile = caFile;
}

std::string VersionCheck::ServerBase() {
  std::lock_guard<std::mutex> guard(g_serverLock);
  return g_base;
}

bool VersionCheck::HTTPGet(const std::string& address, std::string& body, const std::string& userAgent) {
  std::string caFile;
  {
    std::lock_guard<std::mutex> guard(g_serverLock);
    caFile = g_caFile;
  }
  try {
    // The list is only ever fetched over TLS, so that nobody on the way can offer a
    // download address of their own.
    if (ToLowerASCII(address).rfind("https://", 0) != 0) return false;
    RQ::httpRequest request;
    request.connection.setTimeout(kTimeoutMs / 1000.0);
    if (!caFile.empty()) request.connection.setExtraCaFile(caFile);
    // The proxy of the settings: "CD-Proxy" switches it on.
    if (XRegistry::GetDWORD(L"CD-Proxy") != 0) {
      XStr host, user, pass, port;
      XRegistry::GetString(host, L"CD-CDDBProxyServer");
      XRegistry::GetString(port, L"CD-CDDBProxyPort");
      XRegistry::GetString(user, L"CD-CDDBProxyUser");
      XRegistry::GetString(pass, L"CD-CDDBProxyPass");
      RQ::urlParts proxy;
      proxy.scheme = "http";
      proxy.host = host.GetUTF8();
      proxy.port = std::to_string(XStr2Number::Str_Int64(port));
      proxy.user = user.GetUTF8();
      proxy.password = pass.GetUTF8();
      request.setProxy(RQ::urlToString(proxy).c_str());
    }
    request.addHeader("user-agent: " + userAgent);
    request.sendRequest("GET", address);
    // After redirects the list must still come over TLS.
    if (!request.connectedTLS) return false;
    std::string data;
    char buffer[16384];
    for (;;) {
      const uint64_t got = request.read(buffer, sizeof buffer);
      if (got == 0) break;
      // Tested before appending, so the data never grows past the limit; a body of exactly
      // kMaxListBytes is still accepted.
      if (data.size() + got > kMaxListBytes) return false;
      data.append(buffer, got);
    }
    // The caller's string changes only here, so a failed call leaves it as it was.
    body.swap(data);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool VersionCheck::DownloadList(std::string& list) {
  list.clear();
  if (XRegistry::GetDWORD(L"NoInternetForKV") != 0) return false;
  const std::string base = ServerBase();
  if (!HTTPGet(base + kBetaPath, list, "Kavora")) {
    list.clear();
    if (!HTTPGet(base + kReleasePath, list, "Kavora")) list.clear();
  }
  return true;
}

void VersionCheck::ReadAllEntries(const std::string& list, std::vector<Entry>& entries) {
  const std::vector<std::string> lines = SplitLines(list);
  for (size_t i = 0; i + 2 < lines.size(); i += 3) entries.push_back({lines[i], lines[i + 1], lines[i + 2]});
}

bool VersionCheck::FindProduct(const std::string& productKey, Entry& entry) {
  std::string list;
  if (!DownloadList(list)) return false;
  std::vector<Entry> entries;
  ReadAllEntries(list, entries);
  const std::string wanted = ToLowerASCII(productKey);
  // The first match in file order wins, and `entry` is left untouched when nothing matches.
  for (Entry& candidate : entries) {
    if (ToLowerASCII(candidate.key) == wanted) {
      entry = std::move(candidate);
      return true;
    }
  }
  return false;
}

bool VersionCheck::IsNewer(const std::string& offered, const std::string& running) {
  std::vector<uint64_t> a, b;
  if (!ParseVersion(offered, a) || !ParseVersion(running, b)) return false;
  // Padding with zeros makes "1.2" equal to "1.2.0", which is not newer. The vectors then compare
  // part by part as numbers, so "1.10" is above "1.9.3".
  const size_t n = std::max(a.size(), b.size());
  a.resize(n, 0);
  b.resize(n, 0);
  return a > b;
}

bool VersionCheck::IsTrustedDownload(const std::string& address) {
  try {
    RQ::urlParts offered, server;
    if (!RQ::parseURL(offered, address) || !RQ::parseURL(server, ServerBase())) return false;
    // Scheme and host are case-insensitive in a URL, so they are lowered before comparing; an
    // address that carries a user name is refused.
    return ToLowerASCII(offered.scheme) == "https" && !offered.host.empty() &&
           ToLowerASCII(offered.host) == ToLowerASCII(server.host) && offered.user.empty();
  } catch (const std::exception&) {
    return false;
  }
}

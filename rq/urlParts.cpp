#include "rq/urlParts.h"

#include "rq/exceptions.h"
#include "rq/httpText.h"
#include "rq/numberText.h"

namespace RQ {

namespace {

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string defaultPortText(const std::string& scheme) {
  const uint16_t port = defaultPortForScheme(scheme);
  return port == 0 ? std::string() : uintToDecimal(port);
}

std::string userPart(const urlParts& parts) {
  if (parts.user.empty()) return std::string();
  return urlCredentials(parts) + '@';
}

std::string compose(const urlParts& parts, bool withCredentials) {
  std::string text;
  if (!parts.scheme.empty()) text = parts.scheme + "://";
  if (withCredentials) text += userPart(parts);
  text += parts.host;
  text += urlPortPart(parts);
  text += parts.path;
  return text;
}

// The path without its query.
std::string pathBeforeQuery(const std::string& path) { return path.substr(0, path.rfind('?')); }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the "://" after the text's scheme begins; npos when the text does not begin with
// a scheme and "://" (a "://" further on belongs to a path or a query).
size_t schemeMarker(const std::string& text) {
  const size_t length = urlSchemeLength(text);
  if (length == 0 || text.compare(length, 3, "://") != 0) return std::string::npos;
  return length;
}

}  // namespace

size_t urlSchemeLength(const std::string& text) {
  if (text.empty() || !isAsciiLetter(text[0])) return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

bool hasScheme(const char* scheme, const std::string& text) {
  const size_t length = std::char_traits<char>::length(scheme);
  if (text.size() < length + 3) return false;
  return strncmpNoCase(scheme, length, text.data(), length) == 0 && text.compare(length, 3, "://") == 0;
}

uint16_t defaultPortForScheme(const std::string& scheme) {
  struct entry {
    const char* scheme;
    uint16_t port;
  };
  static constexpr entry table[] = {{"http", 80}, {"https", 443}, {"ftp", 21}, {"ftpes", 21}, {"ftps", 990}};
  for (const entry& e : table)
    if (strncmpNoCase(e.scheme, SIZE_MAX, scheme.data(), scheme.size()) == 0) return e.port;
  return 0;
}

bool parseURL(urlParts& parts, const std::string& text, const char* defaultScheme) {
  parts = urlParts();
  std::string rest;
  const size_t marker = schemeMarker(text);
  if (marker != std::string::npos) {
    parts.scheme = lowerAscii(text.substr(0, marker));
    rest = text.substr(marker + 3);
  } else {
    if (defaultScheme == nullptr) return false;
    parts.scheme = defaultScheme;
    rest = text;
  }
  const size_t slash = rest.find('/');
  std::string authority;
  if (slash == std::string::npos) {
    parts.path = "/";
    authority = rest;
  } else {
    parts.path = rest.substr(slash);
    authority = rest.substr(0, slash);
  }
  std::string hostPort = authority;
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string userInfo = authority.substr(0, at);
    hostPort = authority.substr(at + 1);
    const size_t colon = userInfo.find(':');
    if (colon == std::string::npos) {
      parts.user = userInfo;
    } else {
      parts.user = userInfo.substr(0, colon);
      parts.password = userInfo.substr(colon + 1);
    }
  }
  const size_t colon = hostPort.rfind(':');
  if (colon != std::string::npos) {
    parts.port = hostPort.substr(colon + 1);
    parts.host = hostPort.substr(0, colon);
  } else {
    parts.host = hostPort;
    parts.port = defaultPortText(parts.scheme);
  }
  return !parts.host.empty();
}

void parseURLOrThrow(urlParts& parts, const std::string& text, const char* defaultScheme) {
  if (!parseURL(parts, text, defaultScheme)) throw invalid_url();
}

bool parseHttpURL(urlParts& parts, const std::string& text) { return parseURL(parts, text, "http"); }

std::string urlToString(const urlParts& parts) { return compose(parts, true); }

std::string urlToStringNoCredentials(const urlParts& parts) { return compose(parts, false); }

std::string urlRoot(const urlParts& parts) {
  urlParts root = parts;
  root.path = "/";
  return urlToString(root);
}

std::string urlPortPart(const urlParts& parts) {
  if (parts.port.empty() || parts.port == defaultPortText(parts.scheme)) return std::string();
  return ':' + parts.port;
}

std::string urlHostPort(const urlParts& parts) { return parts.host + urlPortPart(parts); }

std::string urlCredentials(const urlParts& parts) {
  if (parts.user.empty()) return std::string();
  if (parts.password.empty()) return parts.user;
  return parts.user + ':' + parts.password;
}

std::string urlTextNoCredentials(const std::string& text) {
  urlParts parts;
  if (parseURL(parts, text)) return urlToStringNoCredentials(parts);
  // Not a URL this parser accepts: still never let a user information through.
  const size_t marker = schemeMarker(text);
  if (marker == std::string::npos) return text;
  const size_t start = marker + 3;
  const size_t end = text.find('/', start);
  const size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return text;
  return text.substr(0, start) + text.substr(at + 1);
}

bool urlSameOrigin(const urlParts& a, const urlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool urlSameAccount(const urlParts& a, const urlParts& b) {
  return urlSameOrigin(a, b) && a.user == b.user && a.password == b.password;
}

bool urlEqual(const urlParts& a, const urlParts& b) { return urlSameAccount(a, b) && a.path == b.path; }

std::string resolveURL(const std::string& base, const std::string& location) {
  const size_t marker = schemeMarker(base);
  if (marker == std::string::npos) throw invalid_input();
  if (isAbsoluteURLReference(location)) return location;
  const size_t pathStart = base.find('/', marker + 3);
  // A network-path reference keeps only the base's scheme.
  if (location.size() >= 2 && location[0] == '/' && location[1] == '/') return base.substr(0, marker + 1) + location;
  if (pathStart == std::string::npos) {
    if (!location.empty() && location[0] == '/') return base + location;
    return base + '/' + location;
  }
  if (!location.empty() && location[0] == '/') return base.substr(0, pathStart) + location;
  // The base's fragment never survives; an empty location or a lone fragment keeps the
  // rest of the base, a lone query replaces the base's query.
  const std::string document = base.substr(0, base.find('#', pathStart));
  if (location.empty()) return document;
  if (location[0] == '#') return document + location;
  if (location[0] == '?') return document.substr(0, document.find('?', pathStart)) + location;
  const size_t query = document.find('?', pathStart);
  const size_t lastSlash = document.rfind('/', query == std::string::npos ? std::string::npos : query);
  return document.substr(0, lastSlash + 1) + location;
}

bool isHttpURL(const std::string& text) { return hasScheme("http", text) || hasScheme("https", text); }

bool splitHttpURL(const std::string& text, std::string& host, std::string& port, std::string& path,
                  std::string& userInfo, bool& https) {
  if (hasScheme("http", text))
    https = false;
  else if (hasScheme("https", text))
    https = true;
  else
    return false;
  const std::string rest = text.substr(https ? 8 : 7);
  const size_t slash = rest.find('/');
  path = slash == std::string::npos ? std::string("/") : rest.substr(slash);
  const std::string authority = rest.substr(0, slash);
  const size_t at = authority.rfind('@');
  userInfo = at == std::string::npos ? std::string() : authority.substr(0, at);
  const std::string hostPort = at == std::string::npos ? authority : authority.substr(at + 1);
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) {
    host = hostPort;
    port = https ? "443" : "80";
  } else {
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
  }
  return !host.empty();
}

bool splitPlainHttpURL(const std::string& text, std::string& host, std::string& port, std::string& path) {
  std::string userInfo;
  bool https = false;
  return splitHttpURL(text, host, port, path, userInfo, https) && userInfo.empty() && !https;
}

std::string urlFileName(const urlParts& parts) {
  const std::string path = pathBeforeQuery(parts.path);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string urlFileExtension(const urlParts& parts) {
  const std::string name = urlFileName(parts);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string urlQuery(const urlParts& parts) {
  const size_t query = parts.path.rfind('?');
  return query == std::string::npos ? std::string() : parts.path.substr(query);
}

}  // namespace RQ

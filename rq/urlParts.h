#pragma once

// URL text split into the six pieces the HTTP client, the proxy settings, the FTP client
// and the UPnP control point work with, and the operations that take it apart, put it
// back together, compare and resolve it. URL text is handled as bytes: nothing here
// percent-decodes or percent-encodes a component.

#include <cstddef>
#include <cstdint>
#include <string>

namespace RQ {

struct urlParts {
  // Lower-cased (ASCII letters only), or the default scheme given to the parser.
  std::string scheme;
  std::string user;
  std::string password;
  std::string host;
  // Decimal text; empty when the URL names none and the scheme has no default.
  std::string port;
  // From the first '/' after the authority to the end, query included; "/" at least.
  std::string path;
};

// True when text begins with the scheme (ASCII case ignored) followed by "://".
bool hasScheme(const char* scheme, const std::string& text);
// The length of the scheme the text begins with: a letter, then letters, digits, '+',
// '-' or '.', up to a ':'. 0 when the text begins with no scheme, so that a relative
// reference whose query carries a whole URL ("/next?to=http://h/") is not taken for one.
size_t urlSchemeLength(const std::string& text);
// A reference is absolute when it begins with a scheme; all others are relative to the
// URL they were found at.
inline bool isAbsoluteURLReference(const std::string& text) { return urlSchemeLength(text) != 0; }

// 80 for http, 443 for https, 21 for ftp and ftpes, 990 for ftps (case ignored); 0 for
// any other scheme.
uint16_t defaultPortForScheme(const std::string& scheme);

// Fills parts as far as the text goes and answers whether it names a host. A text that
// does not begin with a scheme and "://" takes defaultScheme when one is given (null:
// none) and is refused otherwise. The port is not checked to be numeric.
bool parseURL(urlParts& parts, const std::string& text, const char* defaultScheme = nullptr);
// parseURL that raises RQ::invalid_url "invalid URL" where it would answer false.
void parseURLOrThrow(urlParts& parts, const std::string& text, const char* defaultScheme = nullptr);
bool parseHttpURL(urlParts& parts, const std::string& text);

// scheme "://", user[:password]@, host, port part, path.
std::string urlToString(const urlParts& parts);
// The same without user and password: the only form of a URL that logs, error texts
// and displays may carry.
std::string urlToStringNoCredentials(const urlParts& parts);
// The URL with the path "/".
std::string urlRoot(const urlParts& parts);
// ':' and the port; empty when the port is empty or is the scheme's default.
std::string urlPortPart(const urlParts& parts);
// Host and port part: the Host header's value.
std::string urlHostPort(const urlParts& parts);
// user[:password], empty without a user.
std::string urlCredentials(const urlParts& parts);
// Any URL text as it may be shown: user information removed when the text parses,
// and otherwise everything between "://" and a '@' of the authority cut out.
std::string urlTextNoCredentials(const std::string& text);

// Scheme, host and port byte for byte.
bool urlSameOrigin(const urlParts& a, const urlParts& b);
// And user and password.
bool urlSameAccount(const urlParts& a, const urlParts& b);
// And the path.
bool urlEqual(const urlParts& a, const urlParts& b);

// The absolute URL of a redirect target or a link found in a document, given the URL it
// came from. The base must begin with a scheme and "://" (else RQ::invalid_input). A
// location with a scheme of its own is absolute and comes back as it stands; one that
// begins with '/' replaces the base's path; one that begins with "//" names another
// authority under the base's scheme; one that is empty, only a query or only a
// fragment keeps the base's path; any other location replaces the last segment of the
// base's path (the text after the last '/' before a '?'). Dot segments are kept as
// written.
std::string resolveURL(const std::string& base, const std::string& location);

// True for text that begins with "http://" or "https://" (case ignored).
bool isHttpURL(const std::string& text);
// A plain splitter for http and https URLs: host, port (the default when none), path
// ("/" when none), user information (before the authority's last '@') and whether the
// scheme is https. False when the scheme is neither or the host is empty.
bool splitHttpURL(const std::string& text, std::string& host, std::string& port, std::string& path,
                  std::string& userInfo, bool& https);
// True only for an http URL without user information that splitHttpURL accepts.
bool splitPlainHttpURL(const std::string& text, std::string& host, std::string& port, std::string& path);

// The path without its query, after its last '/'.
std::string urlFileName(const urlParts& parts);
// The file name from its last '.', the dot included; empty without one.
std::string urlFileExtension(const urlParts& parts);
// The path from its last '?', the '?' included; empty without one.
std::string urlQuery(const urlParts& parts);

}  // namespace RQ

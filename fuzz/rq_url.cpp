// URL parsing and composing.
//
// Any text parses or is refused without a crash; the default scheme only matters for a
// text that does not begin with a scheme and "://" (a "://" further on belongs to the
// path or the query, and such a text takes the default scheme); a parsed URL composes
// back into text that parses to the same record (except where the parser's own
// splitting is ambiguous, checked below); what is shown never holds the user
// information; the simple http splitter agrees with the full parser on host and path.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "rq/exceptions.h"
#include "rq/urlParts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  RQ::urlParts parts;
  const bool ok = RQ::parseURL(parts, text);
  const size_t schemeLength = RQ::urlSchemeLength(text);
  const bool schemed = schemeLength != 0 && text.compare(schemeLength, 3, "://") == 0;
  FUZZ_CHECK(ok == (schemed && !parts.host.empty()));
  bool thrown = false;
  try {
    RQ::urlParts again;
    RQ::parseURLOrThrow(again, text);
    FUZZ_CHECK(RQ::urlEqual(again, parts));
  } catch (const RQ::invalid_url&) {
    thrown = true;
  }
  FUZZ_CHECK(thrown == !ok);

  RQ::urlParts withDefault;
  const bool okDefault = RQ::parseHttpURL(withDefault, text);
  if (schemed) FUZZ_CHECK(okDefault == ok && RQ::urlEqual(withDefault, parts));
  else if (okDefault) FUZZ_CHECK(withDefault.scheme == "http");
  if (okDefault) FUZZ_CHECK(!withDefault.path.empty() && !withDefault.host.empty());

  if (ok) {
    FUZZ_CHECK(!parts.path.empty());
    for (char c : parts.scheme) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    const std::string shown = RQ::urlToStringNoCredentials(parts);
    FUZZ_CHECK(RQ::urlTextNoCredentials(text) == shown);
    const std::string composed = RQ::urlToString(parts);
    FUZZ_CHECK(composed.size() >= shown.size());
    // Re-parsing is exact when nothing in the pieces can be split differently: no ':'
    // in the user, no '@' or '/' in the password or host, a scheme that is not empty and
    // holds no '/' or ':', and a path that begins with '/'.
    const auto has = [](const std::string& s, const char* set) { return s.find_first_of(set) != std::string::npos; };
    if (!has(parts.user, ":/@") && !has(parts.password, "/@") && !has(parts.host, ":/@") && !has(parts.port, ":/@") &&
        !parts.scheme.empty() && !has(parts.scheme, ":/") && parts.path[0] == '/' && parts.scheme.find("://") == std::string::npos) {
      RQ::urlParts back;
      FUZZ_CHECK(RQ::parseURL(back, composed));
      FUZZ_CHECK(RQ::urlSameOrigin(back, parts) || RQ::urlPortPart(back) == RQ::urlPortPart(parts));
      FUZZ_CHECK(back.host == parts.host && back.path == parts.path && back.scheme == parts.scheme);
      if (!parts.user.empty()) FUZZ_CHECK(back.user == parts.user && back.password == parts.password);
    }
    FUZZ_CHECK(RQ::urlRoot(parts).back() == '/');
    const std::string name = RQ::urlFileName(parts);
    FUZZ_CHECK(name.find('/') == std::string::npos);
    const std::string extension = RQ::urlFileExtension(parts);
    FUZZ_CHECK(extension.empty() || extension[0] == '.');
    const std::string query = RQ::urlQuery(parts);
    FUZZ_CHECK(query.empty() || query[0] == '?');
  }

  std::string host, port, path, userInfo;
  bool https = false;
  if (RQ::splitHttpURL(text, host, port, path, userInfo, https)) {
    FUZZ_CHECK(RQ::isHttpURL(text));
    FUZZ_CHECK(ok && parts.host == host && parts.path == path && parts.port == port);
    FUZZ_CHECK(https == (parts.scheme == "https"));
  }
  return 0;
}

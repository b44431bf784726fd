// The cookie jar's reading of Set-Cookie values and its matching.
//
// The input is cut at zero bytes into a host, a path, a Set-Cookie value and a request
// host and path. At most one cookie is stored; when one is, its Domain is one the
// answering host may claim (the host itself or a parent domain with a dot in it), and it
// is found again for the answering host and path unless its own Domain, Path, Secure or
// HttpOnly attributes keep it away.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "rq/cookieJar.h"
#include "rq/httpText.h"

namespace {

bool endsWithNoCase(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         RQ::strncmpNoCase(text.data() + text.size() - end.size(), end.size(), end.data(), end.size()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && pieces.size() < 5) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  pieces.resize(5);
  const std::string& host = pieces[0];
  const std::string& path = pieces[1];

  RQ::cookieJar jar;
  jar.setCookie(host, path, pieces[2]);
  const std::vector<RQ::cookie> stored = jar.allCookies();
  FUZZ_CHECK(stored.size() <= 1);
  jar.getCookies(pieces[3], pieces[4], false, false);
  if (stored.empty()) return 0;

  const RQ::cookie& c = stored.front();
  std::string domain = c.attributes.at("Domain");
  FUZZ_CHECK(c.attributes.count("Path") == 1);
  if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
  FUZZ_CHECK(!domain.empty());
  const bool same = domain.size() == host.size() && endsWithNoCase(host, domain);
  FUZZ_CHECK(same || (domain.find('.') != std::string::npos && endsWithNoCase(host, "." + domain)));

  const bool plainDomain = c.attributes.at("Domain") == host;
  const bool plainPath = c.attributes.at("Path") == path && !path.empty();
  if (plainDomain && plainPath) {
    const RQ::cookieJar::cookieMap found = jar.getCookies(host, path, true, true);
    FUZZ_CHECK(found.size() == 1);
  }
  return 0;
}

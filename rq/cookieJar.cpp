#include "rq/cookieJar.h"

#include "rq/stringEdit.h"

namespace RQ {

namespace {

bool endsWithNoCase(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  return strncmpNoCase(text.data() + (text.size() - end.size()), end.size(), end.data(), end.size()) == 0;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncmpNoCase(a.data(), a.size(), b.data(), b.size()) == 0;
}

// A literal IPv4 or IPv6 address: digits and dots only, or any ':' at all.
bool isAddressLiteral(const std::string& host) {
  if (host.find(':') != std::string::npos) return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

// Whether a reply from host may set a cookie for domain: the host itself, or a parent
// domain of a host name that is not the top-level name alone (a leading dot of the
// attribute does not count).
bool hostMayClaim(const std::string& host, std::string domain) {
  if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
  if (domain.empty()) return false;
  if (equalsNoCase(host, domain)) return true;
  if (isAddressLiteral(host)) return false;
  if (domain.find('.') == std::string::npos) return false;
  return endsWithNoCase(host, "." + domain);
}

bool pathMatches(const std::string& cookiePath, const std::string& requestPath) {
  if (!cookiePath.empty() && cookiePath.back() == '/') return requestPath.compare(0, cookiePath.size(), cookiePath) == 0;
  if (requestPath == cookiePath) return true;
  const std::string directory = cookiePath + "/";
  return requestPath.compare(0, directory.size(), directory) == 0;
}

}  // namespace

void cookieJar::setCookie(const std::string& host, const std::string& path, const std::string& headerValue) {
  const std::vector<std::string> items = splitTrimmed(headerValue, ";");
  if (items.empty()) return;

  cookie fresh;
  const std::string& first = items.front();
  const size_t equals = first.find('=');
  if (equals == std::string::npos) {
    fresh.name = first;
  } else {
    fresh.name = first.substr(0, equals);
    fresh.value = first.substr(equals + 1);
  }
  fresh.attributes["Domain"] = host;
  fresh.attributes["Path"] = path;
  for (size_t k = 1; k < items.size(); ++k) {
    const std::string& item = items[k];
    const size_t at = item.find('=');
    if (at == std::string::npos) {
      fresh.attributes[item] = std::string();
    } else {
      fresh.attributes[item.substr(0, at)] = item.substr(at + 1);
    }
  }
  if (!hostMayClaim(host, fresh.attributes["Domain"])) return;

  std::lock_guard<std::mutex> guard(lock_);
  cookies_.push_back(std::move(fresh));
}

cookieJar::cookieMap cookieJar::getCookies(const std::string& host, const std::string& path, bool forHttp,
                                           bool secure) const {
  cookieMap result;
  std::lock_guard<std::mutex> guard(lock_);
  for (const cookie& stored : cookies_) {
    if (!forHttp && stored.attributes.count("HttpOnly") != 0) continue;
    if (!secure && stored.attributes.count("Secure") != 0) continue;
    const std::string& domain = stored.attributes.at("Domain");
    const bool domainMatch =
        !domain.empty() && domain.front() == '.' ? endsWithNoCase(host, domain) : equalsNoCase(host, domain);
    if (!domainMatch) continue;
    if (!pathMatches(stored.attributes.at("Path"), path)) continue;
    result[stored.name] = stored.value;
  }
  return result;
}

std::vector<cookie> cookieJar::allCookies() const {
  std::lock_guard<std::mutex> guard(lock_);
  return cookies_;
}

}  // namespace RQ

#pragma once

// The process's HTTP cookie store, shared by every request it is attached to. Cookies are
// kept in the order they arrived for the jar's whole life: there is no expiry and no
// removal, and a cookie with the name of an older one is stored beside it (the newer
// value wins when they are sent). Every operation holds the jar's lock for its whole work.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rq/cookie.h"
#include "rq/httpText.h"

namespace RQ {

class cookieJar {
 public:
  using cookieMap = std::map<std::string, std::string, lessNoCase>;

  // Parses one "Set-Cookie" value received from host for a request of path and stores
  // the cookie. The request's host and path stand in for a missing Domain and Path. A
  // value without items stores nothing, and so does a Domain that the answering host
  // does not lie in: a server may set cookies for itself and its parent domains only,
  // never for another site or for a bare top-level name.
  void setCookie(const std::string& host, const std::string& path, const std::string& headerValue);
  // The cookies that fit a request for host and path, by name; HttpOnly cookies only
  // when forHttp is set, Secure ones only when secure is set.
  cookieMap getCookies(const std::string& host, const std::string& path, bool forHttp, bool secure) const;

  // The same two operations under the names the HTTP client uses.
  void store(const std::string& host, const std::string& path, const std::string& headerValue) {
    setCookie(host, path, headerValue);
  }
  void cookiesFor(const std::string& host, const std::string& path, bool includeHttpOnly, bool secure,
                  cookieMap& out) const {
    for (auto& [name, value] : getCookies(host, path, includeHttpOnly, secure)) out[name] = value;
  }

  // Every stored cookie, oldest first.
  std::vector<cookie> allCookies() const;

 private:
  mutable std::mutex lock_;
  std::vector<cookie> cookies_;
};

}  // namespace RQ

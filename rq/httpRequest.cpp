// The request side of the HTTP client: header sets, composing and sending a request,
// connection reuse, redirects, authentication retries and the status table.

#include "rq/httpRequest.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "rq/aborter.h"
#include "rq/cookieJar.h"
#include "rq/httpAuthorization.h"
#include "rq/httpText.h"
#include "rq/proxyChallengeCache.h"
#include "rq/urlParts.h"

namespace RQ {

namespace {

// The user-agent tokens, newest first; filled during static initialisation only.
struct userAgentToken {
  std::string text;
  // A higher order puts the text nearer the front of the default user agent.
  int32_t order;
  userAgentToken* next;
};
// The null here is a constant initialiser, set before any static constructor runs, so
// registrations from other source files find a valid empty list whatever order they run in.
userAgentToken* g_userAgentTokens = nullptr;

// The add functions call this before they touch their strings, so a refused line leaves the header
// set as it was.
void checkHeaderLine(const std::string& line) {
  if (line.find_first_of("\r\n") != std::string::npos) throw std::invalid_argument("invalid HTTP header");
}

// Bytes a request line or Host header must never carry as they are: blanks, bytes with
// the high bit set, and control characters (a CR or LF would end the line early and let
// the URL's text write header lines of its own).
std::string encodeURL(const std::string& url) {
  // For example "/a b" becomes "/a%20b", and the byte 0xC3 becomes "%c3". A '%' passes unchanged,
  // so text that is already encoded is not encoded a second time when it comes through here again.
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(url.size());
  for (const char ch : url) {
    // Where plain char is signed, a byte above 0x7F would be negative; without the cast it would
    // index kHex out of bounds.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// The comparison is exact, so "post" is not a body method. For the methods named here sendRequest
// leaves the sending to writeBody.
bool isBodyMethod(const std::string& method) { return method == "POST" || method == "NOTIFY" || method == "PUT"; }

// Whether a challenge list offers Basic (the scheme compared without regard to case).
bool offersBasic(const std::vector<std::string>& challenges) {
  for (const std::string& challenge : challenges) {
    std::string scheme;
    if (challengeScheme(challenge, scheme) && strncmpNoCase(scheme.data(), scheme.size(), "basic", 5) == 0)
      return true;
  }
  return false;
}

[[noreturn]] void throwBasicRefused(const char* who) {
  throw httpRequest::auth_error(std::string(who) +
                                " accepts only Basic authentication, which would send the password unencrypted "
                                "over plain http; it is not allowed for this destination");
}

}  // namespace

// A null text is registered as an empty one. The position in the list does not matter to the agent
// string, because defaultUserAgent sorts the tokens.
void registerUserAgentToken(const char* text, int32_t order) {
  // Never freed: the list lives as long as the process.
  g_userAgentTokens = new userAgentToken{text ? text : "", order, g_userAgentTokens};
}

httpRequest::httpRequest() { connection.setTimeout(60); }

httpRequest::~httpRequest() { connection.close(); }

// The headers string is a run of finished lines, each ending in CR LF, so that sendRequest can
// append it to the head as it stands. These lines go out on direct and proxied requests alike.
void httpRequest::addHeader(const std::string& line) {
  checkHeaderLine(line);
  headers += line;
  headers += "\r\n";
}

// These lines are sent when the request line carries only the path: on a direct connection or
// through a tunnel.
void httpRequest::addDirectHeader(const std::string& line) {
  checkHeaderLine(line);
  directOnlyHeaders += line;
  directOnlyHeaders += "\r\n";
}

// These lines are sent only when the proxy itself gets the request with the full URL, never inside
// a tunnel.
void httpRequest::addProxyHeader(const std::string& line) {
  checkHeaderLine(line);
  proxyOnlyHeaders += line;
  proxyOnlyHeaders += "\r\n";
}

// Takes several lines at once, so CR LF inside the text is allowed here. Only a missing final line
// end is added: "A: 1\r\nB: 2" gains one CR LF, while a text that ends in CR LF stays as it is.
void httpRequest::addHeaderLines(const std::string& text) {
  if (text.empty()) return;
  headers += text;
  if (headers.size() < 2 || headers.compare(headers.size() - 2, 2, "\r\n") != 0) headers += "\r\n";
}

void httpRequest::clearHeaders() {
  headers.clear();
  proxyOnlyHeaders.clear();
  directOnlyHeaders.clear();
}

// Looks in the common set only; lines added with addDirectHeader or addProxyHeader are not found.
bool httpRequest::hasHeader(const std::string& name) const {
  std::string value;
  return findHeaderLine(headers, name, value);
}

// Copies every line except those with this name, so repeated headers all go. Empty lines are
// dropped on the way.
bool httpRequest::removeHeader(const std::string& name) {
  if (!hasHeader(name)) return false;
  std::string kept;
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    if (end == std::string::npos) end = headers.size();
    // The length test comes first, so the colon is looked up inside the line. The colon must
    // follow the name directly: removing "Accept" leaves "Accept-Language" alone.
    const bool named = end - start > name.size() && headers[start + name.size()] == ':' &&
                       strncmpNoCase(headers.data() + start, name.size(), name.data(), name.size()) == 0;
    if (!named && end > start) {
      kept.append(headers, start, end - start);
      kept += "\r\n";
    }
    start = end + 2;
  }
  headers = std::move(kept);
  return true;
}

// Null or an empty text means no proxy. When proxyResolver is set, its answer replaces this value
// on every turn of sendRequest.
void httpRequest::setProxy(const char* url) { proxyURL = url ? url : ""; }

// Forgets the peer as well as closing, so connectIfNeeded cannot match a stale host and port
// afterwards.
void httpRequest::resetConnection() {
  reusable = false;
  connection.close();
  connectedHost.clear();
  connectedPort.clear();
}

bool httpRequest::writeRaw(const void* bytes, uint64_t length) {
  connection.write(bytes, length);
  return true;
}

std::string httpRequest::currentURL() const {
  std::string url = connectedTLS ? "https://" : "http://";
  url += connectedHost;
  if (!(connectedTLS ? connectedPort == "443" : connectedPort == "80")) {
    url += ':';
    url += connectedPort;
  }
  url += requestPath;
  return url;
}

std::string httpRequest::defaultUserAgent() {
  // Descending order; equal orders by ascending text, duplicates dropped.
  std::map<int32_t, std::set<std::string>, std::greater<int32_t>> sorted;
  // Tokens "b" and "a" of order 1 and "c" of order 5 give "c a b". Duplicates are dropped within
  // one order only; the same text under two orders appears twice.
  for (const userAgentToken* token = g_userAgentTokens; token; token = token->next)
    sorted[token->order].insert(token->text);
  std::string agent;
  for (const auto& [order, texts] : sorted) {
    for (const std::string& text : texts) {
      if (!agent.empty()) agent += ' ';
      agent += text;
    }
  }
  return agent;
}

// Leaves proxy with an empty host when none applies, which is what sendRequest tests. It runs for
// each URL tried, so a redirect may lead to a different proxy.
void httpRequest::resolveProxy(const std::string& url, urlParts& proxy) {
  if (proxyResolver) proxyURL = proxyResolver(url);
  proxy = urlParts();
  if (proxyURL.empty()) return;
  if (!parseURL(proxy, proxyURL, "http")) throw invalid_proxy_url();
  if (proxy.scheme != "http" && proxy.scheme != "https") throw invalid_proxy_url();
}

// Answers true when the open connection was kept. The caller needs to know, because only a kept
// connection may have gone stale and deserves a second attempt.
bool httpRequest::connectIfNeeded(const std::string& host, const std::string& port, bool tls) {
  if (connection.isOpen() && host == connectedHost && port == connectedPort && tls == connectedTLS && isReusable())
    return true;
  resetConnection();
  connection.connect(host, port, tls ? 1 : 0);
  // Recorded only after connect has succeeded; if it raises, the host and port stay empty from the
  // reset.
  connectedHost = host;
  connectedPort = port;
  connectedTLS = tls;
  return false;
}

// Replaces url with the redirect's target and answers whether it has the same origin. Methods
// other than GET and HEAD, a spent budget and a missing or unusable location all raise
// invalid_reply. With a redirectLimit of 1 the first redirect is followed and the second raises.
bool httpRequest::followRedirect(const std::string& method, std::string& url, int32_t& budget) {
  if (method != "GET" && method != "HEAD") throw invalid_reply();
  if (budget <= 0) throw invalid_reply();
  std::string location;
  if (!getHeader("location", location)) throw invalid_reply();
  urlParts before;
  parseURL(before, url);
  std::string next;
  // Only a scheme makes a location absolute: "/ok?next=http://h/" is a path on this
  // server.
  if (isAbsoluteURLReference(location)) {
    next = location;
  } else {
    try {
      next = resolveURL(url, location);
    } catch (const std::exception&) {
      throw invalid_reply();
    }
  }
  next = encodeURL(next);
  urlParts after;
  const bool parsed = parseURL(after, next);
  bool sameOrigin = parsed && urlSameOrigin(before, after);
  // The user and password of the old URL travel on only within the same origin; another origin
  // gets no more than its location text contains.
  if (!before.user.empty() && sameOrigin) {
    after.user = before.user;
    after.password = before.password;
    next = urlToString(after);
  }
  url = next;
  --budget;
  return sameOrigin;
}

// Each turn of the loop sends one request; a redirect or a first authentication challenge starts
// another turn. It returns after a 2xx reply, or after certain error replies when
// returnErrorReplies is set, and otherwise raises. UINT64_MAX in first or last means that end of
// the range is not given.
void httpRequest::sendRequest(const std::string& method, const std::string& urlText, uint64_t first, uint64_t last) {
  std::string url = encodeURL(urlText);
  int32_t budget = redirectLimit;
  // Lives across turns: a 401 fills it, and the next turn answers from it. Being non-empty also
  // marks that the retry has been used.
  std::vector<std::string> serverChallenges;
  std::vector<std::string> proxyChallenges;

  for (;;) {
    checkAbort();
    const size_t schemeEnd = urlSchemeLength(url);
    if (schemeEnd == 0 || url.compare(schemeEnd, 3, "://") != 0) throw bad_url();
    if (url.find('/', schemeEnd + 3) == std::string::npos) url += '/';

    urlParts proxy;
    resolveProxy(url, proxy);
    const bool viaProxy = !proxy.host.empty();

    statusCode = 0;
    statusLine.clear();
    replyHeaders.clear();

    urlParts target;
    if (!parseURL(target, url) || (target.scheme != "http" && target.scheme != "https")) throw bad_url();
    const bool https = target.scheme == "https";

    // True when the server itself reads the request line, directly or through a tunnel, and needs
    // only the path. Otherwise the proxy reads it and needs the full URL.
    const bool originForm = !viaProxy || tunnelAll || (https && tunnelHttps);
    const std::string proxyKey = viaProxy ? urlHostPort(proxy) : std::string();
    // Challenges remembered from earlier requests let the first request to this proxy carry its
    // credentials already.
    if (!originForm) proxyChallenges = proxyChallengeCache::load(proxyKey);
    const bool proxyHasUser = viaProxy && !proxy.user.empty();
    const bool allowServerBasic = https || allowPlainBasic;
    const bool allowProxyBasic = proxy.scheme == "https" || allowPlainProxyBasic;

    std::string head = method;
    head += ' ';
    head += originForm ? target.path : url;
    head += " HTTP/1.1\r\nHost: ";
    head += urlHostPort(target);
    head += "\r\n";
    std::string value;
    // On the first turn the list is empty, so credentials are not sent before the server has asked
    // for them.
    if (!serverChallenges.empty() &&
        httpAuthorization(method, serverChallenges, urlCredentials(target), target.path, value, allowServerBasic)) {
      head += "Authorization: " + value + "\r\n";
    }
    // The authorization is computed over url, the same text the proxy sees in the request line,
    // where the server's uses target.path.
    if (!originForm && !proxyChallenges.empty() && proxyHasUser &&
        httpAuthorization(method, proxyChallenges, urlCredentials(proxy), url, value, allowProxyBasic)) {
      head += "Proxy-Authorization: " + value + "\r\n";
    }
    removeHeader("Connection");
    // The range comes from first and last alone; a Range header of the caller's raises here, so
    // two can never go out.
    if (hasHeader("Range") || hasHeader("Connection")) throw invalid_input();
    // 100 and 199 give "bytes=100-199", 100 with no last gives "bytes=100-", and no first with 99
    // gives "bytes=0-99".
    if (first != UINT64_MAX || last != UINT64_MAX) {
      head += "Range: bytes=";
      appendDecimal(head, first != UINT64_MAX ? first : 0);
      head += '-';
      if (last != UINT64_MAX) appendDecimal(head, last);
      head += "\r\n";
    }
    if (!keepAlive) head += "Connection: close\r\n";
    if (!hasHeader("User-Agent")) {
      const std::string agent = defaultUserAgent();
      if (!agent.empty()) head += "User-Agent: " + agent + "\r\n";
    }
    if (!hasHeader("Accept")) head += "Accept: */*\r\n";
    if (cookieJar) {
      const cookieJar::cookieMap cookies = cookieJar->getCookies(target.host, target.path, true, https);
      if (!cookies.empty()) {
        head += "Cookie: ";
        bool firstCookie = true;
        for (const auto& [name, cookieValue] : cookies) {
          if (!firstCookie) head += "; ";
          firstCookie = false;
          head += name + "=" + cookieValue;
        }
        head += "\r\n";
      }
    }
    head += headers;
    head += originForm ? directOnlyHeaders : proxyOnlyHeaders;

    // A kept-alive connection may have been closed by the server while it lay idle;
    // that shows only when the request goes out or the reply does not come. Such a
    // request is sent once more on a new connection.
    for (int attempt = 0;; ++attempt) {
      bool reusedNow;
      if (originForm) {
        // For a tunnel the connection is told about the proxy but connects to the target. In the
        // other branch the proxy is itself the peer, so the setting must be empty.
        connection.setProxyURL(viaProxy ? proxyURL : std::string());
        connection.setAllowPlainProxyBasic(allowPlainProxyBasic);
        reusedNow = connectIfNeeded(target.host, target.port, https);
      } else {
        connection.setProxyURL(std::string());
        reusedNow = connectIfNeeded(proxy.host, proxy.port, proxy.scheme == "https");
      }
      statusLine.clear();
      replyHeaders.clear();
      // Cleared only after connectIfNeeded has made its choice.
      reusable = false;
      try {
        if (isBodyMethod(method)) {
          // The head still lacks its closing blank line here; the other branch adds it. This call
          // can happen more than once per sendRequest, after a stale connection or a challenge, so
          // each call has to supply the body from its start.
          writeBody(head, connection);
        } else {
          const std::string whole = head + "\r\n";
          connection.write(whole.data(), whole.size());
        }
        readReplyHead();
      } catch (const network_error&) {
        // A failure on a fresh connection is a real one and goes to the caller. After the reset
        // the second attempt connects anew, so there is never a third.
        if (!reusedNow || attempt > 0) throw;
        resetConnection();
        continue;
      }
      // An empty head without an exception is also taken as a kept connection that the server had
      // closed.
      if (statusLine.empty() && replyHeaders.empty() && reusedNow && attempt == 0) {
        resetConnection();
        continue;
      }
      break;
    }

    requestPath = target.path;
    const httpStatus status = takeReplyHead(method);
    // Done before the status is judged, so cookies set by a redirect or a 401 are in the jar for
    // the next turn's request.
    if (cookieJar) {
      std::vector<std::string> setCookies;
      getHeaderValues("Set-Cookie", setCookies);
      for (const std::string& setCookie : setCookies) cookieJar->setCookie(target.host, target.path, setCookie);
    }

    if (statusCode >= 200 && statusCode <= 299) return;
    switch (statusCode) {
      case 301:
      case 302:
      case 303:
      case 307:
      case 308:
        // A challenge belongs to the server that sent it; another origin starts afresh.
        if (!followRedirect(method, url, budget)) serverChallenges.clear();
        continue;
      case 401: {
        // One retry only: it needs credentials in the URL and no challenge answered yet. A second
        // 401 finds the list filled and is treated as final.
        if (!target.user.empty() && serverChallenges.empty()) {
          getHeaderValues("WWW-Authenticate", serverChallenges);
          if (serverChallenges.empty()) throw error(httpStatusText(status));
          // Only asks whether an answer is possible; the next turn computes the header again for
          // the request it sends.
          if (httpAuthorization(method, serverChallenges, urlCredentials(target), target.path, value,
                                allowServerBasic))
            continue;
          // Nothing this client may answer: the reply stands as it is.
          if (returnErrorReplies) return;
          if (offersBasic(serverChallenges)) throwBasicRefused("The server");
        }
        if (returnErrorReplies) return;
        throw error(httpStatusText(status));
      }
      case 403: {
        if (returnErrorReplies) return;
        std::string type;
        if (getHeader("content-type", type) && type.compare(0, 5, "text/") == 0) {
          std::string body(1024, '\0');
          uint64_t got = 0;
          try {
            // A read may deliver less than asked, so it repeats until 1024 bytes or the end. If
            // one raises, the bytes already counted in got are still searched.
            while (got < body.size()) {
              const uint64_t n = read(body.data() + got, body.size() - got);
              if (n == 0) break;
              got += n;
            }
          } catch (const std::exception&) {
            // The body only refines the message; an unreadable one leaves the status text.
          }
          body.resize(got);
          if (body.find("notukerror") != std::string::npos) throw denied("ni");
        }
        throw denied(httpStatusText(status));
      }
      case 404:
        if (returnErrorReplies) return;
        throw file_not_found();
      case 407:
        if (!originForm && proxyHasUser && proxyChallenges.empty()) {
          getHeaderValues("Proxy-Authenticate", proxyChallenges);
          if (proxyChallenges.empty()) throw error(httpStatusText(status));
          // Must come before the retry, because the next turn replaces the local list with what
          // the cache holds.
          proxyChallengeCache::store(proxyKey, proxyChallenges);
          if (httpAuthorization(method, proxyChallenges, urlCredentials(proxy), url, value, allowProxyBasic)) continue;
          if (returnErrorReplies) return;
          if (offersBasic(proxyChallenges)) throwBasicRefused("The proxy");
        }
        [[fallthrough]];
      default:
        if (returnErrorReplies) return;
        throw error(httpStatusText(status));
    }
  }
}

}  // namespace RQ

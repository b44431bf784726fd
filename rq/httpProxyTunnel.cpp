// The CONNECT tunnel of a connection that goes through an HTTP proxy: the proxy is asked
// to open a byte stream to the target, answering its authentication challenge once.

#include <memory>

#include "rq/exceptions.h"
#include "rq/httpAuthorization.h"
#include "rq/httpRequest.h"
#include "rq/httpText.h"
#include "rq/netStream.h"
#include "rq/netStreamSecure.h"
#include "rq/proxyChallengeCache.h"
#include "rq/streamText.h"
#include "rq/urlParts.h"

namespace RQ {

namespace {

// A CONNECT reply is a status line and a few header lines; more is not a proxy.
constexpr size_t kMaxTunnelReplyLines = 33;

bool nameIs(const std::string& line, const char* name, size_t nameLength, std::string& value) {
  // The colon must stand right behind the name, so a longer name that only begins with it does not
  // match. The size test comes first to keep the index inside the line; value is set only on a
  // match.
  if (line.size() <= nameLength || line[nameLength] != ':') return false;
  if (strncmpNoCase(line.data(), nameLength, name, nameLength) != 0) return false;
  size_t at = nameLength + 1;
  while (at < line.size() && line[at] == ' ') ++at;
  value = line.substr(at);
  return true;
}

}  // namespace

// Each pass of the loop opens a fresh connection to the proxy in inner_ and sends one CONNECT. The
// first uses the challenges remembered for this proxy, if there are any; a 407 to a request
// without authorization brings new ones for another pass. A 407 to a request that carried
// authorization ends in an error, so refused credentials are not sent again and again. On return
// inner_ is the open tunnel to the target.
void netStreamSecure::connectViaProxy(const std::string& host, const std::string& port) {
  urlParts proxy;
  if (!parseURL(proxy, proxyURL_, "http")) throw invalid_proxy_url();
  const bool proxyTLS = proxy.scheme == "https";
  if (!proxyTLS && proxy.scheme != "http") throw invalid_proxy_url();
  const std::string key = proxy.host + ":" + proxy.port;
  std::vector<std::string> challenges = proxyChallengeCache::load(key);
  const bool hasUser = !proxy.user.empty();
  const std::string credentials = urlCredentials(proxy);
  // Basic carries the password in readable form, so it needs TLS to the proxy or the explicit
  // setting.
  const bool allowBasic = proxyTLS || allowPlainProxyBasic_;
  const std::string target = host + ":" + port;

  for (;;) {
    if (proxyTLS) {
      tlsSettings proxySettings = settings();
      // A pin belongs to the destination, not to the proxy on the way.
      proxySettings.pinnedSha256.clear();
      inner_ = getSecureNetStreamProvider().create(proxySettings);
    } else {
      inner_ = std::make_shared<netStream>();
    }
    // inner_ is new in each pass, so the time-out and the callbacks are set again, before it
    // connects.
    if (timeout_ > 0) inner_->setTimeout(timeout_);
    for (const socketCallback& callback : callbacks_) inner_->addSocketCallback(callback);
    inner_->connect(proxy.host, proxy.port, proxyTLS ? 1 : 0);

    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    bool sentAuthorization = false;
    std::string value;
    if (!challenges.empty() && hasUser &&
        httpAuthorization("CONNECT", challenges, credentials, target, value, allowBasic)) {
      request += "Proxy-Authorization: " + value + "\r\n";
      sentAuthorization = true;
    }
    request += "\r\n";
    inner_->write(request.data(), request.size());

    std::vector<std::string> lines;
    for (;;) {
      std::string line;
      if (!readLine(*inner_, line, httpRequest::maxLineLength)) throw httpRequest::invalid_reply();
      if (line.empty()) break;
      // The status line counts too: 33 lines leave room for 32 header lines, and one more
      // non-empty line throws.
      if (lines.size() >= kMaxTunnelReplyLines) throw httpRequest::invalid_reply();
      lines.push_back(std::move(line));
    }
    if (lines.empty()) throw httpRequest::invalid_reply();
    const httpStatus status = parseStatusLine(lines.front());
    if (status.first == 200) return;
    if (status.first != 407 || !hasUser || sentAuthorization) throw httpRequest::error(httpStatusText(status));

    std::vector<std::string> offered;
    for (size_t i = 1; i < lines.size(); ++i)
      if (nameIs(lines[i], "Proxy-Authenticate", 18, value)) offered.push_back(value);
    if (offered.empty()) throw httpRequest::invalid_reply();
    // With a new connection for the next pass, the rest of the 407 reply, such as its body, need
    // not be read.
    inner_->close();
    inner_.reset();
    challenges = offered;
    proxyChallengeCache::store(key, challenges);
    // Tried before connecting again; the value is not used from here, as the next pass builds its
    // own.
    if (!httpAuthorization("CONNECT", challenges, credentials, target, value, allowBasic)) {
      // Asking again without an answer would only bring the same 407.
      for (const std::string& challenge : challenges) {
        std::string scheme;
        if (challengeScheme(challenge, scheme) && strncmpNoCase(scheme.data(), scheme.size(), "basic", 5) == 0)
          throw httpRequest::auth_error(
              "The proxy accepts only Basic authentication, which would send the password unencrypted over plain "
              "http; it is not allowed for this proxy");
      }
      throw httpRequest::error(httpStatusText(status));
    }
  }
}

}  // namespace RQ

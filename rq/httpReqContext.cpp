#include "rq/httpReqContext.h"

#include "rq/httpMessages.h"
#include "rq/naturalCompare.h"

namespace RQ {

std::optional<std::string> httpReqContext::getHeader(const std::string& name) const {
  const auto found = headers.find(name);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

void httpReqContext::setHeader(const std::string& name, const std::string& value) { headers[name] = value; }

bool httpReqContext::isHTTP11() const {
  static const char http11[] = "HTTP/1.1";
  return naturalCompare(version.data(), version.size(), http11, sizeof http11 - 1, false) >= 0;
}

bool httpReqContext::wantsKeepAlive() const {
  const std::optional<std::string> connection = getHeader("Connection");
  if (isHTTP11()) return !connection || strcmpNoCase(connection->c_str(), "close") != 0;
  return connection && strcmpNoCase(connection->c_str(), "keep-alive") == 0;
}

std::string httpReqContext::pathAndQuery(queryMap& query) const { return splitQuery(target, query); }

}  // namespace RQ

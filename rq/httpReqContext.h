#pragma once

// One HTTP message head as the server side reads it: the request line (method, target,
// version) or, for a reply read with readResponseHead, the version, status and reason;
// then the headers. The server's per-request state builds on these fields.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "rq/httpText.h"

namespace RQ {

class httpReqContext {
 public:
  using headerMap = std::map<std::string, std::string, lessNoCase>;
  using queryMap = std::map<std::string, std::string>;

  std::optional<std::string> getHeader(const std::string& name) const;
  // Adds the header or replaces its value.
  void setHeader(const std::string& name, const std::string& value);
  // The version is "HTTP/1.1" or later (digits compared as numbers).
  bool isHTTP11() const;
  // HTTP/1.1 and later keep the connection unless "Connection: close" is sent; older
  // versions only when "Connection: keep-alive" is sent.
  bool wantsKeepAlive() const;
  // The path of the target (not decoded) and its query pairs (decoded).
  std::string pathAndQuery(queryMap& query) const;

  // The "content-length" value; all ones when the message has none.
  uint64_t contentLength = ~uint64_t{0};
  // Every other header; a repeated name keeps its last value.
  headerMap headers;
  std::string version;
  std::string method;
  // Path and query as sent, not decoded.
  std::string target;
  // Of a reply head only.
  uint32_t status = 0;
  std::string reason;
};

}  // namespace RQ

#pragma once

// The library's HTTP/1.1 client. One object carries the settings of a client (extra
// header lines, proxy, cookie jar, credentials through the URL, redirect limit,
// connection reuse), sends one request at a time, follows redirects and authentication
// challenges, and then serves the reply body through its streamIn interface. The same
// object is used again for the next request and keeps its connection open between
// requests when both sides allow it. One thread at a time uses an object.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rq/exceptions.h"
#include "rq/httpRequestBody.h"
#include "rq/netStreamSecure.h"
#include "rq/streamIn.h"

namespace RQ {

class cookieJar;
struct urlParts;

// A parsed status line: the numeric status and the reason text.
using httpStatus = std::pair<uint32_t, std::string>;

// "HTTP/1.1 404 Not Found" gives (404, "Not Found"); a line without a reason gives the
// reason "Unspecified HTTP Response". A line without a blank, or without exactly three
// digits after it, raises httpRequest::invalid_reply.
httpStatus parseStatusLine(const std::string& line);
// "Not Found (404)": the message of the status errors.
std::string httpStatusText(const httpStatus& status);
// The value of the first header line of the text whose name equals the given one (ASCII
// case ignored, whole name), without the blanks after the ':'; false when none has it.
bool findHeaderLine(const std::string& headers, const std::string& name, std::string& value);
// Every such value in order.
bool findHeaderLines(const std::string& headers, const std::string& name, std::vector<std::string>& values);

// Adds a token to the default User-Agent. Meant for static initialisation only: the
// list is read without a lock afterwards.
void registerUserAgentToken(const char* text, int32_t order);

class httpRequest : public streamIn, public httpRequestBody {
 public:
  using error = httpRequestError;
  using bad_url = httpRequestBadURL;
  using invalid_reply = httpRequestInvalidReply;
  using auth_error = httpRequestAuthError;

  // A reply line (status line, header line, chunk line) may hold this many bytes.
  static constexpr size_t maxLineLength = 4096;
  // The header lines of one reply together may hold this many bytes (their CR LF
  // included); a longer head is refused as an invalid reply, so that a server cannot
  // make the client keep an endless head.
  static constexpr size_t maxHeadBytes = 65536;

  httpRequest();
  ~httpRequest() override;
  httpRequest(const httpRequest&) = delete;
  httpRequest& operator=(const httpRequest&) = delete;

  // --- settings ---
  // An error status the client does not handle itself returns normally instead of
  // raising.
  bool returnErrorReplies = false;
  // Ask to keep the connection; without it every request says "Connection: close".
  bool keepAlive = false;
  // Through a proxy, https requests (tunnelHttps) or all requests (tunnelAll) go
  // through a CONNECT tunnel.
  bool tunnelHttps = true;
  bool tunnelAll = false;
  // Basic credentials travel in the clear; they are sent only over TLS unless the user
  // allowed plain http for this destination (allowPlainBasic) or for its proxy
  // (allowPlainProxyBasic). Digest is answered over either.
  bool allowPlainBasic = false;
  bool allowPlainProxyBasic = false;
  // Not owned; when set, cookies are sent and stored.
  RQ::cookieJar* cookieJar = nullptr;
  // Redirects one sendRequest follows.
  int32_t redirectLimit = 10;
  // Asked before every request with the current URL; its answer replaces proxyURL.
  std::function<std::string(const std::string&)> proxyResolver;
  std::string proxyURL;
  // Complete header lines, each ending in CR LF: sent with every request, only to a
  // proxy in absolute form, or only to the origin server.
  std::string headers;
  std::string proxyOnlyHeaders;
  std::string directOnlyHeaders;

  // --- header sets; each line is given without its CR LF ---
  // A line holding CR or LF raises std::invalid_argument "invalid HTTP header".
  void addHeader(const std::string& line);
  void addDirectHeader(const std::string& line);
  void addProxyHeader(const std::string& line);
  // Appends text of one or more lines unchecked, then CR LF unless it already ends so.
  void addHeaderLines(const std::string& text);
  void clearHeaders();
  // Drops every line of headers for the name; answers whether there was one.
  bool removeHeader(const std::string& name);
  bool hasHeader(const std::string& name) const;
  void setProxy(const char* url);

  // Sends one request and reads the reply head; the body can then be read. first and
  // last ask for a byte range (all ones: not given).
  void sendRequest(const std::string& method, const std::string& url, uint64_t first = UINT64_MAX,
                   uint64_t last = UINT64_MAX);
  void resetConnection();
  bool writeRaw(const void* bytes, uint64_t length);
  // The URL of the last request as connected: scheme, host, port unless the default,
  // path.
  std::string currentURL() const;
  static std::string defaultUserAgent();
  // Asks the resolver, then parses proxyURL; an empty proxyURL gives an empty record.
  // An unusable proxy URL raises invalid_proxy_url.
  void resolveProxy(const std::string& url, urlParts& proxy);

  // --- the reply ---
  // Reads a reply head from the connection and prepares the body reader for a request
  // of the method: what sendRequest does after sending, for callers that wrote the
  // request themselves (writeRaw).
  void readReply(const std::string& method);
  bool getHeader(const std::string& name, std::string& value) const;
  std::string getHeaderText(const std::string& name) const;
  bool getHeaderValues(const std::string& name, std::vector<std::string>& values) const;
  bool headerEquals(const std::string& name, const std::string& text) const;
  bool headerIs(const std::string& name, const std::string& text) const;
  // The "content-length" value, or all ones without one; a value that is not a plain
  // decimal number of 64 bits raises invalid_reply.
  uint64_t contentLength() const;
  // The "last-modified" date in 100-nanosecond ticks since 1601 (UTC), 0 when missing
  // or unreadable.
  uint64_t lastModified() const;
  // The body: 0 at its end.
  uint64_t read(void* buffer, uint64_t size) override;
  bool isReusable() const;
  // Reads a header block byte by byte into replyHeaders until it ends in an empty line
  // (or is only CR LF). Answers false when the block is complete, true when the stream
  // ended first; a stream that ends before the first byte answers !allowEmptyEnd. A zero
  // byte, or a block over maxHeadBytes, raises invalid_reply.
  bool readHeaderBlock(bool allowEmptyEnd);

  // The connection, owned; 60 s time-out from construction.
  netStreamSecure connection;
  std::string connectedHost;
  std::string connectedPort;
  bool connectedTLS = false;
  bool reusable = false;

  std::string statusLine;
  uint32_t statusCode = 0;
  std::string replyHeaders;
  std::string requestPath;

  bool chunked = false;
  uint64_t chunkRemaining = 0;
  bool chunkedDone = false;
  bool firstChunk = true;
  uint64_t bodyRemaining = UINT64_MAX;

 private:
  // Keeps the open connection when it goes to the same place and the last reply was read
  // to its end on a connection both sides keep (true), or opens a new one (false).
  bool connectIfNeeded(const std::string& host, const std::string& port, bool tls);
  void readReplyHead();
  // Parses the status line read by readReplyHead and prepares the body reader.
  httpStatus takeReplyHead(const std::string& method);
  void prepareBodyReader(const std::string& method);
  uint64_t readChunked(void* buffer, uint64_t size);
  void startNextChunk();
  void shutdownIfDone();
  // Moves url to the redirect's target; true when it stays with the same origin.
  bool followRedirect(const std::string& method, std::string& url, int32_t& budget);
};

}  // namespace RQ

#pragma once

// One HTTP message head as the server side reads it: the request line (method, target,
// version) or, for a reply read with readResponseHead, the version, status and reason;
// then the headers.
//
// For a request that the HTTP server (RQ::netServerHTTP) serves, the same object is the
// per-request context: the handler reads the head and the peer's address from it, reads
// the body through it and sends exactly one reply through it. Every operation raises
// through to the server's request loop, which turns the exceptions into error replies.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rq/addressInfo.h"
#include "rq/exceptions.h"
#include "rq/httpFormField.h"
#include "rq/httpText.h"

namespace RQ {

class fileIn;
class httpConnectionReader;
class netStreamBase;
class streamIn;

// A request body larger than its reader allows; the server answers it with 413.
class httpBodyTooLarge : public invalid_input {
 public:
  httpBodyTooLarge() : invalid_input("invalid input") {}
};

class httpReqContext {
 public:
  using headerMap = std::map<std::string, std::string, lessNoCase>;
  using queryMap = std::map<std::string, std::string>;

  // A stream length that is open (not known in advance).
  static constexpr uint64_t openLength = ~uint64_t{0};

  std::optional<std::string> getHeader(const std::string& name) const;
  // getHeader; RQ::invalid_input when the header is absent.
  std::string getRequiredHeader(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  // Adds the header or replaces its value.
  void setHeader(const std::string& name, const std::string& value);
  // The version is "HTTP/1.1" or later (digits compared as numbers).
  bool isHTTP11() const;
  // HTTP/1.1 and later keep the connection unless "Connection: close" is sent; older
  // versions only when "Connection: keep-alive" is sent.
  bool wantsKeepAlive() const;
  // The path of the target (not decoded) and its query pairs (decoded).
  std::string pathAndQuery(queryMap& query) const;

  // The target up to its first '?', decoded ('+' is a blank, %XX that byte).
  std::string getPathWithoutQuery() const;
  // The decoded path and the query's pairs: each piece after the '?' split at '&' and
  // at its first '='; a piece without '=' is a name with an empty value, a piece with an
  // empty name is left out, a later name replaces an earlier one.
  void getPathAndQuery(std::string& path, headerMap& query) const;

  // The whole body: chunked when "transfer-encoding" is "chunked", else contentLength
  // bytes, else empty. A second read raises RQ::invalid_input; a body above maximum
  // raises RQ::httpBodyTooLarge (an RQ::invalid_input), answered with 413.
  std::vector<unsigned char> readBody(uint64_t maximum);
  std::string readBodyText(uint64_t maximum);
  // The fields of an "application/x-www-form-urlencoded" body of at most 16 MiB.
  std::map<std::string, std::string> readForm();
  // The fields of a URL-encoded or multipart/form-data body of at most maximum bytes.
  std::vector<httpFormField> readFormParts(uint64_t maximum);

  // Replies. Each starts the one reply of the request (a second one raises
  // RQ::invalid_input); the status is the text after the version ("200 OK"). Header
  // names and values with a carriage return, line feed or zero byte (or a name with
  // a blank or ':') are refused with RQ::invalid_input before anything is sent.
  void reply(const std::string& status, const headerMap& headers, const void* body, uint64_t length);
  void replyText(const std::string& status, const char* text);
  // The body is copied from the source: length bytes exactly, or up to its end when the
  // length is openLength (chunked when the connection stays open).
  void replyStream(const std::string& status, const headerMap& headers, streamIn& source, uint64_t length);
  // GET or HEAD of a seekable file, with a single byte range ("Range: bytes=a-b" or
  // "bytes=a-"); a range that lies past the end is answered 416.
  void serveFile(fileIn& file, const headerMap& headers);
  // A local regular file served with serveFile. URLs are refused (RQ::denied): a path
  // that a handler builds from a request must never make the server fetch from the
  // network for its client. A missing file raises RQ::file_not_found.
  void replyFile(const std::string& path, const std::string& contentType);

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

  // Server side: the connection the reply goes to, and where the body is read from (the
  // connection's reader; the connection itself when null).
  netStreamBase* stream = nullptr;
  httpConnectionReader* reader = nullptr;
  // The client's socket address (empty when the system did not tell), for handlers
  // that serve some clients only.
  sockAddr peerAddress;
  bool replied = false;
  bool bodyRead = false;
  // Decided by the reply: the connection ends after it.
  bool closeAfterReply = false;
  // The handler may set it: replyStream then sends a chunked body whatever its length.
  bool forceChunked = false;
  // The value of every reply's "server" header; none when null.
  const std::string* serverToken = nullptr;
  // Set when the connection can no longer carry another request (a body that failed
  // half-way, a request that ran out of time): the reply then closes it.
  bool mustClose = false;
  // Server side: called once, when the body has been read (or failed to be) or else when
  // the reply starts, whichever comes first. When it answers true the connection was
  // given up meanwhile (its socket is shut) and the request goes no further.
  std::function<bool()> bodyEnded;
  // Server side: called once as the reply starts, after bodyEnded and before the reply's
  // head is made (it may set mustClose).
  std::function<void()> replyStarting;
  // Server side: called with true before each wait of the reply for the client to take
  // more bytes, and with false after it.
  std::function<void(bool)> replyWaits;

 private:
  // Calls and clears bodyEnded; RQ::network_error when it answers true.
  void endBody();
  streamIn& bodySource();
  // Starts the reply: checks, marks it started, builds the headers and decides the
  // connection. Answers the head to write.
  std::string startReply(const std::string& status, const headerMap& callerHeaders, headerMap& headers,
                         bool statedLength, uint64_t length, bool chunkedIfOpen);
  void writeBody(streamIn& source, uint64_t length, bool chunked);
  // Writes all of it to the connection, trying before waiting (replyWaits around waits).
  void sendAll(const void* data, uint64_t size);
};

}  // namespace RQ

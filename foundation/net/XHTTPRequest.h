#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"
#include "foundation/net/STProxySettings.h"
#include "foundation/net/XTCPSocketBuffered.h"
#include "foundation/net/XTCPSocket_SSL.h"

class XEvent;

// One HTTP/1.0 or HTTP/1.1 request over a buffered socket, plain or TLS, directly or
// through an HTTP proxy (https through a CONNECT tunnel, with TLS to the origin
// server), keeping the connection for the next request to the same place when
// keep-alive is on. A response is read either whole (Execute: status, headers and a
// body of bounded size in memory) or as a stream (BeginStream, then ReadStream), never
// both on one object.
//
// Nothing the server sends is trusted for sizes: the header block, chunk lines, chunk
// sizes and bodies kept in memory all have limits, and a body that ends before its
// stated length is a failure, never a short success.
class XHTTPRequest : public XTCPSocketBuffered<XTCPSocket_SSL> {
 public:
  // A header block that reaches this size without its blank line fails.
  static constexpr size_t kMaxHeaderBlock = 65536;
  // Longest chunk-size line, CR LF included.
  static constexpr size_t kMaxChunkLine = 256;
  static constexpr uint64_t kMaxChunkSize = 16777216;
  // MaxBodyLength value that asks for the whole body however long.
  static constexpr uint64_t kNoBodyLimit = UINT64_MAX;
  // Even a body read without a limit is kept in memory only up to this size: a larger
  // one fails rather than take all of the machine's memory.
  static constexpr uint64_t kMaxBodyInMemory = 1ull << 30;

  struct URLParts {
    XStr Host;
    int Port = 80;
    XStr Path;  // always begins with "/"
    bool Https = false;
  };

  struct ResponseStatus {
    XStr Version;  // e.g. "HTTP/1.1"
    int Code = 0;
    XStr Reason;
    XStr Line;     // the status line as received
  };

  // method null = "GET"; timeoutMs bounds every wait of the socket (0 = none).
  explicit XHTTPRequest(const wchar_t* method = nullptr, int timeoutMs = 0);
  ~XHTTPRequest() override;

  // http://host[:port][/path] or https://...; text without "://" is taken as host and
  // path of a plain http URL. False (and the URL unchanged) for other schemes, an
  // empty host, a bad port, or control characters anywhere in the text.
  bool SetURL(const wchar_t* url);
  // path made absolute against the current URL: scheme, host, the port unless it is
  // the default, then path (from the root when it begins with "/", else relative to
  // the current path's folder).
  XStr AbsoluteURL(const wchar_t* path) const;
  bool IsDefaultPort() const;
  // The URL path's last segment, URL-decoded.
  XStr GetFileName() const;
  // "%" and two hex digits become that byte, "+" a blank; the bytes are UTF-8.
  static XStr URLDecode(const wchar_t* text);

  // Opens (or keeps) the connection for the current URL: to the proxy when one is
  // enabled, else to the URL's host; https through a proxy asks the proxy for a tunnel
  // first and runs TLS with the origin server inside it.
  bool Connect(const XEvent* abortEvent);
  void Disconnect();

  // Connect, Transact, then disconnect unless keep-alive still holds.
  bool Execute(const XEvent* abortEvent);
  // Sends the request and reads the whole response; the status code is not judged.
  bool Transact(const XEvent* abortEvent);
  bool SendRequest(const XEvent* abortEvent);

  // SendRaw flags.
  static constexpr int kStopOnReply = 1;  // a server that answers before the body is sent is not fed the rest
  static constexpr int kNoBody = 2;       // send the head only
  // Sends the request line, Content-Length (except for GET and HEAD), the header lines
  // and the body. With kStopOnReply an early answer sets earlyReply and counts as
  // success: the caller must not reuse the connection. Lines holding CR or LF are
  // refused.
  static bool SendRaw(XTCPSocket_SSL& socket, const wchar_t* requestLine, const XStrList& headerLines,
                      const void* body, size_t bodyLength, int flags, bool* earlyReply,
                      const XEvent* abortEvent = nullptr);
  // SendRaw of a text body, with "Content-Type: text/plain" unless the lines name one.
  static bool PostText(XTCPSocket_SSL& socket, const wchar_t* requestLine, const XStrList& headerLines,
                       const wchar_t* text, int flags, bool* earlyReply, const XEvent* abortEvent = nullptr);

  // Reads a response from the connection: the status line, the header lines and, into
  // body (null = none), at most maxBodyLength bytes. mustClose tells that the
  // connection cannot carry another request.
  bool ReadResponse(XStr& statusLine, XStrList& headerLines, XMemBuffer* body, uint64_t maxBodyLength,
                    const XEvent* abortEvent, bool& mustClose);
  static bool ParseStatusLine(ResponseStatus& status, const wchar_t* line);

  // "Connection: close" gives false, "keep-alive" true, anything else the default.
  static bool KeepAliveAllowed(const XStrList& headerLines, bool defaultValue);
  // The value (blanks trimmed) of the first line named name (ASCII case ignored).
  static XStr FindHeader(const XStrList& headerLines, const wchar_t* name, const wchar_t* defaultValue);
  static bool HasHeader(const XStrList& headerLines, const wchar_t* name);
  static bool RemoveHeader(XStrList& headerLines, const wchar_t* name);
  static void AddHeaderLine(XStrList& headerLines, const wchar_t* name, const wchar_t* value);
  static XStr JoinHeaderLines(const XStrList& headerLines);
  // -1 when absent. A value that is not a plain decimal number, or several lines that
  // disagree, set malformed (and give -1).
  static int64_t GetContentLength(const XStrList& headerLines, bool* malformed = nullptr);
  static bool IsChunked(const XStrList& headerLines);

  // The absolute target of a 301, 302, 303, 307 or 308 answer; empty otherwise or
  // when it names none.
  XStr GetRedirectLocation();
  bool IsRedirectStatus() const;
  void SetHTTP10() { Version = L"HTTP/1.0"; }
  void SetHTTP11() { Version = L"HTTP/1.1"; }

  // Connects, sends the request and reads the status and header lines; the body is
  // then read with ReadStream.
  bool BeginStream(const XEvent* abortEvent);
  // The next bytes of the body: the count, or 0 at its end. An end that came too early
  // (the connection closed or failed before the stated length, a bad chunk) also gives
  // 0 and sets StreamFailed.
  int ReadStream(void* destination, int length, const XEvent* abortEvent);
  void ResetStream();
  int64_t GetStreamContentLength() const { return m_stream.ContentLength; }
  uint64_t GetStreamDelivered() const { return m_stream.Delivered; }
  bool IsStreamChunked() const { return m_stream.Chunked; }
  bool IsStreamEnded() const { return m_stream.Ended; }
  bool IsStreamActive() const { return m_stream.Active; }
  bool StreamFailed() const { return m_stream.Failed; }

  int ConnectRetries = 0;
  bool KeepAlive = false;
  URLParts URL;
  XStr UserAgent;
  STProxySettings Proxy;
  XStr Method;
  XStr Version;
  XStrList Headers;        // "name: value" lines sent with every request
  XMemBuffer RequestBody;  // its used bytes are sent
  ResponseStatus Response;
  XStrList ResponseHeaders;
  XMemBuffer ResponseBody;
  uint64_t MaxBodyLength = 0;  // 0 = read no body; kNoBodyLimit = all of it

 private:
  struct StreamState {
    bool Ended = true;
    bool Chunked = false;
    int64_t ChunkSize = -1;
    int64_t ChunkPosition = -1;
    int64_t ContentLength = -1;
    uint64_t Delivered = 0;
    bool Active = false;
    bool Failed = false;
  };

  bool ReadHeaderBlock(const XEvent* abortEvent, XStr& statusLine, XStrList& headerLines);
  bool ReadExactly(void* destination, size_t length, const XEvent* abortEvent);
  // A line ending in CR LF of at most maxLength bytes (CR LF included), without them.
  bool ReadLine(std::string& line, size_t maxLength, const XEvent* abortEvent);
  bool ReadChunkedBody(XMemBuffer& body, uint64_t maxBodyLength, const XEvent* abortEvent, bool& mustClose);
  bool OpenTunnel(const XEvent* abortEvent);
  XStr HostHeaderValue() const;
  void EndStream(bool failed);

  XStr m_connectedHost;
  int m_connectedPort = 0;
  bool m_connectedTLS = false;
  // The origin behind a proxy tunnel ("host:port"); empty for a direct connection.
  XStr m_connectedTunnel;
  StreamState m_stream;
};

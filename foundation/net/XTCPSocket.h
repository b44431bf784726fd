#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"

class XEvent;
class XNetThrottle;
struct STProxySettings;

// A blocking IPv4 TCP client socket with time-outs measured from the last progress, an
// exchangeable bandwidth throttle, an optional abort event, and a small HTTP/1.0
// request writer and response reader. It also holds the name-resolving connect that
// every client socket of the library uses.
class XTCPSocket {
 public:
  // Read modes of ReceiveResponse.
  static constexpr int kReadUntilClosed = 0;      // until the peer closes
  static constexpr int kReadUntilFirstError = 1;  // until a receive fails after data arrived (a time-out too)
  static constexpr int kReadExpectedSize = 2;     // until the expected size or the peer closes; errors fail
  static constexpr int kReadHeaderBlock = 3;      // until the blank line that ends the header block

  // A response never grows beyond this: a peer that keeps sending must not take all
  // of the machine's memory.
  static constexpr uint64_t kMaxResponseBytes = 64ull << 20;

  XTCPSocket();
  virtual ~XTCPSocket();
  XTCPSocket(const XTCPSocket&) = delete;
  XTCPSocket& operator=(const XTCPSocket&) = delete;

  // Up to size bytes: the count, 0 when the peer closed, -1 on failure (ECONNABORTED
  // for the abort event or the throttle, ECONNRESET for an error condition, ETIMEDOUT
  // once nothing arrived for the receive time-out).
  virtual int Recv(void* buffer, int size, const XEvent* abortEvent);
  // All of data, or false once no progress was made for the send time-out.
  virtual bool Send(const void* data, size_t length);
  virtual bool OnConnected(bool flag);

  // Connects to the proxy when one is enabled (requests then go out in proxy form),
  // else to host and port. A null proxy counts as a disabled one. A set abort event
  // ends the connect at once (ECONNABORTED): a peer that never answers would otherwise
  // hold it until the system gives up.
  bool ConnectWithProxy(const wchar_t* host, int port, const wchar_t* userAgent, const STProxySettings* proxy,
                        int receiveTimeoutMs, bool numericHost = false, const XEvent* abortEvent = nullptr);
  bool Attach(int fd, const wchar_t* userAgent, const wchar_t* host, int receiveTimeoutMs);
  void Close();
  XNetThrottle* SetThrottle(XNetThrottle* throttle);

  void ShutdownSend();
  void ShutdownRecv();
  void SetBlocking(int receiveTimeoutMs);
  void SetNonBlocking();
  void SetSendBufferSize(int bytes);
  void SetReceiveBufferSize(int bytes);

  // Writes one request: the request line (in proxy form through a proxy), User-Agent,
  // Host, the proxy's Basic authorisation, the caller's extra header text (lines
  // separated by CR LF), and with a body a Content-Length that counts the CR LF sent
  // behind it. bodyLength 0 measures a zero-terminated body.
  bool SendHTTPRequest(const wchar_t* method, const wchar_t* path, const wchar_t* extraHeaders, const void* body,
                       size_t bodyLength, const wchar_t* protocol, bool forceLength);
  bool HTTPGet(const wchar_t* path, const wchar_t* extraHeaders, int readMode, size_t expectedSize,
               const wchar_t* protocol, bool shutdownAfterSend, const XEvent* abortEvent);
  bool HTTPPost(const void* body, size_t bodyLength, const wchar_t* path, const wchar_t* extraHeaders, int readMode,
                size_t expectedSize, const wchar_t* protocol, bool shutdownAfterSend, const XEvent* abortEvent);
  // Reads a response into the response buffer (zero-terminated) as readMode says. A
  // response whose Content-Length promises more than arrived is a failure.
  bool ReceiveResponse(int readMode, size_t expectedSize, const XEvent* abortEvent);

  // The body behind the first blank line; null when there is none.
  const char* FindBodyStart(size_t* bodyLength) const;
  // The header block including its blank line, cut to maxLength (-1 = all), as
  // Windows-1252 text; empty when the blank line has not arrived.
  XStr GetResponseHead(int maxLength = -1) const;
  // The value behind the index-th match of pattern ("?" matches any byte) in the
  // header block, up to the end of its line.
  XStr GetResponseHeader(const char* pattern, bool ignoreCase, int index) const;
  const XMemBuffer& GetResponse() const { return m_response; }

  // UTF-8 bytes; letters and digits kept, every other byte as "%" and two upper-case
  // hex digits.
  static XStr URLEncode(const wchar_t* text);
  static void FormEscape(XStr& text, bool escapeAmpersand);
  // scheme (lower case) before the first ":"; "https" defaults to port 443, anything
  // else to 80; path "/" unless the host part holds one.
  static void SplitURL(const wchar_t* url, XStr& host, int& port, XStr& path, XStr* scheme = nullptr);

  // Resolves host (dotted IPv4 text, or a name through the resolver; IPv4 only) and
  // connects fd to it. Waits on the abort event too and for at most timeoutMs (0 or
  // less: until the system gives up), so a connect to a silent address can be ended.
  static bool ConnectSocket(int fd, const char* host, int port, bool numericHost,
                            const XEvent* abortEvent = nullptr, int timeoutMs = 0);

  int GetSocket() const { return m_socket; }
  bool IsConnected() const { return m_socket != -1; }

  int SendTimeoutMs = 45000;
  int ReceiveTimeoutMs = 0;
  XStr UserAgent;
  XStr Host;
  int Port = 0;
  bool ProxyEnabled = false;
  XStr ProxyUser;
  XStr ProxyPassword;

 private:

  int m_sendChunk = 0;
  int m_socket = -1;
  XMemBuffer m_response;
  XNetThrottle* m_throttle;
  int64_t m_lastActivity = 0;
  // HEAD answers carry a Content-Length but no body.
  bool m_lastRequestWasHead = false;
};

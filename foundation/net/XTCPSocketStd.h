#pragma once

#include <cstddef>

#include "foundation/text/XStr.h"

class XEvent;
class XNetThrottle;

// An IPv4 TCP client socket that is non-blocking once connected. Every wait polls the
// socket together with an optional abort event, so another thread can end a connect,
// read or write at once by setting that event; each wait is bounded by the socket's
// time-out. Every transfer is reported to an exchangeable bandwidth throttle.
//
// Failures answer false or -1 with errno: ECONNABORTED (abort event, throttle, or a
// reply during a stop-on-reply send), ECONNRESET (error condition on the socket),
// ETIMEDOUT (a wait outlasted the time-out).
class XTCPSocketStd {
 public:
  // timeoutMs bounds every single wait; 0 or less = no limit.
  explicit XTCPSocketStd(int timeoutMs);
  virtual ~XTCPSocketStd();
  XTCPSocketStd(const XTCPSocketStd&) = delete;
  XTCPSocketStd& operator=(const XTCPSocketStd&) = delete;

  virtual void ShutdownSend();
  virtual void ShutdownRecv();
  virtual void Close();
  // Up to size bytes: the count, 0 when the peer closed, -1 on failure.
  virtual int Recv(void* buffer, int size, const XEvent* abortEvent);
  // All of data or false. The plain socket sends it as it is (SendAll); a TLS socket
  // encrypts it first.
  virtual bool Send(const void* data, size_t length, const XEvent* abortEvent);
  // The connection is up: the socket becomes non-blocking and learns its send chunk.
  virtual bool OnConnected(bool serverSide);

  // Closes any old connection, resolves host (a dotted IPv4 address or a name) and
  // connects. The abort event and the time-out also bound the connect itself. False
  // leaves the socket closed.
  bool Connect(const char* host, int port, bool numericHost = false, const XEvent* abortEvent = nullptr);
  // Adopts a connected descriptor (a server's accepted connection).
  bool Attach(int fd, const char* host);

  // Waits until the socket is readable (when readable is given) or writable (when
  // writable is given). timeoutMs -1 selects the socket's own time-out; a socket
  // time-out shorter than timeoutMs wins.
  bool WaitReady(bool* readable, bool* writable, const XEvent* abortEvent, int timeoutMs);
  bool IsReadable();
  bool IsWritable();

  // Sends all bytes as they are, in pieces of the send chunk.
  bool SendAll(const void* data, size_t length, const XEvent* abortEvent = nullptr);

  // Null selects the shared do-nothing throttle. Returns the previous one.
  XNetThrottle* SetThrottle(XNetThrottle* throttle);

  void SetSendBufferSize(int bytes);
  void SetReceiveBufferSize(int bytes);

  // While on, a send gives up with ECONNABORTED as soon as the peer starts answering:
  // a server that rejects a request body need not be fed the rest of it.
  void SetStopOnReply(bool on) { m_stopOnReply = on; }
  bool GetStopOnReply() const { return m_stopOnReply; }

  int GetTimeout() const { return m_timeoutMs; }
  void SetTimeout(int timeoutMs) { m_timeoutMs = timeoutMs; }
  int GetSocket() const { return m_socket; }
  const XStr& GetHost() const { return m_host; }
  int GetPort() const { return m_port; }
  bool IsConnected() const { return m_socket != -1; }

  // Every "@" and " " becomes "+"; with escapeAmpersand every "&" becomes "&amp;".
  static void FormEscape(XStr& text, bool escapeAmpersand);
  // host is the text behind "//" up to the first "/" (which starts path; else path is
  // empty) and before a ":" that gives the port (80 when absent, 0 or unreadable).
  static void SplitURL(const wchar_t* url, XStr& host, int& port, XStr& path);

 protected:
  int m_sendChunk = 0;
  int m_timeoutMs;
  XStr m_host;
  int m_port = 0;
  int m_socket = -1;
  XNetThrottle* m_throttle;
  bool m_stopOnReply = false;
  // The abort event of the connect in progress, so that OnConnected (a TLS handshake)
  // can be cancelled too; null outside Connect.
  const XEvent* m_connectAbort = nullptr;
};

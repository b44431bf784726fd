/*
 * Opens or takes over an IPv4 TCP connection, direct or through an HTTP proxy, sends HTTP requests
 * over it and reads the answers into one buffer. ConnectWithProxy and Attach both end in
 * OnConnected, which prepares the descriptor for Send and Recv. HTTPGet and HTTPPost build a
 * request with SendHTTPRequest and collect the answer with ReceiveResponse; the head, header and
 * body getters then read from m_response, so they show the latest response until the next one
 * replaces it. Sending and receiving share m_lastActivity, from which both time-outs are measured.
 * A failed connect, Send or Recv leaves its reason in errno.
 */
#include "foundation/net/XTCPSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/text/XBase64.h"
#include "foundation/os/XEvent.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/net/STProxySettings.h"
#include "foundation/net/XNetThrottle.h"

namespace {

constexpr int kMinSendChunk = 8192;
// The slice in which receives and sends look at the abort event, the throttle and
// their time-outs.
constexpr int kPollSliceMs = 50;
constexpr size_t kReadPiece = 1024;

// Taken from the steady clock, so that a change of the system time neither triggers nor delays a
// time-out.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Four parts split at the first three dots, each made of decimal digits only.
bool IsDottedQuad(const char* host) {
  const char* p = host;
  for (int part = 0; part < 4; ++part) {
    const char* start = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == start) return false;
    if (part < 3) {
      if (*p != '.') return false;
      ++p;
    }
  }
  return *p == '\0';
}

// Waits for a connect under way on a non-blocking fd. A timeoutMs of 0 or less sets no limit: then
// the connect's outcome, the abort event or a poll failure ends the wait. On false the reason is
// in errno.
bool WaitConnected(int fd, const XEvent* abortEvent, int timeoutMs) {
  const int abortFd = abortEvent ? abortEvent->fd[0] : -1;
  const int64_t start = NowMs();
  for (;;) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {abortFd, POLLIN, 0}};
    int waitMs = -1;
    // Worked out anew in each round, so that signals interrupting poll do not lengthen the wait:
    // with 3000 ms allowed and 1200 gone, poll gets 1800.
    if (timeoutMs > 0) waitMs = static_cast<int>(std::max<int64_t>(0, timeoutMs - (NowMs() - start)));
    const int ready = poll(fds, abortFd >= 0 ? 2 : 1, waitMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Checked ahead of the connection, so an abort wins when both are ready at once. poll reads
    // nothing from the event's descriptor, so the event stays set.
    if (abortFd >= 0 && (fds[1].revents & POLLIN)) {
      errno = ECONNABORTED;
      return false;
    }
    // A refused connect wakes poll just as a successful one does; SO_ERROR tells them apart and
    // becomes the errno the caller sees.
    if (fds[0].revents != 0) {
      int error = 0;
      socklen_t length = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
      if (error != 0) {
        errno = error;
        return false;
      }
      return true;
    }
    if (timeoutMs > 0 && NowMs() - start >= timeoutMs) {
      errno = ETIMEDOUT;
      return false;
    }
  }
}

bool HasLineBreak(const XStr& text) { return text.FindChar(L'\r') || text.FindChar(L'\n'); }

// Null counts as free of line breaks, so the optional path and protocol can be passed without a
// check.
bool HasLineBreak(const wchar_t* text) { return text && HasLineBreak(XStr(text)); }

int AsciiLower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

}  // namespace

// Connects the caller's fd, which remains the caller's to close on failure too. timeoutMs limits
// the wait for the connection but not the name lookup before it.
bool XTCPSocket::ConnectSocket(int fd, const char* host, int port, bool numericHost, const XEvent* abortEvent,
                               int timeoutMs) {
  if (fd < 0 || !host || port < 0 || port > 65535) {
    errno = EINVAL;
    return false;
  }
  if (abortEvent && abortEvent->IsSet()) {
    errno = ECONNABORTED;
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (numericHost || IsDottedQuad(host)) {
    // The all-ones address is the broadcast address, never a TCP peer.
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1 || address.sin_addr.s_addr == INADDR_NONE) {
      errno = EINVAL;
      return false;
    }
  } else {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
      if (found) freeaddrinfo(found);
      errno = EHOSTUNREACH;
      return false;
    }
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    // The event cannot interrupt getaddrinfo, so an abort that came during the lookup is noticed
    // here, before a connection is begun.
    if (abortEvent && abortEvent->IsSet()) {
      errno = ECONNABORTED;
      return false;
    }
  }

  // Connect without blocking and wait with poll, so that the abort event and the
  // time-out can end a connect to an address that never answers.
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1) return false;
  if (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) return false;
  bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // An interrupted connect carries on in the background, so EINTR is waited out in the same way as
  // EINPROGRESS.
  if (!connected && (errno == EINPROGRESS || errno == EINTR)) connected = WaitConnected(fd, abortEvent, timeoutMs);
  // Restoring the flags may overwrite errno, which holds the reason for a failed connect.
  const int error = errno;
  if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags);
  errno = error;
  return connected;
}

XTCPSocket::XTCPSocket() : m_throttle(XNetThrottle::Default()) {}

XTCPSocket::~XTCPSocket() { Close(); }

// Can be called repeatedly: the -1 keeps a second call from closing a number that the system may
// since have given to another descriptor.
void XTCPSocket::Close() {
  if (m_socket != -1) {
    close(m_socket);
    m_socket = -1;
  }
}

// Null selects the shared default, so Recv and Send use m_throttle without a check. The socket
// does not own the throttle, which has to outlive its use here; the previous one is returned so
// that the caller can put it back.
XNetThrottle* XTCPSocket::SetThrottle(XNetThrottle* throttle) {
  XNetThrottle* previous = m_throttle;
  m_throttle = throttle ? throttle : XNetThrottle::Default();
  return previous;
}

// Drops any earlier connection, then connects to the proxy if one is enabled, otherwise to host.
// Host and Port keep the final destination in both cases, because SendHTTPRequest writes them into
// the request.
bool XTCPSocket::ConnectWithProxy(const wchar_t* host, int port, const wchar_t* userAgent,
                                  const STProxySettings* proxy, int receiveTimeoutMs, bool numericHost,
                                  const XEvent* abortEvent) {
  STProxySettings none;
  const STProxySettings& settings = proxy ? *proxy : none;
  ReceiveTimeoutMs = receiveTimeoutMs;
  Close();
  UserAgent = userAgent ? userAgent : L"";
  Host = host ? host : L"";
  Port = port;
  ProxyEnabled = settings.Enabled;
  ProxyUser = settings.User;
  ProxyPassword = settings.Password;
  m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (m_socket == -1) return false;
  XStr target = ProxyEnabled ? settings.Host : Host;
  const int targetPort = ProxyEnabled ? settings.Port : Port;
  // numericHost describes the destination, not the proxy, whose name may still need a lookup.
  if (ConnectSocket(m_socket, target.GetUTF8(), targetPort, numericHost && !ProxyEnabled, abortEvent))
    return OnConnected(false);
  // Close may change errno, so the reason for the failure is carried around it.
  const int error = errno;
  Close();
  errno = error;
  return false;
}

// Takes ownership of fd: from here on Close or the destructor closes it. It must not be the
// descriptor this object already holds, since that one is closed first.
bool XTCPSocket::Attach(int fd, const wchar_t* userAgent, const wchar_t* host, int receiveTimeoutMs) {
  Close();
  UserAgent = userAgent ? userAgent : L"";
  Host = host ? host : L"";
  Port = 0;
  ProxyEnabled = false;
  ProxyUser = L"";
  ProxyPassword = L"";
  ReceiveTimeoutMs = receiveTimeoutMs;
  m_socket = fd;
  if (OnConnected(true)) return true;
  Close();
  return false;
}

bool XTCPSocket::OnConnected(bool) {
  // A receive right after connecting waits its time-out from here.
  m_lastActivity = NowMs();
  if (ReceiveTimeoutMs != 0) {
    const int flags = fcntl(m_socket, F_GETFL);
    if (flags != -1 && (flags & O_NONBLOCK)) fcntl(m_socket, F_SETFL, flags & ~O_NONBLOCK);
  }
  int size = 0;
  socklen_t length = sizeof size;
  if (getsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0) size = 0;
  // Send offers the system at most this much at a time: the send buffer's size, but no less than
  // 8192 bytes. A buffer of 4096 or a failed query therefore gives 8192, one of 65536 gives 65536.
  m_sendChunk = std::max(size, kMinSendChunk);
  return true;
}

// Tells the peer that no more data will come, while this side can go on receiving. Nothing can be
// sent on this connection afterwards.
void XTCPSocket::ShutdownSend() {
  if (m_socket != -1) shutdown(m_socket, SHUT_WR);
}

void XTCPSocket::ShutdownRecv() {
  if (m_socket != -1) shutdown(m_socket, SHUT_RD);
}

void XTCPSocket::SetBlocking(int receiveTimeoutMs) {
  if (m_socket != -1) {
    const int flags = fcntl(m_socket, F_GETFL);
    if (flags != -1) fcntl(m_socket, F_SETFL, flags & ~O_NONBLOCK);
  }
  ReceiveTimeoutMs = receiveTimeoutMs;
}

// Recv still waits in poll slices on a non-blocking socket. The time-out of 0 set here removes its
// limit, so silence alone no longer ends it.
void XTCPSocket::SetNonBlocking() {
  if (m_socket != -1) {
    const int flags = fcntl(m_socket, F_GETFL);
    if (flags != -1) fcntl(m_socket, F_SETFL, flags | O_NONBLOCK);
  }
  ReceiveTimeoutMs = 0;
}

void XTCPSocket::SetSendBufferSize(int bytes) {
  if (m_socket != -1) setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  // Uses the size asked for, not the size the system grants. Connecting or attaching afterwards
  // sets the piece size again from the new socket.
  m_sendChunk = std::max(bytes, kMinSendChunk);
}

void XTCPSocket::SetReceiveBufferSize(int bytes) {
  if (m_socket != -1) setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// Returns the number of bytes read, 0 when the peer has ended its side, or -1 with errno set. An
// abort or a throttle that refuses to wait gives ECONNABORTED, which ReceiveResponse relies on to
// recognise a cancelled read.
int XTCPSocket::Recv(void* buffer, int size, const XEvent* abortEvent) {
  if (m_socket == -1) {
    errno = EBADF;
    return -1;
  }
  const int abortFd = abortEvent ? abortEvent->fd[0] : -1;
  while (!(abortEvent && abortEvent->IsSet())) {
    if (!m_throttle->Wait(0)) break;
    pollfd fds[2] = {{m_socket, POLLIN, 0}, {abortFd, POLLIN, 0}};
    const int ready = poll(fds, abortFd >= 0 ? 2 : 1, kPollSliceMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[0].revents & (POLLERR | POLLNVAL))) {
      errno = ECONNRESET;
      return -1;
    }
    // POLLHUP also leads to recv, since bytes that arrived before the peer hung up can still be
    // read; after them recv returns 0. Data that is ready together with an abort is delivered
    // first, and the next call reports the abort.
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      const ssize_t got = recv(m_socket, buffer, static_cast<size_t>(std::max(size, 0)), 0);
      if (got > 0) {
        m_throttle->OnReceived(got);
        m_lastActivity = NowMs();
      }
      return static_cast<int>(got);
    }
    // Checked after an empty slice, so the time-out fires up to about 50 ms late. The silence
    // counts from the last byte moved in either direction, because Send updates m_lastActivity
    // too.
    if (ready == 0 && ReceiveTimeoutMs != 0 && NowMs() - m_lastActivity > ReceiveTimeoutMs) {
      errno = ETIMEDOUT;
      return -1;
    }
  }
  errno = ECONNABORTED;
  return -1;
}

// Returns true once the system has taken all the bytes, which does not mean that the peer has
// them. After false, part of the data may already be on its way. Null data or a length of 0 sends
// nothing and succeeds.
bool XTCPSocket::Send(const void* data, size_t length) {
  if (m_socket == -1) {
    errno = EBADF;
    return false;
  }
  const char* next = static_cast<const char*>(data);
  size_t left = data ? length : 0;
  while (left > 0) {
    if (!m_throttle->Wait(0)) {
      errno = ECONNABORTED;
      return false;
    }
    pollfd fd = {m_socket, POLLOUT, 0};
    const int ready = poll(&fd, 1, kPollSliceMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fd.revents & (POLLERR | POLLNVAL))) {
      if (ready >= 0) errno = ECONNRESET;
      return false;
    }
    if (ready == 0) {
      // SendTimeoutMs limits the time without progress, not the whole transfer: each send that
      // succeeds starts it afresh, so a slow peer that keeps reading is not cut off.
      if (NowMs() - m_lastActivity > SendTimeoutMs) {
        errno = ETIMEDOUT;
        return false;
      }
      continue;
    }
    const size_t piece = std::min(left, static_cast<size_t>(m_sendChunk > 0 ? m_sendChunk : kMinSendChunk));
    // MSG_DONTWAIT: with a receive time-out the socket is blocking, and a blocking send
    // of a whole piece would wait for ever on a peer that stopped reading, past the
    // send time-out.
    const ssize_t sent = send(m_socket, next, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      m_throttle->OnSent(sent);
      m_lastActivity = NowMs();
      // send may take less than the piece offered: of 8192 bytes it may accept 3000, and the next
      // round goes on from byte 3000.
      next += sent;
      left -= static_cast<size_t>(sent);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      if (NowMs() - m_lastActivity > SendTimeoutMs) {
        errno = ETIMEDOUT;
        return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

// Builds the request line and headers as wide text, adds the body as raw bytes and sends
// everything with one Send. Each header brings its own leading CR LF, which also ends the line
// before it. extraHeaders is not checked for line breaks because it may hold several header lines;
// it needs no trailing one.
bool XTCPSocket::SendHTTPRequest(const wchar_t* method, const wchar_t* path, const wchar_t* extraHeaders,
                                 const void* body, size_t bodyLength, const wchar_t* protocol, bool forceLength) {
  // A line break in any of these would let the text write header lines of its own.
  if (!method || HasLineBreak(method) || HasLineBreak(path) || HasLineBreak(protocol) || HasLineBreak(Host) ||
      HasLineBreak(UserAgent)) {
    errno = EINVAL;
    return false;
  }
  XStr text(method);
  text.Grow(2000, 0);
  XStr proxyAuthorization;
  if (ProxyEnabled) {
    if (!ProxyUser.IsEmpty()) {
      XStr user = ProxyUser;
      XStr password = ProxyPassword;
      std::string credentials = std::string(user.GetUTF8()) + ":" + password.GetUTF8();
      proxyAuthorization = XStr(L"\r\nProxy-Authorization: Basic ") +
                           XBase64::EncodeToStr(credentials.data(), credentials.size(), XBase64::NoLineBreaks);
    }
    text += L" http://";
    text += Host;
    if (Port != 80) text += XStr(L":") + XStr2Number::Int_Str(Port);
  }
  if (path) {
    if (!ProxyEnabled) text += L" ";
    text += path;
  }
  if (protocol) {
    text += L" ";
    text += protocol;
  }
  if (!UserAgent.IsEmpty()) text += XStr(L"\r\nUser-Agent: ") + UserAgent;
  if (!Host.IsEmpty()) {
    text += XStr(L"\r\nHost: ") + Host;
    if (Port != 80 || ProxyEnabled) text += XStr(L":") + XStr2Number::Int_Str(Port);
  }
  text += proxyAuthorization;
  if (extraHeaders) {
    text += L"\r\n";
    text += extraHeaders;
  }
  const char* bodyBytes = static_cast<const char*>(body);
  size_t length = bodyLength;
  // A length of 0 with a body present means zero-terminated text. Binary data needs its real
  // length, or it would be cut at its first zero byte.
  if (bodyBytes && length == 0) length = std::strlen(bodyBytes);
  if (!bodyBytes) length = 0;
  // forceLength makes a POST without a body announce one as well: its Content-Length is 2, for the
  // closing CR LF alone. A body of a=1 is announced as 5.
  const bool withLength = length != 0 || forceLength;
  // The CR LF sent behind the body is counted in its length.
  if (withLength) text += XStr(L"\r\nContent-Length: ") + XStr2Number::UInt64_Str(length + 2);
  text += L"\r\n\r\n";

  // The body is appended after the conversion to bytes, so it goes out unchanged, zero bytes
  // included.
  std::string request(text.GetAnsi());
  if (withLength) {
    request.append(bodyBytes ? bodyBytes : "", length);
    request += "\r\n";
  }
  // The answer to HEAD may state a Content-Length without sending a body; ReceiveResponse uses
  // this flag so as not to take such an answer for a cut-off one.
  m_lastRequestWasHead = XStr::CompareStatic(method, L"HEAD") == 0;
  // Send measures its time-out from m_lastActivity. Without this, a connection that had been quiet
  // for longer than SendTimeoutMs could fail at the first slice in which the socket is not
  // writable.
  m_lastActivity = NowMs();
  return Send(request.data(), request.size());
}

bool XTCPSocket::HTTPGet(const wchar_t* path, const wchar_t* extraHeaders, int readMode, size_t expectedSize,
                         const wchar_t* protocol, bool shutdownAfterSend, const XEvent* abortEvent) {
  if (!SendHTTPRequest(L"GET", path, extraHeaders, nullptr, 0, protocol, false)) return false;
  if (shutdownAfterSend) ShutdownSend();
  return ReceiveResponse(readMode, expectedSize, abortEvent);
}

bool XTCPSocket::HTTPPost(const void* body, size_t bodyLength, const wchar_t* path, const wchar_t* extraHeaders,
                          int readMode, size_t expectedSize, const wchar_t* protocol, bool shutdownAfterSend,
                          const XEvent* abortEvent) {
  if (!SendHTTPRequest(L"POST", path, extraHeaders, body, bodyLength, protocol, true)) return false;
  if (shutdownAfterSend) ShutdownSend();
  return ReceiveResponse(readMode, expectedSize, abortEvent);
}

// Reads in pieces until the peer closes, expectedSize bytes are there or readMode ends it, then
// checks the body against its Content-Length. expectedSize 0 means unknown; a response may run
// past it by part of a piece.
bool XTCPSocket::ReceiveResponse(int readMode, size_t expectedSize, const XEvent* abortEvent) {
  if (m_socket == -1) return false;
  m_response.used = 0;
  m_response.position = 0;
  // A response never grows beyond its limit, so neither does the room set aside for it,
  // whatever size the caller expects.
  const uint64_t expected = std::min<uint64_t>(expectedSize, kMaxResponseBytes);
  if (!m_response.Alloc(expected ? expected + 10000 : 20000)) return false;
  m_lastActivity = NowMs();
  bool reachedSize = false;
  for (;;) {
    // Checked before each read, so the buffer can pass the limit by less than one piece. A
    // response that ends exactly at the limit fails too, unless its expected size or header block
    // stopped the reading first.
    if (m_response.used >= kMaxResponseBytes) {
      errno = EFBIG;
      return false;
    }
    // Room for a full piece and the terminating zero.
    if (m_response.size < m_response.used + kReadPiece + 1) {
      // The reserve requested grows with the response: at 19500 bytes used it is (19500 + 2048) /
      // 3 = 7182.
      const uint64_t extra = (m_response.used + 2048) / 3;
      if (!m_response.Alloc(m_response.used + kReadPiece + 1, true, false, extra)) return false;
    }
    const int got = Recv(m_response.data + m_response.used, static_cast<int>(kReadPiece), abortEvent);
    if (got > 0) {
      const uint64_t before = m_response.used;
      m_response.used += static_cast<uint64_t>(got);
      if (expectedSize && m_response.used >= expectedSize) {
        reachedSize = true;
        break;
      }
      if (readMode == kReadHeaderBlock) {
        // The blank line may be split between two reads, so the search starts three bytes back: if
        // the last piece ended in CR LF CR, the LF that opens this one completes it. Earlier bytes
        // need no second look.
        const uint64_t from = before >= 3 ? before - 3 : 0;
        const char* start = reinterpret_cast<const char*>(m_response.data) + from;
        const std::string_view fresh(start, m_response.used - from);
        if (fresh.find("\r\n\r\n") != std::string_view::npos) break;
      }
      continue;
    }
    if (got == 0) break;
    const int error = errno;
    // A cancelled read is never a complete response.
    if (error == ECONNABORTED) return false;
    // In this mode any error other than a cancelled read ends the response normally once some data
    // has come.
    if (readMode == kReadUntilFirstError && m_response.used > 0) break;
    // Reading goes on just for a passing EAGAIN with the time-out not yet over. In other cases
    // kReadUntilClosed accepts what has come so far, subject to the length check below, and an
    // empty response fails.
    if (ReceiveTimeoutMs == 0 || NowMs() - m_lastActivity > ReceiveTimeoutMs ||
        (error != EAGAIN && error != EWOULDBLOCK)) {
      if (readMode == kReadUntilClosed && m_response.used > 0) break;
      errno = error;
      return false;
    }
  }
  // The zero lets the response be read as a C string. It is not counted in used; the room check in
  // the loop has kept a byte for it.
  m_response.data[m_response.used] = 0;
  if (readMode == kReadHeaderBlock || reachedSize || m_lastRequestWasHead) return true;

  // A body shorter than its Content-Length was cut off.
  size_t bodyLength = 0;
  const char* body = FindBodyStart(&bodyLength);
  // Without a complete header block there is no length to check, so whatever came is accepted,
  // even nothing at all.
  if (!body) return true;
  const std::string_view head(reinterpret_cast<const char*>(m_response.data),
                              static_cast<size_t>(body - reinterpret_cast<const char*>(m_response.data)));
  // Status codes that never carry a body.
  const size_t blank = head.find(' ');
  // In HTTP/1.1 204 No Content the first space is at index 8, so the code is the three characters
  // from index 9. The size test keeps code[0] within the text.
  if (blank != std::string_view::npos && blank + 4 <= head.size()) {
    const std::string_view code = head.substr(blank + 1, 3);
    if (code[0] == '1' || code == "204" || code == "304") return true;
  }
  size_t lineStart = head.find("\r\n");
  // The first line is the status line and is skipped. head ends with the blank line, so each
  // header line has a CR LF behind it and the loop stops at the end of head.
  while (lineStart != std::string_view::npos && lineStart + 2 < head.size()) {
    lineStart += 2;
    const size_t lineEnd = head.find("\r\n", lineStart);
    const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
    constexpr std::string_view kName = "content-length:";
    bool named = line.size() > kName.size();
    for (size_t i = 0; named && i < kName.size(); ++i) named = AsciiLower(line[i]) == kName[i];
    if (named) {
      const std::string_view value = line.substr(kName.size());
      uint64_t promised = 0;
      bool digits = false;
      for (char c : value) {
        if (c == ' ' || c == '\t') continue;
        // Tested before multiplying, so that promised * 10 + 9 still fits in 64 bits. A value with
        // other characters or too many digits is ignored, not treated as an error.
        if (c < '0' || c > '9' || promised > (UINT64_MAX - 9) / 10) {
          digits = false;
          break;
        }
        promised = promised * 10 + static_cast<uint64_t>(c - '0');
        digits = true;
      }
      // A promise of 5 with 3 body bytes received fails; a body longer than promised passes. The
      // bytes received stay in m_response after a failure.
      if (digits && bodyLength < promised) {
        errno = ECONNRESET;
        return false;
      }
    }
    lineStart = lineEnd;
  }
  return true;
}

// The pointer leads into m_response and is valid until the next ReceiveResponse. Null means that
// the header block is incomplete; an empty body gives a pointer to the closing zero and a length
// of 0.
const char* XTCPSocket::FindBodyStart(size_t* bodyLength) const {
  if (bodyLength) *bodyLength = 0;
  if (!m_response.data || m_response.used <= 3) return nullptr;
  const std::string_view text(reinterpret_cast<const char*>(m_response.data), m_response.used);
  const size_t at = text.find("\r\n\r\n");
  if (at == std::string_view::npos) return nullptr;
  if (bodyLength) *bodyLength = text.size() - (at + 4);
  return text.data() + at + 4;
}

// The result includes the blank line that ends the head. A negative maxLength sets no limit.
XStr XTCPSocket::GetResponseHead(int maxLength) const {
  const char* body = FindBodyStart(nullptr);
  if (!body) return XStr();
  size_t length = static_cast<size_t>(body - reinterpret_cast<const char*>(m_response.data));
  if (maxLength >= 0) length = std::min(length, static_cast<size_t>(maxLength));
  return XStr::FromAnsiN(reinterpret_cast<const char*>(m_response.data), length);
}

// Looks for pattern anywhere in the head, not just at line starts, and returns what follows match
// number index, counted from 0, up to the end of the line. A question mark matches any one byte:
// HTTP/1.? followed by a space, applied to HTTP/1.1 200 OK, gives 200 OK. The colon and space
// after a header name belong in the pattern, or they become part of the value.
XStr XTCPSocket::GetResponseHeader(const char* pattern, bool ignoreCase, int index) const {
  if (!pattern || !*pattern || !m_response.data) return XStr();
  const char* data = reinterpret_cast<const char*>(m_response.data);
  const size_t used = static_cast<size_t>(m_response.used);
  const char* body = FindBodyStart(nullptr);
  const size_t end = body ? static_cast<size_t>(body - data) : used;
  const size_t patternLength = std::strlen(pattern);
  int seen = 0;
  for (size_t at = 0; at < end && at + patternLength <= used; ++at) {
    bool match = true;
    for (size_t i = 0; match && i < patternLength; ++i) {
      const int want = static_cast<unsigned char>(pattern[i]);
      const int have = static_cast<unsigned char>(data[at + i]);
      if (want == '?') continue;
      match = ignoreCase ? AsciiLower(want) == AsciiLower(have) : want == have;
    }
    if (!match) continue;
    if (seen++ != index) continue;
    size_t valueEnd = at + patternLength;
    while (valueEnd < used && data[valueEnd] != '\0' &&
           !(data[valueEnd] == '\r' && valueEnd + 1 < used && data[valueEnd + 1] == '\n'))
      ++valueEnd;
    return XStr::FromAnsiN(data + at + patternLength, valueEnd - (at + patternLength));
  }
  return XStr();
}

// Encodes the UTF-8 bytes one by one, so a space becomes %20 and é becomes %C3%A9. Slashes, dots
// and hyphens are escaped too, so it suits a single path part or parameter value, not a whole URL.
XStr XTCPSocket::URLEncode(const wchar_t* text) {
  XStr copy(text ? text : L"");
  const char* bytes = copy.GetUTF8();
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char* p = bytes; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return XStr::FromASCII(out.c_str());
}

void XTCPSocket::FormEscape(XStr& text, bool escapeAmpersand) {
  text.Replace(L"@", L"+");
  text.Replace(L" ", L"+");
  if (escapeAmpersand) text.Replace(L"&", L"&amp;");
}

void XTCPSocket::SplitURL(const wchar_t* url, XStr& host, int& port, XStr& path, XStr* scheme) {
  const XStr text(url ? url : L"");
  const int colon = text.FindChar(L':');
  const XStr schemeText = colon ? text.Left(colon - 1).Lower() : XStr();
  if (scheme) *scheme = schemeText;
  port = schemeText == L"https" ? 443 : 80;
  const int slashes = text.Find(L"//");
  host = slashes ? text.Mid(slashes + 2) : text;
  path = L"/";
  const int slash = host.FindChar(L'/');
  if (slash) {
    path = host.Mid(slash);
    host = host.Left(slash - 1);
  }
  // Done after the path is cut off, so a colon in the path is not taken for a port. A port outside
  // 1 to 65535 leaves the scheme's default in place but is still removed from host.
  const int portColon = host.FindChar(L':');
  if (portColon) {
    const int64_t value = XStr2Number::Str_Int64(host.Mid(portColon + 1));
    if (value > 0 && value <= 65535) port = static_cast<int>(value);
    host = host.Left(portColon - 1);
  }
}

/*
 * Opens or adopts a TCP connection and moves bytes over it without ever blocking inside recv or
 * send. Connect and Attach both finish in the virtual OnConnected, which makes the descriptor
 * non-blocking and sets the send chunk, so a derived class can add its handshake there. Recv and
 * SendAll then loop: ask the throttle, sleep in WaitReady, try the system call, and report the
 * bytes moved to the throttle. Failures travel through errno, which is why clean-up paths save and
 * restore it.
 */
#include "foundation/net/XTCPSocketStd.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "foundation/os/XEvent.h"
#include "foundation/os/XFdWaitSet.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/net/XNetThrottle.h"
#include "foundation/net/XTCPSocket.h"

namespace {

// Sends never go out in pieces smaller than this, whatever SO_SNDBUF says.
constexpr int kMinSendChunk = 8192;

// The steady clock keeps time-outs right when the wall clock is changed.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

XTCPSocketStd::XTCPSocketStd(int timeoutMs) : m_timeoutMs(timeoutMs), m_throttle(XNetThrottle::Default()) {}

XTCPSocketStd::~XTCPSocketStd() {
  // Only this class's part is left when the base destructor runs: close the descriptor
  // itself rather than through the (already gone) overrides.
  if (m_socket != -1) {
    close(m_socket);
    m_socket = -1;
  }
}

void XTCPSocketStd::ShutdownSend() {
  if (m_socket != -1) shutdown(m_socket, SHUT_WR);
}

void XTCPSocketStd::ShutdownRecv() {
  if (m_socket != -1) shutdown(m_socket, SHUT_RD);
}

void XTCPSocketStd::Close() {
  if (m_socket != -1) {
    close(m_socket);
    m_socket = -1;
  }
}

bool XTCPSocketStd::OnConnected(bool) {
  const int flags = fcntl(m_socket, F_GETFL);
  if (flags == -1 || fcntl(m_socket, F_SETFL, flags | O_NONBLOCK) == -1) return false;
  int size = 0;
  socklen_t length = sizeof size;
  if (getsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0) size = 0;
  // A reported buffer of 4096, or a failed query (0), still gives a chunk of 8192.
  m_sendChunk = std::max(size, kMinSendChunk);
  return true;
}

bool XTCPSocketStd::Connect(const char* host, int port, bool numericHost, const XEvent* abortEvent) {
  Close();
  m_host = XStr::FromUTF8(host ? host : "");
  m_port = port;
  if (!host) {
    errno = EINVAL;
    return false;
  }
  m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (m_socket == -1) return false;
  if (!XTCPSocket::ConnectSocket(m_socket, host, port, numericHost, abortEvent, m_timeoutMs)) {
    // Close may overwrite errno, and the caller needs the reason the connect failed.
    const int error = errno;
    Close();
    errno = error;
    return false;
  }
  // Lent to OnConnected only for this call and cleared on success and failure alike, since the
  // event belongs to the caller and may not outlive it.
  m_connectAbort = abortEvent;
  const bool ok = OnConnected(false);
  m_connectAbort = nullptr;
  if (!ok) {
    const int error = errno;
    Close();
    errno = error;
  }
  return ok;
}

// Takes ownership of fd even on failure: the descriptor is closed then, so the caller must not
// close it again.
bool XTCPSocketStd::Attach(int fd, const char* host) {
  Close();
  m_host = XStr::FromUTF8(host ? host : "");
  m_port = 0;
  m_socket = fd;
  if (OnConnected(true)) return true;
  const int error = errno;
  Close();
  errno = error;
  return false;
}

// With a socket time-out of 30000, a timeoutMs of -1 compares as 4294967295 and the limit becomes
// 30000; a timeoutMs of 0 stays 0 and only polls. With no socket time-out, -1 remains and the wait
// is unlimited.
bool XTCPSocketStd::WaitReady(bool* readable, bool* writable, const XEvent* abortEvent, int timeoutMs) {
  if (readable) *readable = false;
  if (writable) *writable = false;
  if (m_socket == -1) {
    errno = EBADF;
    return false;
  }
  // Compared unsigned, so that -1 (no limit) loses against any positive socket time-out.
  const int limit = (m_timeoutMs > 0 && static_cast<unsigned>(m_timeoutMs) < static_cast<unsigned>(timeoutMs))
                        ? m_timeoutMs
                        : timeoutMs;
  const int abortFd = abortEvent ? abortEvent->fd[0] : -1;
  const int64_t start = NowMs();
  for (;;) {
    int waitMs = -1;
    // Only the rest of the limit is waited for, so interruptions by signals cannot stretch it:
    // with a limit of 1000 and 400 ms gone, the next wait gets 600.
    if (limit >= 0) waitMs = static_cast<int>(std::max<int64_t>(0, limit - (NowMs() - start)));
    XFdWaitSet set;
    if (readable) set.AddRead(m_socket);
    if (writable) set.AddWrite(m_socket);
    set.AddError(m_socket);
    if (abortFd >= 0) set.AddRead(abortFd);
    const int ready = set.Wait(waitMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Tested before the socket, so an abort wins even when data is ready as well.
    if (abortFd >= 0 && set.IsInRead(abortFd)) {
      errno = ECONNABORTED;
      return false;
    }
    if (set.IsInError(m_socket)) {
      errno = ECONNRESET;
      return false;
    }
    bool any = false;
    if (readable && set.IsInRead(m_socket)) *readable = any = true;
    if (writable && set.IsInWrite(m_socket)) *writable = any = true;
    if (any) return true;
    if (ready > 0) {
      // Hung up without being readable or writable: nothing will ever arrive.
      errno = ECONNRESET;
      return false;
    }
    if (limit >= 0 && NowMs() - start >= limit) {
      errno = ETIMEDOUT;
      return false;
    }
  }
}

bool XTCPSocketStd::IsReadable() {
  bool readable = false;
  return WaitReady(&readable, nullptr, nullptr, 0) && readable;
}

bool XTCPSocketStd::IsWritable() {
  bool writable = false;
  return WaitReady(nullptr, &writable, nullptr, 0) && writable;
}

int XTCPSocketStd::Recv(void* buffer, int size, const XEvent* abortEvent) {
  if (size <= 0) return 0;
  for (;;) {
    if (!m_throttle->Wait(0)) {
      errno = ECONNABORTED;
      return -1;
    }
    bool readable = false;
    if (!WaitReady(&readable, nullptr, abortEvent, -1)) {
      // The event is looked at again because it may have been set just as the wait failed for
      // another reason. Anything else but a time-out is reported as ECONNRESET, a closed socket's
      // EBADF included.
      if (abortEvent && abortEvent->IsSet())
        errno = ECONNABORTED;
      else if (errno != ETIMEDOUT)
        errno = ECONNRESET;
      return -1;
    }
    const ssize_t got = recv(m_socket, buffer, static_cast<size_t>(size), 0);
    // Readiness is no promise that recv succeeds; going round again starts a fresh wait with the
    // full time-out.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (got > 0) m_throttle->OnReceived(got);
    return static_cast<int>(got);
  }
}

bool XTCPSocketStd::Send(const void* data, size_t length, const XEvent* abortEvent) {
  return SendAll(data, length, abortEvent);
}

// Null data counts as length 0 and succeeds. After a failure part of the data may already be sent,
// and the count is not reported, so the call cannot simply be repeated.
bool XTCPSocketStd::SendAll(const void* data, size_t length, const XEvent* abortEvent) {
  const char* next = static_cast<const char*>(data);
  size_t left = data ? length : 0;
  while (left > 0) {
    if (!m_throttle->Wait(0)) {
      errno = ECONNABORTED;
      return false;
    }
    bool readable = false;
    bool writable = false;
    if (!WaitReady(m_stopOnReply ? &readable : nullptr, &writable, abortEvent, -1)) {
      if (errno != ECONNABORTED && errno != ETIMEDOUT) errno = ECONNRESET;
      return false;
    }
    // Reachable only with stop-on-reply on; the reply is left unread for the next Recv.
    if (readable) {
      errno = ECONNABORTED;
      return false;
    }
    if (!writable) {
      errno = ETIMEDOUT;
      return false;
    }
    // For 20000 bytes and a chunk of 8192 the pieces are at most 8192, 8192 and 3616, with the
    // throttle asked before each.
    const size_t piece = m_sendChunk > 0 ? std::min(left, static_cast<size_t>(m_sendChunk)) : left;
    // MSG_NOSIGNAL: a peer that went away must give EPIPE here, not kill the process.
    const ssize_t sent = send(m_socket, next, piece, MSG_NOSIGNAL);
    if (sent >= 0) {
      m_throttle->OnSent(sent);
      next += sent;
      left -= static_cast<size_t>(sent);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// The throttle is not owned: nothing here deletes it, so it must outlive its use by this socket.
XNetThrottle* XTCPSocketStd::SetThrottle(XNetThrottle* throttle) {
  XNetThrottle* previous = m_throttle;
  m_throttle = throttle ? throttle : XNetThrottle::Default();
  return previous;
}

void XTCPSocketStd::SetSendBufferSize(int bytes) {
  if (m_socket != -1) setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  // Call this once connected: OnConnected sets the chunk anew, and without a socket no option is
  // set.
  m_sendChunk = std::max(bytes, kMinSendChunk);
}

void XTCPSocketStd::SetReceiveBufferSize(int bytes) {
  if (m_socket != -1) setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void XTCPSocketStd::FormEscape(XStr& text, bool escapeAmpersand) {
  text.Replace(L"@", L"+");
  text.Replace(L" ", L"+");
  if (escapeAmpersand) text.Replace(L"&", L"&amp;");
}

void XTCPSocketStd::SplitURL(const wchar_t* url, XStr& host, int& port, XStr& path) {
  const XStr text(url ? url : L"");
  const int slashes = text.Find(L"//");
  host = slashes ? text.Mid(slashes + 2) : text;
  path = L"";
  const int slash = host.FindChar(L'/');
  if (slash) {
    path = host.Mid(slash);
    host = host.Left(slash - 1);
  }
  port = 80;
  const int colon = host.FindChar(L':');
  if (colon) {
    const int64_t value = XStr2Number::Str_Int64(host.Mid(colon + 1));
    // An out-of-range port such as 70000 leaves 80 in place, yet its text is still cut from host.
    if (value > 0 && value <= 65535) port = static_cast<int>(value);
    host = host.Left(colon - 1);
  }
}

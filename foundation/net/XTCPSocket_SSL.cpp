#include "foundation/net/XTCPSocket_SSL.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/os/XEvent.h"
#include "foundation/net/XNetThrottle.h"
#include "platform/TlsSession.h"

namespace {

// A descriptor that is always readable. Given to the session as its stop descriptor
// while it says goodbye, it lets the closing alert go out when the socket takes it at
// once and never waits for a peer that has stopped reading.
int AlwaysReadyDescriptor() {
  static const int fd = [] {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    // With the write end closed the read end reports end of file: readable for good.
    close(ends[1]);
    return ends[0];
  }();
  return fd;
}

}  // namespace

XTCPSocket_SSL::XTCPSocket_SSL(int timeoutMs) : XTCPSocketStd(timeoutMs) {}

XTCPSocket_SSL::~XTCPSocket_SSL() { XTCPSocket_SSL::Close(); }

void XTCPSocket_SSL::SetServerCertificate(const char* certificateFile, const char* keyFile) {
  m_certificateFile = certificateFile ? certificateFile : "";
  m_keyFile = keyFile ? keyFile : "";
}

void XTCPSocket_SSL::EndTLS() {
  if (!m_tls) return;
  // Never the stop descriptor of an earlier operation: its event may be gone by now,
  // and its number given to some other file.
  m_tls->SetStopDescriptor(AlwaysReadyDescriptor());
  m_tls->Shutdown();
  m_tls.reset();
}

void XTCPSocket_SSL::Close() {
  EndTLS();
  XTCPSocketStd::Close();
}

bool XTCPSocket_SSL::StartTLS(bool serverSide, const char* hostName, const XEvent* abortEvent) {
  EndTLS();
  m_tlsError.clear();
  TlsOptions options;
  options.role = serverSide ? TlsOptions::Role::Server : TlsOptions::Role::Client;
  options.hostName = hostName ? hostName : "";
  options.verifyPeer = true;
  options.extraCaFile = m_extraCaFile;
  options.certificateFile = m_certificateFile;
  options.privateKeyFile = m_keyFile;
  options.stopFd = abortEvent ? abortEvent->fd[0] : -1;
  options.timeoutMs = m_timeoutMs;
  m_tls = std::make_unique<TlsSession>(m_socket, options);
  if (!m_tls->Handshake()) {
    const int error = errno;
    m_tlsError = m_tls->LastError();
    m_tls.reset();
    errno = error;
    return false;
  }
  m_tls->SetStopDescriptor(-1);
  return true;
}

bool XTCPSocket_SSL::OnConnected(bool serverSide) {
  if (!XTCPSocketStd::OnConnected(serverSide)) return false;
  EndTLS();
  if (!m_useTLS) return true;
  return StartTLS(serverSide, m_host.GetUTF8(), m_connectAbort);
}

int XTCPSocket_SSL::Recv(void* buffer, int size, const XEvent* abortEvent) {
  if (!m_tls) return XTCPSocketStd::Recv(buffer, size, abortEvent);
  if (size <= 0) return 0;
  if (!m_throttle->Wait(0)) {
    errno = ECONNABORTED;
    return -1;
  }
  m_tls->SetStopDescriptor(abortEvent ? abortEvent->fd[0] : -1);
  const long got = m_tls->Read(buffer, static_cast<size_t>(size));
  const int error = errno;
  if (got < 0) m_tlsError = m_tls->LastError();
  m_tls->SetStopDescriptor(-1);
  if (got > 0) m_throttle->OnReceived(got);
  errno = error;
  return static_cast<int>(got);
}

bool XTCPSocket_SSL::Send(const void* data, size_t length, const XEvent* abortEvent) {
  if (!m_tls) return XTCPSocketStd::SendAll(data, length, abortEvent);
  if (!m_throttle->Wait(0)) {
    errno = ECONNABORTED;
    return false;
  }
  m_tls->SetStopDescriptor(abortEvent ? abortEvent->fd[0] : -1);
  const bool ok = m_tls->Write(data, length);
  const int error = errno;
  if (!ok) m_tlsError = m_tls->LastError();
  m_tls->SetStopDescriptor(-1);
  if (ok) m_throttle->OnSent(static_cast<int64_t>(length));
  errno = error;
  return ok;
}

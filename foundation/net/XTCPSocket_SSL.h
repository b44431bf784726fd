#pragma once

#include <memory>
#include <string>

#include "foundation/net/XTCPSocketStd.h"

class TlsSession;

// A TCP client socket that can speak TLS. With use-TLS set before connecting, the
// handshake runs right after the connect: SNI and the certificate check use the host
// name given to Connect, against the system's CA store (plus an optional extra CA
// file), and a certificate that does not check out fails the connect. There is no way
// to switch the check off here.
class XTCPSocket_SSL : public XTCPSocketStd {
 public:
  explicit XTCPSocket_SSL(int timeoutMs);
  ~XTCPSocket_SSL() override;

  void Close() override;
  int Recv(void* buffer, int size, const XEvent* abortEvent) override;
  bool Send(const void* data, size_t length, const XEvent* abortEvent) override;
  bool OnConnected(bool serverSide) override;

  void SetUseTLS(bool on) { m_useTLS = on; }
  bool GetUseTLS() const { return m_useTLS; }
  bool HasTLSSession() const { return m_tls != nullptr; }

  // A PEM file of further CA certificates to trust besides the system's store (a
  // private CA); empty = the system's store alone.
  void SetExtraCAFile(const char* path) { m_extraCaFile = path ? path : ""; }
  const std::string& GetExtraCAFile() const { return m_extraCaFile; }
  // The certificate chain and key presented when an attached (server-side)
  // connection starts TLS.
  void SetServerCertificate(const char* certificateFile, const char* keyFile);

  // Why the last TLS set-up or transfer failed, fit for a log line; empty when none did.
  const std::string& GetTLSError() const { return m_tlsError; }

 protected:
  // Starts TLS over the connected socket, checking the peer against hostName. Also
  // used after a proxy opened a tunnel, where the peer is not the host connected to.
  bool StartTLS(bool serverSide, const char* hostName, const XEvent* abortEvent);
  // Ends a TLS session (closing alert, then the session); the socket stays open.
  void EndTLS();

  bool m_useTLS = false;
  std::unique_ptr<TlsSession> m_tls;
  std::string m_extraCaFile;
  std::string m_certificateFile;
  std::string m_keyFile;
  std::string m_tlsError;
};

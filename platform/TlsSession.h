#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// What a TLS session is asked to be. A client checks the server's certificate
// chain against the system's CA store and the host name against the
// certificate unless the caller explicitly turns verification off.
struct TlsOptions {
  enum class Role { Client, Server };
  Role role = Role::Client;

  // Client: the name sent as SNI and the name (or IPv4/IPv6 address text) the
  // server's certificate must carry. Required while verification is on.
  std::string hostName;

  // Client: false accepts any certificate from anyone. Only for callers that
  // have been told explicitly to skip the check; the log hook says so at every
  // handshake.
  bool verifyPeer = true;

  // Client: the SHA-256 fingerprint of a certificate the user has pinned for
  // this destination (hex, colons and case ignored). A server that presents
  // exactly that certificate is accepted even when its chain or name do not
  // verify (a self-signed server the user trusts); the log hook notes every
  // such use. Any other certificate is verified as usual. Empty = no pin.
  std::string pinnedSha256;

  // Client: a PEM file of further CA certificates to trust besides the
  // system's store (a private or test CA). Empty = the system's store alone.
  std::string extraCaFile;

  // Server: the PEM certificate chain (leaf first) and its private key.
  std::string certificateFile;
  std::string privateKeyFile;

  // A descriptor that becomes readable when the caller wants the session to
  // give up (the read end of a stop event's self-pipe); -1 = none. It is only
  // polled, never read.
  int stopFd = -1;

  // The longest single wait for the peer to send or to take data, in ms;
  // 0 or less = no limit. Every wait starts it anew, so a peer that keeps
  // moving bytes is never cut off.
  int timeoutMs = 0;

  // Receives notes about the session's security (verification switched off,
  // a pinned certificate accepted).
  std::function<void(const std::string&)> log;
};

enum class TlsStatus {
  Ok,        // the last operation succeeded
  Closed,    // the peer ended the TLS session cleanly (close_notify)
  Stopped,   // the stop descriptor became readable during a wait
  TimedOut,  // a wait for the peer lasted longer than the time-out
  Failed     // protocol, verification, socket or set-up error; the session is unusable
};

// One TLS session over a connected TCP socket, client or server side.
//
// The session never blocks in OpenSSL: records go through memory buffers and
// the session moves them itself with non-blocking send/recv, waiting with
// poll on the socket and the stop descriptor. That keeps every handshake, read
// and write cancellable and bounded by the time-out whatever the socket's own
// blocking mode, and sends use MSG_NOSIGNAL so a vanished peer never raises
// SIGPIPE.
//
// The socket stays the caller's: the session neither closes it nor changes its
// flags. Failed operations set LastStatus, LastError (a text fit for a log
// line) and errno: ECONNABORTED when stopped, ETIMEDOUT when timed out,
// ECONNRESET when the peer vanished or ended the session, EPROTO for TLS and
// certificate errors, EINVAL for set-up errors, else the socket's own error.
//
// A session belongs to one thread at a time; only the stop descriptor may be
// signalled from elsewhere. Stopped and TimedOut leave the session usable: a
// handshake or read may simply be repeated, while a write may have sent part
// of its data (what went out is never sent twice). Failed ends the session.
class TlsSession {
 public:
  TlsSession(int socketFd, TlsOptions options);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Sets up the context (CA store, certificate files) and runs the handshake,
  // verifying the peer as the options ask.
  bool Handshake();

  // Up to size decrypted bytes: the count (at least 1), 0 when the peer ended
  // the session cleanly (or size is 0), -1 on failure. A peer that drops the
  // connection without ending the TLS session is a failure, so a cut-off
  // transfer is never mistaken for a complete one.
  long Read(void* buffer, std::size_t size);

  // Sends all of data or fails. Records that were ready but not yet taken by
  // the socket when a write was stopped go out first on the next operation.
  bool Write(const void* data, std::size_t size);

  // Sends the closing alert (close_notify) without waiting for the peer's.
  // False when the session is not established or the alert could not be sent.
  bool Shutdown();

  // Replaces the stop descriptor for the following operations (-1 = none).
  void SetStopDescriptor(int fd);
  // Replaces the time-out of the following waits (ms; 0 or less = no limit).
  void SetTimeoutMs(int timeoutMs);

  bool IsEstablished() const;
  // Client, before the handshake: offers the established session of another connection
  // to the same server for resumption (FTP servers want the data connections to resume
  // the control connection's session). False when that session has nothing to offer.
  bool ResumeFrom(const TlsSession& other);
  // After the handshake: whether the server took the offered session.
  bool SessionReused() const;
  // The SHA-256 fingerprint of the peer's certificate as lower-case hex, empty
  // before the handshake or when the peer sent none. After a handshake that
  // failed on the certificate it is the certificate that was refused.
  std::string PeerCertificateSha256() const;
  // Client: the last handshake failed because the server's certificate did not
  // verify (or was not the pinned one).
  bool CertificateRefused() const;
  // Lower-case hex without separators, or empty when the text is not a
  // SHA-256 fingerprint (64 hex digits, optionally separated by colons).
  static std::string NormalizeFingerprint(const std::string& text);
  TlsStatus LastStatus() const;
  const std::string& LastError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

#include "platform/TlsSession.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/OpenSslFunctions.h"

namespace {

// One TLS record carries at most 16 KB of plaintext; moving data in pieces of
// that size keeps the buffers small and lets a stop request in between pieces.
constexpr std::size_t kPieceSize = 16384;

bool IsAddressLiteral(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The reason of the oldest queued OpenSSL error: the first thing that went wrong
// explains the rest of the queue.
std::string OpenSslReason() {
  unsigned long code = ERR_peek_error();
  if (code == 0) return "unknown error";
  if (ERR_GET_LIB(code) == ERR_LIB_SYS) return std::strerror(ERR_GET_REASON(code));
  const char* reason = ERR_reason_error_string(code);
  if (reason) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The SHA-256 fingerprint of the peer's certificate in lower-case hex; empty
// when there is none.
std::string Sha256Of(X509* certificate) {
  std::string presented;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &length) == 1) {
    static const char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
      presented += kHex[digest[i] >> 4];
      presented += kHex[digest[i] & 15];
    }
  }
  return presented;
}

std::string PeerSha256(SSL* ssl) {
  std::string presented;
  if (X509* certificate = SSL_get1_peer_certificate(ssl)) {
    presented = Sha256Of(certificate);
    X509_free(certificate);
    return presented;
  }
  // A client whose verification refused the server's certificate never takes it as the
  // peer's; the chain the server sent still holds it, first (the leaf).
  const OPENSSL_STACK* chain = reinterpret_cast<const OPENSSL_STACK*>(SSL_get_peer_cert_chain(ssl));
  if (chain && OPENSSL_sk_num(chain) > 0)
    if (auto* leaf = static_cast<X509*>(OPENSSL_sk_value(chain, 0))) presented = Sha256Of(leaf);
  return presented;
}

}  // namespace

struct TlsSession::Impl {
  int fd;
  TlsOptions options;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* input = nullptr;   // records received from the peer, owned by ssl
  BIO* output = nullptr;  // records to send to the peer, owned by ssl
  std::string outbox;     // records taken from output and not yet accepted by the socket
  std::size_t outboxSent = 0;
  bool established = false;
  bool broken = false;
  // A pinned fingerprint: the handshake runs without failing on the chain, and
  // the certificate is judged once it has arrived (CheckPin).
  std::string pin;
  // The handshake ended because the server's certificate did not verify (or was not
  // the pinned one).
  bool certificateRefused = false;
  bool peerEof = false;
  // The session of another connection offered for resumption (owned, one reference).
  SSL_SESSION* resume = nullptr;
  TlsStatus status = TlsStatus::Ok;
  std::string error;

  Impl(int socketFd, TlsOptions opts) : fd(socketFd), options(std::move(opts)) {}

  ~Impl() {
    if (resume) SSL_SESSION_free(resume);
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }

  bool Fail(TlsStatus why, int errnoValue, std::string text) {
    status = why;
    error = std::move(text);
    if (why == TlsStatus::Failed) broken = true;
    if (platform::OpenSslFunctions::Loaded()) ERR_clear_error();
    errno = errnoValue;
    return false;
  }

  bool Usable(const char* what);
  bool CheckPin();
  bool SetUp();
  bool Wait(short events, const char* what);
  bool SendOutbox(const char* what);
  void SendOutboxWithoutWaiting();
  bool Receive(const char* what);
  void FailFromOpenSsl(int sslError, const char* what);
  template <typename Call>
  int Drive(const char* what, bool deliversData, Call call);
};

// Reads and writes need an established session; a failed one keeps reporting
// the failure that ended it.
bool TlsSession::Impl::Usable(const char* what) {
  if (broken) {
    errno = EPROTO;
    return false;
  }
  if (!established) {
    // A call out of order says nothing about the connection: the session
    // may still be set up afterwards.
    status = TlsStatus::Failed;
    error = std::string(what) + " failed: the session is not established";
    errno = ENOTCONN;
    return false;
  }
  return true;
}

bool TlsSession::Impl::SetUp() {
  const bool client = options.role == TlsOptions::Role::Client;
  if (fd < 0) return Fail(TlsStatus::Failed, EINVAL, "TLS set-up failed: no socket");
  if (client && options.verifyPeer && options.hostName.empty())
    return Fail(TlsStatus::Failed, EINVAL, "TLS set-up failed: no host name to verify the server's certificate against");
  if (client && options.verifyPeer && !options.pinnedSha256.empty()) {
    pin = NormalizeFingerprint(options.pinnedSha256);
    if (pin.empty())
      return Fail(TlsStatus::Failed, EINVAL,
                  "TLS set-up failed: \"" + options.pinnedSha256 + "\" is not a SHA-256 certificate fingerprint");
  }
  if (!client && (options.certificateFile.empty() || options.privateKeyFile.empty()))
    return Fail(TlsStatus::Failed, EINVAL, "TLS set-up failed: a server needs a certificate file and a private key file");

  std::string why;
  if (!platform::OpenSslFunctions::Load(&why)) return Fail(TlsStatus::Failed, ENOSYS, "TLS set-up failed: " + why);
  ERR_clear_error();
  ctx = SSL_CTX_new(client ? TLS_client_method() : TLS_server_method());
  if (!ctx) return Fail(TlsStatus::Failed, ENOMEM, "TLS set-up failed: " + OpenSslReason());
  // TLS 1.0 and 1.1 are broken and switched off by every current server.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);

  if (client) {
    if (options.verifyPeer) {
      if (SSL_CTX_set_default_verify_paths(ctx) != 1)
        return Fail(TlsStatus::Failed, EINVAL, "cannot load the system's CA certificates: " + OpenSslReason());
      if (!options.extraCaFile.empty() && SSL_CTX_load_verify_file(ctx, options.extraCaFile.c_str()) != 1)
        return Fail(TlsStatus::Failed, EINVAL,
                    "cannot read the CA file \"" + options.extraCaFile + "\": " + OpenSslReason());
    }
  } else {
    auto KeyMismatch = [&] {
      return "the private key \"" + options.privateKeyFile + "\" does not match the certificate \"" +
             options.certificateFile + "\"";
    };
    if (SSL_CTX_use_certificate_chain_file(ctx, options.certificateFile.c_str()) != 1)
      return Fail(TlsStatus::Failed, EINVAL,
                  "cannot read the certificate file \"" + options.certificateFile + "\": " + OpenSslReason());
    if (SSL_CTX_use_PrivateKey_file(ctx, options.privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      const unsigned long code = ERR_peek_error();
      if (ERR_GET_LIB(code) == ERR_LIB_X509 && ERR_GET_REASON(code) == X509_R_KEY_VALUES_MISMATCH)
        return Fail(TlsStatus::Failed, EINVAL, KeyMismatch());
      return Fail(TlsStatus::Failed, EINVAL,
                  "cannot read the private key file \"" + options.privateKeyFile + "\": " + OpenSslReason());
    }
    if (SSL_CTX_check_private_key(ctx) != 1)
      return Fail(TlsStatus::Failed, EINVAL, KeyMismatch());
  }

  ssl = SSL_new(ctx);
  input = BIO_new(BIO_s_mem());
  output = BIO_new(BIO_s_mem());
  if (!ssl || !input || !output) {
    BIO_free(input);
    BIO_free(output);
    input = output = nullptr;
    return Fail(TlsStatus::Failed, ENOMEM, "TLS set-up failed: " + OpenSslReason());
  }
  // An empty input buffer means "nothing yet", not end of stream, until the
  // socket itself reports the end.
  BIO_set_mem_eof_return(input, -1);
  SSL_set_bio(ssl, input, output);

  if (!client) {
    SSL_set_accept_state(ssl);
    return true;
  }
  SSL_set_connect_state(ssl);
  if (resume && SSL_set_session(ssl, resume) != 1)
    return Fail(TlsStatus::Failed, EINVAL, "TLS set-up failed: cannot offer the session to resume: " + OpenSslReason());
  const std::string& host = options.hostName;
  // SNI carries host names only; an address literal in it is a protocol error.
  if (!host.empty() && !IsAddressLiteral(host) && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
    return Fail(TlsStatus::Failed, EINVAL, "TLS set-up failed: bad host name \"" + host + "\"");
  if (options.verifyPeer) {
    // With a pin the chain is still verified (the result decides for any other
    // certificate), but a failure must not end the handshake before the
    // certificate can be compared with the pin.
    SSL_set_verify(ssl, pin.empty() ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // SSL_set1_host takes a DNS name or an address literal and checks the
    // matching kind of subjectAltName entry.
    if (SSL_set1_host(ssl, host.c_str()) != 1)
      return Fail(TlsStatus::Failed, EINVAL, "TLS set-up failed: bad host name \"" + host + "\"");
  } else {
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    if (options.log)
      options.log("TLS certificate verification is off for \"" + host +
                  "\": the server's identity is not checked");
  }
  return true;
}

// Waits until the socket is ready for the given events, the stop descriptor is
// readable, or the time-out passes.
bool TlsSession::Impl::Wait(short events, const char* what) {
  using Clock = std::chrono::steady_clock;
  const int limit = options.timeoutMs > 0 ? options.timeoutMs : -1;
  const auto start = Clock::now();
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {options.stopFd, POLLIN, 0}};
    const nfds_t count = options.stopFd >= 0 ? 2 : 1;
    int left = limit;
    if (limit >= 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      left = spent >= limit ? 0 : limit - static_cast<int>(spent);
    }
    const int ready = poll(fds, count, left);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      return Fail(TlsStatus::Failed, saved, std::string(what) + " failed: " + std::strerror(saved));
    }
    // A stop request wins over data that happens to be ready: the caller has
    // given up on this transfer.
    if (count == 2 && fds[1].revents != 0) {
      if (fds[1].revents & POLLNVAL) return Fail(TlsStatus::Failed, EBADF, std::string(what) + " failed: bad stop descriptor");
      return Fail(TlsStatus::Stopped, ECONNABORTED, std::string(what) + " stopped");
    }
    if (fds[0].revents & POLLNVAL) return Fail(TlsStatus::Failed, EBADF, std::string(what) + " failed: bad socket");
    // Error and hang-up conditions count as ready: the send or recv that
    // follows reports what happened.
    if (fds[0].revents != 0) return true;
    if (ready == 0 && left == 0)
      return Fail(TlsStatus::TimedOut, ETIMEDOUT,
                  std::string(what) + " timed out after " + std::to_string(options.timeoutMs) + " ms");
  }
}

bool TlsSession::Impl::SendOutbox(const char* what) {
  char piece[kPieceSize];
  for (;;) {
    if (outboxSent == outbox.size()) {
      outbox.clear();
      outboxSent = 0;
      const int taken = BIO_read(output, piece, sizeof piece);
      if (taken <= 0) return true;
      outbox.assign(piece, static_cast<std::size_t>(taken));
    }
    const ssize_t sent = send(fd, outbox.data() + outboxSent, outbox.size() - outboxSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      outboxSent += static_cast<std::size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!Wait(POLLOUT, what)) return false;
      continue;
    }
    const int saved = errno;
    return Fail(TlsStatus::Failed, saved, std::string(what) + " failed: " + std::strerror(saved));
  }
}

// After a fatal TLS error OpenSSL has queued an alert that tells the peer why;
// it goes out if the socket takes it at once, and is dropped otherwise.
void TlsSession::Impl::SendOutboxWithoutWaiting() {
  char piece[kPieceSize];
  for (;;) {
    if (outboxSent == outbox.size()) {
      const int taken = BIO_read(output, piece, sizeof piece);
      if (taken <= 0) break;
      outbox.assign(piece, static_cast<std::size_t>(taken));
      outboxSent = 0;
    }
    const ssize_t sent = send(fd, outbox.data() + outboxSent, outbox.size() - outboxSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) break;
    outboxSent += static_cast<std::size_t>(sent);
  }
  outbox.clear();
  outboxSent = 0;
}

bool TlsSession::Impl::Receive(const char* what) {
  // OpenSSL has already seen the end of the stream; asking again would spin.
  if (peerEof) return Fail(TlsStatus::Failed, ECONNRESET, std::string(what) + " failed: the peer closed the connection");
  char piece[kPieceSize];
  for (;;) {
    const ssize_t got = recv(fd, piece, sizeof piece, MSG_DONTWAIT);
    if (got > 0) {
      if (BIO_write(input, piece, static_cast<int>(got)) != got)
        return Fail(TlsStatus::Failed, ENOMEM, std::string(what) + " failed: out of memory");
      return true;
    }
    if (got == 0) {
      // From now on OpenSSL sees the end of the stream and reports whether the
      // peer had ended the TLS session first.
      peerEof = true;
      BIO_set_mem_eof_return(input, 0);
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!Wait(POLLIN, what)) return false;
      continue;
    }
    const int saved = errno;
    return Fail(TlsStatus::Failed, saved, std::string(what) + " failed: " + std::strerror(saved));
  }
}

void TlsSession::Impl::FailFromOpenSsl(int sslError, const char* what) {
  const bool client = options.role == TlsOptions::Role::Client;
  const long verdict = SSL_get_verify_result(ssl);
  if (client && options.verifyPeer && pin.empty() && verdict != X509_V_OK) {
    certificateRefused = true;
    if (verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH)
      Fail(TlsStatus::Failed, EPROTO,
           "host name mismatch: the server's certificate is not valid for \"" + options.hostName + "\"");
    else
      Fail(TlsStatus::Failed, EPROTO, std::string("certificate verify failed: ") + X509_verify_cert_error_string(verdict));
    return;
  }
  const unsigned long code = ERR_peek_error();
  if (peerEof && (code == 0 || ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
    Fail(TlsStatus::Failed, ECONNRESET,
         std::string(what) + (established ? " failed: the peer closed the connection without ending the TLS session"
                                          : " failed: the peer closed the connection"));
    return;
  }
  if (sslError == SSL_ERROR_SYSCALL && code == 0) {
    Fail(TlsStatus::Failed, ECONNRESET, std::string(what) + " failed: connection lost");
    return;
  }
  Fail(TlsStatus::Failed, EPROTO, std::string(what) + " failed: " + OpenSslReason());
}

// Runs one OpenSSL call to completion: whatever it wrote goes to the socket,
// and when it needs more from the peer, the next bytes are received and the
// call repeated.
template <typename Call>
int TlsSession::Impl::Drive(const char* what, bool deliversData, Call call) {
  for (;;) {
    ERR_clear_error();
    const int result = call();
    const int sslError = result > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
    if (sslError == SSL_ERROR_SSL || sslError == SSL_ERROR_SYSCALL) {
      // Build the text before sending the alert: sending must not disturb the
      // queued reason.
      FailFromOpenSsl(sslError, what);
      SendOutboxWithoutWaiting();
      return -1;
    }
    if (!SendOutbox(what)) {
      // Decrypted bytes already sit in the caller's buffer and exist nowhere
      // else: they are delivered, and the unsent records wait in the outbox
      // for the next call (which reports a broken connection if it is one).
      if (sslError == SSL_ERROR_NONE && deliversData) {
        if (!broken) {
          status = TlsStatus::Ok;
          error.clear();
        }
        return result;
      }
      return -1;
    }
    switch (sslError) {
      case SSL_ERROR_NONE:
        status = TlsStatus::Ok;
        error.clear();
        return result;
      case SSL_ERROR_ZERO_RETURN:
        status = TlsStatus::Closed;
        error.clear();
        return 0;
      case SSL_ERROR_WANT_READ:
        if (!Receive(what)) return -1;
        break;
      case SSL_ERROR_WANT_WRITE:
        break;  // the output buffer has just been emptied
      default:
        Fail(TlsStatus::Failed, EPROTO, std::string(what) + " failed: unexpected OpenSSL state " + std::to_string(sslError));
        return -1;
    }
  }
}

TlsSession::TlsSession(int socketFd, TlsOptions options)
    : m_impl(std::make_unique<Impl>(socketFd, std::move(options))) {}

TlsSession::~TlsSession() = default;

bool TlsSession::Handshake() {
  Impl& s = *m_impl;
  if (s.broken) {
    errno = EPROTO;
    return false;
  }
  if (s.established) return true;
  if (!s.ssl && !s.SetUp()) return false;
  if (s.Drive("TLS handshake", false, [&] { return SSL_do_handshake(s.ssl); }) <= 0) {
    // A clean close_notify in the middle of a handshake is still a refusal.
    if (s.status == TlsStatus::Closed)
      return s.Fail(TlsStatus::Failed, ECONNRESET, "TLS handshake failed: the peer closed the connection");
    return false;
  }
  if (!s.pin.empty() && !s.CheckPin()) return false;
  s.established = true;
  return true;
}

// After a handshake with a pin: the pinned certificate is let through (and the
// log says so); any other must have passed the usual verification.
bool TlsSession::Impl::CheckPin() {
  const std::string presented = PeerSha256(ssl);
  if (!presented.empty() && presented == pin) {
    if (options.log)
      options.log("TLS: accepting the certificate pinned for \"" + options.hostName + "\" (SHA-256 " + pin +
                  ") without checking its issuer and name");
    return true;
  }
  const long verdict = SSL_get_verify_result(ssl);
  if (!presented.empty() && verdict == X509_V_OK) return true;
  certificateRefused = true;
  if (verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH)
    return Fail(TlsStatus::Failed, EPROTO,
                "host name mismatch: the server's certificate is not valid for \"" + options.hostName +
                    "\" and is not the pinned one");
  return Fail(TlsStatus::Failed, EPROTO,
              std::string("certificate verify failed: ") +
                  (presented.empty() ? "the server sent no certificate" : X509_verify_cert_error_string(verdict)) +
                  "; it is not the pinned one");
}

bool TlsSession::CertificateRefused() const { return m_impl->certificateRefused; }

std::string TlsSession::PeerCertificateSha256() const {
  const Impl& s = *m_impl;
  if (!s.ssl) return {};
  return PeerSha256(s.ssl);
}

std::string TlsSession::NormalizeFingerprint(const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (c == ':') continue;
    if (c >= '0' && c <= '9') hex += c;
    else if (c >= 'a' && c <= 'f') hex += c;
    else if (c >= 'A' && c <= 'F') hex += static_cast<char>(c - 'A' + 'a');
    else return {};
  }
  return hex.size() == 64 ? hex : std::string();
}

long TlsSession::Read(void* buffer, std::size_t size) {
  Impl& s = *m_impl;
  if (!s.Usable("TLS read")) return -1;
  if (size == 0) return 0;
  const int wanted = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  return s.Drive("TLS read", true, [&] { return SSL_read(s.ssl, buffer, wanted); });
}

bool TlsSession::Write(const void* data, std::size_t size) {
  Impl& s = *m_impl;
  if (!s.Usable("TLS write")) return false;
  const char* next = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    const int piece = static_cast<int>(std::min(left, kPieceSize));
    const int written = s.Drive("TLS write", false, [&] { return SSL_write(s.ssl, next, piece); });
    if (written <= 0) {
      if (s.status == TlsStatus::Closed)
        s.Fail(TlsStatus::Closed, ECONNRESET, "TLS write failed: the peer has ended the TLS session");
      return false;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

bool TlsSession::Shutdown() {
  Impl& s = *m_impl;
  // After a fatal error OpenSSL must not send close_notify: it would mark a
  // broken stream as properly ended.
  if (!s.Usable("TLS shutdown")) return false;
  ERR_clear_error();
  if (SSL_shutdown(s.ssl) < 0) {
    s.FailFromOpenSsl(SSL_ERROR_SSL, "TLS shutdown");
    return false;
  }
  if (!s.SendOutbox("TLS shutdown")) return false;
  s.status = TlsStatus::Ok;
  s.error.clear();
  return true;
}

void TlsSession::SetStopDescriptor(int fd) { m_impl->options.stopFd = fd; }

void TlsSession::SetTimeoutMs(int timeoutMs) { m_impl->options.timeoutMs = timeoutMs; }

bool TlsSession::ResumeFrom(const TlsSession& other) {
  Impl& s = *m_impl;
  const Impl& o = *other.m_impl;
  if (!o.ssl || !o.established || o.broken || s.ssl) return false;
  SSL_SESSION* session = SSL_get1_session(o.ssl);
  if (!session) return false;
  if (s.resume) SSL_SESSION_free(s.resume);
  s.resume = session;
  return true;
}

bool TlsSession::SessionReused() const {
  const Impl& s = *m_impl;
  return s.ssl && s.established && SSL_session_reused(s.ssl) == 1;
}

bool TlsSession::IsEstablished() const { return m_impl->established && !m_impl->broken; }

TlsStatus TlsSession::LastStatus() const { return m_impl->status; }

const std::string& TlsSession::LastError() const { return m_impl->error; }

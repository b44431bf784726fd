#pragma once

// The one door to TLS client streams. Verification of the server's certificate chain
// (against the system's trusted roots and any extra CA file) and of its host name is
// always on; a server the user trusts without a verifiable certificate (a self-signed
// one) is reached only through the SHA-256 fingerprint the user pinned for that
// destination, and each such use is logged.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace RQ {

class netStreamBase;

struct tlsSettings {
  // Kept for callers that pass them on; no bit turns verification off.
  uint32_t flags = 0;
  // SHA-256 fingerprint (hex, colons allowed) of a certificate pinned for the destination.
  std::string pinnedSha256;
  // A PEM file of CA certificates trusted besides the system's (a private CA).
  std::string extraCaFile;
};

class secureNetStreamProvider {
 public:
  virtual ~secureNetStreamProvider() = default;
  // A TLS client stream over a new, unconnected TCP stream; its connect makes the
  // connection and then the handshake.
  virtual std::shared_ptr<netStreamBase> create(const tlsSettings& settings) = 0;
  // A TLS client stream over a connected stream; the handshake runs before it returns.
  // A non-empty reuse source asks to share another connection's TLS parameters.
  virtual std::shared_ptr<netStreamBase> wrap(std::shared_ptr<netStreamBase> connection, const std::string& host,
                                              const tlsSettings& settings,
                                              std::shared_ptr<netStreamBase> reuseSource) = 0;
};

// The registered provider (the OpenSSL one unless another was registered); throws
// not_implemented when none is.
secureNetStreamProvider& getSecureNetStreamProvider();
// Replaces the provider (null: none); for start-up code and tests.
void setSecureNetStreamProvider(secureNetStreamProvider* provider);

// The SHA-256 fingerprint (lower-case hex) of the server certificate the last TLS
// handshake on this thread refused, empty when the last handshake refused none (or failed
// before a certificate came). What a caller shows a user who may choose to trust that
// server's certificate (and then pins it) after exception_network_authentication.
std::string lastRefusedCertificateSha256();

// Where TLS notes go (a pinned certificate accepted, why a handshake failed). By default
// they are written to standard error; an application routes them into its log.
void setTlsLog(std::function<void(const std::string&)> log);
void tlsLog(const std::string& line);

}  // namespace RQ

#pragma once

// The connection callers hold: plain TCP or TLS, connected directly or through an HTTP
// proxy's CONNECT tunnel, and able to switch an established plain connection to TLS (an
// explicit TLS upgrade).

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "rq/netStreamBase.h"
#include "rq/secureNetStreamProvider.h"

namespace RQ {

class netStreamSecure : public netStreamBase {
 public:
  netStreamSecure() = default;
  ~netStreamSecure() override;
  netStreamSecure(const netStreamSecure&) = delete;
  netStreamSecure& operator=(const netStreamSecure&) = delete;

  // flags bit 0 asks for TLS. A failure leaves the stream not connected.
  void connect(const std::string& host, const std::string& port, uint32_t flags) override;
  // Switches the connection to TLS; std::runtime_error "Not connected" without one.
  void startTLS(const std::string& host);
  void startTLSShared(const std::string& host, netStreamSecure& other);
  void setTLSFlags(uint8_t flags) { tlsFlags_ = flags; }
  uint8_t getTLSFlags() const { return tlsFlags_; }
  // The certificate fingerprint the user pinned for this destination (empty: none).
  void setPinnedCertificate(const std::string& sha256) { pinnedSha256_ = sha256; }
  // Further CA certificates to trust (a private CA's PEM file).
  void setExtraCaFile(const std::string& path) { extraCaFile_ = path; }
  // With a proxy URL set, connect first opens a CONNECT tunnel through that proxy.
  void setProxyURL(const std::string& url) { proxyURL_ = url; }
  const std::string& getProxyURL() const { return proxyURL_; }
  // Basic proxy credentials go to a plain-http proxy only when the user allowed it.
  void setAllowPlainProxyBasic(bool allow) { allowPlainProxyBasic_ = allow; }
  // Opens the inner stream to the proxy and a CONNECT tunnel through it to host and
  // port, answering the proxy's authentication challenge once when the proxy URL
  // carries a user. Afterwards the inner stream carries the target's bytes.
  void connectViaProxy(const std::string& host, const std::string& port);
  // Takes over a stream that is already connected (a test's or server's socket).
  void adopt(std::shared_ptr<netStreamBase> stream) { inner_ = std::move(stream); }

  uint64_t read(void* buffer, uint64_t size) override;
  void write(const void* data, uint64_t size) override;
  socketHandle& getSocket() override;
  const socketHandle& getSocket() const override;
  void shutdown(int how) override;
  // Ends what this side sends while the other direction stays open: the TLS closing alert
  // on a TLS connection (under the time-out; a failure throws network_error), then the
  // TCP half-close. std::runtime_error "Socket not open" without a connection.
  void finishSending();
  // True while a connection is held (the socket is not asked).
  bool isOpen() override;
  void close() override;
  void setTimeout(double seconds) override;
  void addSocketCallback(const socketCallback& callback) override;

 private:
  tlsSettings settings() const;

  std::shared_ptr<netStreamBase> inner_;
  uint8_t tlsFlags_ = 0;
  double timeout_ = 0;
  std::list<socketCallback> callbacks_;
  std::string proxyURL_;
  bool allowPlainProxyBasic_ = false;
  std::string pinnedSha256_;
  std::string extraCaFile_;
};

}  // namespace RQ

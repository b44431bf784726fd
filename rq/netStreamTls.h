#pragma once

// A TLS client connection over another connection (a TCP stream), through the platform's
// OpenSSL session. The session moves the encrypted bytes over the inner connection's
// socket with its own polls, under the inner connection's time-out and the calling
// thread's aborter.

#include <memory>
#include <string>

#include "rq/netStreamBase.h"
#include "rq/secureNetStreamProvider.h"

class TlsSession;

namespace RQ {

class netStreamTls : public netStreamBase {
 public:
  netStreamTls(std::shared_ptr<netStreamBase> inner, tlsSettings settings);
  ~netStreamTls() override;
  netStreamTls(const netStreamTls&) = delete;
  netStreamTls& operator=(const netStreamTls&) = delete;

  // Fewer bytes than asked only when the peer ended the TLS session. A failure, a
  // time-out or a cancellation while waiting throws network_error (network_error_timeout
  // for the time-out); a connection cut without the closing alert is a failure too.
  uint64_t read(void* buffer, uint64_t size) override;
  void write(const void* data, uint64_t size) override;
  // Connects the inner stream (without the TLS bit), then the handshake.
  void connect(const std::string& host, const std::string& port, uint32_t flags) override;
  socketHandle& getSocket() override;
  const socketHandle& getSocket() const override;
  void setTimeout(double seconds) override;
  bool isOpen() override;
  // Sends the closing alert when the session is up (and endSession has not sent it), then
  // closes the inner stream.
  void close() override;
  // Sends the closing alert now, under the connection's time-out and the aborter; a
  // failure throws network_error (network_error_timeout for the time-out). What the peer
  // sends afterwards can still be read from the socket.
  void endSession();
  void shutdown(int how) override;

  // Runs the client handshake for the host; any failure throws
  // exception_network_authentication (the reason goes to the TLS log). With resumeFrom,
  // the established session of that connection is offered for resumption.
  void handshake(const std::string& host, const netStreamTls* resumeFrom = nullptr);
  // After the handshake: whether the server resumed the offered session.
  bool sessionReused() const;

 private:
  void prepareWait();

  std::shared_ptr<netStreamBase> inner_;
  tlsSettings settings_;
  std::unique_ptr<TlsSession> session_;
  bool ended_ = false;
};

}  // namespace RQ

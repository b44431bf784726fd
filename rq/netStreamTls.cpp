#include "rq/netStreamTls.h"

#include <stdexcept>

#include "platform/TlsSession.h"
#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/netStream.h"
#include "rq/wait.h"

namespace RQ {

namespace {

int timeoutMs(double seconds) {
  // Zero means "only test" in the library; the session has no such mode, so it waits 1 ms.
  const int ms = timeoutToMilliseconds(seconds);
  return ms == 0 ? 1 : ms;
}

thread_local std::string t_refusedCertificate;

void RememberRefusedCertificate(const std::string& sha256) { t_refusedCertificate = sha256; }

}  // namespace

std::string lastRefusedCertificateSha256() { return t_refusedCertificate; }

netStreamTls::netStreamTls(std::shared_ptr<netStreamBase> inner, tlsSettings settings)
    : inner_(std::move(inner)), settings_(std::move(settings)) {}

netStreamTls::~netStreamTls() {
  try {
    close();
  } catch (...) {
  }
}

void netStreamTls::prepareWait() {
  aborter* current = getCurrentAborter();
  session_->SetStopDescriptor(current ? current->readFd : -1);
  session_->SetTimeoutMs(timeoutMs(inner_->getSocket().timeout));
}

void netStreamTls::handshake(const std::string& host, const netStreamTls* resumeFrom) {
  session_.reset();
  ended_ = false;
  // The session speaks over the socket itself; a connection that is not a plain TCP
  // stream (a tunnel inside another TLS session) has no socket of its own to lend.
  if (!dynamic_cast<netStream*>(inner_.get())) {
    tlsLog("TLS: a TLS session over a connection that is not a plain TCP stream is not supported");
    throw not_implemented();
  }
  TlsOptions options;
  options.role = TlsOptions::Role::Client;
  options.hostName = host;
  options.verifyPeer = true;
  options.pinnedSha256 = settings_.pinnedSha256;
  options.extraCaFile = settings_.extraCaFile;
  options.log = [](const std::string& line) { tlsLog(line); };
  session_ = std::make_unique<TlsSession>(inner_->getSocket().fd, std::move(options));
  if (resumeFrom && resumeFrom->session_) session_->ResumeFrom(*resumeFrom->session_);
  prepareWait();
  RememberRefusedCertificate({});
  if (!session_->Handshake()) {
    RememberRefusedCertificate(session_->CertificateRefused() ? session_->PeerCertificateSha256() : std::string());
    tlsLog("TLS: connection to \"" + host + "\" refused: " + session_->LastError());
    session_.reset();
    throw exception_network_authentication();
  }
}

bool netStreamTls::sessionReused() const { return session_ && session_->SessionReused(); }

uint64_t netStreamTls::read(void* buffer, uint64_t size) {
  if (!session_) throw network_error();
  auto* out = static_cast<unsigned char*>(buffer);
  uint64_t done = 0;
  while (done < size) {
    checkAbort();
    prepareWait();
    const long got = session_->Read(out + done, static_cast<size_t>(size - done));
    if (got > 0) {
      done += static_cast<uint64_t>(got);
      continue;
    }
    if (got == 0) break;
    if (session_->LastStatus() == TlsStatus::TimedOut) throw network_error_timeout();
    throw network_error();
  }
  return done;
}

void netStreamTls::write(const void* data, uint64_t size) {
  if (!session_) throw network_error();
  prepareWait();
  if (!session_->Write(data, static_cast<size_t>(size))) {
    if (session_->LastStatus() == TlsStatus::TimedOut) throw network_error_timeout();
    throw network_error();
  }
}

void netStreamTls::connect(const std::string& host, const std::string& port, uint32_t flags) {
  close();
  inner_->connect(host, port, flags & ~1u);
  handshake(host);
}

socketHandle& netStreamTls::getSocket() { return inner_->getSocket(); }

const socketHandle& netStreamTls::getSocket() const { return inner_->getSocket(); }

void netStreamTls::setTimeout(double seconds) { inner_->setTimeout(seconds); }

bool netStreamTls::isOpen() { return inner_->isOpen(); }

void netStreamTls::endSession() {
  if (!session_ || !session_->IsEstablished()) throw network_error();
  if (ended_) return;
  prepareWait();
  if (!session_->Shutdown()) {
    if (session_->LastStatus() == TlsStatus::TimedOut) throw network_error_timeout();
    throw network_error();
  }
  ended_ = true;
}

void netStreamTls::close() {
  if (session_) {
    if (session_->IsEstablished() && !ended_) {
      // The closing alert tells the peer that nothing was cut off; it must not hang a
      // close, so it gets a short wait of its own and no aborter.
      session_->SetStopDescriptor(-1);
      session_->SetTimeoutMs(1000);
      session_->Shutdown();
    }
    session_.reset();
  }
  ended_ = false;
  inner_->close();
}

void netStreamTls::shutdown(int how) { inner_->shutdown(how); }

}  // namespace RQ

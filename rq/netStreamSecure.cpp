#include "rq/netStreamSecure.h"

#include <sys/socket.h>

#include <stdexcept>

#include "rq/exceptions.h"
#include "rq/netStream.h"
#include "rq/netStreamTls.h"

namespace RQ {

netStreamSecure::~netStreamSecure() { inner_.reset(); }

tlsSettings netStreamSecure::settings() const {
  tlsSettings s;
  s.flags = tlsFlags_;
  s.pinnedSha256 = pinnedSha256_;
  s.extraCaFile = extraCaFile_;
  return s;
}

void netStreamSecure::connect(const std::string& host, const std::string& port, uint32_t flags) {
  close();
  if (!proxyURL_.empty()) {
    try {
      connectViaProxy(host, port);
      if (flags & 1) inner_ = getSecureNetStreamProvider().wrap(inner_, host, settings(), nullptr);
    } catch (...) {
      close();
      throw;
    }
    return;
  }
  try {
    if (flags & 1)
      inner_ = getSecureNetStreamProvider().create(settings());
    else
      inner_ = std::make_shared<netStream>();
    if (timeout_ > 0) inner_->setTimeout(timeout_);
    for (const socketCallback& callback : callbacks_) inner_->addSocketCallback(callback);
    inner_->connect(host, port, flags);
  } catch (...) {
    close();
    throw;
  }
}

void netStreamSecure::startTLS(const std::string& host) {
  if (!inner_) throw std::runtime_error("Not connected");
  inner_ = getSecureNetStreamProvider().wrap(inner_, host, settings(), nullptr);
}

void netStreamSecure::startTLSShared(const std::string& host, netStreamSecure& other) {
  if (!inner_ || !other.inner_) throw std::runtime_error("Not connected");
  inner_ = getSecureNetStreamProvider().wrap(inner_, host, settings(), other.inner_);
}

uint64_t netStreamSecure::read(void* buffer, uint64_t size) {
  if (!inner_) throw std::runtime_error("Socket not open");
  return inner_->read(buffer, size);
}

void netStreamSecure::write(const void* data, uint64_t size) {
  if (!inner_) throw std::runtime_error("Socket not open");
  inner_->write(data, size);
}

socketHandle& netStreamSecure::getSocket() {
  if (!inner_) throw std::runtime_error("Socket not open");
  return inner_->getSocket();
}

const socketHandle& netStreamSecure::getSocket() const {
  if (!inner_) throw std::runtime_error("Socket not open");
  return inner_->getSocket();
}

void netStreamSecure::shutdown(int how) {
  if (inner_) inner_->shutdown(how);
}

void netStreamSecure::finishSending() {
  if (!inner_) throw std::runtime_error("Socket not open");
  if (auto* tls = dynamic_cast<netStreamTls*>(inner_.get())) tls->endSession();
  inner_->shutdown(SHUT_WR);
}

bool netStreamSecure::isOpen() { return inner_ != nullptr; }

void netStreamSecure::close() { inner_.reset(); }

void netStreamSecure::setTimeout(double seconds) {
  timeout_ = seconds;
  if (inner_) inner_->setTimeout(seconds);
}

void netStreamSecure::addSocketCallback(const socketCallback& callback) { callbacks_.push_back(callback); }

}  // namespace RQ

#include "rq/secureNetStreamProvider.h"

#include <cstdio>
#include <mutex>

#include "rq/exceptions.h"
#include "rq/netStream.h"
#include "rq/netStreamTls.h"

namespace RQ {

namespace {

// TLS through the platform's OpenSSL session.
class openSslProvider : public secureNetStreamProvider {
 public:
  std::shared_ptr<netStreamBase> create(const tlsSettings& settings) override {
    return std::make_shared<netStreamTls>(std::make_shared<netStream>(), settings);
  }
  std::shared_ptr<netStreamBase> wrap(std::shared_ptr<netStreamBase> connection, const std::string& host,
                                      const tlsSettings& settings, std::shared_ptr<netStreamBase> reuseSource) override {
    // A reuse source offers its TLS session for resumption; only our own TLS streams
    // have one to offer.
    const netStreamTls* source = nullptr;
    if (reuseSource) {
      source = dynamic_cast<const netStreamTls*>(reuseSource.get());
      if (!source) throw not_implemented();
    }
    auto stream = std::make_shared<netStreamTls>(std::move(connection), settings);
    stream->handshake(host, source);
    return stream;
  }
};

secureNetStreamProvider*& registered() {
  static openSslProvider openSsl;
  static secureNetStreamProvider* provider = &openSsl;
  return provider;
}

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

std::function<void(const std::string&)>& logHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

secureNetStreamProvider& getSecureNetStreamProvider() {
  secureNetStreamProvider* provider = registered();
  if (!provider) throw not_implemented();
  return *provider;
}

void setSecureNetStreamProvider(secureNetStreamProvider* provider) { registered() = provider; }

void setTlsLog(std::function<void(const std::string&)> log) {
  std::lock_guard<std::mutex> lock(logMutex());
  logHook() = std::move(log);
}

void tlsLog(const std::string& line) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(logMutex());
    hook = logHook();
  }
  if (hook)
    hook(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace RQ

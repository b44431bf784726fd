#pragma once
// A one-file HTTP/1.0 server on 127.0.0.1 (port 0) for the WAV stream tests: every GET
// gets the same body, with or without a Content-Length, and the connection is closed
// after it (which is how a live stream without a length ends).

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/LoopbackHTTP.h"

class LoopbackHTTPServer {
 public:
  LoopbackHTTPServer(std::vector<uint8_t> body, bool statesLength)
      : body_(std::move(body)), statesLength_(statesLength) {}
  LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
  LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

  int Port() const { return server_.Port(); }
  std::string URL(const std::string& name) const { return server_.Base() + name; }
  int Requests() const { return requests_; }

 private:
  std::string Answer() {
    ++requests_;
    std::string response = "HTTP/1.0 200 OK\r\nContent-Type: audio/wav\r\n";
    if (statesLength_) response += "Content-Length: " + std::to_string(body_.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response.append(body_.begin(), body_.end());
    return response;
  }

  const std::vector<uint8_t> body_;
  const bool statesLength_;
  std::atomic<int> requests_{0};
  // Last, so that it starts after the body and stops before it.
  LoopbackHTTP server_{[this](const std::string&) { return Answer(); }};
};

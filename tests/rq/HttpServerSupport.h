#pragma once

// An HTTP server for the tests whose handler is a function, listening on 127.0.0.1 with
// an ephemeral port, and curl run as the client.

#include <stdio.h>
#include <sys/wait.h>

#include <functional>
#include <mutex>
#include <string>

#include "rq/addressInfo.h"
#include "rq/httpReqContext.h"
#include "rq/netServerHTTP.h"
#include "rq/sockets.h"

namespace servertest {

class functionServer : public RQ::netServerHTTP {
 public:
  using handlerFunction = std::function<void(RQ::httpReqContext&)>;

  functionServer(handlerFunction handler, uint64_t threads = 8, double timeout = 10, double deadline = 60)
      : RQ::netServerHTTP(threads, timeout), handler_(std::move(handler)) {
    setRequestDeadline(deadline);
    const RQ::sockAddr address = RQ::sockAddrParse("127.0.0.1", 0);
    listenOn(address.data(), address.size());
  }
  ~functionServer() override { stop(false); }

  uint16_t port() const { return RQ::socketGetLocalPort(listeningSocket()); }
  std::string url(const std::string& path) const { return getURL() + path; }

 protected:
  void onHTTPRequest(RQ::httpReqContext& context) override { handler_(context); }

 private:
  handlerFunction handler_;
};

struct curlResult {
  int status = -1;     // curl's exit status
  std::string output;  // standard output and error together
};

// curl with the arguments (already quoted for the shell), silent but for errors.
inline curlResult runCurl(const std::string& arguments) {
  curlResult result;
  const std::string command = "curl -sS --max-time 20 " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace servertest

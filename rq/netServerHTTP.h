#pragma once

// The library's HTTP/1.1 server: a pooled TCP server whose workers read one request head
// at a time, hand it to onHTTPRequest with its context (RQ::httpReqContext), turn what
// the handler raises into error replies and keep the connection for further requests
// while both sides allow it.
//
// Every wait of a connection times out after the connection time-out; reading one
// request (head and body) must also end within the request deadline, so a client that
// trickles bytes cannot hold a worker. Heads are limited to 4096 bytes a line, 64 header
// lines and 64 KiB in all; a head that breaks a limit, is malformed or runs out of time
// is not answered: the connection is closed.

#include <cstdint>
#include <memory>
#include <string>

#include "rq/exceptions.h"
#include "rq/netServerTCP.h"

namespace RQ {

class httpConnectionReader;
class httpReqContext;
class netStreamBase;

class netServerHTTP : public netServerTCP {
 public:
  using exception = netServerHTTPException;
  using bad_request = netServerHTTPBadRequest;

  netServerHTTP(uint64_t maxThreads, double connectionTimeout);
  ~netServerHTTP() override;

  double connectionTimeout() const { return connectionTimeout_; }
  const std::string& serverToken() const { return serverToken_; }
  void setServerToken(const std::string& token) { serverToken_ = token; }
  // Seconds allowed for reading one request, head and body (<= 0: no limit); 60 by
  // default. Set before listenOn.
  double requestDeadline() const { return requestDeadline_; }
  void setRequestDeadline(double seconds) { requestDeadline_ = seconds; }

 protected:
  // The request loop of one connection, on a pool worker.
  void onIncomingConnection(std::shared_ptr<netStreamBase> connection) override;
  // The handler. Exceptions become replies: RQ::denied 403, bad_request 400,
  // RQ::file_not_found 404, RQ::httpBodyTooLarge 413, a request that ran out of time
  // 408, anything else 500. Returning without a reply gives 500 too. Called on several
  // workers at once. The base replies nothing.
  virtual void onHTTPRequest(httpReqContext& context);

  // Seconds (the library's convention: negative waits without limit).
  double connectionTimeout_;
  std::string serverToken_ = "VNRv2/1.0";
  double requestDeadline_ = 60;

 private:
  void handleRequest(httpReqContext& context, httpConnectionReader& reader);
};

}  // namespace RQ

#pragma once

// The upload server of the dariva2000 app's second generation ("store-http"): the app
// fetches the one file it was made for by HTTP GET (or HEAD), with byte ranges as it
// likes and up to 16 requests at once; whatever path it asks for, that file is what it
// gets. Only the phone's address is served. The uploading thread watches it: whether
// the app has connected, whether a request is running, and how long it has been idle.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "rq/addressInfo.h"
#include "rq/elapsedTimer.h"
#include "rq/netServerHTTP.h"

class dataServerV2 : public RQ::netServerHTTP {
public:
  static constexpr uint64_t kThreads = 16;
  static constexpr double kConnectionTimeout = 10.0;

  dataServerV2(std::string filePath, RQ::sockAddr expectedPeer);
  ~dataServerV2() override;

  // -1 while the app has not sent a request, 0 while one runs, else the seconds since
  // the last one ended.
  double IdleSeconds();

protected:
  void onIncomingConnectionLite(std::shared_ptr<RQ::netStreamBase> connection) override;
  void onHTTPRequest(RQ::httpReqContext& context) override;

private:
  RQ::sockAddr expectedPeer_;
  std::mutex lock_;
  int32_t activeRequests_ = 0;
  RQ::elapsedTimer idle_;
  bool connected_ = false;
  std::string filePath_;
};

// The library's HTTP server serving the files of one folder on 127.0.0.1, for
// bench/httpsrv/run.sh: prints its port, then serves until its standard input ends.
//
//   httpsrv_bench <folder> [workers]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "rq/addressInfo.h"
#include "rq/httpFileHandler.h"
#include "rq/httpReqContext.h"
#include "rq/netServerHTTP.h"
#include "rq/sockets.h"

namespace {

class fileServer : public RQ::netServerHTTP {
 public:
  fileServer(const std::string& folder, uint64_t workers) : RQ::netServerHTTP(workers, 10), files_(folder) {}
  ~fileServer() override { stop(false); }

 protected:
  void onHTTPRequest(RQ::httpReqContext& context) override { files_.serve(context); }

 private:
  RQ::httpFileHandler files_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: httpsrv_bench <folder> [workers]\n");
    return 2;
  }
  const uint64_t workers = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 128;
  try {
    fileServer server(argv[1], workers);
    const RQ::sockAddr address = RQ::sockAddrParse("127.0.0.1", 0);
    server.listenOn(address.data(), address.size());
    std::printf("%u\n", static_cast<unsigned>(RQ::socketGetLocalPort(server.listeningSocket())));
    std::fflush(stdout);
    char sink[256];
    while (::read(0, sink, sizeof sink) > 0) {
    }
    server.stop(false);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "httpsrv_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}

// The HTTP server's request loop over one connection: the input is what a client sends
// (written to one end of a socket pair, which is then shut), the loop serves it on the
// other end with a handler that reads bodies and forms, serves files of a small folder
// with ranges, streams and raises. Whatever comes in, the loop ends (the input ends), and
// what it sent is a run of replies, each beginning with a status line and a head that
// holds no line the handler did not mean. Each input is served twice: by a server that
// keeps a connection until its request deadline, and by one on which a connection still
// reading its body gives way to a newcomer and a body has a deadline of its own, as the
// pairing device's.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "rq/exceptions.h"
#include "rq/httpFileHandler.h"
#include "rq/httpReqContext.h"
#include "rq/netServerHTTP.h"
#include "rq/netStream.h"
#include "rq/streamInMemRef.h"

namespace {

const std::string& filesFolder() {
  static const std::string folder = [] {
    const std::string path = fuzz::ScratchFolder() + "/files";
    ::mkdir(path.c_str(), 0700);
    FILE* file = std::fopen((path + "/ten.txt").c_str(), "wb");
    std::fputs("0123456789", file);
    std::fclose(file);
    return path;
  }();
  return folder;
}

class loopServer : public RQ::netServerHTTP {
 public:
  // The head has a deadline of its own, as the UPnP device's: the body then reads with
  // what is left of the request's.
  explicit loopServer(bool bodiesGiveWay) : RQ::netServerHTTP(1, 2), files_(filesFolder()) {
    setRequestDeadline(2);
    setHeadDeadline(1);
    if (bodiesGiveWay) {
      setBodyDeadline(1);
      setSlowBodiesGiveWay(true);
    }
  }
  ~loopServer() override { stop(false); }

  void serve(std::shared_ptr<RQ::netStreamBase> connection) { onIncomingConnection(std::move(connection)); }

 protected:
  void onHTTPRequest(RQ::httpReqContext& context) override {
    const std::string& path = context.target;
    if (path.rfind("/body", 0) == 0) {
      const std::string body = context.readBodyText(4096);
      context.replyText("200 OK", body.c_str());
    } else if (path.rfind("/form", 0) == 0) {
      context.readForm();
      context.replyText("200 OK", "form");
    } else if (path.rfind("/parts", 0) == 0) {
      context.readFormParts(4096);
      context.replyText("200 OK", "parts");
    } else if (path.rfind("/query", 0) == 0) {
      std::string decoded;
      RQ::httpReqContext::headerMap query;
      context.getPathAndQuery(decoded, query);
      context.replyText("200 OK", "query");
    } else if (path.rfind("/stream", 0) == 0) {
      RQ::streamInMemRef source("streamed", 8);
      context.replyStream("200 OK", {}, source, RQ::httpReqContext::openLength);
    } else if (path.rfind("/denied", 0) == 0) {
      throw RQ::denied();
    } else if (path.rfind("/twice", 0) == 0) {
      context.replyText("200 OK", "one");
      context.replyText("200 OK", "two");
    } else {
      files_.serve(context);
    }
  }

 private:
  RQ::httpFileHandler files_;
};

void serveOnce(loopServer& server, const uint8_t* data, size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
  int buffer = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fds[1], data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  if (written != size) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }

  // The replies are drained while the loop runs, so that a full socket never stalls it.
  std::string replies;
  std::thread drain([&] {
    char chunk[8192];
    ssize_t n;
    while ((n = ::read(fds[1], chunk, sizeof chunk)) > 0) replies.append(chunk, static_cast<size_t>(n));
  });
  {
    auto connection = std::make_shared<RQ::netStream>(fds[0]);
    try {
      server.serve(connection);
    } catch (const std::exception&) {
      // The pool worker drops what leaves the loop; the loop itself passes on only an
      // abort, which nothing here sets.
      FUZZ_CHECK(false);
    }
    connection->close();
  }
  drain.join();
  ::close(fds[1]);

  if (replies.empty()) return;
  // The first reply has a status line and this server's head.
  FUZZ_CHECK(replies.rfind("HTTP/", 0) == 0);
  const size_t headEnd = replies.find("\r\n\r\n");
  FUZZ_CHECK(headEnd != std::string::npos);
  FUZZ_CHECK(replies.substr(0, headEnd + 2).find("\r\nserver: VNRv2/1.0\r\n") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  static loopServer* keeping = new loopServer(false);
  static loopServer* givingWay = new loopServer(true);
  serveOnce(*keeping, data, size);
  serveOnce(*givingWay, data, size);
  return 0;
}

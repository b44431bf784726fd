// The server side's reading of a request: head and body, fed through a socket pair as a
// client would send them.
//
// The input (at most 64 KiB, so that it fits the socket's buffer at once) is written to
// one end and that end is shut; the server reads a head with tight limits and then the
// body. Either something raises a library error, or the head holds what the limits allow
// and the body is no larger than its maximum; the head read from memory gives the same.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "rq/exceptions.h"
#include "rq/httpMessages.h"
#include "rq/httpReqContext.h"
#include "rq/netStream.h"
#include "rq/netStreamDeadline.h"
#include "rq/streamInMemRef.h"

namespace {

constexpr uint64_t maxLine = 512;
constexpr uint64_t maxHeaders = 16;
constexpr uint64_t maxHeaderBytes = 2048;
constexpr uint64_t maxBody = 4096;

// "head", "error" or "end", and the body read after the head.
std::string readRequest(RQ::streamIn& in, RQ::httpReqContext& head, std::vector<unsigned char>& body) {
  try {
    if (!RQ::readRequestHead(head, in, maxLine, maxHeaders, maxHeaderBytes)) return "end";
    RQ::readRequestBody(head, in, body, maxBody);
    return "head";
  } catch (const std::runtime_error&) {
    return "error";
  } catch (const std::overflow_error&) {
    return "error";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int sndbuf = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fds[1], data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(fds[1]);
  if (written != size) {
    ::close(fds[0]);
    return 0;
  }

  RQ::netStream connection(fds[0]);
  RQ::httpReqContext head;
  std::vector<unsigned char> body;
  std::string outcome;
  {
    RQ::netStreamDeadline bounded(connection, 5);
    outcome = readRequest(bounded, head, body);
  }

  RQ::streamInMemRef memory(data, size);
  RQ::httpReqContext memoryHead;
  std::vector<unsigned char> memoryBody;
  FUZZ_CHECK(readRequest(memory, memoryHead, memoryBody) == outcome);
  if (outcome != "head") return 0;

  FUZZ_CHECK(head.method == memoryHead.method && head.target == memoryHead.target);
  FUZZ_CHECK(head.headers == memoryHead.headers && body == memoryBody);
  FUZZ_CHECK(head.headers.size() <= maxHeaders);
  uint64_t bytes = 0;
  for (const auto& [name, value] : head.headers) bytes += name.size() + value.size();
  FUZZ_CHECK(bytes <= maxHeaderBytes);
  FUZZ_CHECK(body.size() <= maxBody);
  FUZZ_CHECK(!head.method.empty() && head.method.find(' ') == std::string::npos);
  return 0;
}

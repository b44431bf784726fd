// The HTTP client's reading of a reply: status line, header lines and the body, counted,
// chunked or up to the end of the connection.
//
// The first byte picks the request's method (bit 0: HEAD), keep-alive (bit 1) and the
// size of each body read (the upper bits); the rest is the server's whole reply, read
// through a socket pair. The reader raises only its own errors, never delivers more body
// than the reply held or more than a counted body's length, keeps no head beyond its cap,
// and answers 0 for good once the body has ended.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ScriptedReplyFeed.h"
#include "rq/exceptions.h"
#include "rq/httpRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::AllocationCap cap(size);
  const uint8_t settings = data[0];
  fuzz::ScriptedReplyFeed feed(data + 1, size - 1);
  if (!feed.Ok()) return 0;
  RQ::httpRequest request;
  request.keepAlive = (settings & 2) != 0;
  feed.Attach(request);
  const std::string method = (settings & 1) ? "HEAD" : "GET";
  try {
    request.readReply(method);
  } catch (const RQ::httpRequest::invalid_reply&) {
    return 0;
  } catch (const RQ::invalid_input&) {
    return 0;
  }
  FUZZ_CHECK(request.statusCode <= 999);
  FUZZ_CHECK(request.replyHeaders.size() <= RQ::httpRequest::maxHeadBytes + 2 * RQ::httpRequest::maxLineLength);
  request.getHeaderText("content-type");
  request.lastModified();
  std::vector<std::string> values;
  request.getHeaderValues("set-cookie", values);
  uint64_t declared = UINT64_MAX;
  try {
    declared = request.contentLength();
  } catch (const RQ::httpRequest::invalid_reply&) {
  }

  std::vector<char> buffer(1 + (settings >> 2) * 37);
  uint64_t total = 0;
  try {
    for (;;) {
      const uint64_t got = request.read(buffer.data(), buffer.size());
      FUZZ_CHECK(got <= buffer.size());
      if (got == 0) break;
      total += got;
    }
    FUZZ_CHECK(request.read(buffer.data(), buffer.size()) == 0);
  } catch (const RQ::httpRequest::invalid_reply&) {
  } catch (const RQ::invalid_input&) {
  }
  FUZZ_CHECK(total < size);
  if (method == "HEAD") FUZZ_CHECK(total == 0);
  if (!request.chunked && declared != UINT64_MAX) FUZZ_CHECK(total <= declared);
  return 0;
}

// The HTTP client's chunked body reader.
//
// The first byte is the size of each read less one; the rest is a chunked body (size
// lines with extensions, data, the last chunk and its trailer) behind a fixed reply
// head, read through a socket pair. The reader delivers exactly the chunks' data as a
// plain decoder of the same rules finds it, or raises its own error where that decoder
// finds the body broken, and never reads beyond the trailer's end.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ScriptedReplyFeed.h"
#include "rq/exceptions.h"
#include "rq/httpRequest.h"

namespace {

// A line up to LF with every CR dropped; false at the end of the text. A line longer
// than the client's limit (CR counted) is an error (-1).
int takeLine(const std::string& text, size_t& at, std::string& line) {
  line.clear();
  size_t raw = 0;
  while (at < text.size()) {
    const char c = text[at++];
    if (c == '\n') return 1;
    if (++raw > RQ::httpRequest::maxLineLength) return -1;
    if (c != '\r') line.push_back(c);
  }
  return 0;
}

bool hexValue(const std::string& digits, uint64_t& value) {
  if (digits.empty()) return false;
  value = 0;
  for (const char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (value >= (uint64_t{1} << 60)) return false;
    value = value * 16 + static_cast<uint64_t>(d);
  }
  return true;
}

// The data of a chunked body, or false when it is broken.
bool decode(const std::string& text, std::string& out, size_t& end) {
  size_t at = 0;
  std::string line;
  bool first = true;
  for (;;) {
    if (takeLine(text, at, line) != 1) return false;
    if (!first) {
      if (!line.empty()) return false;
      if (takeLine(text, at, line) != 1) return false;
    }
    first = false;
    size_t cut = line.find(';');
    if (cut == std::string::npos) cut = line.size();
    while (cut > 0 && (line[cut - 1] == ' ' || line[cut - 1] == '\t')) --cut;
    uint64_t chunk;
    if (!hexValue(line.substr(0, cut), chunk)) return false;
    if (chunk == 0) break;
    if (chunk > text.size() - at) return false;
    out.append(text, at, chunk);
    at += chunk;
  }
  size_t budget = RQ::httpRequest::maxHeadBytes;
  for (;;) {
    const int got = takeLine(text, at, line);
    if (got < 0) return false;
    if (got == 0 || line.empty()) break;
    if (line.size() + 2 > budget) return false;
    budget -= line.size() + 2;
  }
  end = at;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::AllocationCap cap(size);
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + body + "AFTER";
  fuzz::ScriptedReplyFeed feed(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
  if (!feed.Ok()) return 0;
  RQ::httpRequest request;
  request.keepAlive = true;
  feed.Attach(request);
  request.readReply("GET");
  FUZZ_CHECK(request.chunked);

  std::vector<char> buffer(1 + data[0]);
  std::string delivered;
  bool failed = false;
  try {
    for (;;) {
      const uint64_t got = request.read(buffer.data(), buffer.size());
      if (got == 0) break;
      delivered.append(buffer.data(), got);
    }
  } catch (const RQ::httpRequest::invalid_reply&) {
    failed = true;
  } catch (const RQ::invalid_input&) {
    failed = true;
  }
  // The decoder sees the text the client sees: the body and the bytes after it.
  std::string expected;
  size_t end = 0;
  const bool good = decode(body + "AFTER", expected, end);
  FUZZ_CHECK(good == !failed);
  if (good) {
    FUZZ_CHECK(delivered == expected);
    FUZZ_CHECK(request.chunkedDone);
    // Whatever follows the trailer stays on the connection for the next reply.
    const std::string rest = (body + "AFTER").substr(end);
    std::string left(rest.size() + 1, '\0');
    const uint64_t got = request.connection.read(left.data(), left.size());
    FUZZ_CHECK(left.substr(0, got) == rest);
  }
  return 0;
}

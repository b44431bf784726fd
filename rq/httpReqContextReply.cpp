// The reply side of the HTTP server's per-request context: heads, bodies of memory,
// streams and files, byte ranges, and the keep-alive decision.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/fileIn.h"
#include "rq/fileInOutImpl_posix.h"
#include "rq/fileSystem.h"
#include "rq/httpConnectionReader.h"
#include "rq/httpReqContext.h"
#include "rq/matchPattern.h"
#include "rq/netStreamBase.h"
#include "rq/numberText.h"

namespace RQ {

namespace {

constexpr uint64_t copyBlock = 16384;
// A stated body up to this size goes out in the same write as the head: one segment
// for a small reply instead of two.
constexpr uint64_t coalesceLimit = 16384;

bool isHeaderName(const std::string& name) {
  if (name.empty()) return false;
  for (const unsigned char c : name)
    if (c <= ' ' || c == ':' || c >= 0x7F) return false;
  return true;
}

// A carriage return or line feed would end the line and let the value write headers (or
// a body) of its own; a zero byte is cut by many clients.
bool isHeaderValue(const std::string& value) {
  for (const char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

void eraseHeader(httpReqContext::headerMap& headers, const char* name) { headers.erase(name); }

bool isHead(const httpReqContext& context) { return context.method == "HEAD"; }

}  // namespace

// Tries the connection before waiting on it: a reply usually fits the socket's buffer at
// once, and the wait would cost a poll per write.
void httpReqContext::sendAll(const void* data, uint64_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint64_t done = 0;
  while (done < size) {
    uint64_t sent = stream->writeAvailable(bytes + done, size - done);
    if (sent == 0) {
      if (replyWaits) replyWaits(true);
      try {
        stream->waitWritable();
      } catch (...) {
        if (replyWaits) replyWaits(false);
        throw;
      }
      if (replyWaits) replyWaits(false);
      sent = stream->writeAvailable(bytes + done, size - done);
      // Writable by the poll, yet taking nothing: the connection is broken.
      if (sent == 0) throw network_error();
    }
    done += sent;
  }
}

std::string httpReqContext::startReply(const std::string& statusText, const headerMap& callerHeaders,
                                       headerMap& replyHeaders, bool statedLength, uint64_t length,
                                       bool chunkedIfOpen) {
  if (replied) throw invalid_input();
  if (!stream) throw invalid_input();
  if (!isHeaderValue(statusText) || statusText.empty()) throw invalid_input();
  for (const auto& [name, value] : callerHeaders)
    if (!isHeaderName(name) || !isHeaderValue(value)) throw invalid_input();
  endBody();
  replied = true;
  // The request's time ends with its reading; the reply's time, where the server sets
  // one, is its own.
  if (reader && reader->endRequest()) mustClose = true;
  if (replyStarting) {
    const std::function<void()> starting = std::move(replyStarting);
    replyStarting = nullptr;
    starting();
  }

  replyHeaders = callerHeaders;
  eraseHeader(replyHeaders, "content-length");
  eraseHeader(replyHeaders, "transfer-encoding");
  eraseHeader(replyHeaders, "connection");
  if (serverToken) replyHeaders["server"] = *serverToken;
  if (statedLength) replyHeaders["Content-Length"] = uintToDecimal(length);

  // The connection: closed when the caller asks for it, or when the request does not
  // allow keeping it, or when its body is still (partly) unread.
  const auto asked = callerHeaders.find("connection");
  bool keep = !(asked != callerHeaders.end() && asked->second == "close");
  if (keep) {
    const bool bodyOutOfWay = bodyRead ? !mustClose : (contentLength == ~uint64_t{0} && !hasHeader("transfer-encoding"));
    keep = wantsKeepAlive() && bodyOutOfWay && !mustClose;
    if (!isHTTP11() && !statedLength) keep = false;
  }
  closeAfterReply = !keep;
  if (keep && !isHTTP11()) replyHeaders["connection"] = "keep-alive";
  if (!keep && isHTTP11()) replyHeaders["connection"] = "close";

  const bool chunked = forceChunked || (chunkedIfOpen && keep && !statedLength);
  if (chunked) {
    // A message never carries both: the chunks say where it ends.
    eraseHeader(replyHeaders, "Content-Length");
    replyHeaders["Transfer-Encoding"] = "chunked";
  }

  std::string head = isHTTP11() ? std::string("HTTP/1.1 ") : version + " ";
  head += statusText;
  head += "\r\n";
  for (const auto& [name, value] : replyHeaders) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

void httpReqContext::reply(const std::string& statusText, const headerMap& headers, const void* body,
                           uint64_t length) {
  headerMap replyHeaders;
  std::string head = startReply(statusText, headers, replyHeaders, true, length, false);
  const bool withBody = length != 0 && !isHead(*this);
  if (withBody && length <= coalesceLimit) {
    head.append(static_cast<const char*>(body), static_cast<size_t>(length));
    sendAll(head.data(), head.size());
    return;
  }
  sendAll(head.data(), head.size());
  if (withBody) sendAll(body, length);
}

void httpReqContext::replyText(const std::string& statusText, const char* text) {
  headerMap headers;
  headers["Content-Type"] = "text/plain";
  reply(statusText, headers, text, std::strlen(text));
}

void httpReqContext::replyStream(const std::string& statusText, const headerMap& headers, streamIn& source,
                                 uint64_t length) {
  const bool stated = length != openLength;
  headerMap replyHeaders;
  std::string head = startReply(statusText, headers, replyHeaders, stated, length, true);
  const bool chunked = replyHeaders.count("transfer-encoding") != 0;
  if (length == 0 || isHead(*this)) {
    sendAll(head.data(), head.size());
    return;
  }
  if (stated && !chunked && length <= coalesceLimit) {
    const size_t at = head.size();
    head.resize(at + static_cast<size_t>(length));
    uint64_t got = 0;
    while (got < length) {
      const uint64_t count = source.read(head.data() + at + got, length - got);
      if (count == 0) break;
      got += count;
    }
    head.resize(at + static_cast<size_t>(got));
    sendAll(head.data(), head.size());
    if (got != length) throw invalid_input();
    return;
  }
  sendAll(head.data(), head.size());
  writeBody(source, length, chunked);
}

void httpReqContext::writeBody(streamIn& source, uint64_t length, bool chunked) {
  std::vector<unsigned char> buffer(copyBlock + 2);
  uint64_t left = length;
  for (;;) {
    checkAbort();
    if (!chunked && length != openLength && left == 0) return;
    source.waitReadable();
    const uint64_t want = (!chunked && length != openLength) ? std::min(left, copyBlock) : copyBlock;
    uint64_t count = source.readAvailable(buffer.data(), want);
    // Nothing after a readiness may be a spurious wake-up; a blocking read of one byte
    // tells it from the end.
    if (count == 0) count = source.read(buffer.data(), 1);
    if (chunked) {
      std::string sizeLine = uintToHex(count);
      sizeLine += "\r\n";
      if (count == 0) {
        sizeLine += "\r\n";
        sendAll(sizeLine.data(), sizeLine.size());
        return;
      }
      buffer[count] = '\r';
      buffer[count + 1] = '\n';
      sendAll(sizeLine.data(), sizeLine.size());
      sendAll(buffer.data(), count + 2);
      continue;
    }
    if (count == 0) {
      if (length == openLength) return;
      throw invalid_input();  // the source ended before the length it stated
    }
    sendAll(buffer.data(), count);
    if (length != openLength) left -= count;
  }
}

void httpReqContext::serveFile(fileIn& file, const headerMap& headers) {
  if (method != "GET" && method != "HEAD") throw netServerHTTPBadRequest("HTTP Server Error");
  headerMap replyHeaders = headers;
  replyHeaders["Accept-Ranges"] = "bytes";
  const uint64_t size = file.getSize();

  const std::optional<std::string> range = getHeader("range");
  if (!range) {
    file.seek(0);
    replyStream("200 OK", replyHeaders, file, size);
    return;
  }
  patternCapture captures[2];
  uint64_t first = 0;
  uint64_t last = 0;
  bool toEnd = false;
  if (matchPatternNoCase(range->c_str(), "bytes=%u-%u", captures, 2)) {
    first = decimalToUInt64(captures[0].start, captures[0].length);
    last = decimalToUInt64(captures[1].start, captures[1].length);
    if (last < first) throw netServerHTTPBadRequest("HTTP Server Error");
  } else if (matchPatternNoCase(range->c_str(), "bytes=%u-", captures, 1)) {
    first = decimalToUInt64(captures[0].start, captures[0].length);
    toEnd = true;
  } else {
    throw netServerHTTPBadRequest("HTTP Server Error");
  }
  // A range that starts at or past the end holds no byte of the file: the standard
  // answer is 416 with the size, which tells the client what it can ask for.
  if (first >= size) {
    headerMap refusal;
    refusal["Content-Range"] = "bytes */" + uintToDecimal(size);
    refusal["Content-Type"] = "text/plain";
    static const char text[] = "Range not satisfiable.";
    reply("416 Range Not Satisfiable", refusal, text, sizeof text - 1);
    return;
  }
  const uint64_t end = toEnd ? size : std::min(size, last + 1);
  const uint64_t length = end - first;
  replyHeaders["Content-Range"] =
      "bytes " + uintToDecimal(first) + "-" + uintToDecimal(end - 1) + "/" + uintToDecimal(size);
  file.seek(first);
  replyStream("206 Partial Content", replyHeaders, file, length);
}

void httpReqContext::replyFile(const std::string& path, const std::string& contentType) {
  if (isHttpURL(path)) throw denied("denied");
  fileInOutImpl_posix file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw file_not_found("file not found");
  file.fd = fd;
  struct stat status {};
  // Folders, devices and pipes are not files to serve: a FIFO would block the worker.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) throw file_not_found("file not found");
  headerMap headers;
  headers["Content-Type"] = contentType;
  serveFile(file, headers);
}

}  // namespace RQ

/*
 * Streams an HTTP body as a file and hides broken connections by asking again from the current
 * position. Requests go out through requestFrom, which also checks that the reply starts at the
 * wanted byte; read and seek both end up there, read by way of resume. The members position and
 * size steer everything: position is the next byte for the reader, and a size of UINT64_MAX means
 * unknown, which turns off clipping and resumption after a short body.
 */
#include "rq/fileHttp.h"

#include <algorithm>
#include <vector>

#include "rq/exceptions.h"
#include "rq/httpText.h"
#include "rq/icyState.h"
#include "rq/numberText.h"
#include "rq/sockets.h"
#include "rq/wait.h"

namespace RQ {

namespace {

// A resumed request that delivers nothing this many times in a row means the server
// keeps ending the body early: reading stops with a network error instead of asking
// for ever.
constexpr int maxEmptyResumptions = 3;

}  // namespace

fileHttp::fileHttp() { request.connection.setTimeout(10); }

fileHttp::~fileHttp() = default;

void fileHttp::withRetry(const std::function<void()>& step) {
  retryOnNetworkError(step, [this] { request.resetConnection(); }, retrySeconds);
}

void fileHttp::open(const std::string& newUrl, const std::string& newMethod) {
  url = newUrl;
  method = newMethod;
  withRetry([this] { requestFrom(0); });
  // Taken from the opening reply alone, since the length of a later partial reply covers just the
  // part that was sent.
  size = request.contentLength();
}

void fileHttp::requestFrom(uint64_t start) {
  if (start != 0) {
    request.sendRequest(method, url, start, UINT64_MAX);
  } else {
    request.sendRequest(method, url);
  }
  position = start;
  if (!firstReplySeen) {
    firstReplySeen = true;
    std::string ranges;
    // Judged once, on the first reply: either a 206, or a Content-Length together with an
    // Accept-Ranges other than "none". The string is reused, so the comparison sees the
    // Accept-Ranges value.
    rangeSupported = request.statusCode == 206 ||
                     (request.getHeader("content-length", ranges) && request.getHeader("accept-ranges", ranges) &&
                      strcmpNoCase(ranges.c_str(), "none") != 0);
  }
  lastModified = request.lastModified();
  // Must precede any body read, because readBody picks the metadata filter by this flag.
  icyActive = icy ? icy->onReply(request) : false;
  if (start == 0) return;

  if (request.statusCode == 206) {
    // The part must begin where it was asked to; any other start would hand the reader
    // bytes from the wrong place.
    std::string range;
    if (request.getHeader("content-range", range)) {
      // The closing dash makes the match exact: for start 500, "bytes 500-999/1000" passes and
      // "bytes 5000-5999/6000" does not.
      const std::string prefix = "bytes " + uintToDecimal(start) + "-";
      if (range.compare(0, prefix.size(), prefix) != 0) throw httpRequest::invalid_reply();
    }
    return;
  }
  // The server ignored the range and sends the whole document: its first bytes are not
  // the ones asked for, so they are read and dropped.
  std::vector<unsigned char> scratch(readStep);
  // position already equals start here and readBody does not move it, so the dropped bytes are not
  // counted.
  uint64_t left = start;
  while (left != 0) {
    const uint64_t step = std::min<uint64_t>(left, readStep);
    const uint64_t got = readBody(scratch.data(), step);
    if (got == 0) throw network_error();
    left -= got;
  }
}

uint64_t fileHttp::readBody(void* buffer, uint64_t count) {
  if (icyActive) return icy->read(request, buffer, count);
  return request.read(buffer, count);
}

void fileHttp::resume(bool pause) {
  // The reset has to come first: seek returns at once when the connection is open and position is
  // already the target.
  request.resetConnection();
  if (pause) sleep(1.0);
  seek(position);
}

uint64_t fileHttp::read(void* buffer, uint64_t count) {
  // The comparison guards the subtraction against wrapping. With size 1000 and position 900, a
  // request for 300 becomes 100; at 1000 it becomes 0 and returns before the connection test,
  // which matters because a seek to the end resets the connection.
  if (size != UINT64_MAX) count = position >= size ? 0 : std::min(count, size - position);
  if (count == 0) return 0;
  if (!request.connection.isOpen()) throw network_error();

  auto* out = static_cast<unsigned char*>(buffer);
  uint64_t delivered = 0;
  int emptyResumptions = 0;
  while (delivered < count) {
    const uint64_t step = std::min(readStep, count - delivered);
    uint64_t got = 0;
    try {
      got = readBody(out + delivered, step);
    } catch (const network_error&) {
      if (!canSeek()) throw;
      resume(true);
      continue;
    }
    position += got;
    delivered += got;
    if (got < step) {
      if (!canSeek() || size == UINT64_MAX || position >= size) break;
      // Bytes received set the count back to 0. Of empty results in a row, the first resumes at
      // once, the second after a one-second pause, and the third throws.
      emptyResumptions = got == 0 ? emptyResumptions + 1 : 0;
      if (emptyResumptions >= maxEmptyResumptions) throw network_error();
      resume(emptyResumptions > 1);
    }
  }
  return delivered;
}

void fileHttp::seek(uint64_t target) {
  if (request.connection.isOpen() && position == target) return;
  withRetry([this, target] {
    if (url.empty() || !canSeek()) throw invalid_input();
    if (size != UINT64_MAX && target > size) throw invalid_input();
    if (size != UINT64_MAX && target == size) {
      request.resetConnection();
      position = target;
      return;
    }
    // From position 1000, target 17384 is 16384 bytes ahead and is reached by reading on; 17385
    // sends a new request. After a network failure the retry finds the connection reset and goes
    // to requestFrom instead.
    if (request.connection.isOpen() && target >= position && target - position <= skipWindow) {
      skipExact(target - position);
      return;
    }
    requestFrom(target);
  });
}

uint64_t fileHttp::getSize() {
  if (size == UINT64_MAX) throw invalid_input();
  return size;
}

bool fileHttp::getAttribute(std::string& value, const char* name) { return request.getHeader(name, value); }

dirEntryInfo fileHttp::fileInfo() const {
  dirEntryInfo info;
  info.size = size;
  info.modifyTime = lastModified;
  return info;
}

void fileHttp::enableIcyMetadata(uint64_t settings) {
  // A second call changes nothing; the settings of the first one stay in force.
  if (icy) return;
  icy = std::make_unique<icyState>(settings);
  if (((settings >> 32) & 0xFF) != 0) {
    request.addDirectHeader("Icy-MetaData:1");
  } else {
    request.addHeader("Icy-MetaData:1");
  }
}

bool fileHttp::getStationInfo(std::map<std::string, std::string>& out) const {
  if (!icy) return false;
  for (const auto& [key, value] : icy->stationInfo) out[key] = value;
  return !icy->stationInfo.empty();
}

bool fileHttp::getStreamMetadata(std::map<std::string, std::string>& out, uint64_t& metadataPosition) {
  if (!icy || !icyActive) return false;
  return icy->takeMetadata(out, metadataPosition);
}

}  // namespace RQ

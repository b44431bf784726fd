// The reply side of the HTTP client: the status line, the stored header lines and the
// body, counted by "content-length", chunked, or up to the end of the connection.

#include <sys/socket.h>

#include <cstring>

#include "rq/aborter.h"
#include "rq/decimalParsing.h"
#include "rq/fileTime.h"
#include "rq/httpRequest.h"
#include "rq/httpText.h"
#include "rq/numberText.h"

namespace RQ {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The name of a header line matches over its whole length, ASCII case ignored.
bool nameMatches(const char* line, size_t nameLength, const std::string& name) {
  return nameLength == name.size() && strncmpNoCase(line, nameLength, name.data(), name.size()) == 0;
}

// Walks the lines of a header text and calls found with the value of each line that
// names the header; found answers whether to go on.
template <typename Found>
void walkHeaderLines(const std::string& headers, const std::string& name, Found found) {
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    const size_t next = end == std::string::npos ? headers.size() : end + 2;
    if (end == std::string::npos) end = headers.size();
    const size_t colon = headers.find(':', start);
    if (colon != std::string::npos && colon < end && nameMatches(headers.data() + start, colon - start, name)) {
      size_t value = colon + 1;
      while (value < end && headers[value] == ' ') ++value;
      if (!found(headers.substr(value, end - value))) return;
    }
    start = next;
  }
}

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// The leading decimal digits of a word; false when it starts with none or they do not
// fit.
bool leadingNumber(const std::string& word, uint32_t& value) {
  size_t digits = 0;
  while (digits < word.size() && isDigit(word[digits])) ++digits;
  if (digits == 0 || digits > 9) return false;
  value = decimalToUInt32(word.data(), digits);
  return true;
}

}  // namespace

httpStatus parseStatusLine(const std::string& line) {
  size_t at = line.find(' ');
  if (at == std::string::npos) throw httpRequest::invalid_reply();
  while (at < line.size() && line[at] == ' ') ++at;
  if (line.size() - at < 3 || !isDigit(line[at]) || !isDigit(line[at + 1]) || !isDigit(line[at + 2]))
    throw httpRequest::invalid_reply();
  if (line.size() - at > 3 && line[at + 3] != ' ') throw httpRequest::invalid_reply();
  httpStatus status;
  try {
    status.first = decimalToUInt32(line.data() + at, 3);
  } catch (const std::exception&) {
    throw httpRequest::invalid_reply();
  }
  at += 3;
  while (at < line.size() && line[at] == ' ') ++at;
  status.second = at < line.size() ? line.substr(at) : "Unspecified HTTP Response";
  return status;
}

std::string httpStatusText(const httpStatus& status) {
  std::string text = status.second;
  text += " (";
  appendDecimal(text, status.first);
  text += ')';
  return text;
}

bool findHeaderLine(const std::string& headers, const std::string& name, std::string& value) {
  bool found = false;
  walkHeaderLines(headers, name, [&](std::string v) {
    value = std::move(v);
    found = true;
    return false;
  });
  return found;
}

bool findHeaderLines(const std::string& headers, const std::string& name, std::vector<std::string>& values) {
  bool found = false;
  walkHeaderLines(headers, name, [&](std::string v) {
    values.push_back(std::move(v));
    found = true;
    return true;
  });
  return found;
}

bool httpRequest::getHeader(const std::string& name, std::string& value) const {
  return findHeaderLine(replyHeaders, name, value);
}

std::string httpRequest::getHeaderText(const std::string& name) const {
  std::string value;
  findHeaderLine(replyHeaders, name, value);
  return value;
}

bool httpRequest::getHeaderValues(const std::string& name, std::vector<std::string>& values) const {
  return findHeaderLines(replyHeaders, name, values);
}

bool httpRequest::headerEquals(const std::string& name, const std::string& text) const {
  std::string value;
  return getHeader(name, value) && strncmpNoCase(value.data(), value.size(), text.data(), text.size()) == 0;
}

bool httpRequest::headerIs(const std::string& name, const std::string& text) const {
  std::string value;
  return getHeader(name, value) && value == text;
}

uint64_t httpRequest::contentLength() const {
  std::string value;
  if (!getHeader("content-length", value)) return UINT64_MAX;
  // An empty value would read as 0 and cut the body off: it is as unreadable as letters.
  if (value.empty()) throw invalid_reply();
  try {
    return decimalToUInt64(value.data(), value.size());
  } catch (const std::exception&) {
    throw invalid_reply();
  }
}

uint64_t httpRequest::lastModified() const {
  std::string value;
  if (!getHeader("last-modified", value)) return 0;
  // The obsolete form with a two-digit year and dashes, and the asctime form without a
  // comma, are not read.
  if (value.find('-') != std::string::npos || value.find(',') == std::string::npos) return 0;
  std::vector<std::string> words;
  size_t at = 0;
  while (at < value.size()) {
    while (at < value.size() && value[at] == ' ') ++at;
    const size_t end = std::min(value.find(' ', at), value.size());
    if (end > at) words.push_back(value.substr(at, end - at));
    at = end;
  }
  if (words.size() < 5) return 0;
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  uint32_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
  unsigned month = 0;
  try {
    if (!leadingNumber(words[1], day)) return 0;
    for (unsigned m = 0; m < 12 && month == 0; ++m)
      if (words[2].size() >= 3 && strncmpNoCase(words[2].data(), 3, kMonths[m], 3) == 0) month = m + 1;
    if (month == 0) return 0;
    if (!leadingNumber(words[3], year)) return 0;
    const std::string& time = words[4];
    if (!leadingNumber(time, hour)) return 0;
    size_t colon = time.find(':');
    if (colon == std::string::npos) return 0;
    while (colon < time.size() && time[colon] == ':') ++colon;
    if (!leadingNumber(time.substr(colon), minute)) return 0;
    colon = time.find(':', colon);
    if (colon == std::string::npos) return 0;
    while (colon < time.size() && time[colon] == ':') ++colon;
    if (!leadingNumber(time.substr(colon), second)) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  // A date before 1601 has no tick count; nor has a field far out of its range.
  if (year < 1601 || year > 30000 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return 0;
  const int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return unixTimeToFileTime(seconds);
}

bool httpRequest::isReusable() const {
  if (!reusable) return false;
  return chunked ? chunkedDone : bodyRemaining == 0;
}

bool httpRequest::readHeaderBlock(bool allowEmptyEnd) {
  bool first = true;
  for (;;) {
    char c;
    if (connection.read(&c, 1) == 0) return first ? !allowEmptyEnd : true;
    first = false;
    if (c == '\0') throw invalid_reply();
    if (replyHeaders.size() >= maxHeadBytes) throw invalid_reply();
    replyHeaders.push_back(c);
    if (replyHeaders == "\r\n") return false;
    const size_t n = replyHeaders.size();
    if (n >= 4 && std::memcmp(replyHeaders.data() + n - 4, "\r\n\r\n", 4) == 0) return false;
  }
}

void httpRequest::readReplyHead() {
  // The status line and the header lines are read a byte at a time so that nothing
  // of the body is taken from the connection. CR bytes count against the head's
  // budget too: a server sending nothing but CRs is cut off like any other long head.
  size_t budget = maxHeadBytes;
  auto readReplyLine = [&](std::string& line) -> bool {
    line.clear();
    for (;;) {
      char c;
      if (connection.read(&c, 1) == 0) return false;
      if (budget == 0) throw invalid_reply();
      --budget;
      if (c == '\r') continue;
      if (c == '\n') return true;
      if (line.size() >= maxLineLength) throw invalid_input();
      line.push_back(c);
    }
  };
  std::string line;
  for (;;) {
    statusLine.clear();
    replyHeaders.clear();
    readReplyLine(line);
    statusLine = line;
    for (;;) {
      if (!readReplyLine(line) && line.empty()) break;
      if (line.empty()) break;
      replyHeaders += line;
      replyHeaders += "\r\n";
    }
    // An interim reply ("100 Continue", "103 Early Hints") comes before the real one,
    // also unasked; it is passed over. The budget is shared, so a server cannot send
    // them for ever.
    try {
      const uint32_t code = parseStatusLine(statusLine).first;
      if (code >= 100 && code < 200 && code != 101) continue;
    } catch (const invalid_reply&) {
      // The caller reports the unreadable status line.
    }
    return;
  }
}

httpStatus httpRequest::takeReplyHead(const std::string& method) {
  const httpStatus status = parseStatusLine(statusLine);
  statusCode = status.first;
  reusable = keepAlive && !headerEquals("Connection", "close");
  prepareBodyReader(method);
  return status;
}

void httpRequest::readReply(const std::string& method) {
  statusCode = 0;
  statusLine.clear();
  replyHeaders.clear();
  readReplyHead();
  takeReplyHead(method);
}

void httpRequest::prepareBodyReader(const std::string& method) {
  chunked = false;
  chunkRemaining = 0;
  chunkedDone = false;
  firstChunk = true;
  bodyRemaining = UINT64_MAX;
  std::string encoding;
  if (getHeader("transfer-encoding", encoding)) {
    // The first item decides; "chunked, gzip" would be a coding this client never asks
    // for.
    size_t end = encoding.find_first_of(", \t");
    if (end == std::string::npos) end = encoding.size();
    chunked = strncmpNoCase(encoding.data(), end, "chunked", 7) == 0;
  }
  if (method == "HEAD" || statusCode == 204 || statusCode == 304 || (statusCode >= 100 && statusCode < 200)) {
    // These replies never carry a body, whatever their headers say; waiting for one
    // would hold a kept-alive connection until the server gives up.
    chunked = false;
    bodyRemaining = 0;
    return;
  }
  if (chunked) return;
  try {
    bodyRemaining = contentLength();
  } catch (const invalid_reply&) {
    bodyRemaining = UINT64_MAX;
  }
}

void httpRequest::shutdownIfDone() {
  if (!reusable) connection.shutdown(SHUT_RD);
}

uint64_t httpRequest::read(void* buffer, uint64_t size) {
  if (chunked) return readChunked(buffer, size);
  if (bodyRemaining != UINT64_MAX) {
    if (bodyRemaining == 0) return 0;
    if (size > bodyRemaining) size = bodyRemaining;
  }
  if (size == 0) return 0;
  if (!connection.isOpen()) return 0;
  const uint64_t got = connection.read(buffer, size);
  if (bodyRemaining != UINT64_MAX) {
    if (got > bodyRemaining) throw bug_check();
    bodyRemaining -= got;
    if (bodyRemaining == 0) shutdownIfDone();
  }
  return got;
}

void httpRequest::startNextChunk() {
  // A chunk line ends at LF; CR bytes are dropped but counted, so that a line of
  // nothing but CRs is as long as any other. False: the connection ended first.
  auto readChunkLine = [&](std::string& line) -> bool {
    line.clear();
    size_t raw = 0;
    for (;;) {
      char c;
      if (connection.read(&c, 1) == 0) return false;
      if (c == '\n') return true;
      if (++raw > maxLineLength) throw invalid_input();
      if (c != '\r') line.push_back(c);
    }
  };
  std::string line;
  if (!readChunkLine(line)) throw invalid_reply();
  if (!firstChunk) {
    // The CR LF that ends the previous chunk's data.
    if (!line.empty()) throw invalid_reply();
    if (!readChunkLine(line)) throw invalid_reply();
  }
  firstChunk = false;
  // A size line may carry extensions after ';' (and blanks before it); their meaning
  // is private to the server, so they are passed over.
  size_t end = line.find(';');
  if (end == std::string::npos) end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  if (end == 0) throw invalid_reply();
  try {
    chunkRemaining = hexToUInt64(line.data(), end);
  } catch (const std::exception&) {
    throw invalid_reply();
  }
  if (chunkRemaining != 0) return;
  // The last chunk: the trailer lines up to the empty line are read and dropped, under
  // the same budget as a head. A server that closes right after the last chunk has
  // still sent the whole body.
  size_t budget = maxHeadBytes;
  while (readChunkLine(line) && !line.empty()) {
    if (line.size() + 2 > budget) throw invalid_reply();
    budget -= line.size() + 2;
  }
  chunkedDone = true;
  shutdownIfDone();
}

uint64_t httpRequest::readChunked(void* buffer, uint64_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  uint64_t done = 0;
  while (!chunkedDone && done < size) {
    checkAbort();
    if (chunkRemaining == 0) {
      startNextChunk();
      if (chunkedDone) break;
    }
    const uint64_t want = std::min(chunkRemaining, size - done);
    const uint64_t got = connection.read(out + done, want);
    if (got != want) throw invalid_reply();
    chunkRemaining -= got;
    done += got;
  }
  return done;
}

}  // namespace RQ

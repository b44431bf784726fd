/*
 * Turns bytes from a stream into a message head and a body, and a source stream into chunked
 * output. The head comes first: its opening line, then readHeaders, which fills contentLength and
 * headers of the httpReqContext; readRequestBody picks chunked or counted reading from those two.
 * Query strings and multipart bodies are parsed from memory that was read before. The outer loops
 * call checkAbort, so an abort is noticed between lines, chunks and parts.
 */
#include "rq/httpMessages.h"

#include <algorithm>

#include "rq/aborter.h"
#include "rq/decimalParsing.h"
#include "rq/escaping.h"
#include "rq/exceptions.h"
#include "rq/headerParams.h"
#include "rq/httpReqContext.h"
#include "rq/httpText.h"
#include "rq/numberText.h"
#include "rq/streamIn.h"
#include "rq/streamOut.h"
#include "rq/streamText.h"
#include "rq/stringEdit.h"
#include "rq/stringSearch.h"

namespace RQ {

namespace {

// A chunk's bytes are stored as they arrive, in pieces of this size, so that a chunk
// announced larger than what is sent costs no more memory than what was sent.
constexpr uint64_t chunkReadPiece = 65536;

size_t skipBlanks(const std::string& text, size_t position) {
  while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
  return position;
}

void readRequestLineWords(const std::string& line, httpReqContext& head) {
  std::vector<std::string> words;
  splitToList(words, line, " ");
  // "GET  HTTP/1.1" with two blanks splits into three pieces with an empty one in the middle, so
  // the count alone would let it pass.
  if (words.size() != 3 || words[0].empty() || words[1].empty() || words[2].empty()) throw invalid_input();
  head.method = words[0];
  head.target = words[1];
  head.version = words[2];
}

}  // namespace

bool readRequestHead(httpReqContext& head, streamIn& in, uint64_t maxLineLength, uint64_t maxHeaderCount,
                     uint64_t maxHeaderBytes) {
  std::string line;
  if (!readLine(in, line, maxLineLength)) return false;
  readRequestLineWords(line, head);
  readHeaders(head, in, maxLineLength, maxHeaderCount, maxHeaderBytes);
  return true;
}

void readResponseHead(httpReqContext& head, streamIn& in, uint64_t maxLineLength, uint64_t maxHeaderCount,
                      uint64_t maxHeaderBytes) {
  std::string line;
  readLine(in, line, maxLineLength);
  // Runs of blanks collapse here, unlike in a request line: "HTTP/1.1 404  Not Found" gives status
  // 404 and the reason "Not Found".
  const std::vector<std::string> words = splitNonEmpty(line.c_str(), ' ');
  if (words.size() < 2) throw invalid_input();
  head.version = words[0];
  head.status = decimalToUInt32(words[1].data(), words[1].size());
  head.reason.clear();
  for (size_t k = 2; k < words.size(); ++k) {
    if (k > 2) head.reason += ' ';
    head.reason += words[k];
  }
  readHeaders(head, in, maxLineLength, maxHeaderCount, maxHeaderBytes);
}

void readHeaders(httpReqContext& head, streamIn& in, uint64_t maxLineLength, uint64_t maxHeaderCount,
                 uint64_t maxHeaderBytes) {
  uint64_t count = 0;
  uint64_t bytes = 0;
  std::string line;
  for (;;) {
    checkAbort();
    // A line may not take more than what is left of the block's allowance.
    const uint64_t room = maxHeaderBytes > bytes ? maxHeaderBytes - bytes : 0;
    readLine(in, line, std::min(maxLineLength, room));
    if (line.empty()) return;
    // The two extra bytes stand for the line end, which is not in line. With 100 bytes allowed and
    // 92 used, an 8-byte line is within room but brings the sum to 102 and is refused below.
    bytes += line.size() + 2;
    if (++count > maxHeaderCount || bytes > maxHeaderBytes) throw invalid_input();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) throw invalid_input();
    std::string name = line.substr(0, colon);
    // "Host:" has its colon at 4 and size 5, so the value starts at 5, the end of the string,
    // where substr gives an empty text instead of throwing.
    std::string value = line.substr(skipBlanks(line, colon + 1));
    if (strcmpNoCase(name.c_str(), "content-length") == 0) {
      // All bits set means no length yet; any other value comes from an earlier line. Two lengths
      // would leave the end of the body, and so the start of the next request, in doubt.
      if (head.contentLength != ~uint64_t{0}) throw invalid_input();
      const uint64_t length = decimalToUInt64(value.data(), value.size());
      if (length == ~uint64_t{0}) throw invalid_input();
      head.contentLength = length;
    } else if (strcmpNoCase(name.c_str(), "transfer-encoding") == 0 && head.headers.count(name) != 0) {
      std::string& codings = head.headers[name];
      codings += ", ";
      codings += value;
    } else {
      head.headers[name] = std::move(value);
    }
  }
}

bool isChunkedCoding(const httpReqContext& head) {
  const auto encoding = head.headers.find("transfer-encoding");
  if (encoding == head.headers.end()) return false;
  const std::string& value = encoding->second;
  size_t end = value.size();
  while (end > 0 && (value[end - 1] == ' ' || value[end - 1] == '\t')) --end;
  const size_t begin = skipBlanks(value, 0);
  // A value of blanks alone has end 0 and begin at its size; the first test then keeps the length
  // from wrapping below zero. The whole text must match, so "gzip, chunked" gives false.
  return begin <= end && strncmpNoCase(value.data() + begin, end - begin, "chunked", 7) == 0;
}

void readRequestBody(const httpReqContext& head, streamIn& in, std::vector<unsigned char>& out, uint64_t maximum) {
  if (isChunkedCoding(head)) {
    readChunkedBody(in, out, maximum);
    return;
  }
  out.clear();
  // Without a length the body is empty rather than read to the end of the stream, since the client
  // may hold the connection open while it waits for the reply.
  if (head.contentLength == 0 || head.contentLength == ~uint64_t{0}) return;
  if (head.contentLength > maximum) throw httpBodyTooLarge();
  readAll(in, out, head.contentLength);
  // A stream that ends early shows only in the size of what was read.
  if (out.size() != head.contentLength) throw invalid_input();
}

void readChunkedBody(streamIn& in, std::vector<unsigned char>& out, uint64_t maximum) {
  out.clear();
  std::string line;
  for (;;) {
    checkAbort();
    readLine(in, line, 4096);
    uint64_t size = 0;
    try {
      size = hexToUInt64(line.data(), line.size());
    } catch (const overflow&) {
      // More than any memory holds: too large, which is what the client is told.
      throw httpBodyTooLarge();
    }
    if (size == 0) {
      // Trailer lines are read and dropped so that the stream stands at the first byte after the
      // body. Up to 64 may come before the empty line; if the 65th line is not empty, the next
      // round throws.
      for (uint64_t trailer = 0;; ++trailer) {
        checkAbort();
        if (trailer > maxChunkTrailerLines) throw invalid_input();
        readLine(in, line, 4096);
        if (line.empty()) return;
      }
    }
    // Written as a subtraction because out.size() + size could wrap for a huge size. With maximum
    // 100, 60 bytes stored and a chunk of 50, 60 > 50 refuses it; the first test keeps maximum -
    // size from wrapping.
    if (size > maximum || out.size() > maximum - size) throw httpBodyTooLarge();
    uint64_t left = size;
    while (left != 0) {
      const uint64_t piece = std::min(left, chunkReadPiece);
      const size_t at = out.size();
      out.resize(at + piece);
      in.readExact(out.data() + at, piece);
      left -= piece;
    }
    // A chunk's bytes are followed by a line end of their own. Anything else there means that the
    // announced size and the data disagree.
    unsigned char end[2];
    in.readExact(end, 2);
    if (end[0] != '\r' || end[1] != '\n') throw invalid_input();
  }
}

void writeChunked(streamIn& source, streamOut& destination) {
  // Two bytes more than a piece, so the line end fits behind the data and goes out in the same
  // write.
  std::vector<unsigned char> buffer(16384 + 2);
  for (;;) {
    checkAbort();
    source.waitReadable();
    const uint64_t count = source.readAvailable(buffer.data(), 16384);
    std::string sizeLine = uintToHex(count);
    sizeLine += "\r\n";
    destination.write(sizeLine.data(), sizeLine.size());
    // Five bytes "hello" go out as "5", line end, "hello", line end. When the source has ended
    // count is 0, and the same steps write "0" and two line ends, which closes the body.
    buffer[count] = '\r';
    buffer[count + 1] = '\n';
    destination.write(buffer.data(), count + 2);
    if (count == 0) return;
  }
}

std::string splitQuery(const std::string& target, std::map<std::string, std::string>& query) {
  query.clear();
  const size_t mark = target.find('?');
  if (mark == std::string::npos) return target;
  std::vector<std::string> pieces;
  splitToList(pieces, std::string_view(target).substr(mark + 1), "&");
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    const size_t equals = piece.find('=');
    // A name without "=" is kept with an empty value: "a=1&b&a=2" gives a as 2 and b as empty.
    if (equals == std::string::npos) {
      query[formDecode(piece.c_str())] = std::string();
    } else {
      query[formDecode(piece.substr(0, equals).c_str())] = formDecode(piece.substr(equals + 1).c_str());
    }
  }
  return target.substr(0, mark);
}

namespace {

// Lines of a multipart body, read from a block of memory: a carriage return is dropped
// wherever it occurs and a line feed ends the line, as the stream line reader does.
class multipartCursor {
 public:
  multipartCursor(const unsigned char* data, uint64_t length, uint64_t position)
      : data_(data), length_(length), position_(position) {}

  // False at the end of the data; a line without a line feed ends the data.
  bool readLine(std::string& line, uint64_t maxLength) {
    line.clear();
    if (position_ >= length_) return false;
    while (position_ < length_) {
      const unsigned char c = data_[position_++];
      if (c == '\n') return true;
      if (c == '\r') continue;
      if (line.size() >= maxLength) throw invalid_input();
      line += static_cast<char>(c);
    }
    // Reached when the data ran out inside a line. That text still counts as a line, so the
    // closing delimiter needs no line end after it.
    return true;
  }

  uint64_t position() const { return position_; }
  uint64_t left() const { return length_ - position_; }
  const unsigned char* here() const { return data_ + position_; }
  void advance(uint64_t count) { position_ += count; }

 private:
  const unsigned char* data_;
  uint64_t length_;
  uint64_t position_;
};

constexpr uint64_t multipartMaxLine = 16777216;
constexpr uint64_t multipartMaxPart = 67108864;

}  // namespace

// One cursor moves over the body part by part. Each round starts on a delimiter line, reads header
// lines up to the empty one, takes the data by its length and must leave the cursor on the next
// delimiter line. Only the closing delimiter leads to a normal return, so a body cut short before
// it is refused.
std::vector<httpFormField> parseMultipartForm(const void* data, uint64_t length, const std::string& boundary,
                                              uint64_t maxParts) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  const std::string delimiter = "--" + boundary;
  const std::string closing = delimiter + "--";
  const std::string partEnd = "\r\n" + delimiter;

  const uint64_t first = findInBytes(bytes, length, delimiter.data(), delimiter.size(), 0);
  if (first == notFound) throw invalid_input();
  multipartCursor cursor(bytes, length, first);

  std::vector<httpFormField> fields;
  std::string line;
  for (;;) {
    checkAbort();
    if (!cursor.readLine(line, multipartMaxLine)) throw invalid_input();
    if (line == closing) return fields;
    if (line != delimiter) throw invalid_input();
    // Tested after the closing delimiter, so a form with exactly maxParts parts passes.
    if (fields.size() >= maxParts) throw invalid_input();

    httpFormField field;
    uint64_t partLength = notFound;
    for (;;) {
      if (!cursor.readLine(line, multipartMaxLine)) throw invalid_input();
      if (line.empty()) break;
      const size_t colon = line.find(':');
      if (colon == std::string::npos) throw invalid_input();
      const std::string name = asciiLower(line.substr(0, colon).c_str());
      const std::string value = line.substr(skipBlanks(line, colon + 1));
      if (name == "content-length") {
        partLength = decimalToUInt64(value.data(), value.size());
        if (partLength > multipartMaxPart) throw invalid_input();
      } else if (name == "content-type") {
        field.contentType = value;
      } else if (name == "content-disposition") {
        std::string mainValue;
        std::map<std::string, std::string> params;
        parseHeaderParams(value, mainValue, params);
        if (mainValue != "form-data") throw invalid_input();
        field.name = params["name"];
        field.fileName = params["filename"];
      }
    }

    if (partLength == notFound) {
      // The offset counts from the start of the data, so it is the length itself: "hello" before
      // partEnd gives 5, an empty part 0.
      const uint64_t end = findInBytes(cursor.here(), cursor.left(), partEnd.data(), partEnd.size(), 0);
      if (end == notFound) throw invalid_input();
      partLength = end;
    }
    if (partLength > cursor.left()) throw invalid_input();
    field.data.assign(cursor.here(), cursor.here() + partLength);
    cursor.advance(partLength);
    // The line end before the next delimiter is not part of the data and must read as an empty
    // line. A Content-Length of 4 for "hello" leaves "o" here and is refused.
    if (!cursor.readLine(line, multipartMaxLine) || !line.empty()) throw invalid_input();
    fields.push_back(std::move(field));
  }
}

}  // namespace RQ

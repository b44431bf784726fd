#pragma once

// Reading and writing HTTP messages on the server side: request and reply heads, request
// bodies (counted or chunked), streamed replies in chunked coding, query strings, and
// multipart form uploads. Every malformed piece raises RQ::invalid_input "invalid
// input"; numbers out of range raise RQ::overflow.
//
// A server reads from clients it does not trust, so every reader here is bounded: the
// request line and each header line by maxLineLength, the header lines by
// maxHeaderCount and together by maxHeaderBytes, bodies by their maximum, multipart
// uploads by a number of parts. A limit that is exceeded raises invalid_input before the
// excess is stored. Time is bounded by the connection's time-out per wait and, for a
// whole request, by reading it through an RQ::netStreamDeadline.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rq/httpFormField.h"

namespace RQ {

class httpReqContext;
class streamIn;
class streamOut;

// The header lines of one head may hold this many bytes in all unless the caller says
// otherwise: far more than any browser or UPnP stack sends.
constexpr uint64_t defaultMaxHeaderBytes = 65536;
// A multipart upload may hold this many parts unless the caller says otherwise.
constexpr uint64_t defaultMaxMultipartParts = 1024;
// Trailer lines after the last chunk that are read and dropped at most.
constexpr uint64_t maxChunkTrailerLines = 64;

// False when the stream ends before the request line is complete. Otherwise the line
// must be three words separated by single blanks (method, target, version); then the
// headers. head must come with contentLength all ones and no headers.
bool readRequestHead(httpReqContext& head, streamIn& in, uint64_t maxLineLength, uint64_t maxHeaderCount,
                     uint64_t maxHeaderBytes = defaultMaxHeaderBytes);
// A status line (version, a decimal status, the reason words) and the headers.
void readResponseHead(httpReqContext& head, streamIn& in, uint64_t maxLineLength, uint64_t maxHeaderCount,
                      uint64_t maxHeaderBytes = defaultMaxHeaderBytes);
// Header lines up to an empty line or the end of the stream. "content-length" goes into
// contentLength (a second one, or the value all ones, is refused), every other name into
// headers. Repeated "transfer-encoding" lines add up to one list ("gzip, chunked"), as
// the codings they name apply in that order: the last line alone would hide the others.
void readHeaders(httpReqContext& head, streamIn& in, uint64_t maxLineLength, uint64_t maxHeaderCount,
                 uint64_t maxHeaderBytes = defaultMaxHeaderBytes);

// Whether the head's "transfer-encoding" is the one coding a server reads: "chunked"
// (ASCII case ignored, blanks around it allowed).
bool isChunkedCoding(const httpReqContext& head);

// The body of a request: chunked when "transfer-encoding" is "chunked", else
// contentLength bytes, else empty. A body above maximum is refused with
// RQ::httpBodyTooLarge, and a counted body that the client cuts short with invalid_input:
// a server must not act on half an upload.
void readRequestBody(const httpReqContext& head, streamIn& in, std::vector<unsigned char>& out, uint64_t maximum);
// Chunks up to the zero-size chunk and its trailer; out never grows beyond maximum (more,
// or a size beyond 64 bits, raises RQ::httpBodyTooLarge).
void readChunkedBody(streamIn& in, std::vector<unsigned char>& out, uint64_t maximum);
// Copies the source as a chunked body, one chunk per piece the source has ready (at most
// 16384 bytes), ending with the zero-size chunk.
void writeChunked(streamIn& source, streamOut& destination);

// The path (the target up to its first '?', not decoded) and the query's pairs, decoded
// (a repeated name keeps its last value).
std::string splitQuery(const std::string& target, std::map<std::string, std::string>& query);

// The fields of a multipart/form-data body with the given boundary. Each part needs a
// Content-Disposition of form-data; its length is its Content-Length (at most 64 MiB)
// or the distance to the next delimiter.
std::vector<httpFormField> parseMultipartForm(const void* data, uint64_t length, const std::string& boundary,
                                              uint64_t maxParts = defaultMaxMultipartParts);

}  // namespace RQ

/*
 * Gives a request's handler its headers, its target split into path and query, and its body as
 * bytes, text or form fields. The text and form readers go through readBody, which works once per
 * request and takes its bytes from bodySource. Three members carry the state: bodyRead bars a
 * second read, bodyEnded is a callback run when reading the body is over, and mustClose records
 * that the connection cannot go on to another request.
 */
#include "rq/httpReqContext.h"

#include "rq/contentType.h"
#include "rq/escaping.h"
#include "rq/exceptions.h"
#include "rq/httpConnectionReader.h"
#include "rq/httpMessages.h"
#include "rq/naturalCompare.h"
#include "rq/netStreamBase.h"
#include "rq/stringEdit.h"

namespace RQ {

namespace {

// Form bodies read without a caller's maximum.
constexpr uint64_t maxFormBody = 16777216;

void requireFormType(const httpReqContext& context, std::string& base, contentTypeParams& params) {
  const std::optional<std::string> type = context.getHeader("content-type");
  if (!type) throw invalid_input();
  parseContentType(*type, base, params);
}

}  // namespace

std::optional<std::string> httpReqContext::getHeader(const std::string& name) const {
  const auto found = headers.find(name);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

std::string httpReqContext::getRequiredHeader(const std::string& name) const {
  const auto found = headers.find(name);
  if (found == headers.end()) throw invalid_input();
  return found->second;
}

bool httpReqContext::hasHeader(const std::string& name) const { return headers.count(name) != 0; }

void httpReqContext::setHeader(const std::string& name, const std::string& value) { headers[name] = value; }

bool httpReqContext::isHTTP11() const {
  static const char http11[] = "HTTP/1.1";
  // A version that sorts above "HTTP/1.1" counts as well and so gets the same keep-alive default.
  return naturalCompare(version.data(), version.size(), http11, sizeof http11 - 1, false) >= 0;
}

bool httpReqContext::wantsKeepAlive() const {
  const std::optional<std::string> connection = getHeader("Connection");
  // HTTP/1.1 keeps the connection unless told "close"; older versions end it unless told
  // "keep-alive".
  if (isHTTP11()) return !connection || strcmpNoCase(connection->c_str(), "close") != 0;
  return connection && strcmpNoCase(connection->c_str(), "keep-alive") == 0;
}

std::string httpReqContext::pathAndQuery(queryMap& query) const { return splitQuery(target, query); }

std::string httpReqContext::getPathWithoutQuery() const {
  return formDecode(target.substr(0, target.find('?')).c_str());
}

void httpReqContext::getPathAndQuery(std::string& path, headerMap& query) const {
  query.clear();
  const size_t mark = target.find('?');
  // Without a "?" mark is npos, and substr then takes the whole target. Unlike in pathAndQuery,
  // the path comes back decoded.
  path = formDecode(target.substr(0, mark).c_str());
  if (mark == std::string::npos) return;
  std::vector<std::string> pieces;
  splitToList(pieces, std::string_view(target).substr(mark + 1), "&");
  for (const std::string& piece : pieces) {
    const size_t equals = piece.find('=');
    std::string name = formDecode(piece.substr(0, equals).c_str());
    // A piece such as "=5" is dropped here, while splitQuery keeps it under the empty name.
    if (name.empty()) continue;
    query[name] = equals == std::string::npos ? std::string() : formDecode(piece.substr(equals + 1).c_str());
  }
}

streamIn& httpReqContext::bodySource() {
  // The reader goes first because its buffer may already hold the start of the body; reading the
  // stream directly would miss those bytes.
  if (reader) return *reader;
  if (!stream) throw invalid_input();
  return *stream;
}

std::vector<unsigned char> httpReqContext::readBody(uint64_t maximum) {
  if (bodyRead) throw invalid_input();
  // Set before reading, so a failed attempt also bars a second one, which would start somewhere
  // inside the body.
  bodyRead = true;
  std::vector<unsigned char> body;
  const bool chunked = isChunkedCoding(*this);
  if (!chunked && contentLength != ~uint64_t{0} && contentLength > maximum) {
    // Nothing of it has been read: the rest of it would be taken for the next request.
    mustClose = true;
    throw httpBodyTooLarge();
  }
  try {
    readRequestBody(*this, bodySource(), body, maximum);
  } catch (...) {
    // Where the connection stands in the body is unknown now.
    mustClose = true;
    // A network_error from endBody is dropped so that the caller gets the first error, rethrown
    // below.
    try {
      endBody();
    } catch (const network_error&) {
    }
    throw;
  }
  // May still throw network_error: when the callback reports true, the body is not handed out
  // although it was read whole.
  endBody();
  return body;
}

void httpReqContext::endBody() {
  if (!bodyEnded) return;
  // Taken out of the member before the call, so that a later endBody finds nothing and does not
  // run it twice.
  const std::function<bool()> ended = std::move(bodyEnded);
  bodyEnded = nullptr;
  if (ended()) {
    mustClose = true;
    throw network_error();
  }
}

std::string httpReqContext::readBodyText(uint64_t maximum) {
  const std::vector<unsigned char> body = readBody(maximum);
  return std::string(body.begin(), body.end());
}

std::map<std::string, std::string> httpReqContext::readForm() {
  std::string base;
  contentTypeParams params;
  // The type is checked first, so a request of another type is refused with its body still unread.
  requireFormType(*this, base, params);
  if (!contentTypeInList(base, "application/x-www-form-urlencoded")) throw invalid_input();
  const std::string body = readBodyText(maxFormBody);
  std::map<std::string, std::string> fields;
  std::vector<std::string> pieces;
  splitToList(pieces, body, "&");
  for (const std::string& piece : pieces) {
    const size_t equals = piece.find('=');
    // A piece without "=" is skipped, and a repeated name keeps its last value: "a=1&b&a=2" gives
    // only a, as 2.
    if (equals == std::string::npos) continue;
    fields[formDecode(piece.substr(0, equals).c_str())] = formDecode(piece.substr(equals + 1).c_str());
  }
  return fields;
}

std::vector<httpFormField> httpReqContext::readFormParts(uint64_t maximum) {
  std::string base;
  contentTypeParams params;
  requireFormType(*this, base, params);
  std::vector<httpFormField> parts;
  if (contentTypeInList(base, "application/x-www-form-urlencoded")) {
    const std::string body = readBodyText(maximum);
    std::vector<std::string> pieces;
    splitToList(pieces, body, "&");
    for (const std::string& piece : pieces) {
      const size_t equals = piece.find('=');
      if (equals == std::string::npos) continue;
      // Order and repeats are kept: "a=1&a=2" gives two parts, where readForm gives one field.
      httpFormField field;
      field.name = formDecode(piece.substr(0, equals).c_str());
      const std::string value = formDecode(piece.substr(equals + 1).c_str());
      field.data.assign(value.begin(), value.end());
      parts.push_back(std::move(field));
    }
    return parts;
  }
  if (contentTypeInList(base, "multipart/form-data")) {
    const std::vector<unsigned char> body = readBody(maximum);
    const auto boundary = params.find("boundary");
    if (body.empty() || boundary == params.end() || boundary->second.empty()) throw invalid_input();
    return parseMultipartForm(body.data(), body.size(), boundary->second);
  }
  throw invalid_input();
}

}  // namespace RQ

#pragma once

// The body of a request whose method carries one (POST, PUT, NOTIFY): either a raw block
// of bytes with its content type, or a list of form fields sent URL-encoded while that is
// possible and as multipart form data otherwise. The settings stay between requests, so
// a request repeated after an authentication challenge sends the same body again. The
// HTTP client holds one of these and hands it the composed head to send.

#include <cstdint>
#include <string>
#include <vector>

#include "rq/httpFormField.h"

namespace RQ {

class streamOut;

class httpRequestBody {
 public:
  // Values of a form that is sent URL-encoded stay below this many bytes; a larger form
  // goes as multipart, which needs no escaping.
  static constexpr uint64_t urlEncodedLimit = 16384;

  void addFormField(const std::string& name, const void* bytes, uint64_t length, const std::string& fileName,
                    const std::string& contentType);
  void addFormFieldCopy(const httpFormField& field);
  void addFormFieldMove(httpFormField&& field);
  // Replaces the raw body with a copy of the bytes. A raw body of length 0 counts as none.
  void setBody(const void* bytes, uint64_t length, const std::string& contentType);

  // Every field has no file name and no content type, and the values hold fewer than
  // urlEncodedLimit bytes in all. An empty form is URL-encodable.
  bool isUrlEncodable() const;
  // The form as name=value pairs joined by "&", values form-encoded, names as they are.
  std::string urlEncodedForm() const;
  // The multipart body of the form with the given boundary, closing delimiter included.
  std::string multipartForm(const std::string& boundary) const;

  // head is a request head complete but for its final CR LF. Writes the body's header
  // lines, the blank line and the body after it: a raw body in one write with the head,
  // a URL-encoded form and a multipart form (with a fresh random boundary) in the writes
  // their receivers have always seen.
  void writeBody(std::string head, streamOut& out) const;

  std::vector<httpFormField> formFields;
  std::vector<unsigned char> body;
  std::string bodyContentType;
};

}  // namespace RQ

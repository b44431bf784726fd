#include "rq/httpRequestBody.h"

#include <cstring>
#include <utility>

#include "rq/escaping.h"
#include "rq/httpText.h"
#include "rq/numberText.h"
#include "rq/streamOut.h"

namespace RQ {

void httpRequestBody::addFormField(const std::string& name, const void* bytes, uint64_t length,
                                   const std::string& fileName, const std::string& contentType) {
  httpFormField field;
  field.name = name;
  field.fileName = fileName;
  field.contentType = contentType;
  const auto* begin = static_cast<const unsigned char*>(bytes);
  if (length != 0) field.data.assign(begin, begin + length);
  formFields.push_back(std::move(field));
}

void httpRequestBody::addFormFieldCopy(const httpFormField& field) { formFields.push_back(field); }

void httpRequestBody::addFormFieldMove(httpFormField&& field) { formFields.push_back(std::move(field)); }

void httpRequestBody::setBody(const void* bytes, uint64_t length, const std::string& contentType) {
  body.resize(length);
  if (length != 0) std::memcpy(body.data(), bytes, length);
  bodyContentType = contentType;
}

bool httpRequestBody::isUrlEncodable() const {
  uint64_t total = 0;
  for (const httpFormField& field : formFields) {
    if (!field.fileName.empty() || !field.contentType.empty()) return false;
    total += field.data.size();
  }
  return total < urlEncodedLimit;
}

std::string httpRequestBody::urlEncodedForm() const {
  std::string text;
  bool first = true;
  for (const httpFormField& field : formFields) {
    if (!first) text += '&';
    first = false;
    text += field.name;
    text += '=';
    formEncodeAppend(text, reinterpret_cast<const char*>(field.data.data()), field.data.size());
  }
  return text;
}

std::string httpRequestBody::multipartForm(const std::string& boundary) const {
  std::string text;
  for (const httpFormField& field : formFields) {
    text += "--";
    text += boundary;
    text += "\r\nContent-Disposition: form-data; name=\"";
    text += field.name;
    text += '"';
    if (!field.fileName.empty()) {
      text += "; filename=\"";
      text += field.fileName;
      text += '"';
    }
    text += "\r\nContent-Length: ";
    appendDecimal(text, field.data.size());
    text += "\r\n";
    if (!field.contentType.empty()) {
      text += "Content-Type: ";
      text += field.contentType;
      text += "\r\n";
    }
    text += "\r\n";
    text.append(reinterpret_cast<const char*>(field.data.data()), field.data.size());
    text += "\r\n";
  }
  text += "--";
  text += boundary;
  text += "--\r\n";
  return text;
}

void httpRequestBody::writeBody(std::string head, streamOut& out) const {
  if (!body.empty()) {
    head += "Content-Length: ";
    appendDecimal(head, body.size());
    head += "\r\n";
    if (!bodyContentType.empty()) {
      head += "Content-Type: ";
      head += bodyContentType;
      head += "\r\n";
    }
    head += "\r\n";
    head.append(reinterpret_cast<const char*>(body.data()), body.size());
    out.write(head.data(), head.size());
    return;
  }

  if (isUrlEncodable()) {
    const std::string form = urlEncodedForm();
    out.write(head.data(), head.size());
    static const char typeLine[] = "Content-Type: application/x-www-form-urlencoded\r\n";
    out.write(typeLine, sizeof typeLine - 1);
    std::string lengthLines = "Content-Length: ";
    appendDecimal(lengthLines, form.size());
    lengthLines += "\r\n\r\n";
    out.write(lengthLines.data(), lengthLines.size());
    if (!form.empty()) out.write(form.data(), form.size());
    // Two bytes behind the counted body that servers have always received from us; they
    // are not part of the Content-Length.
    out.write("\r\n", 2);
    return;
  }

  const std::string boundary = randomHex();
  const std::string form = multipartForm(boundary);
  out.write(head.data(), head.size());
  std::string lines = "Content-Type: multipart/form-data; boundary=";
  lines += boundary;
  lines += "\r\nContent-Length: ";
  appendDecimal(lines, form.size());
  lines += "\r\n\r\n";
  out.write(lines.data(), lines.size());
  out.write(form.data(), form.size());
}

}  // namespace RQ

/*
 * Checks the bytes httpRequestBody writes after a request head, and in how many writes they go
 * out. A raw body takes precedence over form fields; without one, the fields go out URL-encoded
 * while they are small and plain, and as multipart once a field has a file name or type or the
 * form grows too large. WriteLog captures the output of writeBody, and the multipart form is also
 * parsed back with parseMultipartForm to compare the fields.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rq/httpMessages.h"
#include "rq/httpRequestBody.h"
#include "rq/streamOutMem.h"

namespace {

using namespace RQ;

// A sink that keeps every write apart, to check which pieces go out together.
class WriteLog : public streamOut {
 public:
  // Copies by length and not up to a zero byte, so binary bodies are kept whole.
  void write(const void* data, uint64_t size) override {
    writes.emplace_back(static_cast<const char*>(data), size);
  }
  std::string all() const {
    std::string text;
    for (const std::string& piece : writes) text += piece;
    return text;
  }
  std::vector<std::string> writes;
};

// Leaving out the file name and type gives a plain field, the only kind that can stay URL-encoded.
void addText(httpRequestBody& body, const std::string& name, const std::string& value,
             const std::string& fileName = "", const std::string& type = "") {
  body.addFormField(name, value.data(), value.size(), fileName, type);
}

// Stops after a header line, without the empty line, because writeBody adds its own header lines
// and then closes the head.
const std::string head = "POST /x HTTP/1.1\r\nHost: h\r\n";

TEST(HttpRequestBodyTest, RawBodyGoesOutInOneWriteWithItsLengthAndType) {
  struct Case {
    std::string type;
    std::string expectedLines;
  } cases[] = {
      {"text/xml", "Content-Length: 5\r\nContent-Type: text/xml\r\n\r\n"},
      {"", "Content-Length: 5\r\n\r\n"},
  };
  for (const Case& c : cases) {
    httpRequestBody body;
    // This field must leave no trace in the output, since a raw body is set as well.
    addText(body, "ignored", "x");
    body.setBody("<a/>!", 5, c.type);
    WriteLog log;
    body.writeBody(head, log);
    // Head, added lines and body have to arrive joined in a single write.
    ASSERT_EQ(log.writes.size(), 1u);
    EXPECT_EQ(log.writes[0], head + c.expectedLines + "<a/>!");
  }
}

TEST(HttpRequestBodyTest, EmptyPostSendsAnEmptyUrlEncodedForm) {
  httpRequestBody body;
  body.setBody("", 0, "text/plain");  // a raw body of length 0 counts as none
  WriteLog log;
  body.writeBody(head, log);
  // The last line end follows the empty form and is not counted in Content-Length.
  EXPECT_EQ(log.all(), head + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n\r\n\r\n");
}

TEST(HttpRequestBodyTest, UrlEncodedFormEscapesValuesButNotNames) {
  httpRequestBody body;
  addText(body, "a", "x y");
  addText(body, "b", "1&2");
  addText(body, "c d", "~-._é");
  WriteLog log;
  body.writeBody(head, log);
  // A space in a value becomes a plus sign, "1&2" becomes 1%262 (%26 for the ampersand, then the
  // 2), and the two UTF-8 bytes of the accented letter are escaped one by one. The form is 28
  // bytes long, and that is the length announced, without the line end written after it.
  const std::string form = "a=x+y&b=1%262&c d=~-._%C3%A9";
  ASSERT_EQ(log.writes.size(), 5u);
  EXPECT_EQ(log.writes[0], head);
  EXPECT_EQ(log.writes[1], "Content-Type: application/x-www-form-urlencoded\r\n");
  EXPECT_EQ(log.writes[2], "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n");
  EXPECT_EQ(log.writes[3], form);
  EXPECT_EQ(log.writes[4], "\r\n");
}

TEST(HttpRequestBodyTest, FileNamesTypesAndLargeFormsSwitchToMultipart) {
  httpRequestBody withFile;
  addText(withFile, "f", "hi", "a.txt", "");
  EXPECT_FALSE(withFile.isUrlEncodable());
  httpRequestBody withType;
  addText(withType, "f", "hi", "", "text/plain");
  EXPECT_FALSE(withType.isUrlEncodable());
  httpRequestBody large;
  // 16383 bytes of value still pass. The single byte in the second field tips the form over, so
  // the limit applies to the fields together and not to each one.
  addText(large, "a", std::string(16383, 'x'));
  EXPECT_TRUE(large.isUrlEncodable());
  addText(large, "b", "y");
  EXPECT_FALSE(large.isUrlEncodable());
  // A form without fields counts as encodable, which is why an empty POST is sent that way.
  EXPECT_TRUE(httpRequestBody().isUrlEncodable());
}

TEST(HttpRequestBodyTest, MultipartBodyHasTheExactBytesAndLength) {
  httpRequestBody body;
  addText(body, "f", "hi", "a.txt", "text/plain");
  WriteLog log;
  body.writeBody(head, log);
  ASSERT_EQ(log.writes.size(), 3u);
  EXPECT_EQ(log.writes[0], head);
  const std::string& lines = log.writes[1];
  const std::string prefix = "Content-Type: multipart/form-data; boundary=";
  ASSERT_EQ(lines.compare(0, prefix.size(), prefix), 0);
  // The boundary is chosen inside writeBody, so the test takes it from the header line and builds
  // the expected bytes around it.
  const std::string boundary = lines.substr(prefix.size(), 128);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string expected = "--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
                               "Content-Length: 2\r\nContent-Type: text/plain\r\n\r\nhi\r\n--" +
                               boundary + "--\r\n";
  // The outer length covers everything from the first delimiter to the line end after the closing
  // one; the part's own Content-Length counts just the 2 bytes of "hi".
  EXPECT_EQ(lines, prefix + boundary + "\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n\r\n");
  EXPECT_EQ(log.writes[2], expected);
}

TEST(HttpRequestBodyTest, MultipartFormsReadBackWithTheSameParts) {
  httpRequestBody body;
  // Holds every byte value once, including zero, CR and LF, so a parser that treats the data as
  // text would cut or change it.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  binary += "\r\n--";  // looks like the start of a delimiter, but the part's length is given
  addText(body, "plain", "value");
  addText(body, "upload", binary, "cover.jpg", "image/jpeg");
  addText(body, "empty", "", "e.bin", "");
  addText(body, "big", std::string(20000, 'z'));
  const std::string boundary = "0123456789abcdef";
  const std::string form = body.multipartForm(boundary);
  const std::vector<httpFormField> parts = parseMultipartForm(form.data(), form.size(), boundary);
  // Has to be an assertion that stops the test, because the loop indexes both lists with the same
  // k.
  ASSERT_EQ(parts.size(), body.formFields.size());
  for (size_t k = 0; k < parts.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(parts[k].name, body.formFields[k].name);
    EXPECT_EQ(parts[k].fileName, body.formFields[k].fileName);
    EXPECT_EQ(parts[k].contentType, body.formFields[k].contentType);
    EXPECT_EQ(parts[k].data, body.formFields[k].data);
  }
}

TEST(HttpRequestBodyTest, FieldsCanBeCopiedOrMovedIn) {
  httpRequestBody body;
  // The initialisers are name, file name, content type and data, in that order.
  httpFormField field{"n", "f.txt", "text/plain", {'a', 'b'}};
  body.addFormFieldCopy(field);
  // The copy must leave the source intact, as it is moved in next; after the move the test no
  // longer reads it.
  EXPECT_EQ(field.data.size(), 2u);
  body.addFormFieldMove(std::move(field));
  ASSERT_EQ(body.formFields.size(), 2u);
  EXPECT_EQ(body.formFields[1].fileName, "f.txt");
  EXPECT_EQ(body.formFields[1].data, (std::vector<unsigned char>{'a', 'b'}));
}

}  // namespace

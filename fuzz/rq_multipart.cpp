// The multipart form parser of the server side.
//
// The first byte gives the boundary's length (the boundary is taken from the bytes after
// it), the rest is the body. A parse either raises RQ::invalid_input (or RQ::overflow for
// a part length that does not fit) or gives fields whose values lie within the body; the
// fields written back by the client's multipart writer parse to the same fields.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "rq/exceptions.h"
#include "rq/httpMessages.h"
#include "rq/httpRequestBody.h"

namespace {

// What the writer can carry unchanged: it neither quotes nor escapes.
bool writable(const std::string& text) {
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) return false;
  return text.find_first_of("\"\r\n;\t") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t boundaryLength = 1 + data[0] % 70;
  if (size < 1 + boundaryLength) return 0;
  const std::string boundary(reinterpret_cast<const char*>(data) + 1, boundaryLength);
  const uint8_t* body = data + 1 + boundaryLength;
  const size_t bodySize = size - 1 - boundaryLength;

  std::vector<RQ::httpFormField> fields;
  try {
    fields = RQ::parseMultipartForm(body, bodySize, boundary, 64);
  } catch (const RQ::invalid_input&) {
    return 0;
  } catch (const RQ::overflow&) {
    return 0;
  }
  FUZZ_CHECK(fields.size() <= 64);
  uint64_t total = 0;
  for (const RQ::httpFormField& field : fields) total += field.data.size();
  FUZZ_CHECK(total <= bodySize);

  RQ::httpRequestBody writer;
  for (const RQ::httpFormField& field : fields) {
    if (!writable(field.name) || !writable(field.fileName) || !writable(field.contentType)) return 0;
    writer.addFormFieldCopy(field);
  }
  const std::string again = writer.multipartForm("fuzzboundary0123");
  const std::vector<RQ::httpFormField> back = RQ::parseMultipartForm(again.data(), again.size(), "fuzzboundary0123");
  FUZZ_CHECK(back.size() == fields.size());
  for (size_t k = 0; k < back.size(); ++k) {
    FUZZ_CHECK(back[k].name == fields[k].name);
    FUZZ_CHECK(back[k].fileName == fields[k].fileName);
    FUZZ_CHECK(back[k].contentType == fields[k].contentType);
    FUZZ_CHECK(back[k].data == fields[k].data);
  }
  return 0;
}

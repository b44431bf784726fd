#pragma once

// One field of an HTML form: what a client sends in a form body and what the server
// side reads back out of a multipart upload.

#include <string>
#include <vector>

namespace RQ {

struct httpFormField {
  std::string name;
  // Empty for an ordinary field; set for a file upload.
  std::string fileName;
  // Empty when the sender gave none.
  std::string contentType;
  std::vector<unsigned char> data;
};

}  // namespace RQ

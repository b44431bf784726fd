#pragma once

// Serving the files of one folder over the HTTP server: a request's path names a file
// below the folder, which is sent with serveFile (GET and HEAD, byte ranges) and the
// content type of its extension.
//
// The path comes from the network, so it is confined: it is percent-decoded once
// ('+' stays a plus), a zero byte is refused, "." segments are dropped and a ".."
// segment is refused, and the file is opened relative to the folder with the kernel
// refusing any resolution that leaves it (a symbolic link that points outside, a mount
// jumped through "..") — so also a link swapped in between check and open cannot lead
// out. Only regular files are served.

#include <string>

#include "rq/contentTypeTable.h"

namespace RQ {

class httpReqContext;

class httpFileHandler {
 public:
  // The folder must exist (RQ::file_not_found otherwise); it stays open while the
  // handler lives, so renaming it does not move what is served.
  explicit httpFileHandler(const std::string& rootFolder);
  ~httpFileHandler();
  httpFileHandler(const httpFileHandler&) = delete;
  httpFileHandler& operator=(const httpFileHandler&) = delete;

  // Serves the request: RQ::netServerHTTP::bad_request for a malformed or escaping
  // path and for methods other than GET and HEAD, RQ::file_not_found for a missing file
  // or a folder, RQ::denied where the file system refuses or a link leads out.
  void serve(httpReqContext& context) const;

  // The path relative to the folder for a request target ("/a/b.mp3?x" -> "a/b.mp3"),
  // with the rules above; raises as serve does.
  static std::string relativePathFor(const std::string& target);

 private:
  // An open descriptor of the file below the folder, or raises.
  int openBeneath(const std::string& relativePath) const;

  int rootFd_ = -1;
  contentTypeMap types_;
};

}  // namespace RQ

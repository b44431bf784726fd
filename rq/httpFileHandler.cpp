/*
 * Answers GET and HEAD requests with a regular file from below one folder. serve turns the request
 * target into a relative path, opens it from the folder's descriptor, checks what was opened and
 * hands the descriptor to the context together with its content type. Calls share only that folder
 * descriptor and the type table, both set up in the constructor. Refusals leave as exceptions, for
 * a failed open chosen from errno.
 */
#include "rq/httpFileHandler.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "rq/exceptions.h"
#include "rq/fileInOutImpl_posix.h"
#include "rq/httpReqContext.h"
#include "rq/stringEdit.h"

namespace RQ {

namespace {

[[noreturn]] void badRequest() { throw netServerHTTPBadRequest("HTTP Server Error"); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a path: unlike a form, a '+' in a path is a plus.
std::string percentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow the percent sign: for "%4" i is 0 and the size 2, so 2 >= 2
    // refuses it, while "%41" with size 3 passes.
    if (i + 2 >= text.size()) badRequest();
    const int high = hexDigit(text[i + 1]);
    const int low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) badRequest();
    // "%2e" gives 2 * 16 + 14 = 46, a dot. The result is not scanned again, so "%252e" ends as the
    // text "%2e".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

[[noreturn]] void refuseFor(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      throw file_not_found("file not found");
    default:  // EXDEV (leads out), ELOOP (a link where none may be), EACCES, ...
      throw denied("denied");
  }
}

// Walks the path a segment at a time without following any symbolic link: for systems
// whose kernel has no openat2 (before Linux 5.6).
int openWithoutLinks(int rootFd, const std::vector<std::string>& segments) {
  int directory = rootFd;
  for (size_t k = 0; k < segments.size(); ++k) {
    const bool last = k + 1 == segments.size();
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | (last ? 0 : O_DIRECTORY);
    const int next = ::openat(directory, segments[k].c_str(), flags);
    // Kept before the close below, which may change errno.
    const int error = errno;
    // rootFd belongs to the handler; only descriptors opened on the way are closed here.
    if (directory != rootFd) ::close(directory);
    if (next < 0) refuseFor(error);
    directory = next;
  }
  return directory;
}

}  // namespace

httpFileHandler::httpFileHandler(const std::string& rootFolder) {
  rootFd_ = ::open(rootFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd_ < 0) throw file_not_found("file not found");
  contentTypeTable(types_);
}

httpFileHandler::~httpFileHandler() {
  if (rootFd_ >= 0) ::close(rootFd_);
}

std::string httpFileHandler::relativePathFor(const std::string& target) {
  // Origin form only: a path that begins at the root.
  if (target.empty() || target[0] != '/') badRequest();
  // The query is cut off before decoding, so an encoded "%3f" stays part of the file name.
  const std::string decoded = percentDecode(target.substr(0, target.find_first_of("?#")));
  if (decoded.find('\0') != std::string::npos) badRequest();
  std::vector<std::string> segments;
  splitToList(segments, decoded, "/");
  std::string relative;
  for (const std::string& segment : segments) {
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") badRequest();
    if (!relative.empty()) relative += '/';
    relative += segment;
  }
  if (relative.empty()) throw file_not_found("file not found");
  return relative;
}

int httpFileHandler::openBeneath(const std::string& relativePath) const {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, rootFd_, relativePath.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  // Only ENOSYS, a kernel without this call, leads to the walk below; any other error is final.
  if (errno != ENOSYS) refuseFor(errno);
  std::vector<std::string> segments;
  splitToList(segments, relativePath, "/");
  return openWithoutLinks(rootFd_, segments);
}

void httpFileHandler::serve(httpReqContext& context) const {
  if (context.method != "GET" && context.method != "HEAD") badRequest();
  const std::string relative = relativePathFor(context.target);
  fileInOutImpl_posix file;
  file.fd = openBeneath(relative);
  struct stat status {};
  // Asked of the open descriptor, not of the path, so the answer is about the very file that is
  // sent. A folder can be opened read-only and is turned away here.
  if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) throw file_not_found("file not found");
  httpReqContext::headerMap headers;
  headers["Content-Type"] = contentTypeFor(types_, relative);
  context.serveFile(file, headers);
}

}  // namespace RQ

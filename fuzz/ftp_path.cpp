// Quoted paths of 257 replies (PWD, MKD) and remote names cleaned from outside text.
//
// The first byte picks the check. 0: the reply text parses or raises the invalid server
// response error; a parsed path, quoted again with its quotes doubled, begins the text.
// 1: a name and a path are cleaned or refused (only for CR, LF or NUL); a cleaned
// component holds no "/", is never "." or "..", and a cleaned path passes the check every
// command path passes before it is sent.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "rq/exceptions.h"
#include "rq/ftpConnection.h"
#include "rq/ftpRemoteName.h"

namespace {

bool HasLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

void QuotedPath(const std::string& text) {
  std::string path;
  try {
    path = RQ::ftpConnection::parseQuotedPath(text);
  } catch (const RQ::ftp_error_invalid_server_response&) {
    return;
  }
  std::string quoted = "\"";
  for (char c : path) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  quoted += '"';
  FUZZ_CHECK(text.compare(0, quoted.size(), quoted) == 0);
  FUZZ_CHECK(text.size() == quoted.size() || text[quoted.size()] != '"');
}

void RemoteNames(const std::string& text) {
  const bool refused = HasLineBreakOrNul(text);
  try {
    const std::string component = RQ::ftpRemoteName::cleanComponent(text);
    FUZZ_CHECK(!refused);
    FUZZ_CHECK(!component.empty() && component != "." && component != "..");
    FUZZ_CHECK(component.find('/') == std::string::npos && component.find('\\') == std::string::npos);
    FUZZ_CHECK(RQ::ftpRemoteName::isPlainEntryName(component));
    RQ::ftpRemoteName::checkPath(component);
  } catch (const RQ::ftp_error_invalid_filename&) {
    FUZZ_CHECK(refused);
  }
  try {
    const std::string path = RQ::ftpRemoteName::cleanPath(text);
    FUZZ_CHECK(!refused);
    RQ::ftpRemoteName::checkPath(path);
    FUZZ_CHECK(path.find("//") == std::string::npos);
    FUZZ_CHECK(RQ::ftpRemoteName::cleanPath(path) == path);
  } catch (const RQ::ftp_error_invalid_filename&) {
    FUZZ_CHECK(refused);
  }
  bool checked = true;
  try {
    RQ::ftpRemoteName::checkPath(text);
  } catch (const RQ::ftp_error_invalid_filename&) {
    checked = false;
  }
  if (refused) FUZZ_CHECK(!checked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1)
    RemoteNames(text);
  else
    QuotedPath(text);
  return 0;
}

#include "rq/ftpRemoteName.h"

#include "rq/exceptions.h"

namespace RQ {

namespace {

bool hasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isDotName(std::string_view name) { return name == "." || name == ".."; }

}  // namespace

std::string ftpRemoteName::cleanComponent(std::string_view name) {
  if (hasLineBreakOrNul(name)) throw ftp_error_invalid_filename();
  if (name.empty() || isDotName(name)) return std::string(name.empty() ? 1 : name.size(), '_');
  std::string cleaned(name);
  for (char& c : cleaned)
    if (c == '/' || c == '\\') c = '_';
  return cleaned;
}

std::string ftpRemoteName::cleanPath(std::string_view path) {
  if (hasLineBreakOrNul(path)) throw ftp_error_invalid_filename();
  std::string cleaned;
  if (!path.empty() && path.front() == '/') cleaned = "/";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty()) {
      if (!cleaned.empty() && cleaned.back() != '/') cleaned += '/';
      cleaned += cleanComponent(component);
    }
    start = end + 1;
  }
  return cleaned;
}

void ftpRemoteName::checkPath(std::string_view path) {
  if (hasLineBreakOrNul(path)) throw ftp_error_invalid_filename();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") throw ftp_error_invalid_filename();
    start = end + 1;
  }
}

bool ftpRemoteName::isPlainEntryName(std::string_view name) {
  return !name.empty() && !isDotName(name) && name.find('/') == std::string_view::npos &&
         !hasLineBreakOrNul(name);
}

}  // namespace RQ

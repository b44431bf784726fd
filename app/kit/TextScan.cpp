/*
 * Finds a marker in program output and turns what follows it into a number or a string; a separate
 * helper cuts text into lines. The number readers share RunAfter, which cuts out the run of
 * allowed characters and leaves conversion to strtoll or strtod. The string reader with two
 * markers trims the result of the one with a single marker.
 */
#include "app/kit/TextScan.h"

#include <cstdlib>

namespace ob::kit::text {

namespace {

// The run of the allowed characters right after the first occurrence of after.
std::optional<std::string> RunAfter(const std::string& text, const std::string& after, const char* allowed) {
  const size_t at = text.find(after);
  if (at == std::string::npos) return std::nullopt;
  const size_t start = at + after.size();
  // The run must begin directly after the marker: in "Bitrate: 320 kbps", "Bitrate: " gives "320",
  // but "Bitrate:" gives an empty run because a space is not allowed.
  const size_t end = text.find_first_not_of(allowed, start);
  return text.substr(start, (end == std::string::npos ? text.size() : end) - start);
}

}  // namespace

long long scanIntAfter(const std::string& text, const std::string& after) {
  const std::optional<std::string> run = RunAfter(text, after, "-0123456789");
  // A missing marker, an empty run and a real zero all come out as 0, so callers cannot tell them
  // apart.
  if (!run || run->empty()) return 0;
  return std::strtoll(run->c_str(), nullptr, 10);
}

double scanFloatAfter(const std::string& text, const std::string& after) {
  const std::optional<std::string> run = RunAfter(text, after, "-.0123456789");
  if (!run || run->empty()) return 0;
  return std::strtod(run->c_str(), nullptr);
}

std::optional<std::string> scanStringAfter(const std::string& text, const std::string& after) {
  const size_t at = text.find(after);
  if (at == std::string::npos) return std::nullopt;
  return text.substr(at + after.size());
}

std::optional<std::string> scanStringAfter(const std::string& text, const std::string& after,
                                           const std::string& before) {
  const std::optional<std::string> rest = scanStringAfter(text, after);
  if (!rest) return std::nullopt;
  const size_t end = rest->find(before);
  return end == std::string::npos ? *rest : rest->substr(0, end);
}

std::vector<std::string> splitByLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    std::string line = text.substr(start, (end == std::string::npos ? text.size() : end) - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // Tested after the push, so the piece behind the last line feed is kept: "a\r\n\nb\n" gives
    // "a", "", "b" and "".
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace ob::kit::text

#include "rq/commandLine.h"

namespace RQ {

void commandLine::parse(int argc, const char* const* argv) {
  options.clear();
  programName.clear();
  positional.clear();
  if (argc <= 0 || !argv) return;
  programName = argv[0] ? argv[0] : "";
  std::string pending;
  bool hasPending = false;
  for (int i = 1; i < argc; ++i) {
    const std::string element = argv[i] ? argv[i] : "";
    if (hasPending) {
      options[pending] = element;
      hasPending = false;
    } else if (element.size() >= 2 && element[0] == '-') {
      pending = element.substr(1);
      hasPending = true;
    } else {
      positional.push_back(element);
    }
  }
}

std::vector<std::string> splitCommandLine(const std::string& text) {
  std::vector<std::string> pieces;
  std::string current;
  bool inQuotes = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) break;  // a backslash at the very end ends the text
      current += text[++i];
    } else if (c == '"') {
      inQuotes = !inQuotes;
    } else if (c == ' ' && !inQuotes) {
      if (!current.empty()) pieces.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) pieces.push_back(current);
  return pieces;
}

std::string quoteArgument(const std::string& text) {
  bool plain = true;
  for (char c : text) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '+' || c == '-' || c == '.' || c == '/' || c == '_';
    if (!safe) {
      plain = false;
      break;
    }
  }
  if (plain) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // The backslash is escaped too: the splitter takes a backslash as "next character
    // literally", so a lone one would vanish when the text is read back.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace RQ

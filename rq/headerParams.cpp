#include "rq/headerParams.h"

#include <vector>

namespace RQ {

namespace {

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

void parseHeaderParams(std::string_view value, std::string& mainValue, std::map<std::string, std::string>& params) {
  std::vector<std::string_view> pieces;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '"') quoted = !quoted;
    if (value[i] == ';' && !quoted) {
      pieces.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(value.substr(start));

  mainValue = std::string(trimBlanks(pieces.front()));
  for (size_t k = 1; k < pieces.size(); ++k) {
    std::string_view piece = pieces[k];
    const size_t equals = piece.find('=');
    std::string_view name = trimBlanks(piece.substr(0, equals));
    std::string_view text = equals == std::string_view::npos ? std::string_view() : trimBlanks(piece.substr(equals + 1));
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    if (name.empty() && text.empty()) continue;
    params[std::string(name)] = std::string(text);
  }
}

}  // namespace RQ

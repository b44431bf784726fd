#include "rq/stringEdit.h"

#include <cstring>

namespace RQ {

namespace {

template <typename Char>
std::basic_string<Char> mapCase(const Char* text, Char from, Char to) {
  std::basic_string<Char> out(text);
  for (Char& c : out)
    if (c >= from && c <= static_cast<Char>(from + 25)) c = static_cast<Char>(c - from + to);
  return out;
}

}  // namespace

std::string trim(const char* text) {
  std::string_view view(text);
  auto blank = [](char c) { return static_cast<unsigned char>(c) >= 0x01 && static_cast<unsigned char>(c) <= 0x20; };
  while (!view.empty() && blank(view.front())) view.remove_prefix(1);
  while (!view.empty() && blank(view.back())) view.remove_suffix(1);
  return std::string(view);
}

std::string trimmed(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

void ensureTrailingChar(std::string& text, char c) {
  if (text.empty() || text.back() != c) text += c;
}

std::string withTrailingChar(const char* text, char c) {
  std::string out(text);
  ensureTrailingChar(out, c);
  return out;
}

void stripTrailingChar(std::string& text, char c) {
  while (!text.empty() && text.back() == c) text.pop_back();
}

std::string withoutTrailingChar(const char* text, char c) {
  std::string out(text);
  stripTrailingChar(out, c);
  return out;
}

std::string asciiUpper(const char* text) { return mapCase<char>(text, 'a', 'A'); }
std::string asciiLower(const char* text) { return mapCase<char>(text, 'A', 'a'); }
std::wstring asciiUpper(const wchar_t* text) { return mapCase<wchar_t>(text, L'a', L'A'); }
std::wstring asciiLower(const wchar_t* text) { return mapCase<wchar_t>(text, L'A', L'a'); }

const char* findUnquoted(const char* text, char c) {
  bool quoted = false;
  for (; *text != '\0'; ++text) {
    if (*text == c && !quoted) return text;
    if (*text == '"') quoted = !quoted;
  }
  return nullptr;
}

std::string removeQuotes(const char* text) {
  std::string out;
  for (; *text != '\0'; ++text)
    if (*text != '"') out += *text;
  return out;
}

void zeroBytes(void* block, size_t size) {
  // The C library's wipe: a whole-word fill the compiler may not drop (a byte-by-byte
  // volatile loop costs a store per byte, at every digest's end).
  if (size != 0) explicit_bzero(block, size);
}

void splitToList(std::vector<std::string>& list, std::string_view text, std::string_view separator) {
  if (separator.empty()) {
    list.emplace_back(text);
    return;
  }
  size_t pieceStart = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, pieceStart)) {
    list.emplace_back(text.substr(pieceStart, at - pieceStart));
    pieceStart = at + separator.size();
  }
  list.emplace_back(text.substr(pieceStart));
}

std::vector<std::string> splitNonEmpty(const char* text, char separator) {
  std::vector<std::string> pieces;
  splitToList(pieces, text, std::string_view(&separator, 1));
  std::vector<std::string> kept;
  for (auto& piece : pieces)
    if (!piece.empty()) kept.push_back(std::move(piece));
  return kept;
}

std::vector<std::string> splitPath(const char* text) { return splitNonEmpty(text, '/'); }

std::vector<std::string> splitTrimmed(std::string_view text, std::string_view delimiter) {
  std::vector<std::string> pieces;
  splitToList(pieces, text, delimiter);
  std::vector<std::string> kept;
  for (const auto& piece : pieces) {
    std::string t = trimmed(piece);
    if (!t.empty()) kept.push_back(std::move(t));
  }
  return kept;
}

}  // namespace RQ

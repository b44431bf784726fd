#pragma once

#include <cstddef>
#include <optional>
#include <vector>

// Finding a run of items (a pattern) inside a list; items compare with ==.
namespace ob::kit::patterns {

inline constexpr size_t kNotFound = static_cast<size_t>(-1);

// Whether the pattern's items equal the list's from the position on; false when the
// pattern would run past the end.
template <class T>
bool matchPattern(const std::vector<T>& list, const std::vector<T>& pattern, size_t at) {
  if (at > list.size() || pattern.size() > list.size() - at) return false;
  for (size_t i = 0; i < pattern.size(); ++i)
    if (!(list[at + i] == pattern[i])) return false;
  return true;
}

// The first position where the pattern matches; kNotFound when none or when the pattern
// is longer than the list.
template <class T>
size_t indexOfPattern(const std::vector<T>& list, const std::vector<T>& pattern) {
  if (pattern.size() > list.size()) return kNotFound;
  for (size_t at = 0; at + pattern.size() <= list.size(); ++at)
    if (matchPattern(list, pattern, at)) return at;
  return kNotFound;
}

// The item right after the first occurrence of the pattern; none when the pattern does
// not occur or ends the list.
template <class T>
std::optional<T> itemFollowingPattern(const std::vector<T>& list, const std::vector<T>& pattern) {
  const size_t at = indexOfPattern(list, pattern);
  if (at == kNotFound || at + pattern.size() >= list.size()) return std::nullopt;
  return list[at + pattern.size()];
}

template <class T>
bool startsWithPattern(const std::vector<T>& list, const std::vector<T>& pattern) {
  return matchPattern(list, pattern, 0);
}

template <class T>
bool endsWithPattern(const std::vector<T>& list, const std::vector<T>& pattern) {
  return pattern.size() <= list.size() && matchPattern(list, pattern, list.size() - pattern.size());
}

// How many leading items of the pattern equal the list's items from the position on
// (stopping at the first difference or the end of either); 0 when the position is not
// inside the list.
template <class T>
size_t partialMatch(const std::vector<T>& list, const std::vector<T>& pattern, size_t from = 0) {
  if (from >= list.size()) return 0;
  size_t n = 0;
  while (n < pattern.size() && from + n < list.size() && list[from + n] == pattern[n]) ++n;
  return n;
}

// The items at positions 0, 2, 4 ... and 1, 3, 5 ...
template <class T>
std::vector<T> evenItems(const std::vector<T>& list) {
  std::vector<T> out;
  for (size_t i = 0; i < list.size(); i += 2) out.push_back(list[i]);
  return out;
}

template <class T>
std::vector<T> oddItems(const std::vector<T>& list) {
  std::vector<T> out;
  for (size_t i = 1; i < list.size(); i += 2) out.push_back(list[i]);
  return out;
}

// The first item that is a U (for lists of pointers to a common base); null when none.
template <class U, class T>
U* firstItemOfClass(const std::vector<T*>& list) {
  for (T* item : list)
    if (U* typed = dynamic_cast<U*>(item)) return typed;
  return nullptr;
}

}  // namespace ob::kit::patterns

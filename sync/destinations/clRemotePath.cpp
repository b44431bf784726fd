/*
 * Takes slash-separated paths apart into names and rebuilds them in one form, with a leading "/"
 * and no trailing one. Parent and Sibling go through Split and Join, so their results have that
 * form too.
 */
#include "sync/destinations/clRemotePath.h"

namespace clRemotePath {

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> names;
  size_t start = 0;
  // For "/music//a/" this yields "music" and "a"; an empty path ends after one round without a
  // name.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string Join(const std::vector<std::string>& names, size_t count) {
  std::string path;
  for (size_t i = 0; i < count && i < names.size(); ++i) {
    const std::string& name = names[i];
    size_t first = 0;
    size_t last = name.size();
    while (first < last && name[first] == '/') ++first;
    while (last > first && name[last - 1] == '/') --last;
    if (first == last) continue;
    path.push_back('/');
    path.append(name, first, last - first);
  }
  return path.empty() ? std::string("/") : path;
}

std::string Parent(const std::string& path) {
  const std::vector<std::string> names = Split(path);
  // The test for an empty list keeps the unsigned size from wrapping below zero; the root's parent
  // is "/".
  return Join(names, names.empty() ? 0 : names.size() - 1);
}

std::string Sibling(const std::string& path, const std::string& leaf) {
  std::vector<std::string> names = Split(path);
  if (!names.empty()) names.pop_back();
  names.push_back(leaf);
  return Join(names);
}

}  // namespace clRemotePath

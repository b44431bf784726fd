#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Paths on a destination reached over the network (an FTP server, the phone app): names
// joined with "/" from the destination's root, no trailing "/".
namespace clRemotePath {

// The names between "/" characters, empty ones dropped.
std::vector<std::string> Split(const std::string& path);
// The first count names, each without leading and trailing "/" (empty ones skipped), each
// after a "/"; "/" when none is left.
std::string Join(const std::vector<std::string>& names, size_t count);
inline std::string Join(const std::vector<std::string>& names) { return Join(names, names.size()); }
// The folder holding path ("/" for a name at the root).
std::string Parent(const std::string& path);
// The name leaf in path's folder.
std::string Sibling(const std::string& path, const std::string& leaf);

}  // namespace clRemotePath

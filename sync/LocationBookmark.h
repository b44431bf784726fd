#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/text/XStr.h"

// The bookmark data of a destination folder: its path, and, when it lies on a file
// system with a UUID, that UUID, the volume's label and the folder's path inside the
// file system. Resolving finds the folder at its old path, or wherever the volume is
// mounted now.
//
// Stored form: UTF-8 text, a first line "orbisync-location 1", then "key=value" lines
// (path, uuid, label, inner) with "\" and line feeds in values escaped as "\\" and "\n".
struct LocationBookmark {
  XStr path;
  std::string uuid;
  std::string label;
  std::string innerPath;

  // The bookmark of a folder as the system sees it now; null when the folder does not
  // exist. A folder whose volume has no UUID gets a bookmark of its path alone.
  static std::optional<LocationBookmark> ForFolder(const XStr& folder);

  std::vector<uint8_t> Encode() const;
  // Null for bytes that are not bookmark data (or larger than kMaxBytes).
  static std::optional<LocationBookmark> Decode(const uint8_t* bytes, size_t size);

  // Where the folder is now; null when it cannot be found. With mayMount, a volume
  // that is attached but not mounted is mounted through the desktop first.
  std::optional<XStr> Resolve(bool mayMount, std::string* error) const;

  // Where volume facts come from: normally "/proc/self/mountinfo" and "/dev". Tests
  // and tools point these at prepared copies; empty texts restore the defaults.
  static void UseVolumeSources(const std::string& mountinfoFile, const std::string& devRoot);

  static constexpr size_t kMaxBytes = 64 * 1024;
};

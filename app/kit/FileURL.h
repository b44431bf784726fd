#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace ob::kit {

// Facts about a file or folder named by its absolute path, as views ask them (the
// original desktop asked them of file URLs). Each answers false, 0 or none when the fact
// cannot be read.
class FileURL {
 public:
  explicit FileURL(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // Both absolute, this one with fewer path components, all of them equal to the other's
  // leading ones ("/a" is the parent of "/a/b/c", not of "/a" or "/ab").
  bool isParentOf(const FileURL& other) const;
  bool isChildOf(const FileURL& other) const { return other.isParentOf(*this); }

  bool isDirectory() const;
  // Folders shown as one file (application bundles); none on this desktop.
  bool isPackage() const { return false; }
  bool isReadable() const;
  bool isWritable() const;
  // The root of a mounted file system.
  bool isVolume() const;
  // A name beginning with "." (the desktop's convention for hidden files).
  bool isHidden() const;
  // The last path component.
  std::string name() const;
  // The MIME type (the type identifier of the original desktop).
  std::string typeID() const;
  bool conformsToType(const std::string& mimeType) const;
  uint64_t fileSizeBytes() const;
  std::optional<std::time_t> lastModified() const;

 private:
  std::string path_;
};

}  // namespace ob::kit

/*
 * Answers questions about a path, some from its text alone and others from the file system at the
 * moment of the call. Nothing is cached, so two calls may differ if the file changes in between.
 * The text questions share one splitter into path components, while type questions are passed on
 * to Workspace.
 */
#include "app/kit/FileURL.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QStorageInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "app/kit/KitPrivate.h"
#include "app/kit/Workspace.h"

namespace ob::kit {

namespace {

// Empty components are dropped, so "/a//b/" gives "a" and "b", and "/" gives none.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

bool FileURL::isParentOf(const FileURL& other) const {
  if (path_.empty() || other.path_.empty() || path_[0] != '/' || other.path_[0] != '/') return false;
  const std::vector<std::string> mine = Components(path_);
  const std::vector<std::string> theirs = Components(other.path_);
  // Equal counts are refused too, so a path is not its own parent; the check also keeps the loop
  // below within theirs.
  if (mine.size() >= theirs.size()) return false;
  for (size_t i = 0; i < mine.size(); ++i)
    if (mine[i] != theirs[i]) return false;
  return true;
}

bool FileURL::isDirectory() const {
  struct stat info;
  return stat(path_.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileURL::isReadable() const { return access(path_.c_str(), R_OK) == 0; }

bool FileURL::isWritable() const { return access(path_.c_str(), W_OK) == 0; }

bool FileURL::isVolume() const {
  if (!isDirectory()) return false;
  const QStorageInfo storage(toQt(path_));
  // QStorageInfo finds the file system that holds the path; the path is a volume only if it is
  // that file system's root. Both sides are made canonical so that symbolic links do not spoil the
  // comparison.
  return storage.isValid() && QFileInfo(storage.rootPath()).canonicalFilePath() == QFileInfo(toQt(path_)).canonicalFilePath();
}

bool FileURL::isHidden() const {
  const std::string last = name();
  return !last.empty() && last[0] == '.';
}

std::string FileURL::name() const {
  const std::vector<std::string> parts = Components(path_);
  // "/a/b/" gives "b"; the root has no components and gives "/", an empty path gives "".
  return parts.empty() ? std::string(path_.empty() ? "" : "/") : parts.back();
}

std::string FileURL::typeID() const { return Workspace::mimeTypeOfFile(path_); }

bool FileURL::conformsToType(const std::string& mimeType) const {
  return Workspace::mimeTypeConformsTo(typeID(), mimeType);
}

uint64_t FileURL::fileSizeBytes() const {
  struct stat info;
  // Folders and other non-regular files count as 0; a symbolic link is followed to its target.
  if (stat(path_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<uint64_t>(info.st_size);
}

std::optional<std::time_t> FileURL::lastModified() const {
  struct stat info;
  if (stat(path_.c_str(), &info) != 0) return std::nullopt;
  return info.st_mtime;
}

}  // namespace ob::kit

#include "sync/albumart/AlbumArtFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XNativePath.h"
#include "image/STPictureInfo.h"

namespace {

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real)
    return std::string();
  std::string result(real);
  std::free(real);
  return result;
}

// The real path of a folder, with its trailing "/"; empty when it cannot be resolved.
std::string RealFolder(const XStr& folder) {
  if (folder.IsEmpty())
    return std::string();
  std::string real = RealPath(XNativePath::Encode(folder.p));
  if (real.empty())
    return real;
  if (real.back() != '/')
    real += '/';
  return real;
}

// The name as it is in the folder, A-Z case ignored; empty when none matches.
std::string FindNameIgnoringCase(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return std::string();
  std::string found;
  while (const dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool EndsWithJpg(const char* name) {
  const size_t length = strlen(name);
  return length >= 4 && strcasecmp(name + length - 4, ".jpg") == 0;
}

// The names ending in ".jpg" of the last folder looked at on this thread, with what the
// folder was then: the tracks of one album come one after another, and listing their
// folder for each of them was most of storing a small file. A folder whose entries
// change gets a new modification time (and change time), and is listed again.
struct ListedFolder {
  std::string Folder;
  struct stat Stat {};
  std::vector<std::string> Jpgs;
  bool Valid = false;
};

bool SameFolder(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The folder's ".jpg" names; false when it cannot be listed.
bool JpgNamesOf(const XStr& folder, std::vector<std::string>& names) {
  thread_local ListedFolder last;
  const std::string native = XNativePath::Encode(folder.p);
  struct stat now {};
  if (stat(native.c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) {
    last.Valid = false;
    return false;
  }
  if (last.Valid && last.Folder == native && SameFolder(last.Stat, now)) {
    names = last.Jpgs;
    return true;
  }
  last.Valid = false;
  const std::string realFolder = RealFolder(folder);
  if (realFolder.empty())
    return false;
  DIR* dir = opendir(realFolder.c_str());
  if (!dir)
    return false;
  names.clear();
  while (const dirent* entry = readdir(dir))
    if (EndsWithJpg(entry->d_name))
      names.push_back(entry->d_name);
  closedir(dir);
  last.Folder = native;
  last.Stat = now;
  last.Jpgs = names;
  last.Valid = true;
  return true;
}

bool ReadWholeFile(const std::string& path, XMemBuffer& bytes) {
  // O_NONBLOCK: a FIFO put where a cover should be must not stall the worker.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    return false;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
            static_cast<uint64_t>(info.st_size) <= AlbumArtFile::kLargestFile &&
            bytes.Alloc(static_cast<uint64_t>(info.st_size));
  uint64_t done = 0;
  while (ok && done < bytes.size) {
    const ssize_t n = read(fd, bytes.data + done, static_cast<size_t>(bytes.size - done));
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    if (ok)
      done += static_cast<uint64_t>(n);
  }
  close(fd);
  if (ok)
    bytes.used = bytes.size;
  return ok;
}

}  // namespace

XStr AlbumArtFile::SafeName(const XStr& value) {
  XStr name(value.p);
  XPath::MakeSafeFileName(name, false, nullptr, false, false);
  return name;
}

bool AlbumArtFile::ReadCandidate(const XStr& folder, const XStr& name, XMemBuffer& bytes) {
  bytes.Free();
  const std::string realFolder = RealFolder(folder);
  const std::string fileName = XNativePath::Encode(name.p);
  if (realFolder.empty() || fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." ||
      fileName == "..")
    return false;
  std::string target = RealPath(realFolder + fileName);
  if (target.empty() && errno == ENOENT) {
    const std::string other = FindNameIgnoringCase(realFolder, fileName);
    if (!other.empty())
      target = RealPath(realFolder + other);
  }
  if (target.empty())
    return false;
  // A link may point anywhere; only a file that really lies in the track's folder counts.
  if (target.size() <= realFolder.size() || target.compare(0, realFolder.size(), realFolder) != 0 ||
      target.find('/', realFolder.size()) != std::string::npos)
    return false;
  if (!ReadWholeFile(target, bytes) ||
      !STPictureInfo(bytes.data, static_cast<size_t>(bytes.size)).TypeName) {
    bytes.Free();
    return false;
  }
  return true;
}

bool AlbumArtFile::Import(const XStr& sourcePath, const XStr& artist, XMemBuffer& bytes) {
  bytes.Free();
  if (sourcePath.IsEmpty())
    return false;
  // A source named without a folder lies in the working folder.
  const XStr folder = sourcePath.FindChar(L'/') == 0 ? XStr(L"./") : XPath::GetFolder(sourcePath);
  XStr artistName;
  const XStr safeArtist = SafeName(artist);
  if (!artist.IsEmpty() && !safeArtist.IsEmpty())
    artistName = safeArtist + L".jpg";
  const XStr candidates[] = {XStr(L"folder.jpg"), XStr(L"cover.jpg"), artistName};
  // The folder is listed once: most tracks have no cover file, and resolving every
  // candidate (then listing the folder for a name in other case) three times per track
  // cost more than the rest of storing a small file.
  // Every candidate's name ends in ".jpg": those of the folder are all that is looked at.
  std::vector<std::string> jpgs;
  if (!JpgNamesOf(folder, jpgs))
    return false;
  bool present = false;
  for (const XStr& name : candidates) {
    if (name.IsEmpty())
      continue;
    const std::string wanted = XNativePath::Encode(name.p);
    for (const std::string& jpg : jpgs)
      present = present || strcasecmp(jpg.c_str(), wanted.c_str()) == 0;
  }
  if (!present)
    return false;
  for (const XStr& name : candidates) {
    if (!name.IsEmpty() && ReadCandidate(folder, name, bytes))
      return true;
  }
  return false;
}

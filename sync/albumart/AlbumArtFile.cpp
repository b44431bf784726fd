#include "sync/albumart/AlbumArtFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
  const std::string realFolder = RealFolder(folder);
  if (realFolder.empty())
    return false;
  std::vector<std::string> wanted;
  for (const XStr& name : candidates)
    if (!name.IsEmpty())
      wanted.push_back(XNativePath::Encode(name.p));
  bool present = false;
  {
    DIR* dir = opendir(realFolder.c_str());
    if (!dir)
      return false;
    while (!present) {
      const dirent* entry = readdir(dir);
      if (!entry)
        break;
      for (const std::string& name : wanted)
        present = present || strcasecmp(entry->d_name, name.c_str()) == 0;
    }
    closedir(dir);
  }
  if (!present)
    return false;
  for (const XStr& name : candidates) {
    if (!name.IsEmpty() && ReadCandidate(folder, name, bytes))
      return true;
  }
  return false;
}

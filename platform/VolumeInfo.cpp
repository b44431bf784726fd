/*
 * Gathers facts about mounted volumes from the mount table, sysfs, statvfs and statfs. ForPath and
 * ListMounted give the full set: each picks mount-table entries, lets FillFromMount copy them and
 * read sysfs through ReadBlockDevice, and then calls FillSpace for space and network state. That
 * order matters, because FillSpace judges FUSE mounts by the type name that FillFromMount has set.
 * IsNetworkFileSystem takes a shorter path and loads the mount table only when statfs reports
 * FUSE.
 */
#include "platform/VolumeInfo.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/MountTable.h"

namespace platform {

namespace {

// f_type values from linux/magic.h and the file systems' own headers; these are not
// all exported to user space, so they are spelled out here.
constexpr int64_t kNfsMagic = 0x6969;
constexpr int64_t kSmbMagic = 0x517B;
constexpr int64_t kCifsMagic = 0xFF534D42;
constexpr int64_t kSmb2Magic = 0xFE534D42;
constexpr int64_t kCodaMagic = 0x73757245;
constexpr int64_t kAfsMagic = 0x5346414F;
constexpr int64_t kKafsMagic = 0x6B414653;
constexpr int64_t kCephMagic = 0x00C36400;
constexpr int64_t kV9fsMagic = 0x01021997;
constexpr int64_t kNcpMagic = 0x564C;
constexpr int64_t kFuseMagic = 0x65735546;

std::string Canonical(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out(resolved);
  free(resolved);
  return out;
}

// The canonical form of path, or of its nearest existing parent.
std::string CanonicalExisting(std::string path) {
  // Any failure of realpath, not just a name that does not exist, moves on to the parent:
  // "/media/kim/new/a" is tried first, then "/media/kim/new", then "/media/kim". A relative path
  // with no slash left ends at the working directory.
  while (!path.empty()) {
    std::string c = Canonical(path);
    if (!c.empty()) return c;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return Canonical(".");
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return {};
}

// std::getline drops the newline that ends a sysfs attribute, so callers can compare with "1" or
// "SD" directly. A file that cannot be opened gives an empty string.
std::string ReadFirstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string FirstEntry(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return {};
  std::string name;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      name = e->d_name;
      break;
    }
  }
  closedir(dir);
  return name;
}

std::string CurrentUserName() {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
    return found->pw_name;
  // Reached when the account is not found or its record does not fit in buffer.
  const char* user = getenv("USER");
  return user ? user : "";
}

void FillFromMount(VolumeInfo& v, const MountTable::Entry& e, const std::string& sysRoot) {
  v.mountPoint = e.mountPoint;
  v.fsType = e.fsType;
  v.source = e.source;
  v.devMajor = e.devMajor;
  v.devMinor = e.devMinor;
  v.readOnly = e.ReadOnly();
  if (e.devMajor != 0) VolumeInfo::ReadBlockDevice(e.devMajor, e.devMinor, sysRoot, &v.removable, &v.external);
}

void FillSpace(VolumeInfo& v, const std::string& path) {
  struct statvfs vfs;
  if (statvfs(path.c_str(), &vfs) == 0) {
    // f_bavail leaves out the blocks reserved for root, and f_frsize is the unit of both counts.
    // The cast comes before the multiplication: 2,000,000 blocks of 4096 bytes are 8,192,000,000
    // bytes, more than 32 bits hold.
    v.freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    v.totalBytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    if (vfs.f_flag & ST_RDONLY) v.readOnly = true;
  }
  struct statfs fs;
  if (statfs(path.c_str(), &fs) == 0) v.network = VolumeInfo::IsNetworkType(fs.f_type, v.fsType);
}

}  // namespace

bool VolumeInfo::IsNetworkType(int64_t statfsMagic, const std::string& fsType) {
  switch (statfsMagic) {
    case kNfsMagic:
    case kSmbMagic:
    case kCifsMagic:
    case kSmb2Magic:
    case kCodaMagic:
    case kAfsMagic:
    case kKafsMagic:
    case kCephMagic:
    case kV9fsMagic:
    case kNcpMagic:
      return true;
    case kFuseMagic:
      // "fuseblk" is a FUSE driver over a local disk (ntfs-3g, exfat-fuse): every change
      // passes through this kernel. Other FUSE mounts may be fed from elsewhere.
      return fsType != "fuseblk";
    default:
      return false;
  }
}

bool VolumeInfo::IsNetworkFileSystem(const std::string& path) {
  std::string canonical = CanonicalExisting(path);
  if (canonical.empty()) return false;
  struct statfs fs;
  if (statfs(canonical.c_str(), &fs) != 0) return false;
  std::string fsType;
  if (fs.f_type == kFuseMagic) {
    if (auto table = MountTable::LoadCurrent(nullptr))
      if (const MountTable::Entry* e = table->FindMountFor(canonical)) fsType = e->fsType;
  }
  // When the mount table cannot be loaded, fsType stays empty and a FUSE path counts as network,
  // the cautious answer for a caller choosing between inotify and polling.
  return IsNetworkType(fs.f_type, fsType);
}

bool VolumeInfo::ReadBlockDevice(unsigned major, unsigned minor, const std::string& sysRoot,
                                 bool* removable, bool* external) {
  *removable = false;
  *external = false;
  // The link for 8:17 may lead to a folder ending in "/block/sdb/sdb1". It must be resolved, since
  // the steps below go to the parent folder and search the path for the name of the bus.
  std::string dev = Canonical(sysRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
  if (dev.empty()) return false;
  // A device-mapper device (LUKS, LVM) names what it is built on under "slaves"; a few
  // layers at most, the bound only guards against a malformed tree.
  for (int depth = 0; depth < 8; ++depth) {
    // An empty or absent slaves folder, as for a plain disk or partition, ends the walk; where
    // there are several entries, the first one read stands for all.
    std::string lower = FirstEntry(dev + "/slaves");
    if (lower.empty()) break;
    std::string next = Canonical(dev + "/slaves/" + lower);
    if (next.empty()) break;
    dev = next;
  }
  // The removable flag belongs to the whole disk, not to its partitions.
  if (Exists(dev + "/partition")) {
    size_t slash = dev.rfind('/');
    if (slash != std::string::npos && slash > 0) dev = dev.substr(0, slash);
  }
  *removable = ReadFirstLine(dev + "/removable") == "1";
  // Many USB hard disks and SD card slots report removable 0; what they hang from tells.
  bool onHotplugBus = dev.find("/usb") != std::string::npos || dev.find("/firewire") != std::string::npos ||
                      dev.find("/ieee1394") != std::string::npos;
  // The match is exact, so built-in eMMC memory, whose type is "MMC", does not count as a card.
  bool sdCard = ReadFirstLine(dev + "/device/type") == "SD";
  *external = *removable || onHotplugBus || sdCard;
  return true;
}

std::vector<std::string> VolumeInfo::MountRoots() {
  std::vector<std::string> roots;
  std::string user = CurrentUserName();
  // An empty name would give "/media/", which MountsUnderRoots trims to "/media", and so take in
  // the media folders of other users. A name with a slash would likewise point to some other
  // folder.
  if (!user.empty() && user.find('/') == std::string::npos) {
    roots.push_back("/media/" + user);
    roots.push_back("/run/media/" + user);
  }
  roots.push_back("/mnt");
  return roots;
}

std::vector<VolumeInfo> VolumeInfo::MountsUnderRoots(const MountTable& table, const std::vector<std::string>& roots,
                                                     const std::string& sysRoot) {
  std::vector<VolumeInfo> out;
  for (const MountTable::Entry& e : table.Entries()) {
    bool below = false;
    for (std::string root : roots) {
      while (root.size() > 1 && root.back() == '/') root.pop_back();
      // Root "/mnt" takes "/mnt/a" but neither "/mnt" itself nor "/mnt2/a", where the character
      // after the root is '2'.
      if (e.mountPoint.size() > root.size() + 1 && e.mountPoint.compare(0, root.size(), root) == 0 &&
          e.mountPoint[root.size()] == '/') {
        below = true;
        break;
      }
    }
    if (!below) continue;
    VolumeInfo v;
    FillFromMount(v, e, sysRoot);
    // A mount stacked on an earlier one hides it: keep the earlier place in the list, the
    // later facts.
    bool replaced = false;
    for (VolumeInfo& known : out) {
      if (known.mountPoint == v.mountPoint) {
        known = v;
        replaced = true;
      }
    }
    if (!replaced) out.push_back(std::move(v));
  }
  return out;
}

std::vector<VolumeInfo> VolumeInfo::ListMounted() {
  auto table = MountTable::LoadCurrent(nullptr);
  if (!table) return {};
  std::vector<VolumeInfo> volumes = MountsUnderRoots(*table, MountRoots(), "/sys");
  // A query on a mount point is answered by the topmost mount there, the same one whose facts
  // MountsUnderRoots keeps.
  for (VolumeInfo& v : volumes) FillSpace(v, v.mountPoint);
  return volumes;
}

std::optional<VolumeInfo> VolumeInfo::ForPath(const std::string& path, std::string* error) {
  if (path.empty()) {
    if (error) *error = "No path given";
    return std::nullopt;
  }
  // Symbolic links are resolved before the lookup, because a link may lead to another volume than
  // the one its own path lies on.
  std::string canonical = CanonicalExisting(path);
  if (canonical.empty()) {
    if (error) *error = "Cannot resolve " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  auto table = MountTable::LoadCurrent(error);
  if (!table) return std::nullopt;
  const MountTable::Entry* e = table->FindMountFor(canonical);
  if (!e) {
    if (error) *error = "No mount holds " + canonical;
    return std::nullopt;
  }
  VolumeInfo v;
  FillFromMount(v, *e, "/sys");
  FillSpace(v, canonical);
  return v;
}

}  // namespace platform

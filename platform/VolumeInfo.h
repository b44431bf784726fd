#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class MountTable;

// Facts about the mounted file system that holds a path: where it is mounted, what
// kind it is, whether it can be unplugged or lives on another machine, and its space.
class VolumeInfo {
 public:
  std::string mountPoint;  // "/media/kim/STICK"
  std::string fsType;      // "vfat", "ext4", "nfs4", "fuse.sshfs"
  std::string source;      // "/dev/sdb1", "server:/export"
  unsigned devMajor = 0;
  unsigned devMinor = 0;
  bool removable = false;  // the disk reports a removable medium (USB sticks, card readers)
  bool external = false;   // removable, or attached through USB, FireWire or an SD slot
  bool network = false;    // the data lives on another machine (see IsNetworkFileSystem)
  bool readOnly = false;
  uint64_t freeBytes = 0;   // available to an unprivileged user
  uint64_t totalBytes = 0;

  // The volume holding path; a path that does not exist yet is answered for its
  // nearest existing parent, so a destination folder can be judged before it is made.
  static std::optional<VolumeInfo> ForPath(const std::string& path, std::string* error);

  // Volumes mounted below the removable-media roots (see MountRoots), in mount order.
  static std::vector<VolumeInfo> ListMounted();

  // Where desktops mount removable media for the current user: /media/<user> (udisks
  // on Debian), /run/media/<user> (udisks on other systems) and /mnt (by hand).
  static std::vector<std::string> MountRoots();

  // The mount-table part of ListMounted, apart so that it can be fed a fixture: every
  // mount point strictly below one of roots, once each, with the facts mountinfo and
  // sysRoot (normally "/sys") give. Space and read-only state are not filled in.
  static std::vector<VolumeInfo> MountsUnderRoots(const MountTable& table,
                                                  const std::vector<std::string>& roots,
                                                  const std::string& sysRoot);

  // True when path is on a file system whose changes can come from another machine:
  // NFS, SMB/CIFS, AFS, Ceph, 9P, Coda, and FUSE file systems not backed by a local
  // block device (sshfs, rclone, gvfs). inotify sees only changes made through this
  // kernel, so folder watchers must poll such paths.
  static bool IsNetworkFileSystem(const std::string& path);

  // The classification behind IsNetworkFileSystem: statfs's f_type, and the mountinfo
  // type name for FUSE, where the magic number alone does not tell.
  static bool IsNetworkType(int64_t statfsMagic, const std::string& fsType);

  // Reads the removable and external facts of block device major:minor below sysRoot.
  // Partitions and device-mapper layers (LUKS, LVM) are traced to the disk beneath.
  // False when the device is not a block device there (network and virtual mounts).
  static bool ReadBlockDevice(unsigned major, unsigned minor, const std::string& sysRoot,
                              bool* removable, bool* external);
};

}  // namespace platform

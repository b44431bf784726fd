#pragma once

#include <string>
#include <vector>

#include "platform/VolumeSource.h"

namespace platform {

class MountTable;

// The volumes of the kernel's mount table (/proc/self/mountinfo). The kernel marks that
// file with a priority event (POLLPRI) whenever a mount or unmount happens in this
// process's mount namespace, so WaitForChange sleeps in poll() instead of re-reading the
// table. A table file that is not on /proc (a test's copy) is compared by its contents
// four times a second instead.
//
// A mount counts as a volume when a block device backs it, when it is a network file
// system, or when it lies below one of the media folders where desktops mount removable
// media (/media and /run/media); pseudo file systems (proc, sysfs, cgroups, a tmpfs
// elsewhere) are left out.
class VolumeSourceMountInfo : public VolumeSource {
 public:
  struct Options {
    std::string mountInfo = "/proc/self/mountinfo";
    std::string sysRoot = "/sys";  // where /sys/dev/block and /sys/class/block are read
    std::string devRoot = "/dev";  // where /dev/disk/by-label is read
    std::vector<std::string> mediaRoots = {"/media", "/run/media"};
    // Ask statvfs and statfs for space, read-only state and the file-system kind. Off
    // for a table that describes another machine's mounts.
    bool querySpace = true;
  };

  VolumeSourceMountInfo();
  explicit VolumeSourceMountInfo(Options options);
  ~VolumeSourceMountInfo() override;
  VolumeSourceMountInfo(const VolumeSourceMountInfo&) = delete;
  VolumeSourceMountInfo& operator=(const VolumeSourceMountInfo&) = delete;

  std::vector<Volume> List() override;
  bool WaitForChange(int timeoutMs) override;
  void Interrupt() override;

  // The mount-table part of List, without asking the file systems themselves: which
  // mounts are volumes, removable (the disk's "removable" flag in sysRoot, traced from a
  // partition or a mapping to its disk, or a mount below a media folder), read-only (the
  // mount's or the file system's flags), network (by type name) and their names.
  static std::vector<Volume> Volumes(const MountTable& table, const Options& options);

  // True for the type names of file systems whose data lives on another machine: NFS,
  // SMB/CIFS in all its names, AFS, Ceph, 9P, Coda, NCP, and FUSE other than "fuseblk"
  // (which is a FUSE driver over a local disk).
  static bool IsNetworkTypeName(const std::string& fsType);

 private:
  bool ReadTableText(std::string* text);
  bool WaitByContents(int timeoutMs);
  bool Interrupted(int timeoutMs);

  Options options_;
  int tableFd_ = -1;    // open on the table while the kernel can signal changes on it
  bool pollable_ = false;
  int wakeFd_ = -1;     // an eventfd that Interrupt writes to
  std::string lastText_;  // the table as last seen by a contents comparison
};

}  // namespace platform

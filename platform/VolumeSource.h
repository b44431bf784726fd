#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The mounted volumes as the sync engine sees them, and a way to sleep until they may
// have changed. The engine and the volume back end take this interface, so that tests
// can hand them a fake set of volumes; VolumeSourceMountInfo is the real one.
class VolumeSource {
 public:
  struct Volume {
    std::string mountPoint;  // "/media/kim/STICK", unescaped
    std::string name;        // the file-system label, else the last part of the mount point
    std::string fsType;      // "vfat", "ext4", "nfs4", "fuse.sshfs"
    std::string source;      // "/dev/sdb1", "server:/export"
    bool removable = false;  // a disk that can be unplugged, or a mount below the media folders
    bool readOnly = false;
    bool network = false;    // the data lives on another machine (NFS, SMB/CIFS, FUSE)
    uint64_t totalBytes = 0;  // 0 when unknown
    uint64_t freeBytes = 0;   // available to an unprivileged user; 0 when unknown
  };

  virtual ~VolumeSource() = default;

  // Every mounted volume, in mount order.
  virtual std::vector<Volume> List() = 0;

  // Sleeps until the mounts may have changed (true), timeoutMs passed, or Interrupt was
  // called (false). A negative time-out waits without limit.
  virtual bool WaitForChange(int timeoutMs) = 0;

  // Ends a WaitForChange under way on another thread, or the next one to start.
  virtual void Interrupt() = 0;

  // The volumes a sync may write to: removable and not read-only, in List's order.
  std::vector<Volume> ListRemovableWritable();

  // The process-wide source over the kernel's mount table.
  static VolumeSource& System();
};

}  // namespace platform

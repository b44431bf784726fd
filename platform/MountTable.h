#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The kernel's table of mounts as /proc/self/mountinfo lists it (see proc(5)). This is
// where volume questions start: which mount holds a path, what file system it is, which
// block device backs it, and what is mounted below the removable-media roots.
class MountTable {
 public:
  struct Entry {
    int mountId = 0;
    int parentId = 0;
    unsigned devMajor = 0;  // 0 for file systems without a block device (nfs, tmpfs, fuse)
    unsigned devMinor = 0;
    std::string root;          // the folder of the file system mounted here (bind mounts)
    std::string mountPoint;    // unescaped: "/media/kim/My Stick"
    std::string mountOptions;  // per-mount options: "rw,nosuid,relatime"
    std::string fsType;        // "ext4", "vfat", "nfs4", "fuse.sshfs"
    std::string source;        // "/dev/sdb1", "server:/export", "//nas/music"
    std::string superOptions;  // per-file-system options

    // True when either the mount or the file system under it is read-only.
    bool ReadOnly() const;
  };

  // Lines that do not have the shape of a mountinfo line are passed over, so one odd
  // line from a new kernel cannot hide every other mount.
  static MountTable Parse(std::string_view text);
  static std::optional<MountTable> Load(const std::string& file, std::string* error);
  static std::optional<MountTable> LoadCurrent(std::string* error);

  // The kernel writes space, tab, newline and backslash in path fields as three-digit
  // octal escapes ("\040"); this turns them back into their bytes.
  static std::string Unescape(std::string_view field);

  const std::vector<Entry>& Entries() const { return entries_; }

  // The mount that holds an absolute path without symbolic links (canonicalise first):
  // the longest mount point that is the path or one of its parents; of mounts stacked on
  // one point the one listed last is on top. Null when nothing matches.
  const Entry* FindMountFor(const std::string& canonicalPath) const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace platform

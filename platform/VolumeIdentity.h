#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/MountTable.h"

namespace platform {

// What identifies the file system that holds a folder independently of where it is
// mounted: its UUID and label, and the folder's path inside the file system. With
// these a folder on a removable disk is found again when the disk comes back at
// another mount point.
//
// UUIDs and labels come from the links udev keeps in <devRoot>/disk/by-uuid and
// by-label, and, where those are missing (containers, systems without udev), from
// libblkid probing the block device itself.
class VolumeIdentity {
 public:
  std::string uuid;        // "60059d47-f003-...", "1A2B-3C4D"; empty for file systems without one
  std::string label;       // the file-system label; may be empty
  std::string mountPoint;  // where the file system is mounted now
  std::string innerPath;   // the folder inside the file system, beginning with "/"

  // The identity of the volume holding path (made canonical first). Null with an error
  // when the path does not exist or no mount holds it.
  static std::optional<VolumeIdentity> ForPath(const std::string& path, std::string* error);
  // The same over a given mount table and device folder (normally "/dev"); path must be
  // canonical. libblkid is asked only when devRoot is "/dev".
  static std::optional<VolumeIdentity> ForPath(const std::string& canonicalPath, const MountTable& table,
                                               const std::string& devRoot, std::string* error);

  // The folders through which innerPath of the file system with this UUID can be
  // reached now, in mount-table order (a bind mount whose root lies above innerPath
  // counts too). Existence of the folders is not checked.
  static std::vector<std::string> Locate(const std::string& uuid, const std::string& innerPath);
  static std::vector<std::string> Locate(const std::string& uuid, const std::string& innerPath,
                                         const MountTable& table, const std::string& devRoot);

  // The label of the file system mounted by entry, as the links in <devRoot>/disk/by-label
  // tell; empty when no link names its device. The device itself is never read, so this
  // cannot stall on a slow or sleeping disk.
  static std::string LinkedLabel(const MountTable::Entry& entry, const std::string& devRoot);

  // Asks the desktop's volume monitor (udisks through GIO) to mount the volume with this
  // UUID and waits for the answer (at most timeoutMs). Without a session bus the answer
  // is false with the error "not available".
  static bool Mount(const std::string& uuid, int timeoutMs, std::string* error);
};

}  // namespace platform

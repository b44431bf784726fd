/*
 * Checks how facts about mounted volumes are derived: which disk a device number belongs to, which
 * mounts lie below the media roots, and which file systems are on the network. FakeSys builds a
 * small device tree with symbolic links in a scratch folder, and the tests pass its path as the
 * root of /sys, so the results do not depend on the machine's disks. Mount tables are parsed from
 * text for the same reason. The last test and part of the one on mount roots use the real system,
 * and so check relations rather than fixed values.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/MountTable.h"
#include "platform/VolumeInfo.h"
#include "ScratchFolder.h"

using platform::MountTable;
using platform::VolumeInfo;

namespace {

// Creates one level per round: for "/a/b" it makes "/a", then, when no further slash is found, the
// whole path, and stops. Results of mkdir are ignored because levels that already exist are
// expected to fail.
void MakeFolders(const std::string& path) {
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = path.find('/', pos + 1);
    mkdir(path.substr(0, pos).c_str(), 0755);
  }
}

// The parent folders of the link are made first, as symlink does not create them. The target need
// not exist.
void Link(const std::string& target, const std::string& link) {
  MakeFolders(link.substr(0, link.rfind('/')));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// A small copy of the parts of /sys the volume facts are read from: partitions on a
// USB stick, an internal SATA disk, a USB hard disk that says it is not removable, an
// SD card, and an encrypted mapping on the stick.
class FakeSys {
 public:
  // The folder paths matter as much as the files: the USB or ATA part of a disk's path is what can
  // tell two disks apart that both say "0" in removable, such as sda and sdc.
  explicit FakeSys(const std::string& root) : root_(root) {
    std::string dev = root + "/devices";
    AddPartition(dev + "/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "sdb1",
                 "8:17", "1");
    AddPartition(dev + "/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sda1", "8:1", "0");
    AddPartition(dev + "/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc", "sdc1",
                 "8:33", "0");
    std::string mmc = dev + "/platform/soc/mmc0/mmc0:aaaa/block/mmcblk0";
    AddPartition(mmc, "mmcblk0p1", "179:1", "0");
    MakeFolders(mmc + "/device");
    ScratchFolder::WriteFile(mmc + "/device/type", "SD\n");
    std::string dm = dev + "/virtual/block/dm-0";
    MakeFolders(dm);
    // The mapping itself says it is not removable; the true answer can only be reached through the
    // slaves link to sdb1 on the stick.
    ScratchFolder::WriteFile(dm + "/removable", "0\n");
    Link(dev + "/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1",
         dm + "/slaves/sdb1");
    Link(dm, root + "/dev/block/253:0");
  }

 private:
  void AddPartition(const std::string& disk, const std::string& part, const std::string& majMin,
                    const std::string& removable) {
    // Lays out a partition as /sys does: a folder inside its disk's folder, marked by a file named
    // partition. The removable flag exists only at the disk, so a reader must go up one level from
    // the folder that the major:minor link leads to.
    MakeFolders(disk + "/" + part);
    ScratchFolder::WriteFile(disk + "/removable", removable + "\n");
    ScratchFolder::WriteFile(disk + "/" + part + "/partition", "1\n");
    Link(disk + "/" + part, root_ + "/dev/block/" + majMin);
  }
  std::string root_;
};

}  // namespace

TEST(VolumeInfo, TracesPartitionsAndMappingsToTheirDisk) {
  ScratchFolder scratch;
  std::string sys = scratch / "sys";
  FakeSys fake(sys);
  struct Case {
    unsigned major, minor;
    bool removable, external;
  } cases[] = {
      {8, 17, true, true},     // USB stick
      {8, 1, false, false},    // internal disk
      {8, 33, false, true},    // USB hard disk: not removable, but external
      {179, 1, false, true},   // SD card
      {253, 0, true, true},    // LUKS on the USB stick
  };
  for (const Case& c : cases) {
    // Preset to the opposite of what is expected, so a result that was never written shows up as a
    // failure.
    bool removable = !c.removable, external = !c.external;
    EXPECT_TRUE(VolumeInfo::ReadBlockDevice(c.major, c.minor, sys, &removable, &external)) << c.major << ":" << c.minor;
    EXPECT_EQ(removable, c.removable) << c.major << ":" << c.minor;
    EXPECT_EQ(external, c.external) << c.major << ":" << c.minor;
  }
  // Both start as true to show that an unknown device number also resets the results to false.
  bool removable = true, external = true;
  EXPECT_FALSE(VolumeInfo::ReadBlockDevice(0, 55, sys, &removable, &external));
  EXPECT_FALSE(removable);
  EXPECT_FALSE(external);
}

TEST(VolumeInfo, ListsMountsBelowTheRootsOnceEach) {
  ScratchFolder scratch;
  std::string sys = scratch / "sys";
  FakeSys fake(sys);
  MountTable table = MountTable::Parse(
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "30 22 0:40 / /media/kim rw - tmpfs tmpfs rw\n"
      "40 30 8:17 / /media/kim/MY\\040STICK rw,nosuid - vfat /dev/sdb1 rw\n"
      "41 22 8:33 / /run/media/kim/Backup ro - ext4 /dev/sdc1 rw\n"
      "42 22 0:55 / /mnt/nas rw - nfs4 server:/music rw\n"
      "43 22 8:1 / /media/other/x rw - ext4 /dev/sda1 rw\n"
      "44 22 8:1 / /mntx rw - ext4 /dev/sda1 rw\n"
      "45 40 179:1 / /media/kim/MY\\040STICK rw - vfat /dev/mmcblk0p1 rw\n");
  // Three of the eight lines remain. The mount at /media/kim is a root itself, not below one;
  // /media/other belongs to no given root; /mntx merely starts with the same letters as /mnt. The
  // trailing slash of one root must make no difference.
  std::vector<VolumeInfo> volumes = VolumeInfo::MountsUnderRoots(table, {"/media/kim", "/run/media/kim/", "/mnt"}, sys);
  ASSERT_EQ(volumes.size(), 3u);

  // The card mounted over the stick hides it: one entry, the card's facts, first place.
  EXPECT_EQ(volumes[0].mountPoint, "/media/kim/MY STICK");
  EXPECT_EQ(volumes[0].source, "/dev/mmcblk0p1");
  EXPECT_FALSE(volumes[0].removable);
  EXPECT_TRUE(volumes[0].external);

  EXPECT_EQ(volumes[1].mountPoint, "/run/media/kim/Backup");
  EXPECT_TRUE(volumes[1].readOnly);
  EXPECT_TRUE(volumes[1].external);

  EXPECT_EQ(volumes[2].mountPoint, "/mnt/nas");
  EXPECT_EQ(volumes[2].fsType, "nfs4");
  // Device 0:55 has no entry in the fake tree, so the share must come out as not external.
  EXPECT_FALSE(volumes[2].external);
}

TEST(VolumeInfo, MountRootsAreTheUsersMediaFoldersAndMnt) {
  std::vector<std::string> roots = VolumeInfo::MountRoots();
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0].rfind("/media/", 0), 0u);
  EXPECT_EQ(roots[1].rfind("/run/media/", 0), 0u);
  // Skips "/media/" (7 characters) and "/run/media/" (11 characters); what remains in both must be
  // the same user folder.
  EXPECT_EQ(roots[0].substr(7), roots[1].substr(11));
  EXPECT_EQ(roots[2], "/mnt");

  // Runs on the machine's real mounts, so the list may be empty; only the place of each entry is
  // checked.
  for (const VolumeInfo& v : VolumeInfo::ListMounted()) {
    bool below = false;
    for (const std::string& root : roots) below = below || v.mountPoint.rfind(root + "/", 0) == 0;
    EXPECT_TRUE(below) << v.mountPoint;
  }
}

TEST(VolumeInfo, ClassifiesNetworkFileSystems) {
  // The magic number alone cannot decide: 0x65735546 appears with sshfs and rclone, which are
  // network file systems, and with fuseblk, which is not. The type name settles those cases.
  struct Case {
    int64_t magic;
    const char* type;
    bool network;
  } cases[] = {
      {0x6969, "nfs4", true},
      {0xFF534D42, "cifs", true},
      {0xFE534D42, "smb3", true},
      {0x517B, "smbfs", true},
      {0x00C36400, "ceph", true},
      {0x01021997, "9p", true},
      {0x65735546, "fuse.sshfs", true},
      {0x65735546, "fuse.rclone", true},
      {0x65735546, "fuseblk", false},  // ntfs-3g and friends on a local disk
      {0xEF53, "ext4", false},
      {0x4d44, "vfat", false},
      {0x01021994, "tmpfs", false},
  };
  for (const Case& c : cases) EXPECT_EQ(VolumeInfo::IsNetworkType(c.magic, c.type), c.network) << c.type;
}

TEST(VolumeInfo, AnswersForAPathAndForItsNearestExistingParent) {
  ScratchFolder scratch;
  // Mount points are given as real paths, so the scratch path has its symbolic links resolved
  // before the two are compared.
  char* canonical = realpath(scratch.Path().c_str(), nullptr);
  ASSERT_NE(canonical, nullptr);
  std::string real = canonical;
  free(canonical);

  std::string error;
  auto here = VolumeInfo::ForPath(scratch.Path(), &error);
  ASSERT_TRUE(here.has_value()) << error;
  // The slash added to the mount point keeps the match to whole names: "/home" must not pass as
  // the parent of "/homes/x". The root already ends in its slash and gets no second one.
  EXPECT_EQ(real.rfind(here->mountPoint == "/" ? "/" : here->mountPoint + "/", 0), 0u) << here->mountPoint;
  EXPECT_FALSE(here->fsType.empty());
  EXPECT_GT(here->totalBytes, 0u);
  EXPECT_LE(here->freeBytes, here->totalBytes);
  EXPECT_FALSE(here->network);
  EXPECT_FALSE(VolumeInfo::IsNetworkFileSystem(scratch.Path()));

  // None of the three levels exists, so the answer must come from the scratch folder, the nearest
  // parent that does.
  auto later = VolumeInfo::ForPath(scratch / "not/made/yet", &error);
  ASSERT_TRUE(later.has_value()) << error;
  EXPECT_EQ(later->mountPoint, here->mountPoint);

  // An empty path has no parent to fall back on, so it gives no value but does give an error text.
  EXPECT_FALSE(VolumeInfo::ForPath("", &error).has_value());
  EXPECT_FALSE(error.empty());
}

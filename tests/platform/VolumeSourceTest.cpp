/*
 * Checks how volumes are picked from a mount table, named and classified, and how changes to the
 * table are noticed. The first tests feed table text and a made-up /sys and /dev to the source, so
 * they need no real devices. A later one replaces a plain file that serves as the table while
 * WaitForChange is waiting. The last one mounts, remounts and unmounts a real tmpfs in a separate
 * mount namespace, with a VolumeWatcher running on a second source.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScratchFolder.h"
#include "fixtures/MountNamespace.h"
#include "platform/MountTable.h"
#include "platform/VolumeSourceMountInfo.h"
#include "platform/VolumeWatcher.h"

using platform::MountTable;
using platform::VolumeSource;
using platform::VolumeSourceMountInfo;

namespace {

// Works down the path one slash at a time and makes the whole path last. Existing levels make
// mkdir fail harmlessly, so repeated calls for overlapping paths are fine.
void MakeFolders(const std::string& path) {
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = path.find('/', pos + 1);
    mkdir(path.substr(0, pos).c_str(), 0755);
  }
}

void Link(const std::string& target, const std::string& link) {
  // Cuts the link's own name off, so that only its parent folders are made as folders.
  MakeFolders(link.substr(0, link.rfind('/')));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// The parts of /sys and /dev the volume facts come from: an internal disk with two
// partitions, a USB stick, a USB hard disk that says it is not removable and an SD card;
// the stick carries the label "STICK", whose link points at a stand-in device file.
void MakeFakeSystem(const std::string& sys, const std::string& dev) {
  std::string devices = sys + "/devices/pci0000:00";
  // Both sda partitions name the same disk folder, which is then simply written twice with the
  // same flag.
  struct Part {
    std::string disk, name, majMin, removable;
  } parts[] = {
      {devices + "/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sda1", "8:1", "0"},
      {devices + "/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sda2", "8:2", "0"},
      {devices + "/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "sdb1", "8:17", "1"},
      {devices + "/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc", "sdc1", "8:33", "0"},
      {sys + "/devices/platform/soc/mmc0/mmc0:aaaa/block/mmcblk0", "mmcblk0p1", "179:1", "0"},
  };
  for (const Part& p : parts) {
    MakeFolders(p.disk + "/" + p.name);
    ScratchFolder::WriteFile(p.disk + "/removable", p.removable + "\n");
    ScratchFolder::WriteFile(p.disk + "/" + p.name + "/partition", "1\n");
    Link(p.disk + "/" + p.name, sys + "/dev/block/" + p.majMin);
  }
  // Index 4 is the SD card's row, so the order of the list above must be kept. The card says "0"
  // in removable; its device type is what marks it.
  MakeFolders(parts[4].disk + "/device");
  ScratchFolder::WriteFile(parts[4].disk + "/device/type", "SD\n");
  MakeFolders(dev);
  ScratchFolder::WriteFile(dev + "/sdb1", "");
  // A relative target is resolved from the link's own folder: from dev/disk/by-label, two levels
  // up is dev, which gives dev/sdb1. The table below names the same path as the stick's source.
  Link("../../sdb1", dev + "/disk/by-label/STICK");
}

// The pointer leads into the caller's vector and is valid only while that vector lives unchanged.
// On a temporary list the result may only be compared with null.
const VolumeSource::Volume* Find(const std::vector<VolumeSource::Volume>& volumes, const std::string& mountPoint) {
  for (const VolumeSource::Volume& v : volumes)
    if (v.mountPoint == mountPoint) return &v;
  return nullptr;
}

}  // namespace

TEST(VolumeSource, TellsVolumesFromTheMountTable) {
  ScratchFolder scratch;
  std::string sys = scratch / "sys", dev = scratch / "dev";
  MakeFakeSystem(sys, dev);
  // Nine volumes come out of fourteen lines. The proc, /run and cgroup2 mounts are system mounts,
  // and the tmpfs at /media is not below a media folder. The two mounts at /run/media/kim/RAM
  // merge into one. The line for /home has "rw" among the mount's options but "ro" among the file
  // system's, and either one must be enough for read-only.
  MountTable table = MountTable::Parse(
      "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
      "23 22 0:22 / /proc rw,nosuid - proc proc rw\n"
      "24 22 0:5 / /run rw,nosuid - tmpfs tmpfs rw,size=800k\n"
      "25 23 0:30 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
      "40 22 8:17 / /media/kim/disk1 rw,nosuid - vfat " + dev + "/sdb1 rw\n"
      "41 22 179:1 / /media/kim/MY\\040CARD ro,nosuid - exfat /dev/mmcblk0p1 rw\n"
      "42 22 0:55 / /mnt/nas rw - nfs4 server:/music rw\n"
      "43 22 0:60 / /home/kim/remote rw - fuse.sshfs kim@host: rw\n"
      "44 22 8:33 / /srv/usbdisk rw - fuseblk /dev/sdc1 rw\n"
      "45 22 0:70 / /run/media/kim/RAM rw - tmpfs tmpfs rw\n"
      "46 22 0:71 / /media/kim/share rw - cifs //nas/share rw\n"
      "47 22 8:2 / /home rw - ext4 /dev/sda2 ro\n"
      "48 45 0:72 / /run/media/kim/RAM ro - tmpfs tmpfs rw\n"
      "49 22 0:73 / /media rw - tmpfs tmpfs rw\n");
  VolumeSourceMountInfo::Options options;
  options.sysRoot = sys;
  options.devRoot = dev;
  std::vector<VolumeSource::Volume> volumes = VolumeSourceMountInfo::Volumes(table, options);

  struct Case {
    const char* mountPoint;
    const char* name;
    bool removable, readOnly, network;
  } cases[] = {
      {"/", "/", false, false, false},
      {"/media/kim/disk1", "STICK", true, false, false},       // labelled USB stick
      {"/media/kim/MY CARD", "MY CARD", true, true, false},    // SD card, mounted read-only
      {"/mnt/nas", "nas", false, false, true},
      {"/home/kim/remote", "remote", false, false, true},
      {"/srv/usbdisk", "usbdisk", true, false, false},        // USB hard disk over FUSE: external
      {"/run/media/kim/RAM", "RAM", true, true, false},       // below a media folder; the upper mount counts
      {"/media/kim/share", "share", false, false, true},      // a share is never removable
      {"/home", "home", false, true, false},                  // the file system is read-only
  };
  // Must stop the test on a mismatch, because the loop uses the volume index on the cases as well.
  ASSERT_EQ(volumes.size(), std::size(cases));
  // Compared by position, so the order of the table is part of what is checked; RAM keeps the
  // place of its first line although the second mount supplies the facts.
  for (size_t i = 0; i < volumes.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(volumes[i].mountPoint, c.mountPoint);
    EXPECT_EQ(volumes[i].name, c.name) << c.mountPoint;
    EXPECT_EQ(volumes[i].removable, c.removable) << c.mountPoint;
    EXPECT_EQ(volumes[i].readOnly, c.readOnly) << c.mountPoint;
    EXPECT_EQ(volumes[i].network, c.network) << c.mountPoint;
  }
  EXPECT_EQ(volumes[1].source, dev + "/sdb1");
  EXPECT_EQ(volumes[3].fsType, "nfs4");
}

TEST(VolumeSource, NamesNetworkFileSystemTypes) {
  // The list covers near misses: "fuse" counts as network, "fuseblk" does not, and neither does
  // "fuse." with nothing after the dot.
  struct Case {
    const char* type;
    bool network;
  } cases[] = {{"nfs", true},        {"nfs4", true},        {"cifs", true},  {"smb3", true},   {"smbfs", true},
               {"9p", true},         {"ceph", true},        {"afs", true},   {"fuse", true},   {"fuse.sshfs", true},
               {"fuse.rclone", true}, {"fuseblk", false},   {"fuse.", false}, {"ext4", false}, {"vfat", false},
               {"exfat", false},     {"tmpfs", false},      {"", false}};
  for (const Case& c : cases) EXPECT_EQ(VolumeSourceMountInfo::IsNetworkTypeName(c.type), c.network) << c.type;
}

TEST(VolumeSource, ATableFileIsWatchedByItsContents) {
  ScratchFolder scratch;
  std::string file = scratch / "mountinfo";
  ScratchFolder::WriteFile(file, "22 1 0:1 / / rw - tmpfs tmpfs rw\n");
  VolumeSourceMountInfo::Options options;
  options.mountInfo = file;
  options.sysRoot = scratch / "sys";
  options.devRoot = scratch / "dev";
  options.querySpace = false;
  VolumeSourceMountInfo source(options);
  // The only mount is a tmpfs at the root, which is no volume.
  EXPECT_TRUE(source.List().empty());
  // With unchanged contents the wait must run out after 300 ms and report no change.
  EXPECT_FALSE(source.WaitForChange(300));

  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ScratchFolder::WriteFile(file,
                             "22 1 0:1 / / rw - tmpfs tmpfs rw\n"
                             "30 22 0:40 / /media/kim/STICK ro - vfat /dev/sdb1 rw\n");
  });
  // The change comes after about 100 ms; the 5000 ms are only the limit for a slow machine.
  EXPECT_TRUE(source.WaitForChange(5000));
  writer.join();
  std::vector<VolumeSource::Volume> volumes = source.List();
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0].name, "STICK");
  // Nothing exists below the given sysRoot, so this cannot come from device facts; the place below
  // a media folder has to be enough.
  EXPECT_TRUE(volumes[0].removable);
  EXPECT_TRUE(volumes[0].readOnly);
  // The stick is removable but mounted read-only, so it must be missing from this narrower list.
  EXPECT_TRUE(source.ListRemovableWritable().empty());

  // Interrupt ends a wait without limit, from another thread.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    source.Interrupt();
  });
  // The false result sets an interrupted wait apart from one that saw a change.
  EXPECT_FALSE(source.WaitForChange(-1));
  stopper.join();

  // A table that cannot be read lists nothing.
  options.mountInfo = scratch / "missing";
  VolumeSourceMountInfo missing(options);
  EXPECT_TRUE(missing.List().empty());
}

// The real table in a mount namespace of the test's own: a tmpfs mounted below a media
// folder appears (the kernel's change signal wakes the waiter and the watcher), a
// read-only remount is seen, and an unmount takes it away.
TEST(VolumeSource, MountsInANamespaceOfItsOwn) {
  ScratchFolder scratch;
  std::string media = scratch / "media";
  std::string stick = media + "/kim/STICK";
  MakeFolders(stick);

  // The steps run inside the namespace and record their findings as name=value lines; the
  // assertions are made outside, on the returned text, so one comparison covers the whole
  // sequence.
  std::string report = RunInMountNamespace([&]() -> std::string {
    std::ostringstream out;
    VolumeSourceMountInfo::Options options;
    options.mediaRoots = {media};
    VolumeSourceMountInfo source(options);
    // The watcher gets a source of its own, so its thread and the waits made by this test do not
    // share one.
    VolumeSourceMountInfo watched(options);
    std::mutex arrivedLock;
    std::string arrived;
    platform::VolumeWatcher watcher(watched, [&](const VolumeSource::Volume& v) {
      // The callback runs on the watcher's thread while the loop below reads the same string.
      std::lock_guard<std::mutex> guard(arrivedLock);
      arrived += v.name;
    });
    // Started before the mount, so that the tmpfs is new to the watcher.
    watcher.Start();

    out << "before=" << (Find(source.List(), stick) != nullptr) << "\n";
    if (mount("tmpfs", stick.c_str(), "tmpfs", 0, "size=1m") != 0)
      return std::string("mount failed: ") + std::strerror(errno);
    out << "woke=" << source.WaitForChange(5000) << "\n";
    std::vector<VolumeSource::Volume> volumes = source.List();
    const VolumeSource::Volume* v = Find(volumes, stick);
    if (!v) return out.str() + "not listed\n";
    // The tmpfs was made with size=1m, so the total must be 1048576 bytes.
    out << "name=" << v->name << "\nremovable=" << v->removable << "\nreadOnly=" << v->readOnly
        << "\nnetwork=" << v->network << "\ntotal=" << v->totalBytes << "\nwritable=" << source.ListRemovableWritable().size()
        << "\n";
    // The watcher's thread reports the new volume on its own.
    for (int i = 0; i < 500; ++i) {
      {
        // The lock is held only for the look at the string and released before the pause, so the
        // callback can get in. At 500 rounds of 10 ms the loop waits about five seconds at most.
        std::lock_guard<std::mutex> guard(arrivedLock);
        if (!arrived.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Stopped before arrived is read without the lock in the next line.
    watcher.Stop();
    out << "arrived=" << arrived << "\n";

    if (mount(nullptr, stick.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return out.str() + "remount failed: " + std::strerror(errno);
    out << "woke2=" << source.WaitForChange(5000) << "\n";
    // Assigning the new list invalidates the earlier v, so it is looked up again in the same
    // statement. The null check below covers a volume that is no longer listed.
    v = Find(volumes = source.List(), stick);
    out << "readOnly2=" << (v && v->readOnly) << "\nwritable2=" << source.ListRemovableWritable().size() << "\n";
    umount(stick.c_str());
    // The unmount must wake the waiter as well, and the list read afterwards must no longer hold
    // the volume.
    out << "woke3=" << source.WaitForChange(5000) << "\ngone=" << (Find(source.List(), stick) == nullptr) << "\n";
    return out.str();
  });
  // A report starting with "SKIP:" means that the steps could not be run here, so the test is
  // skipped instead of failed.
  if (report.rfind("SKIP:", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report,
            "before=0\nwoke=1\nname=STICK\nremovable=1\nreadOnly=0\nnetwork=0\ntotal=1048576\nwritable=1\n"
            "arrived=STICK\nwoke2=1\nreadOnly2=1\nwritable2=0\nwoke3=1\ngone=1\n");
}

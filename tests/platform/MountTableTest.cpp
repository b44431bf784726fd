#include <gtest/gtest.h>

#include <string>

#include "platform/MountTable.h"

using platform::MountTable;

namespace {

// Lines in the shape the kernel writes them, with the escapes it uses for blanks and
// backslashes, optional fields of several kinds, and lines that must be passed over.
const char kMountinfo[] =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "25 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "31 22 0:26 / /tmp rw,nosuid,nodev shared:15 - tmpfs tmpfs rw,size=8G\n"
    "this line is not a mount\n"
    "40 22 8:17 / /media/kim/My\\040Stick rw,nosuid,nodev,relatime shared:300 master:2 - vfat /dev/sdb1 "
    "rw,uid=1000,codepage=437\n"
    "41 22 8:33 / /media/kim/tab\\011and\\134slash ro,relatime - exfat /dev/sdc1 rw\n"
    "42 22 0:55 / /mnt/nas rw,relatime shared:320 - nfs4 server:/export/music rw,vers=4.2\n"
    "43 40 8:18 / /media/kim/My\\040Stick/inner rw - ext4 /dev/sdb2 ro\n"
    "44 22 0:60 / /media/kim/My\\040Stick rw - fuse.sshfs kim@host:/music rw,user_id=1000\n"
    "x 22 8:1 / /bad rw - ext4 /dev/sda1 rw\n"
    "45 22 8:1 / /no-separator rw shared:1 ext4 /dev/sda1 rw\n";

}  // namespace

TEST(MountTable, ParsesFieldsAndSkipsMalformedLines) {
  MountTable table = MountTable::Parse(kMountinfo);
  ASSERT_EQ(table.Entries().size(), 8u);

  const MountTable::Entry& root = table.Entries()[0];
  EXPECT_EQ(root.mountId, 22);
  EXPECT_EQ(root.parentId, 1);
  EXPECT_EQ(root.devMajor, 259u);
  EXPECT_EQ(root.devMinor, 2u);
  EXPECT_EQ(root.root, "/");
  EXPECT_EQ(root.mountPoint, "/");
  EXPECT_EQ(root.fsType, "ext4");
  EXPECT_EQ(root.source, "/dev/nvme0n1p2");
  EXPECT_EQ(root.superOptions, "rw,errors=remount-ro");

  // Two optional fields before the separator.
  const MountTable::Entry& stick = table.Entries()[3];
  EXPECT_EQ(stick.mountPoint, "/media/kim/My Stick");
  EXPECT_EQ(stick.fsType, "vfat");
  EXPECT_EQ(stick.source, "/dev/sdb1");
  EXPECT_EQ(stick.mountOptions, "rw,nosuid,nodev,relatime");

  // No optional field at all.
  const MountTable::Entry& odd = table.Entries()[4];
  EXPECT_EQ(odd.mountPoint, "/media/kim/tab\tand\\slash");
  EXPECT_EQ(odd.devMinor, 33u);

  EXPECT_EQ(table.Entries()[5].source, "server:/export/music");
  EXPECT_EQ(table.Entries()[7].fsType, "fuse.sshfs");
}

TEST(MountTable, ReadOnlyComesFromEitherOptionList) {
  MountTable table = MountTable::Parse(kMountinfo);
  EXPECT_FALSE(table.Entries()[3].ReadOnly());
  EXPECT_TRUE(table.Entries()[4].ReadOnly());  // the mount is read-only
  EXPECT_TRUE(table.Entries()[6].ReadOnly());  // the file system is read-only
}

TEST(MountTable, UnescapesOnlyWholeOctalByteEscapes) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"My\\040Stick", "My Stick"},
      {"a\\011b\\012c", "a\tb\nc"},
      {"back\\134slash", "back\\slash"},
      {"\\101\\102", "AB"},
      {"end\\04", "end\\04"},       // too short at the end
      {"end\\", "end\\"},
      {"\\400", "\\400"},           // beyond a byte
      {"\\08x", "\\08x"},           // 8 is not octal
      {"\\\\040", "\\ "},           // an unescaped backslash, then an escape
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(MountTable::Unescape(c.in), c.out) << c.in;
  EXPECT_EQ(MountTable::Unescape("nul\\000x"), std::string("nul\0x", 5));
}

TEST(MountTable, FindsTheInnermostAndTopmostMountHoldingAPath) {
  MountTable table = MountTable::Parse(kMountinfo);
  struct Case {
    const char* path;
    const char* mountPoint;
    const char* fsType;
  } cases[] = {
      {"/home/kim/Music", "/", "ext4"},
      {"/", "/", "ext4"},
      {"/tmp", "/tmp", "tmpfs"},
      {"/tmpfoo", "/", "ext4"},  // a name that merely begins like a mount point
      // Stacked on one point: the later mount is on top.
      {"/media/kim/My Stick/Artist/song.mp3", "/media/kim/My Stick", "fuse.sshfs"},
      {"/media/kim/My Sticker", "/", "ext4"},
      {"/media/kim/My Stick/inner/a", "/media/kim/My Stick/inner", "ext4"},
      {"/mnt/nas/x", "/mnt/nas", "nfs4"},
  };
  for (const Case& c : cases) {
    const MountTable::Entry* e = table.FindMountFor(c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->mountPoint, c.mountPoint) << c.path;
    EXPECT_EQ(e->fsType, c.fsType) << c.path;
  }
  EXPECT_EQ(MountTable::Parse("").FindMountFor("/x"), nullptr);
}

TEST(MountTable, LoadsTheRunningSystemsTableAndReportsAMissingFile) {
  std::string error;
  auto current = MountTable::LoadCurrent(&error);
  ASSERT_TRUE(current.has_value()) << error;
  const MountTable::Entry* root = current->FindMountFor("/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->mountPoint, "/");

  EXPECT_FALSE(MountTable::Load("/nonexistent/mountinfo", &error).has_value());
  EXPECT_NE(error.find("/nonexistent/mountinfo"), std::string::npos);
}

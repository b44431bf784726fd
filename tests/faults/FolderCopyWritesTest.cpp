// A folder destination's block copy (the one a throttle limits) reaches the disk before
// it takes the stored file's name, on a file system synced as a whole (a local disk's)
// and on one synced file by file (a memory file system, mounted by the test).

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "faults/FaultDriver.h"
#include "fixtures/MountNamespace.h"
#include "fixtures/ScratchFolder.h"

namespace {

// One copy of a 300 000-byte file into <root>/Mara/Tide.mp3 with its calls counted: "" when
// the copy took its name only after its data was synced, else what went wrong. The tool
// says whether the root's file system is synced as a whole ("whole 1") or file by file.
std::string CopyAndCount(const std::string& root, const std::string& source, const char* whole) {
  int status = -1;
  std::string said;
  std::map<std::string, std::string> n =
      faults::CountCalls({FAULTS_OP_TOOL, "copy", root, source, "Mara/Tide.mp3"}, root, "faults_op", &status, &said);
  if (status != 0) return "the copy failed: " + said;
  if (said.find(whole) == std::string::npos)
    return "not the file system expected: " + said;
  if (faults::ReadFile(root + "/Mara/Tide.mp3") != faults::ReadFile(source)) return "the copy differs from its source";
  if (n["rename"] != "1") return "renames: " + n["rename"];
  if (n["unsynced"] != "0") return "renamed before its data was synced: " + n["unsynced-names"];
  return "";
}

std::string Source(const ScratchFolder& scratch) {
  const std::string source = scratch.File("Tide.mp3");
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
  faults::WriteFile(source, bytes);
  return source;
}

TEST(FolderCopyWrites, ACopyIsSyncedBeforeItTakesItsNameOnADisk) {
  ScratchFolder scratch;
  const std::string source = Source(scratch);
  const std::string root = scratch.File("disk");
  std::filesystem::create_directories(root);
  // The test's own folder: a local disk's file system, synced as a whole where it is one
  // of the kernel's block-device file systems.
  EXPECT_EQ(CopyAndCount(root, source, "whole "), "");
}

TEST(FolderCopyWrites, ACopyIsSyncedBeforeItTakesItsNameOnAFileSystemSyncedFileByFile) {
  ScratchFolder scratch;
  const std::string source = Source(scratch);
  const std::string root = scratch.File("memory");
  std::filesystem::create_directories(root);
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (mount("tmpfs", root.c_str(), "tmpfs", 0, "size=4m") != 0)
      return std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
    const std::string result = CopyAndCount(root, source, "whole 0");
    umount(root.c_str());
    return result;
  });
  EXPECT_EQ(report, "");
}

}  // namespace

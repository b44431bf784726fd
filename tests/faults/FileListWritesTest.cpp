// The file list of a sync ("FileList-<id>.fl") compacted through a copy that replaces it:
// the copy is synced before it takes the list's name. (The fault driver checks the same
// of every other operation's renames in its clean run.)

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "faults/FaultDriver.h"
#include "fixtures/ScratchFolder.h"
#include "sync/destinations/STFileOnDevice.h"

namespace {

constexpr const char* kList = "appdata/Orbisync/FileList-4242.fl";

std::string OpTool() { return FAULTS_OP_TOOL; }

STFileOnDevice Record(int64_t source, int64_t nameHash, int64_t size, int64_t modified) {
  STFileOnDevice r{};
  r.SourceHash = source;
  r.DeviceNameHash = nameHash;
  r.Size = size;
  r.SourceModified = modified;
  return r;
}

// One live entry that 1001 later records of the same source superseded, and another
// entry: the next record compacts the list to three entries.
std::string ListBytes() {
  std::vector<STFileOnDevice> records;
  for (int i = 0; i < 1002; ++i) records.push_back(Record(1, 77, 10 + i, 1 + i));
  records.push_back(Record(2, 78, 20, 1));
  return std::string(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(STFileOnDevice));
}

// The preload list under which a run's calls are counted (the sanitizer runtime first,
// as the driver does).
std::string CountingPreload() {
  std::string list;
#ifdef ORBISYNC_ASAN_RUNTIME
  list = std::string(ORBISYNC_ASAN_RUNTIME) + ":";
#endif
  return list + ORBISYNC_FAULT_LIBRARY;
}

// The compacted list reaches the disk before it takes the list's name: after a crash the
// name holds the old list or the whole new one, never an empty file.
TEST(FileListWrites, TheCompactedListIsSyncedBeforeItsRename) {
  ScratchFolder root;
  const std::string work = root.File("work");
  std::filesystem::create_directories(work + "/appdata/Orbisync");
  std::filesystem::create_directories(root.File("home"));
  faults::WriteFile(work + "/" + kList, ListBytes());
  const std::string counts = root.File("home/counts.txt");
  int status = -1;
  const std::string out =
      faults::RunTool({"env", "LD_PRELOAD=" + CountingPreload(), "ORBISYNC_FAULT_CALL=all", "ORBISYNC_FAULT_N=0",
                       "ORBISYNC_FAULT_DIR=" + work, "ORBISYNC_FAULT_PROGRAM=faults_op",
                       "ORBISYNC_FAULT_COUNT_FILE=" + counts, "HOME=" + root.File("home"), OpTool(), "filelist",
                       work + "/appdata", "z.mp3"},
                      &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(faults::ReadFile(work + "/" + kList).size(), 3 * sizeof(STFileOnDevice));
  std::map<std::string, std::string> found;
  std::istringstream words(faults::ReadFile(counts));
  std::string word;
  while (words >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) found[word.substr(0, eq)] = word.substr(eq + 1);
  }
  EXPECT_EQ(found["rename"], "1") << "the list was not compacted through a copy";
  EXPECT_EQ(found["unsynced"], "0") << found["unsynced-names"];
}

}  // namespace

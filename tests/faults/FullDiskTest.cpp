// Conversions and a sync onto a real full file system: a small tmpfs mounted in a mount
// namespace of the test's own and filled to the last byte. Each conversion must fail with
// its encoder's disk-full message and leave the older output there as it was, and nothing
// else; so must the sync with its destination's.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "faults/FaultDriver.h"
#include "fixtures/MountNamespace.h"
#include "fixtures/ScratchFolder.h"

namespace {

struct DiskCase {
  const char* Module;
  const char* Extension;
  const char* Message;  // what the encoder says when the disk is full
  const char* Name = nullptr;  // the case's name where two encoders share an extension
};

const DiskCase kCases[] = {
    {"Wave", "wav", "disk full?"},
    {"AIFF", "aif", "disk full?"},
    {"FLAC", "flac", "reason: No space left on device"},
    {"mp3 (Lame)", "mp3", "the encoder failed with exit code 1 : No space left on device"},
    {"Opus", "opus", "the encoder failed with exit code 1 : No space left on device"},
    {"Ogg Vorbis", "ogg", "disk full?"},
    {"m4a FDK (AAC)", "m4a", "No space left on device", "m4aFDK"},
    {"Apple AAC", "m4a", "No space left on device", "m4aAppleAAC"},
    {"Apple Lossless", "m4a", "(disk full?)", "m4aAppleLossless"},
    {"WavPack", "wv", "disk full?"},
};

// Runs the program with standard output and error into one text.
std::string RunProgram(const std::vector<std::string>& args, const std::string& home, int& exitCode) {
  const std::string log = home + "/output.txt";
  std::vector<std::string> env = {"HOME=" + home, "TMPDIR=" + home, "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                  "XCLASS_XREGISTRY_LOCATION=" + home + "/XRegistry"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
  std::vector<std::string> argStore = args;
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(120);
    execve(argv[0], argv.data(), envp.data());
    _exit(122);
  }
  int status = 0;
  exitCode = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return faults::ReadFile(log);
}

// Writes until the file system takes no more.
bool Fill(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(4096, 'x');
  for (;;) {
    const ssize_t n = write(fd, block.data(), block.size());
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // Whatever bytes of a block still fit.
  while (write(fd, block.data(), 1) == 1) {
  }
  const bool full = errno == ENOSPC;
  close(fd);
  return full;
}

void PrintTo(const DiskCase& c, std::ostream* out) { *out << c.Module; }

class FullDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(FullDisk, ConversionFailsWithTheDiskFullMessageAndKeepsTheOlderOutput) {
  const DiskCase c = GetParam();
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string source = scratch.File("in.wav");
  int status = 0;
  faults::RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", source, "synth", "2", "sine", "440"}, &status);
  ASSERT_EQ(status, 0) << "sox made no source";
  const std::string older = scratch.File(std::string("older.") + c.Extension);
  faults::RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=220:duration=0.2", older},
                  &status);
  ASSERT_EQ(status, 0) << "ffmpeg made no older output";
  const std::string olderBytes = faults::ReadFile(older);
  const std::string disk = scratch.File("disk");
  const std::string home = scratch.File("home");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);

  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
      return std::string("SKIP: no tmpfs can be mounted here (") + std::strerror(errno) + ")";
    const std::string output = disk + "/out." + c.Extension;
    faults::WriteFile(output, olderBytes);
    if (faults::ReadFile(output) != olderBytes) return "the older output could not be put on the small disk";
    if (!Fill(disk + "/filler")) return "the small disk could not be filled";
    int exitCode = -1;
    const std::string said =
        RunProgram({faults::ProgramPath(), "-transmuter", "-infile=" + source, "-outfile=" + output,
                 std::string("-convert_to=") + c.Module, "-silent"},
                home, exitCode);
    std::string problems;
    if (exitCode != 1) problems += "exit " + std::to_string(exitCode) + " instead of 1; ";
    if (said.find(c.Message) == std::string::npos) problems += std::string("no \"") + c.Message + "\" line; ";
    if (faults::ReadFile(output) != olderBytes) problems += "the older output was changed; ";
    const faults::Snapshot left = faults::TakeSnapshot(disk);
    for (const auto& [name, bytes] : left)
      if (name != "filler" && name != std::string("out.") + c.Extension) problems += "it left " + name + "; ";
    umount(disk.c_str());
    return problems.empty() ? "ok" : problems + "[" + said + "]";
  });
  if (report.rfind("SKIP:", 0) == 0 && MaySkipWithoutMounts()) GTEST_SKIP() << report;
  EXPECT_EQ(report, "ok");
}

#ifdef ORBISYNC_SYNC_DRIVER
// A re-sync to a folder on the full disk: the destination holds the older copy of a
// source whose tags changed since. The run tries to store the new copy (the written-size
// limit, unlike the free-space one, lets it try), fails with the folder's "Unable to
// store ...: no space left on the destination" line in the detailed log and "Sync
// incomplete" with the track left out in the summary, is recorded as incomplete, and the
// older copy stays whole beside no temporary file.
TEST(FullDiskSync, ReSyncFailsWithUnableToStoreAndKeepsTheOlderCopy) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string library = scratch.File("lib");
  const std::string source = library + "/Tide.flac";
  ASSERT_EQ(mkdir(library.c_str(), 0755), 0);
  int status = 0;
  faults::RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", scratch.File("tone.wav"), "synth", "1", "sine",
                   "440"},
                  &status);
  ASSERT_EQ(status, 0) << "sox made no tone";
  faults::RunTool({"flac", "-s", "-f", "-T", "ARTIST=Mara Lind", "-T", "TITLE=Tide", "-T", "GENRE=Folk", "-o", source,
                   scratch.File("tone.wav")},
                  &status);
  ASSERT_EQ(status, 0) << "flac made no source";
  const std::string disk = scratch.File("disk");
  const std::string home = scratch.File("home");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  const std::string data = scratch.File("data");
  const std::string dest = disk + "/dest";
  const std::string stored = dest + "/Mara Lind/Tide.flac";

  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
      return std::string("SKIP: no tmpfs can be mounted here (") + std::strerror(errno) + ")";
    if (mkdir(dest.c_str(), 0755) != 0) return "no destination folder on the small disk";
    auto driver = [&](std::vector<std::string> words, int& exitCode) {
      std::vector<std::string> args = {ORBISYNC_SYNC_DRIVER, "--data", data};
      args.insert(args.end(), words.begin(), words.end());
      return RunProgram(args, home, exitCode);
    };
    int exitCode = -1;
    std::string said = driver({"add", "Type=2", "uniqueid=77", "LibPaths=" + library, "ShareLocation=" + dest,
                               "Naming=[artist]/[title]",
                               "WriteUntil=1000MB has been written"},
                              exitCode);
    if (exitCode != 0) return "the sync could not be added: " + said;
    said = driver({"run", "77"}, exitCode);
    if (exitCode != 0) return "the first sync failed: " + said;
    const std::string older = faults::ReadFile(stored);
    if (older.empty()) return "the first sync stored no " + stored + ": " + said;
    // The source changes (a later date, another genre): the next run stores it again.
    faults::RunTool({"metaflac", "--remove-tag=GENRE", "--set-tag=GENRE=Sea Shanty", source}, &status);
    const struct timespec later[2] = {{time(nullptr) + 5, 0}, {time(nullptr) + 5, 0}};
    if (status != 0 || utimensat(AT_FDCWD, source.c_str(), later, 0) != 0) return "the source could not be changed";
    if (!Fill(disk + "/filler")) return "the small disk could not be filled";

    said = driver({"run", "77"}, exitCode);
    std::string problems;
    if (exitCode != 1) problems += "exit " + std::to_string(exitCode) + " instead of 1; ";
    if (said.find("Sync incomplete: 1 tracks left out (no space left on the destination).") == std::string::npos)
      problems += "no \"Sync incomplete\" line; ";
    int logExit = -1;
    const std::string detailed = driver({"--detailed", "log", "77"}, logExit);
    if (detailed.find("  Unable to store '" + stored + "': no space left on the destination") == std::string::npos)
      problems += "no \"Unable to store\" line in the detailed log; ";
    int listExit = -1;
    if (driver({"list"}, listExit).find("Last Sync Incomplete") == std::string::npos)
      problems += "the sync is not recorded as incomplete; ";
    if (faults::ReadFile(stored) != older) problems += "the older copy was changed; ";
    for (const auto& [name, bytes] : faults::TakeSnapshot(disk))
      if (name != "filler" && name != "dest/Mara Lind/Tide.flac") problems += "it left " + name + "; ";
    umount(disk.c_str());
    return problems.empty() ? "ok" : problems + "[" + said + detailed + "]";
  });
  if (report.rfind("SKIP:", 0) == 0 && MaySkipWithoutMounts()) GTEST_SKIP() << report;
  EXPECT_EQ(report, "ok");
}
#endif

INSTANTIATE_TEST_SUITE_P(Formats, FullDisk, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DiskCase>& info) {
                           return std::string(info.param.Name ? info.param.Name : info.param.Extension);
                         });

}  // namespace

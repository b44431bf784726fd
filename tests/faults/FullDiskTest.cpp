// Conversions onto a real full file system: a small tmpfs mounted in a mount namespace of
// the test's own and filled to the last byte. Each conversion must fail with its
// encoder's disk-full message and leave the older output there as it was, and nothing
// else.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
};

const DiskCase kCases[] = {
    {"Wave", "wav", "disk full?"},
    {"AIFF", "aif", "disk full?"},
    {"FLAC", "flac", "reason: No space left on device"},
    {"mp3 (Lame)", "mp3", "the encoder failed"},
};

// Runs the program with standard output and error into one text.
std::string Convert(const std::vector<std::string>& args, const std::string& home, int& exitCode) {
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
        Convert({faults::ProgramPath(), "-transmuter", "-infile=" + source, "-outfile=" + output,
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
  if (report.rfind("SKIP:", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "ok");
}

INSTANTIATE_TEST_SUITE_P(Formats, FullDisk, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DiskCase>& info) {
                           return std::string(info.param.Extension);
                         });

}  // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "fixtures/ChildProgram.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/files/XFile.h"
#include "foundation/os/XProcess.h"
#include "foundation/text/XStr.h"

namespace {

// A file one thread wrote (locked) and closed is opened and locked again by the next
// step while another thread keeps starting children, as the pool's workers do: a child
// being made holds a copy of the closed file's descriptor, and with it its lock.
TEST(XSpawnGate, LockLetGoIsNotRefusedWhileAnotherThreadStartsChildren) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const XStr path = XStr::FromUTF8((scratch.Path() + "/scratch.bin").c_str());

  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::thread spawner([&] {
    while (!stop.load()) {
      XProcess child;
      if (child.Spawn(ChildArgs({"exit", "0"}), -1, -1, -1)) {
        ++started;
        child.WaitForExit(-1, nullptr);
      }
    }
  });
  // Until some hundreds of children were started: a few seconds, longer on a loaded
  // machine. Each refusal is noted with the step and its error.
  int refused = 0;
  std::string refusals;
  const auto note = [&](const char* step) {
    if (++refused <= 5) refusals += std::string(" ") + step + ": " + std::strerror(errno) + ";";
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (started.load() < 300 && std::chrono::steady_clock::now() < until) {
    {
      XFile writer;
      if (!writer.Open(path.p, XFile::kRead | XFile::kWrite, XFile::kOpenAlways, false, false))
        note("exclusive open");
      else if (!writer.Write("x", 1, XFile::kFromStart))
        note("write");
    }
    XFile reader;
    if (!reader.Open(path.p, XFile::kRead, XFile::kOpenExisting, false, true)) note("shared open");
  }
  stop = true;
  spawner.join();
  EXPECT_GE(started.load(), 300);
  EXPECT_EQ(refused, 0) << refusals;

  // A lock that is held stays a refusal.
  XFile holder;
  ASSERT_TRUE(holder.Open(path.p, XFile::kRead | XFile::kWrite, XFile::kOpenExisting, false, false));
  XFile other;
  EXPECT_FALSE(other.Open(path.p, XFile::kRead, XFile::kOpenExisting, false, true));
}

}  // namespace

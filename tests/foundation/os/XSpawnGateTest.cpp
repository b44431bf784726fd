#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XStrList.h"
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

  // The spawner's starts, counted as each begins and as it ends (one after the other). A
  // few children run at a time, so that the next start does not wait for the last child
  // to end: a start is under way most of the time.
  std::atomic<bool> stop{false};
  std::atomic<long> begun{0};
  std::atomic<long> ended{0};
  std::atomic<long> started{0};
  std::thread spawner([&] {
    std::deque<std::unique_ptr<XProcess>> running;
    XStrList args;
    args.Add(L"/bin/true");
    while (!stop.load()) {
      if (running.size() >= 4) {
        running.front()->WaitForExit(-1, nullptr);
        running.pop_front();
      }
      auto child = std::make_unique<XProcess>();
      ++begun;
      const bool spawned = child->Spawn(args, -1, -1, -1);
      ++ended;
      if (spawned) {
        ++started;
        running.push_back(std::move(child));
      }
    }
    for (const auto& child : running) child->WaitForExit(-1, nullptr);
  });
  // A number of lock rounds during which a child was being started, however many
  // children that takes on this machine; the time limit is only against a hang. Each
  // refusal is noted with the step and its error.
  constexpr int kRounds = 30000;
  int overlapping = 0;
  int refused = 0;
  std::string refusals;
  const auto note = [&](const char* step) {
    if (++refused <= 5) refusals += std::string(" ") + step + ": " + std::strerror(errno) + ";";
  };
  const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (overlapping < kRounds && std::chrono::steady_clock::now() < hang) {
    // A start not ended when the round began that began before it ended overlapped it.
    const long endedBefore = ended.load();
    {
      XFile writer;
      if (!writer.Open(path.p, XFile::kRead | XFile::kWrite, XFile::kOpenAlways, false, false))
        note("exclusive open");
      else if (!writer.Write("x", 1, XFile::kFromStart))
        note("write");
    }
    XFile reader;
    if (!reader.Open(path.p, XFile::kRead, XFile::kOpenExisting, false, true)) note("shared open");
    if (begun.load() > endedBefore) ++overlapping;
  }
  stop = true;
  spawner.join();
  ASSERT_EQ(overlapping, kRounds) << "the rounds hung";
  EXPECT_GT(started.load(), 0);
  EXPECT_EQ(refused, 0) << refusals;

  // A lock that is held stays a refusal.
  XFile holder;
  ASSERT_TRUE(holder.Open(path.p, XFile::kRead | XFile::kWrite, XFile::kOpenExisting, false, false));
  XFile other;
  EXPECT_FALSE(other.Open(path.p, XFile::kRead, XFile::kOpenExisting, false, true));
}

}  // namespace

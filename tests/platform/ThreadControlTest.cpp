#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "platform/ThreadControl.h"

using platform::ThreadControl;

TEST(ThreadControl, ShortensNamesForTheKernel) {
  struct Case {
    const char* full;
    const char* kernel;
  } cases[] = {
      {"\"Orbisync Main Processing Thread\"", "Main Processing"},
      {"\"Orbisync Indexing Thread\"", "Indexing"},
      {"\"Orbisync Sync Thread\"", "Orbisync Sync"},
      {"\"Orbisync Spawn Encoders Thread\"", "Spawn Encoders"},
      {"\"Orbisync Encoder Thread\"", "Encoder"},
      {"\"UPnP SSDP Server Thread\"", "SSDP Server"},
      {"IP Address Change Watcher", "Change Watcher"},
      {"timer thread", "timer"},
      {"short", "short"},
      {"Thread", "Thread"},
      {"Averyveryverylongsingleword", "Averyveryverylo"},
      {"\"\"", "\"\""},
      // Cut before, never inside, a two-byte character: 14 bytes, then "é" would end at 16.
      {"abcdefghijklmn\xc3\xa9", "abcdefghijklmn"},
  };
  for (const Case& c : cases) {
    std::string k = ThreadControl::KernelName(c.full);
    EXPECT_EQ(k, c.kernel) << c.full;
    EXPECT_LE(k.size(), ThreadControl::kMaxKernelNameBytes) << c.full;
  }
}

TEST(ThreadControl, NamesTheKernelThread) {
  std::string seen, comm;
  std::thread t([&] {
    EXPECT_TRUE(ThreadControl::SetCurrentThreadName("\"Orbisync Spawn Encoders Thread\""));
    seen = ThreadControl::CurrentThreadName();
    std::ifstream in("/proc/self/task/" + std::to_string(ThreadControl::CurrentThreadId()) + "/comm");
    std::getline(in, comm);
  });
  t.join();
  EXPECT_EQ(seen, "Spawn Encoders");
  EXPECT_EQ(comm, "Spawn Encoders");
}

TEST(ThreadControl, MapsTheSixPriorityStepsToNiceValues) {
  const int expected[] = {19, 16, 10, 0, -10, -16, -20, 19};  // steps 0 to 7
  for (int level = 0; level <= 7; ++level) EXPECT_EQ(ThreadControl::NiceForLevel(level), expected[level]) << level;
  EXPECT_EQ(ThreadControl::NiceForLevel(-1), 19);
}

TEST(ThreadControl, SetsThePriorityOfOneThreadOnly) {
  errno = 0;
  int mainBefore = getpriority(PRIO_PROCESS, static_cast<id_t>(ThreadControl::CurrentThreadId()));
  int niceSeen = 100;
  ThreadControl::PriorityResult result{};
  std::thread t([&] {
    // Lowering priority needs no privilege, so this holds for every user.
    result = ThreadControl::SetPriorityLevel(ThreadControl::CurrentThreadId(), 1);
    niceSeen = getpriority(PRIO_PROCESS, static_cast<id_t>(ThreadControl::CurrentThreadId()));
  });
  t.join();
  EXPECT_EQ(result, ThreadControl::PriorityResult::Applied);
  EXPECT_EQ(niceSeen, 16);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(ThreadControl::CurrentThreadId())), mainBefore);
  EXPECT_EQ(ThreadControl::SetPriorityLevel(0, 3), ThreadControl::PriorityResult::Failed);
}

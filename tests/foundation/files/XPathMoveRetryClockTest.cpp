// Retry time-outs against a wall clock that is stepped while they run. This program has
// a stand-in for gettimeofday: it shadows the C library's for the whole executable, so
// a test can move the wall clock as a time server's correction or a user setting the
// date would, without touching the machine's own clock. It is a program of its own so
// that no other test runs under the stepped clock.

#include <gtest/gtest.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "fixtures/ScratchFolder.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XSys.h"

namespace {

// Added to the real wall clock by the stand-in below.
std::atomic<int64_t> gWallClockStepUs{0};

}  // namespace

extern "C" int gettimeofday(struct timeval* tv, void* tz) noexcept {
  (void)tz;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t us = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000 + gWallClockStepUs.load();
  tv->tv_sec = static_cast<time_t>(us / 1000000);
  tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
  return 0;
}

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int64_t kHourUs = int64_t{3600} * 1000000;

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class WallClockStep {
 public:
  ~WallClockStep() { gWallClockStepUs = 0; }
};

TEST(MoveFileRetryClock, TheStandInMovesTheWallClock) {
  // Without this the test below would prove nothing: the library must see the step.
  WallClockStep reset;
  const uint64_t before = XSys::TickCountMs64();
  gWallClockStepUs = kHourUs;
  const uint64_t after = XSys::TickCountMs64();
  EXPECT_GE(after - before, uint64_t{3600} * 1000);
  EXPECT_LT(after - before, uint64_t{3600} * 1000 + 60000);
}

TEST(MoveFileRetryClock, AStepOfTheWallClockNeitherEndsNorStretchesTheWait) {
  for (const int64_t step : {kHourUs, -kHourUs, 30 * 24 * kHourUs}) {
    SCOPED_TRACE(step);
    WallClockStep reset;
    ScratchFolder folder;
    ASSERT_TRUE(folder.Valid());
    const std::string source = folder.File("source");
    const std::string target = folder.File("target");
    WriteBytes(source, "moved");
    WriteBytes(target, "old");  // stays: the move without replacing keeps being refused

    std::thread stepper([step] {
      std::this_thread::sleep_for(milliseconds(100));
      gWallClockStepUs = step;
    });
    const Clock::time_point start = Clock::now();
    const bool moved = XPath::MoveFileRetry(XNativePath::Decode(source), XNativePath::Decode(target), false, 800);
    const int error = errno;
    const Clock::duration took = Clock::now() - start;
    stepper.join();

    EXPECT_FALSE(moved);
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_GE(took, milliseconds(800));
    EXPECT_LT(took, milliseconds(5000));
  }
}

}  // namespace

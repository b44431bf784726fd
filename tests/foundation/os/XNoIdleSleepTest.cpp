#include <gtest/gtest.h>

#include <string>

#include "foundation/os/XNoIdleSleep.h"
#include "platform/IdleSleepInhibitor.h"

namespace {

TEST(XNoIdleSleep, FollowsTheLoginManagersAnswerAndAlwaysSwitchesOff) {
  // Whether logind is there depends on the machine; the object must agree with it.
  platform::IdleSleepInhibitor probe;
  std::string detail;
  const bool available = probe.Acquire("test", "probe", &detail) == platform::IdleSleepInhibitor::Result::Held;
  probe.Release();

  XNoIdleSleep noSleep;
  EXPECT_FALSE(noSleep.IsActive());
  noSleep.SetActive(true);
  EXPECT_EQ(noSleep.IsActive(), available);
  noSleep.SetActive(true);  // already as asked (or asks again when unavailable)
  EXPECT_EQ(noSleep.IsActive(), available);
  noSleep.SetActive(false);
  EXPECT_FALSE(noSleep.IsActive());
  noSleep.SetActive(false);
  EXPECT_FALSE(noSleep.IsActive());
}

}  // namespace

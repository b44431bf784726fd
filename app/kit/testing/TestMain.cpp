// The main() of a window test program: one application object for all its tests, on the
// offscreen platform unless QT_QPA_PLATFORM names another, and the test driver in place
// of everything modal.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/kit/App.h"
#include "app/kit/testing/Driver.h"

namespace {

// Every test starts with empty answer queues and ends having used what it queued.
class DriverReset : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { ob::kit::testing::Driver::reset(); }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (ob::kit::testing::Driver::unusedAnswers() != 0)
      ADD_FAILURE() << info.name() << " left answers queued for alerts or file panels that never came";
  }
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  ob::kit::App app(argc, argv);
  ob::kit::testing::Driver::install();
  ::testing::UnitTest::GetInstance()->listeners().Append(new DriverReset);
  return RUN_ALL_TESTS();
}

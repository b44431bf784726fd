// The trigger files that decide whether a test window opens at start.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/selftest/KVSelfTestTrigger.h"
#include "engine/selftest/SelfTestSupport.h"
#include "foundation/settings/ProductInfo.h"

using namespace selftesttest;

namespace {

std::string DataFile(const std::string& name) { return Narrow(XPath::GetProgramDataFolder()) + name; }
void Touch(const std::string& path, const std::string& text = "") { std::ofstream(path) << text; }

}  // namespace

TEST_F(SelfTestFixture, TriggerOnceOpensOnceAndForceEveryTime) {
  EXPECT_FALSE(KVSelfTestTrigger::ShouldShowEx(L"selftest"));
  Touch(DataFile("selftest.once"));
  EXPECT_TRUE(KVSelfTestTrigger::ShouldShowEx(L"selftest"));
  EXPECT_FALSE(std::filesystem::exists(DataFile("selftest.once")));
  EXPECT_FALSE(KVSelfTestTrigger::ShouldShowEx(L"selftest"));

  Touch(DataFile("benchmark.force"));
  EXPECT_TRUE(KVSelfTestTrigger::ShouldShowEx(L"benchmark"));
  EXPECT_TRUE(KVSelfTestTrigger::ShouldShowEx(L"benchmark"));
  EXPECT_FALSE(KVSelfTestTrigger::ShouldShowEx(L"selftest"));  // each word has its own files
  EXPECT_FALSE(KVSelfTestTrigger::ShouldShowEx(L"../benchmark"));
}

// An automatic test runs until a clean run has stamped the current version.
TEST_F(SelfTestFixture, TriggerAutoRunsOncePerVersion) {
  Touch(DataFile("selftest.auto"));
  const std::string stamp = DataFile(std::string("selftest.auto.version-") + ProductInfo::Name() + ".txt");
  EXPECT_EQ(Narrow(KVSelfTestTrigger::StampPath(L"selftest")), stamp);
  EXPECT_TRUE(KVSelfTestTrigger::ShouldShowEx(L"selftest"));  // no stamp yet
  Touch(stamp);
  EXPECT_TRUE(KVSelfTestTrigger::ShouldShowEx(L"selftest"));  // an empty stamp holds no line
  Touch(stamp, "0.0.0-older\n");
  EXPECT_TRUE(KVSelfTestTrigger::ShouldShowEx(L"selftest"));
  ASSERT_TRUE(KVSelfTestTrigger::StampAppVer(L"selftest"));
  std::ifstream in(stamp);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, ProductInfo::Version());
  EXPECT_FALSE(KVSelfTestTrigger::ShouldShowEx(L"selftest"));
}

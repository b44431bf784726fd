/*
 * Checks the debug log through KAVORA_DEBUG, the environment variable that switches it. A fixture
 * gives each test a scratch home with an empty Documents folder, so a file created there shows up
 * at once. Tests that construct a log set the variable first, then look at the descriptor, the
 * path and the folder.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fixtures/ScratchFolder.h"
#include "fixtures/ScopedEnv.h"
#include "foundation/settings/XDebugLog.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"

namespace {

class DebugLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.Valid());
        ASSERT_EQ(mkdir(scratch.File("Documents").c_str(), 0700), 0);
    }
    bool DocumentsEmpty() const { return std::filesystem::is_empty(scratch.File("Documents")); }
    std::wstring Documents() const { return XNativePath::Decode(scratch.File("Documents").c_str()).p; }

    // Must stay declared before home, whose initializer calls scratch.Path(): members are built in
    // declaration order.
    ScratchFolder scratch;
    ScopedEnv home{"HOME", scratch.Path()};
    ScopedEnv config{"XDG_CONFIG_HOME", nullptr};
};

TEST_F(DebugLog, SwitchFollowsTheEnvironment) {
    ScopedEnv debug("KAVORA_DEBUG", "7");
    EXPECT_TRUE(XDebugLog::IsEnabled());
    XDebugLog::SetEnabled(true);
    EXPECT_STREQ(getenv("KAVORA_DEBUG"), "7");  // an existing value is kept
    XDebugLog::SetEnabled(false);
    EXPECT_FALSE(XDebugLog::IsEnabled());
    // Switching off dropped the 7, so switching on again writes 1 and does not restore it.
    XDebugLog::SetEnabled(true);
    EXPECT_STREQ(getenv("KAVORA_DEBUG"), "1");
}

TEST_F(DebugLog, StaysClosedAndCreatesNothingWhenOff) {
    ScopedEnv debug("KAVORA_DEBUG", nullptr);
    XDebugLog log;
    EXPECT_LT(log.Fd, 0);
    EXPECT_TRUE(DocumentsEmpty());
}

TEST_F(DebugLog, OpensAFileOfItsOwnInDocumentsWhenOn) {
    ScopedEnv debug("KAVORA_DEBUG", "1");
    XDebugLog log;
    ASSERT_GE(log.Fd, 0);
    ASSERT_TRUE(log.Write("trace", 5));
    EXPECT_FALSE(DocumentsEmpty());
    EXPECT_EQ(std::wstring(log.Path.p).rfind(Documents() + L"/KVDebug-", 0), 0u);
}

TEST_F(DebugLog, NamesCarryTheProcessIdAndACounter) {
    std::wstring pid = std::to_wstring(getpid());
    std::wstring first = XDebugLog::MakeFileName().p;
    std::wstring second = XDebugLog::MakeFileName().p;
    std::wstring stem = Documents() + L"/KVDebug-" + pid;
    // The first name a process makes has no counter; which call was first depends on what
    // else ran in this process.
    int n = 0;
    if (first != stem + L".txt") {
        ASSERT_EQ(first.rfind(stem + L"+", 0), 0u) << std::string(first.begin(), first.end());
        // stoi stops at the dot: a first name ending in +3.txt gives 3, so the second must end in
        // +4.txt. Without a counter n stays 0 and +1.txt is expected.
        n = std::stoi(first.substr(stem.size() + 1));
    }
    EXPECT_EQ(second, stem + L"+" + std::to_wstring(n + 1) + L".txt");
}

}  // namespace

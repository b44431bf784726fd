/*
 * Runs the utility self-test with a callback that receives a check's line and verdict and returns
 * the verdict to use, which lets a test record the order or force a failure.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/selftest/SelfTest.h"

namespace {

TEST(UtilitySelfTest, AllChecksPass) {
    std::vector<int> lines;
    EXPECT_NO_THROW(SelfTest::RunUtilityTests([&](int line, bool passed) {
        EXPECT_TRUE(passed) << "check on line " << line;
        lines.push_back(line);
        return passed;
    }));
    // An assertion that stops the test, because front() and back() need an element.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), 33);
    EXPECT_EQ(lines.back(), 294);
    // Equal neighbours pass: 40, 40, 41 is in order, 41, 40 is not.
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_LE(lines[i - 1], lines[i]) << "checks run in order";
    EXPECT_NO_THROW(SelfTest::RunUtilityTests());
}

TEST(UtilitySelfTest, FirstFailureNamesTheCheckAndEndsTheRun) {
    std::vector<int> lines;
    try {
        SelfTest::RunUtilityTests([&](int line, bool passed) {
            lines.push_back(line);
            return passed && line != 101;
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Test failure: XStr2Number::Int_Str(-1) == L\"-1\" (line 101)");
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), 101);
}

TEST(UtilitySelfTest, ReportFailureMessage) {
    try {
        SelfTest::ReportFailure("a == b", 7);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Test failure: a == b (line 7)");
    }
}

}  // namespace

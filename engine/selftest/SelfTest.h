#pragma once

#include <functional>

// The built-in self test of the foundation library: a fixed sequence of checks over the
// wide string, number conversions, byte buffer, JSON parser, lists, path joining, folder
// search and dates. The checks pin the expected results that every file format and
// message of the system depends on, so a build that breaks one fails at once.
//
// Every check carries a fixed line number, which names it in failure messages and stays
// the same when the source around it changes.
class SelfTest {
public:
    // Sees each check as it runs (its line number and whether it passed) and returns the
    // verdict that counts; for exercising the failure path.
    using CheckObserver = std::function<bool(int line, bool passed)>;

    // Runs every check in order; the first failure throws std::runtime_error (see
    // ReportFailure) and no later check runs.
    static void RunUtilityTests();
    static void RunUtilityTests(const CheckObserver& observer);

    // Throws std::runtime_error("Test failure: <expression> (line <line>)").
    [[noreturn]] static void ReportFailure(const char* expression, int line);
};

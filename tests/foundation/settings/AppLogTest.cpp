/*
 * Tests the application log from outside, mostly by starting a separate writer program and reading
 * the files it leaves. RunWriter points the program at a scratch folder through the environment,
 * waits for it to end and returns its status, so the files are complete when a test reads them. A
 * process per run is needed because the log is rotated once at the start of a run. The last test
 * calls AppLog directly for the named logs, which rotate in a similar way.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "fixtures/ScopedEnv.h"
#include "foundation/settings/AppLog.h"
#include "foundation/files/XPath.h"

// Handed to posix_spawn, so the writer sees the variables that ScopedEnv has set at that moment.
extern char** environ;

namespace {

// The three-byte UTF-8 mark that opens the application log. The named logs do not have it.
const std::string kBOM = "\xEF\xBB\xBF";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The error code overload gives an empty list for a folder that does not exist instead of
// throwing, so an empty result does not prove that the folder is there. Sorting is needed because
// directory order is unspecified.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the log writer with "_APPDATA_OVERRIDE" set to appData, in folder cwd when given;
// its exit status.
// Reads "T<thread> L<line> <padding>"; false for anything else.
bool ParseThreadLine(const std::string& line, const std::string& padding, int* thread, int* number) {
    // sscanf does not count %n in its result, so a separate check shows that it was reached. For
    // "T3 L12 xxx" the result is 2 and consumed is 7, and the remainder must equal the padding
    // exactly; a piece of another thread's line would make it differ.
    int consumed = 0;
    if (std::sscanf(line.c_str(), "T%d L%d %n", thread, number, &consumed) != 2 || consumed == 0) return false;
    return line.compare(static_cast<size_t>(consumed), std::string::npos, padding) == 0;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Returns -1 when the writer cannot be started or is ended by a signal, so a comparison with 0
// catches those cases as well as a failing exit status.
int RunWriter(const std::string& appData, std::vector<std::string> args, const std::string& cwd = "",
              const std::string& errorFile = "") {
    ScopedEnv override("_APPDATA_OVERRIDE", appData);
    args.insert(args.begin(), APPLOG_WRITER);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not be changed from here until the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // O_TRUNC empties the error file for each run, so a test that uses one file twice sees only
    // the output of the latest run.
    if (!errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, APPLOG_WRITER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets a fresh scratch folder. The profile folder below it is not created here; the
// writer makes it when it first logs.
class AppLogRuns : public ::testing::Test {
protected:
    ScratchFolder scratch;
    std::string Profile() const { return scratch.File("Orbisync"); }
    std::string Log() const { return Profile() + "/AppLog.txt"; }
    std::string PreviousLog() const { return Profile() + "/AppLog-previous.txt"; }
};

TEST_F(AppLogRuns, EachRunStartsAFreshLogAndKeepsThePreviousOne) {
    ASSERT_EQ(RunWriter(scratch.Path(), {"lines", "first run\n"}), 0);
    EXPECT_EQ(ReadAll(Log()), kBOM + "first run\n");
    EXPECT_EQ(FolderNames(Profile()), (std::vector<std::string>{"AppLog.txt"}));

    ASSERT_EQ(RunWriter(scratch.Path(), {"lines", "second run\n"}), 0);
    // The third run pushes the second into the previous log and the first one is lost: only one
    // older log is kept. The three arguments joining into one line also show that separate texts
    // are appended without a break.
    ASSERT_EQ(RunWriter(scratch.Path(), {"lines", "third ", "run", "\n"}), 0);
    // Texts are written as they come: no line ends or stamps are added.
    EXPECT_EQ(ReadAll(Log()), kBOM + "third run\n");
    EXPECT_EQ(ReadAll(PreviousLog()), kBOM + "second run\n");
    EXPECT_EQ(FolderNames(Profile()), (std::vector<std::string>{"AppLog-previous.txt", "AppLog.txt"}));
}

TEST_F(AppLogRuns, TextsBeforeTheFolderIsKnownGoNowhere) {
    // An empty working folder exposes a log opened by a relative name before the real folder was
    // known.
    std::string cwd = scratch.File("cwd");
    ASSERT_EQ(mkdir(cwd.c_str(), 0700), 0);
    ASSERT_EQ(RunWriter(scratch.Path(), {"early", "too early\n", "in time\n"}, cwd), 0);
    EXPECT_EQ(ReadAll(Log()), kBOM + "in time\n");
    EXPECT_TRUE(FolderNames(cwd).empty());
}

TEST_F(AppLogRuns, LinesOfManyThreadsStayWhole) {
    const int threads = 8;
    const int lines = 1500;
    ASSERT_EQ(RunWriter(scratch.Path(), {"threads", std::to_string(threads), std::to_string(lines)}), 0);
    std::string text = ReadAll(Log());
    ASSERT_EQ(text.compare(0, 3, kBOM), 0);
    std::istringstream in(text.substr(3));
    std::string line;
    // Must be the same padding the writer puts on its lines. Long lines make it more likely that a
    // write split in two would show as mixed.
    const std::string padding(300, 'x');
    // A missing entry starts at 0, so each thread's first line must be number 0, and a lost,
    // repeated or reordered line breaks the count. The total of 8 * 1500 = 12000 also catches
    // lines missing from a thread's end.
    std::map<int, int> next;
    int total = 0;
    while (std::getline(in, line)) {
        int t = -1;
        int n = -1;
        ASSERT_TRUE(ParseThreadLine(line, padding, &t, &n)) << "mixed line: " << line.substr(0, 80);
        // Each thread's lines arrive whole and in its own order.
        EXPECT_EQ(n, next[t]++);
        ++total;
    }
    EXPECT_EQ(total, threads * lines);
}

TEST_F(AppLogRuns, StartupBlock) {
    std::string temp = scratch.File("tmp");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    ScopedEnv tmpdir("TMPDIR", temp);
    ScopedEnv scope("XTempFolderScope_Location", nullptr);
    ASSERT_EQ(RunWriter(scratch.Path(), {"startup", "Orbisync", "1.2.3"}), 0);
    std::istringstream in(ReadAll(Log()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u);
    // The mark is part of the prefix, so its size leads atoi straight to the digits of the process
    // id.
    const std::string startLine = kBOM + "Orbisync starting up, PID: ";
    EXPECT_TRUE(StartsWith(lines[0], startLine));
    EXPECT_GT(std::atoi(lines[0].c_str() + startLine.size()), 0) << lines[0];
    EXPECT_EQ(lines[1], "Version: 1.2.3");
    // The effective user id in the name keeps the temporary folders of different users apart.
    const std::string privateFolder = temp + "/orbisync-" + std::to_string(geteuid());
    EXPECT_EQ(lines[2], "Temp path: " + privateFolder + "/");
    EXPECT_TRUE(StartsWith(lines[3], "OS: ")) << lines[3];
    EXPECT_NE(lines[3].find("Linux"), std::string::npos) << lines[3];
    // "CPU: " alone is five characters, so a longer line means that some description follows.
    EXPECT_TRUE(StartsWith(lines[4], "CPU: ") && lines[4].size() > 5) << lines[4];
    // The probe file that showed the temporary folder is gone again.
    EXPECT_TRUE(FolderNames(privateFolder).empty());
}

// A line of a lower layer (here the settings store setting a damaged file aside) lands in
// the application log of a process that has one, and on standard error of a process
// without a program data folder, such as a converter child; it is never dropped.
TEST_F(AppLogRuns, NoticesGoToTheLogOrElseToStandardError) {
    auto notice = [](const std::string& settings) {
        return "Settings store: the settings file \"" + settings + "\" was damaged; it was kept as \"" + settings +
               ".corrupt\" and a new one was started\n";
    };
    const std::string errors = scratch.File("errors.txt");

    const std::string first = scratch.File("First");
    // The JSON stops in the middle, which makes the file damaged. The temporary stream closes at
    // the end of the statement, so the content is on disk before the writer starts.
    std::ofstream(first) << "{\"HKCU\":";
    {
        ScopedEnv location("XCLASS_XREGISTRY_LOCATION", first);
        ASSERT_EQ(RunWriter(scratch.Path(), {"settings", "1"}, "", errors), 0);
    }
    EXPECT_EQ(ReadAll(Log()), kBOM + notice(first));
    EXPECT_EQ(ReadAll(errors), "");
    EXPECT_EQ(ReadAll(first + ".corrupt"), "{\"HKCU\":");

    const std::string second = scratch.File("Second");
    // This is well-formed JSON, but an array is not accepted as a settings file, so it is set
    // aside like a broken one.
    std::ofstream(second) << "[]";
    {
        ScopedEnv location("XCLASS_XREGISTRY_LOCATION", second);
        // The argument "0" runs the writer without a program data folder, where "1" above gave it
        // one; the notice therefore goes to standard error.
        ASSERT_EQ(RunWriter(scratch.Path(), {"settings", "0"}, "", errors), 0);
    }
    EXPECT_EQ(ReadAll(errors), notice(second));
    // The run without a folder left the application's log alone.
    EXPECT_EQ(ReadAll(Log()), kBOM + notice(first));
    EXPECT_EQ(FolderNames(Profile()), (std::vector<std::string>{"AppLog.txt"}));
}

TEST(AppLogNamedLogs, RotateAndTruncateWithoutCreatingTheFolder) {
    ScratchFolder scratch;
    ScopedEnv override("_APPDATA_OVERRIDE", scratch.Path());
    // A missing folder gives -1 and is not created.
    EXPECT_EQ(AppLog::OpenNamedLog("Transmuter"), -1);
    EXPECT_TRUE(FolderNames(scratch.Path()).empty());

    std::string folder = scratch.File("Kavora");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::ofstream(folder + "/Transmuter.txt") << "older run";
    int fd = AppLog::OpenNamedLog("Transmuter");
    ASSERT_GE(fd, 0);
    // Close-on-exec keeps the log's descriptor from being inherited by programs started later.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(write(fd, "new", 3), 3);
    // The descriptor belongs to the caller, who has to close it.
    close(fd);
    EXPECT_EQ(ReadAll(folder + "/Transmuter.txt"), "new");
    EXPECT_EQ(ReadAll(folder + "/Transmuter-prev.txt"), "older run");
}

}  // namespace

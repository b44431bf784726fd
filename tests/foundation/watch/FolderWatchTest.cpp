/*
 * Runs the folder watchers, the change notifier and the file time check against a real scratch
 * folder, making changes on disk and waiting for them to be noticed. Changes arrive at an unknown
 * moment, so the tests poll a condition until it holds or the patience runs out. Streams push
 * folder names into a mutex-guarded collector, and notifiers call a counting client that can also
 * act on them from inside a report. Watching is started before the change is made, so that the
 * change falls within the watch. The filter test touches no disk and asks the notifier directly
 * about made-up paths.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "fixtures/ScratchFolder.h"
#include "foundation/watch/KVCFileChangeNotify.h"
#include "foundation/watch/XFileChangeCheck.h"
#include "foundation/watch/XFolderChangeStream.h"
#include "foundation/watch/XFolderWatcher.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"

namespace {

using namespace std::chrono_literals;

// Generous: only a lost change waits this long.
constexpr auto kPatience = 15s;

std::wstring Wide(const std::string& path) {
    return XNativePath::Decode(path.c_str()).p;
}

// A failed ASSERT leaves only this helper, not the test that called it; the macro also requires
// the function to return void.
void MakeFolder(const std::string& path) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
}

// The temporary stream is destroyed at the end of the statement, so the file is flushed and closed
// before the helper returns.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The predicate runs before the deadline is looked at, so it is tried at least once, and it is not
// called again after returning true. That matters for HasChanged, which clears its flag when read:
// the call that ends the wait also consumes the change.
template <class Predicate>
bool WaitFor(Predicate done) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Collects the folders a change stream reports.
class Reports {
public:
    // The callback captures this, so a Reports must outlive the stream using it; the tests declare
    // it before the stream, which makes it be destroyed after. Names accumulate and are never
    // removed, so Saw also finds a folder that was reported before the question was asked.
    XFolderChangeStream::Callback Callback() {
        return [this](const XFolderChangeStream::Changes& changes) {
            std::lock_guard<std::mutex> hold(lock);
            for (int64_t i = 0; i < changes.folders.Count(); ++i) folders.insert(changes.folders.GetText(i));
            everything = everything || changes.everything;
        };
    }
    bool Saw(const std::string& folder) {
        // The lock is taken anew for each try and released during the sleep, otherwise the
        // callback could not add the folder being waited for. The match is on the exact path text.
        return WaitFor([&] {
            std::lock_guard<std::mutex> hold(lock);
            return folders.count(Wide(folder)) > 0;
        });
    }

private:
    std::mutex lock;
    std::set<std::wstring> folders;
    bool everything = false;
};

class FolderWatch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.Valid());
        MakeFolder(scratch.File("sub"));
        MakeFolder(scratch.File("sub/deeper"));
    }
    ScratchFolder scratch;
};

TEST_F(FolderWatch, WatcherSeesAFileTwoLevelsDownOnce) {
    XFolderWatcher watcher;
    EXPECT_FALSE(watcher.HasChanged());  // not started
    watcher.Start(Wide(scratch.Path()).c_str(), false);
    EXPECT_EQ(std::wstring(watcher.Path.p), Wide(scratch.Path()));
    // The folders made by SetUp exist already and do not count as a change.
    EXPECT_FALSE(watcher.HasChanged());

    WriteFile(scratch.File("sub/deeper/new.flac"), "audio");
    EXPECT_TRUE(WaitFor([&] { return watcher.HasChanged(); }));
    EXPECT_FALSE(watcher.HasChanged());  // reading clears the flag

    watcher.Stop();
    EXPECT_STREQ(watcher.Path.p, L"");
    EXPECT_FALSE(watcher.HasChanged());
}

TEST_F(FolderWatch, WatcherStartsWithTheFlagAskedFor) {
    XFolderWatcher watcher;
    watcher.Start(Wide(scratch.Path()).c_str(), true);
    EXPECT_TRUE(watcher.HasChanged());
    EXPECT_FALSE(watcher.HasChanged());
    // Started again on a folder in which a sub-folder appears later.
    watcher.Start(Wide(scratch.File("sub")).c_str(), false);
    MakeFolder(scratch.File("sub/deeper/album"));
    WriteFile(scratch.File("sub/deeper/album/track.wav"), "x");
    EXPECT_TRUE(WaitFor([&] { return watcher.HasChanged(); }));
}

TEST_F(FolderWatch, WatcherOfAFolderThatDoesNotExistYetLooksForIt) {
    XFolderWatcher watcher;
    watcher.Start(Wide(scratch.File("later")).c_str(), false);
    MakeFolder(scratch.File("later"));
    // The flag was started as false, so it is the appearance of the watched folder itself that has
    // to raise it.
    EXPECT_TRUE(WaitFor([&] { return watcher.HasChanged(); }));
}

TEST_F(FolderWatch, PollingReportsTheFoldersThatChanged) {
    Reports reports;
    XFolderChangeStream stream;
    XStrList roots;
    roots.Add(Wide(scratch.Path()).c_str());
    // A root that does not exist yet must not make Start fail; its creation is reported later
    // under its own path.
    roots.Add(Wide(scratch.File("not yet")).c_str());
    ASSERT_TRUE(stream.Start(roots, true, 100, reports.Callback(), XFolderChangeStream::Mode::Poll, 100));
    WriteFile(scratch.File("sub/deeper/new.flac"), "audio");
    // A report names the folder that holds the changed file, not the file.
    EXPECT_TRUE(reports.Saw(scratch.File("sub/deeper")));
    MakeFolder(scratch.File("not yet"));
    EXPECT_TRUE(reports.Saw(scratch.File("not yet")));
    MakeFolder(scratch.File("sub/album"));
    EXPECT_TRUE(reports.Saw(scratch.File("sub/album")));
    stream.Stop();
    EXPECT_FALSE(stream.IsRunning());
}

TEST_F(FolderWatch, PollingFollowsARootThatIsALink) {
    const std::string link = scratch.File("library");
    ASSERT_EQ(symlink(scratch.File("sub").c_str(), link.c_str()), 0);
    Reports reports;
    XFolderChangeStream stream;
    XStrList roots;
    roots.Add(Wide(link).c_str());
    ASSERT_TRUE(stream.Start(roots, true, 100, reports.Callback(), XFolderChangeStream::Mode::Poll, 100));
    WriteFile(scratch.File("sub/deeper/new.flac"), "audio");
    // The path is expected under the link's name, as the root was given, and not under the link's
    // target.
    EXPECT_TRUE(reports.Saw(link + "/deeper"));
}

TEST_F(FolderWatch, KernelStreamReportsFoldersAndNewSubFolders) {
    Reports reports;
    XFolderChangeStream stream;
    XStrList roots;
    // The extra slash at the end of the root must not show up in the reported paths, since Saw
    // compares them with paths that have single slashes.
    roots.Add((Wide(scratch.Path()) + L"/").c_str());
    ASSERT_TRUE(stream.Start(roots, true, 100, reports.Callback()));
    MakeFolder(scratch.File("sub/new album"));
    WriteFile(scratch.File("sub/new album/01.flac"), "audio");
    EXPECT_TRUE(reports.Saw(scratch.File("sub")));
    EXPECT_TRUE(reports.Saw(scratch.File("sub/new album")));
}

// A client that counts reports and can act on the notifier from inside a report.
class CountingClient : public KVCFileChangeNotifyClient {
public:
    // The action is moved out under the lock but run after its release, so it may take its time or
    // cause another call here without blocking on this non-recursive mutex. onReport is cleared
    // explicitly because a moved-from std::function has an unspecified value. acted is set only
    // once the action has returned, so a waiting test sees its effects completed.
    void onFileChangeEventFrom(KVCFileChangeNotify* notifier) override {
        std::function<void(KVCFileChangeNotify*)> act;
        {
            std::lock_guard<std::mutex> hold(lock);
            ++count;
            act = std::move(onReport);
            onReport = nullptr;
        }
        if (act) {
            act(notifier);
            std::lock_guard<std::mutex> hold(lock);
            acted = true;
        }
    }
    // The action runs once, on the next report, on the notifier's thread.
    void ActOnNextReport(std::function<void(KVCFileChangeNotify*)> action) {
        std::lock_guard<std::mutex> hold(lock);
        onReport = std::move(action);
    }
    // acted is never reset, so one client can wait for one action only.
    bool WaitUntilActed() {
        return WaitFor([&] {
            std::lock_guard<std::mutex> hold(lock);
            return acted;
        });
    }
    int Count() {
        std::lock_guard<std::mutex> hold(lock);
        return count;
    }
    // At least n, because one change may lead to more than one report.
    bool WaitForCount(int n) {
        return WaitFor([&] { return Count() >= n; });
    }
    std::mutex lock;
    int count = 0;
    std::function<void(KVCFileChangeNotify*)> onReport;
    bool acted = false;
};

TEST_F(FolderWatch, NotifierNeedsAClientToWatch) {
    KVCFileChangeNotify notifier;
    EXPECT_DOUBLE_EQ(notifier.latency(), 1.0);
    notifier.setWatchedFolder(Wide(scratch.Path()).c_str());
    EXPECT_FALSE(notifier.isWatching());
    auto client = std::make_shared<CountingClient>();
    // The folder was set first, so supplying the client is what completes the conditions and
    // starts the watch.
    notifier.setNotifyClient(client);
    EXPECT_TRUE(notifier.isWatching());
    EXPECT_EQ(std::wstring(notifier.watchedFolder().p), Wide(scratch.Path()));
    notifier.setLatency(0.2);
    EXPECT_TRUE(notifier.isWatching());
    EXPECT_DOUBLE_EQ(notifier.latency(), 0.2);
    notifier.dispose();
    EXPECT_FALSE(notifier.isWatching());
    notifier.watcherStart();  // the client is gone
    EXPECT_FALSE(notifier.isWatching());

    // A client that went away starts nothing either.
    KVCFileChangeNotify other;
    auto shortLived = std::make_shared<CountingClient>();
    other.setNotifyClient(shortLived);
    shortLived.reset();
    other.setWatchedFolder(Wide(scratch.Path()).c_str());
    EXPECT_FALSE(other.isWatching());
    // A null list is taken as an empty one, and watchedFolder then gives an empty string rather
    // than null.
    other.setWatchedFolders(nullptr);
    EXPECT_EQ(other.watchedFolders().Count(), 0);
    EXPECT_STREQ(other.watchedFolder().p, L"");
}

TEST_F(FolderWatch, NotifierNonRecursiveSeesOnlyItsOwnEntries) {
    auto client = std::make_shared<CountingClient>();
    KVCFileChangeNotify notifier;
    notifier.setLatency(0.1);
    notifier.setNotifyClient(client);
    notifier.setWatchedFolder(Wide(scratch.Path()).c_str());
    ASSERT_TRUE(notifier.isWatching());

    WriteFile(scratch.File("sub/deeper/deep.flac"), "deep");
    WriteFile(scratch.File("top.flac"), "top");
    ASSERT_TRUE(client->WaitForCount(1));

    // Recursive, the deep change counts too; the client switches that on itself, from
    // inside a report.
    client->ActOnNextReport([](KVCFileChangeNotify* n) { n->setRecursive(true); });
    // Written directly in the watched folder, so it passes the filter while still non-recursive
    // and triggers the report that runs the action.
    WriteFile(scratch.File("top2.flac"), "top");
    ASSERT_TRUE(client->WaitUntilActed());
    EXPECT_TRUE(notifier.recursive());
    // Read after the switch to recursive, so one further report is enough to satisfy the wait
    // below.
    int before = client->Count();
    WriteFile(scratch.File("sub/deeper/deep2.flac"), "deep");
    EXPECT_TRUE(client->WaitForCount(before + 1));
    notifier.shutdown();
}

TEST_F(FolderWatch, NotifierCanBeStoppedFromItsOwnReport) {
    auto client = std::make_shared<CountingClient>();
    auto notifier = std::make_unique<KVCFileChangeNotify>();
    notifier->setLatency(0.1);
    notifier->setRecursive(true);
    notifier->setNotifyClient(client);
    notifier->setWatchedFolder(Wide(scratch.Path()).c_str());
    // watcherStop is called here on the notifier's own thread, so it has to return without waiting
    // for that thread to finish.
    client->ActOnNextReport([](KVCFileChangeNotify* n) { n->watcherStop(); });
    WriteFile(scratch.File("sub/a.flac"), "a");
    ASSERT_TRUE(client->WaitUntilActed());
    EXPECT_FALSE(notifier->isWatching());
    notifier.reset();
}

TEST(NotifierFilter, NonRecursiveTakesTheFoldersAndTheirDirectEntries) {
    KVCFileChangeNotify notifier;
    XStrList folders;
    // One root ends in a slash and the other does not; both must match the same way.
    folders.Add(L"/music/");
    folders.Add(L"/books");
    notifier.setWatchedFolders(&folders);
    struct Case {
        const wchar_t* path;
        bool counts;
    };
    // "/music/a/b" fails because it lies two levels down, and "/musical" because sharing the
    // letters of "/music" does not put it inside that folder.
    const Case cases[] = {
        {L"/music", true},         {L"/music/", true},   {L"/music/new album", true}, {L"/books/x", true},
        {L"/music/a/b", false},    {L"/other", false},   {L"/musical", false},        {L"", false},
    };
    for (const Case& c : cases) {
        XStrList paths;
        paths.Add(c.path);
        EXPECT_EQ(notifier.testChangedFolders(paths), c.counts) << std::string(c.path, c.path + wcslen(c.path));
    }
    notifier.setRecursive(true);
    XStrList deep;
    // Once recursive, the filter accepts even a path outside both roots.
    deep.Add(L"/elsewhere/entirely");
    EXPECT_TRUE(notifier.testChangedFolders(deep));
}

TEST(FileChangeCheck, ComparesTheModificationTime) {
    ScratchFolder scratch;
    std::string file = scratch.File("Syncs.bin");
    WriteFile(file, "x");
    std::wstring path = Wide(file);

    // Started with true, the check reports a change once although the file was not touched.
    XFileChangeCheck forced(path.c_str(), true);
    EXPECT_TRUE(forced.HasChanged());
    EXPECT_FALSE(forced.HasChanged());

    XFileChangeCheck check(path.c_str(), false);
    EXPECT_FALSE(check.HasChanged());
    // UTIME_OMIT leaves the access time alone, and the modification time is set to 1000000000
    // seconds. A fixed time far from the present differs surely, without waiting for the clock to
    // move on, and shows that an older time counts as a change too.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_TRUE(check.HasChanged());
    EXPECT_FALSE(check.HasChanged());
    ASSERT_EQ(unlink(file.c_str()), 0);
    EXPECT_TRUE(check.HasChanged());  // gone: time 0

    // Unlike the forced check above, asking for a change on a missing file reports none.
    check.Set(Wide(scratch.File("missing")).c_str(), true);
    EXPECT_FALSE(check.HasChanged());
}

}  // namespace

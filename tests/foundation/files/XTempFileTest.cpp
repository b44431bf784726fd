#include "foundation/files/XTempFile.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/os/NShareData.h"
#include "fixtures/ScratchFolder.h"
#include "fixtures/TreeFixture.h"
#include "foundation/os/XEvent.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XProcessMutex.h"
#include "foundation/files/XTempFolder.h"
#include "foundation/files/XTempFolderScope.h"

namespace {

XStr Wide(const std::string& bytes) {
    return XNativePath::Decode(bytes);
}

std::string Native(const XStr& text) {
    return XNativePath::Encode(text.p);
}

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        Set(value);
    }
    ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
    void Set(const char* value) {
        if (value) setenv(name_, value, 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::optional<std::string> Variable() {
    const char* value = getenv(XTempFolderScope::kVariable);
    if (!value) return std::nullopt;
    return std::string(value);
}

// Every test gets its own temporary folder: TMPDIR points into the scratch folder, the
// private folder of this user is made there, and no scope is open.
class TempTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.Valid());
        tmpBase = scratch.File("tmp");
        ASSERT_EQ(mkdir(tmpBase.c_str(), 0755), 0);
        tmpdir.Set(tmpBase.c_str());
        scopeVar.Set(nullptr);
        tmp = tmpBase + "/orbisync-" + std::to_string(geteuid());
        ASSERT_EQ(Native(XPath::GetTempFolder()), tmp + "/");
    }
    ScratchFolder scratch;
    std::string tmpBase;  // $TMPDIR
    std::string tmp;      // the private folder in it
    ScopedEnv tmpdir{"TMPDIR", nullptr};
    ScopedEnv scopeVar{XTempFolderScope::kVariable, nullptr};
};

// The counter value at the end of a temporary name ("...-<pid>-<n><ext>").
unsigned CounterOf(const XStr& path, const char* extension) {
    std::string s = Native(path);
    s.resize(s.size() - strlen(extension));
    return static_cast<unsigned>(std::stoul(s.substr(s.rfind('-') + 1)));
}

// $TMPDIR is often shared with other users: it only says where the private folder goes.
TEST_F(TempTest, TheTemporaryFolderIsThePrivateFolderUnderTmpdir) {
    EXPECT_EQ(Native(XPath::GetTempFolder()), tmp + "/");
    EXPECT_EQ(Native(XTempFile::GetFolder()), tmp + "/");
    struct stat st {};
    ASSERT_EQ(lstat(tmp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(mkdir(scratch.File("x").c_str(), 0700), 0);
    scopeVar.Set((scratch.File("x")).c_str());
    EXPECT_EQ(Native(XTempFile::GetFolder()), scratch.File("x") + "/");

    // Without TMPDIR, or with TMPDIR=/tmp: the private folder of this user under /tmp.
    const std::string privateFolder = "/tmp/orbisync-" + std::to_string(geteuid()) + "/";
    for (const char* value : {static_cast<const char*>(nullptr), "/tmp", "/tmp/"}) {
        tmpdir.Set(value);
        EXPECT_EQ(Native(XPath::GetTempFolder()), privateFolder) << (value ? value : "(unset)");
        ASSERT_EQ(lstat(privateFolder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

// Temporary files are for this user alone and never opened when the name is there already,
// not even through a link planted under the name.
TEST_F(TempTest, TemporaryFilesAreNewAndForTheOwnerOnly) {
    const mode_t old = umask(0);
    XTempFile file("m", nullptr);
    XTempFolder folder("m");
    umask(old);
    ASSERT_FALSE(file.Path.IsEmpty());
    struct stat st {};
    ASSERT_EQ(lstat(Native(file.Path).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_FALSE(folder.Path.IsEmpty());
    ASSERT_EQ(lstat(Native(folder.Path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string target = scratch.File("target");
    ASSERT_TRUE(tree::Write(target, "theirs"));
    const std::string planted = tmp + "/planted";
    ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
    errno = 0;
    EXPECT_FALSE(XTempFile::CreateNewFile(Wide(planted)));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(tree::Read(target), "theirs");
}

// Named events, shared records and cross-process locks are temporary names too: with
// $TMPDIR set to a shared folder they still go into the private folder, for the owner only.
TEST_F(TempTest, EventsSharedRecordsAndLocksLandInThePrivateFolder) {
    tmpdir.Set("/tmp");
    const std::string folder = "/tmp/orbisync-" + std::to_string(geteuid());
    const std::string id = std::to_string(getpid());
    const XStr eventName = Wide("found-event-" + id);
    const XStr dataName = Wide("found-data-" + id);
    const XStr lockName = Wide("found-lock-" + id);
    ASSERT_EQ(Native(XEvent::GetFifoPath(eventName.p)), folder + "/event-found-event-" + id);
    ASSERT_EQ(Native(NShareData::GetPath(dataName.p)), folder + "/NShareData_found-data-" + id);
    ASSERT_EQ(Native(XProcessMutex::GetNamedPath(lockName.p)), folder + "/xmutex-found-lock-" + id);
    {
        XEvent event;
        ASSERT_TRUE(event.CreateNew(eventName.p));
        NShareData data(dataName.p, 8);
        ASSERT_TRUE(data.IsOpen());
        XProcessMutex lock;
        ASSERT_TRUE(lock.OpenNamed(lockName.p));
        const std::string made[] = {folder + "/event-found-event-" + id, folder + "/NShareData_found-data-" + id,
                                    folder + "/xmutex-found-lock-" + id};
        for (const std::string& path : made) {
            struct stat st {};
            ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
            EXPECT_EQ(st.st_uid, geteuid()) << path;
        }
    }
    XEvent::DeleteNamed(eventName.p);
    unlink(Native(NShareData::GetPath(dataName.p)).c_str());
    XProcessMutex::DeleteNamed(lockName.p);
}

// A scope folder named by the environment is used only when it is a real folder of this
// user that nobody else may write into; else the private folder takes its place, and the
// refusal is logged once.
TEST_F(TempTest, AScopeFolderThatCannotBeTrustedIsLeftForThePrivateFolder) {
    const std::string own = scratch.File("own");
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    const std::string open = scratch.File("open");
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    const std::string group = scratch.File("group");
    ASSERT_EQ(mkdir(group.c_str(), 0700), 0);
    ASSERT_EQ(chmod(group.c_str(), 0770), 0);
    const std::string link = scratch.File("link");
    ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
    const std::string file = scratch.File("file");
    ASSERT_TRUE(tree::Write(file, ""));
    struct Case {
        std::string value;
        const char* reason;
    };
    std::vector<Case> cases = {
        {scratch.File("missing"), "No such file"},
        {link, "symbolic link"},
        {link + "/", "symbolic link"},
        {file, "not a folder"},
        {open, "other users may write"},
        {group, "other users may write"},
        {"relative/folder", "not an absolute path"},
    };
    if (geteuid() == 0) {
        const std::string theirs = scratch.File("theirs");
        ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        cases.push_back({theirs, "belongs to user id 65534"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        scopeVar.Set(c.value.c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(Native(XTempFile::GetFolder()), tmp + "/");
        XTempFile made("s", nullptr);
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Native(made.Path).rfind(tmp + "/sXTempFile-", 0), 0u) << Native(made.Path);
        // One line, however many names were asked for.
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
        EXPECT_NE(logged.find("'" + c.value + "' is not used"), std::string::npos) << logged;
        EXPECT_NE(logged.find(c.reason), std::string::npos) << logged;
    }
    EXPECT_EQ(tree::List(own).size(), 0u);
    EXPECT_EQ(tree::List(open).size(), 0u);

    scopeVar.Set(own.c_str());
    EXPECT_EQ(Native(XTempFile::GetFolder()), own + "/");
}

TEST_F(TempTest, NamesCarryPrefixProcessAndCounterAndTheFileGoesWithTheObject) {
    std::string first;
    {
        XTempFile a("KVT", ".wav");
        XTempFile b("KVT", ".wav");
        ASSERT_FALSE(a.Path.IsEmpty());
        ASSERT_FALSE(b.Path.IsEmpty());
        std::string expected = tmp + "/KVTXTempFile-" + std::to_string(getpid()) + "-";
        EXPECT_EQ(Native(a.Path).rfind(expected, 0), 0u) << Native(a.Path);
        EXPECT_EQ(CounterOf(b.Path, ".wav"), CounterOf(a.Path, ".wav") + 1);
        EXPECT_EQ(tree::Read(Native(a.Path)), "");

        XTempFile plain(nullptr, nullptr);
        EXPECT_EQ(Native(plain.Path).rfind(tmp + "/XTempFile-", 0), 0u);
        EXPECT_TRUE(plain.Path.EndsWith(L".tmp"));
        first = Native(a.Path);
    }
    EXPECT_EQ(tree::List(tmp).size(), 0u);
    EXPECT_FALSE(tree::Exists(first));
}

TEST_F(TempTest, ATakenNameIsSkippedForTheNextCounterValue) {
    std::string token = Native(XTempFile::UniqueToken());
    unsigned next = static_cast<unsigned>(std::stoul(token.substr(token.find('-') + 1))) + 1;
    std::string taken = tmp + "/pXTempFile-" + std::to_string(getpid()) + "-" + std::to_string(next) + ".tmp";
    ASSERT_TRUE(tree::Write(taken, "someone else's"));

    XTempFile file("p", nullptr);
    EXPECT_EQ(CounterOf(file.Path, ".tmp"), next + 1);
    file.Delete();
    EXPECT_TRUE(file.Path.IsEmpty());
    EXPECT_EQ(tree::Read(taken), "someone else's");
}

TEST_F(TempTest, CreateReplacesAndAttachTakesOverAnotherPath) {
    XTempFile file("a", ".x");
    std::string old = Native(file.Path);
    ASSERT_TRUE(file.Create("b", ".y"));
    EXPECT_FALSE(tree::Exists(old));
    std::string second = Native(file.Path);

    std::string adopted = scratch.File("adopted.wav");
    ASSERT_TRUE(tree::Write(adopted, ""));
    file.Attach(Wide(adopted));
    EXPECT_FALSE(tree::Exists(second));
    EXPECT_TRUE(tree::Exists(adopted));
    file.Delete();
    EXPECT_FALSE(tree::Exists(adopted));
}

TEST_F(TempTest, AFolderThatCannotTakeFilesFailsInsteadOfLooping) {
    std::string own = scratch.File("own");
    ASSERT_TRUE(tree::MakeUnprivilegedFolder(scratch.Path(), own));
    int result = tree::RunUnprivileged([&]() {
        std::string readOnly = own + "/ro";
        if (mkdir(readOnly.c_str(), 0555) != 0) return 1;
        setenv(XTempFolderScope::kVariable, readOnly.c_str(), 1);
        XTempFile file("r", nullptr);
        if (!file.Path.IsEmpty() || errno != EACCES) return 2;
        XTempFolder folder("r");
        if (!folder.Path.IsEmpty()) return 3;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(TempTest, TemporaryFolderIsNewEmptyAndDeletedWithoutFollowingLinks) {
    std::string outside = scratch.File("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_TRUE(tree::Write(outside + "/keep.flac", "keep"));

    std::string path;
    {
        XTempFolder folder("kvz");
        path = Native(folder.Path);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.rfind(tmp + "/kvzXTempFile-", 0), 0u);
        EXPECT_EQ(path.substr(path.size() - 5), ".tmp/");
        EXPECT_EQ(tree::List(path).size(), 0u);

        ASSERT_EQ(mkdir((path + "work").c_str(), 0755), 0);
        ASSERT_TRUE(tree::Write(path + "work/part\xff.wav", "x"));
        ASSERT_EQ(symlink(outside.c_str(), (path + "work/out").c_str()), 0);
    }
    EXPECT_FALSE(tree::Exists(path));
    EXPECT_EQ(tree::Read(outside + "/keep.flac"), "keep");

    XTempFolder again("kvz");
    std::string first = Native(again.Path);
    ASSERT_TRUE(again.Create("kvz"));
    EXPECT_FALSE(tree::Exists(first));
    EXPECT_TRUE(tree::Exists(Native(again.Path)));
}

TEST_F(TempTest, TemporaryFolderNeverAdoptsAFolderThatIsThere) {
    std::string token = Native(XTempFile::UniqueToken());
    unsigned next = static_cast<unsigned>(std::stoul(token.substr(token.find('-') + 1))) + 1;
    std::string taken = tmp + "/qXTempFile-" + std::to_string(getpid()) + "-" + std::to_string(next) + ".tmp";
    ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
    ASSERT_TRUE(tree::Write(taken + "/theirs", "x"));
    {
        XTempFolder folder("q");
        EXPECT_NE(Native(folder.Path), taken + "/");
    }
    EXPECT_EQ(tree::Read(taken + "/theirs"), "x");
}

// --- scopes ---

TEST_F(TempTest, ScopeRedirectsTemporaryNamesAndCleansUp) {
    std::string folder;
    std::string inside;
    {
        XTempFolderScope open;
        ASSERT_TRUE(open.IsActive());
        folder = Native(open.Folder);
        EXPECT_EQ(folder, tmp + "/XTempFolder-0");
        EXPECT_EQ(Variable(), folder);
        struct stat st {};
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(tree::Exists(folder + "/XTempFolderLock"));

        XTempFile file("s", nullptr);
        inside = Native(file.Path);
        EXPECT_EQ(inside.rfind(folder + "/sXTempFile-", 0), 0u);
        // Left behind on purpose: the scope's end removes it.
        file.Path = L"";
        ASSERT_TRUE(tree::Write(folder + "/extra", "left over"));
    }
    EXPECT_FALSE(Variable().has_value());
    EXPECT_FALSE(tree::Exists(folder));
}

TEST_F(TempTest, UnforcedScopeInsideAnotherChangesNothing) {
    scopeVar.Set("/tmp/outer-scope-of-another-test");
    {
        XTempFolderScope inner(L"Inner", false);
        EXPECT_FALSE(inner.IsActive());
        EXPECT_EQ(Variable(), "/tmp/outer-scope-of-another-test");
    }
    EXPECT_EQ(Variable(), "/tmp/outer-scope-of-another-test");
    EXPECT_EQ(tree::List(tmp).size(), 0u);
}

TEST_F(TempTest, ForcedNestedScopeRestoresTheOuterValue) {
    XTempFolderScope outer(L"Outer");
    ASSERT_TRUE(outer.IsActive());
    EXPECT_EQ(Native(outer.Folder), tmp + "/Outer-temp");
    {
        XTempFolderScope inner(L"Inner", true);
        ASSERT_TRUE(inner.IsActive());
        EXPECT_EQ(Native(inner.Previous), tmp + "/Outer-temp");
        EXPECT_EQ(Native(inner.Folder), tmp + "/Outer-temp/Inner-temp");
        EXPECT_EQ(Variable(), tmp + "/Outer-temp/Inner-temp");
    }
    EXPECT_EQ(Variable(), tmp + "/Outer-temp");
    EXPECT_FALSE(tree::Exists(tmp + "/Outer-temp/Inner-temp"));
    EXPECT_TRUE(tree::Exists(tmp + "/Outer-temp"));
}

TEST_F(TempTest, ScopeMovesOnFromAFolderHeldByAnotherOwnerOrNotOurs) {
    // Held: its lock is taken (by another open file, as another process would hold it).
    std::string held = tmp + "/Job-temp";
    ASSERT_EQ(mkdir(held.c_str(), 0700), 0);
    int fd = open((held + "/XTempFolderLock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    // Not ours: a link planted where the next candidate would be.
    std::string outside = scratch.File("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_TRUE(tree::Write(outside + "/precious", "mine"));
    ASSERT_EQ(symlink(outside.c_str(), (tmp + "/Job-temp-1").c_str()), 0);
    // A name with a slash stays one folder name.
    {
        XTempFolderScope job(L"Job");
        ASSERT_TRUE(job.IsActive());
        EXPECT_EQ(Native(job.Folder), tmp + "/Job-temp-2");
        XTempFolderScope nested(L"../Job", true);
        EXPECT_EQ(Native(nested.Folder), tmp + "/Job-temp-2/..-Job-temp");
    }
    EXPECT_FALSE(tree::Exists(tmp + "/Job-temp-2"));
    EXPECT_TRUE(tree::Exists(held + "/XTempFolderLock"));
    EXPECT_EQ(tree::List(outside), (std::map<std::string, std::string>{{"precious", "f:mine"}}));
    close(fd);

    // Once the owner is gone, its folder is taken over as it is.
    ASSERT_TRUE(tree::Write(held + "/stale", ""));
    XTempFolderScope takeover(L"Job");
    EXPECT_EQ(Native(takeover.Folder), held);
    EXPECT_TRUE(tree::Exists(held + "/stale"));
}

}  // namespace

namespace {

// A process id that names no process: a child that has ended and been waited for.
pid_t GonePid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

}  // namespace

// A killed process leaves its temporary files (and whatever was written beside them under
// the same name) for good; the files of processes that still run, links and names of no
// process are left alone.
TEST_F(TempTest, LeftoversOfProcessesThatAreGoneAreRemoved) {
    const std::string gone = std::to_string(GonePid());
    const std::string parent = std::to_string(getppid());
    const std::string mine = std::to_string(getpid());
    const std::vector<std::string> removed = {
        "id3XTempFile-" + gone + "-0.wav",
        "id3XTempFile-" + gone + "-0.wav.p" + gone + ".rewrite.tmp",
        "XTempFile-" + gone + "-12.tmp",
    };
    const std::vector<std::string> kept = {
        "id3XTempFile-" + parent + "-0.wav",  // a process that runs
        "id3XTempFile-" + mine + "-3.wav",    // this one
        "XTempFile-x-0.tmp",                  // no process id
        "XTempFile-" + gone + ".tmp",         // no counter after it
        "unrelated-" + gone + "-0.tmp",
    };
    for (const auto& name : removed) ASSERT_TRUE(tree::Write(tmp + "/" + name, "left"));
    for (const auto& name : kept) ASSERT_TRUE(tree::Write(tmp + "/" + name, "kept"));
    const std::string target = scratch.File("target");
    ASSERT_TRUE(tree::Write(target, "theirs"));
    const std::string link = tmp + "/lnkXTempFile-" + gone + "-1.tmp";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    XTempFile::RemoveLeftovers();
    for (const auto& name : removed) EXPECT_FALSE(tree::Exists(tmp + "/" + name)) << name;
    for (const auto& name : kept) EXPECT_EQ(tree::Read(tmp + "/" + name), "kept") << name;
    struct stat st {};
    EXPECT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_EQ(tree::Read(target), "theirs");
}

// A process in another process namespace has an id that names no process here (or another
// one): its files stay while it holds them. A file this object owns is held locked, so
// that its name under an id that looks gone (a link to it) is left alone until the object
// lets it go; a file locked by any process stays the same way.
TEST_F(TempTest, AFileHeldLockedStaysThoughItsOwnerLooksGone) {
    const std::string gone = std::to_string(GonePid());
    XTempFile owned("cli", ".wav");
    ASSERT_FALSE(owned.Path.IsEmpty());
    // The same file as a process of another namespace would name it.
    const std::string alias = tmp + "/cliXTempFile-" + gone + "-0.wav";
    ASSERT_EQ(link(Native(owned.Path).c_str(), alias.c_str()), 0);

    const std::string locked = tmp + "/cliXTempFile-" + gone + "-1.wav";
    ASSERT_TRUE(tree::Write(locked, "theirs"));
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(locked.c_str(), O_RDONLY);
        char byte = fd >= 0 && flock(fd, LOCK_SH) == 0 ? 1 : 0;
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        if (read(release[0], &byte, 1) < 0) _exit(1);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);

    XTempFile::RemoveLeftovers();
    EXPECT_TRUE(tree::Exists(alias));
    EXPECT_EQ(tree::Read(locked), "theirs");

    // Let go: now both are leftovers of a process that is gone.
    ASSERT_EQ(write(release[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    owned.Delete();
    XTempFile::RemoveLeftovers();
    EXPECT_FALSE(tree::Exists(alias));
    EXPECT_FALSE(tree::Exists(locked));
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// The lock goes with the file: an object that gave its file up (Attach, Delete) holds none,
// and one made again holds the new file's.
TEST_F(TempTest, TheLockFollowsTheFileOwned) {
    XTempFile file("a", ".tmp");
    ASSERT_FALSE(file.Path.IsEmpty());
    const std::string first = Native(file.Path);
    const auto lockedByOther = [](const std::string& path) {
        // A lock held through another open file of this process conflicts as another
        // process's would.
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) return false;
        const bool taken = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(fd);
        return taken;
    };
    EXPECT_TRUE(lockedByOther(first));
    ASSERT_TRUE(file.Create("b", ".tmp"));
    EXPECT_FALSE(tree::Exists(first));
    EXPECT_TRUE(lockedByOther(Native(file.Path)));
    // Taken over by another object: the file and its lock move, the old file goes.
    XTempFile next("c", ".tmp");
    const std::string second = Native(file.Path);
    const std::string third = Native(next.Path);
    file.TakeOver(next);
    EXPECT_FALSE(tree::Exists(second));
    EXPECT_TRUE(next.Path.IsEmpty());
    EXPECT_EQ(Native(file.Path), third);
    EXPECT_TRUE(lockedByOther(third));
    next.Delete();
    EXPECT_TRUE(tree::Exists(third));
    EXPECT_TRUE(lockedByOther(third));
    const std::string kept = scratch.File("kept");
    ASSERT_TRUE(tree::Write(kept, "x"));
    file.Attach(Wide(kept));
    EXPECT_FALSE(tree::Exists(third));
    EXPECT_FALSE(lockedByOther(kept));
}

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixtures/ScratchFolder.h"
#include "fixtures/TreeFixture.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"

namespace {

XStr Wide(const std::string& bytes) {
    return XNativePath::Decode(bytes);
}

// GLib settles the user's data folder, and with it the Trash, at its first use in a process.
// These tests point it at a folder of their own before anything runs, so that no test ever
// reaches the Trash of the user who runs them. It lies beside the scratch folders, on the same
// file system, so that the home Trash is the one used.
class PrivateDataHome {
public:
    PrivateDataHome() {
        if (!folder_.Valid()) return;
        std::string data = folder_.File("data");
        if (mkdir(data.c_str(), 0700) == 0) setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    std::string Path() const { return folder_.File("data"); }

private:
    ScratchFolder folder_;
};

PrivateDataHome gDataHome;

TEST(XPathRunShellCommand, ArgumentsReachTheProgramUnchangedAndStatusComesBack) {
    // Every word is one argument: quotes, ';' and '$' mean nothing here.
    XStrList same{L"test", L"a \"b\"; $HOME", L"=", L"a \"b\"; $HOME"};
    EXPECT_EQ(XPath::RunShellCommand(same), 0);
    XStrList differ{L"test", L"x", L"=", L"y"};
    EXPECT_EQ(XPath::RunShellCommand(differ), 1);

    XStrList missing{L"orbisync-no-such-program"};
    EXPECT_EQ(XPath::RunShellCommand(missing), -1);
    EXPECT_EQ(XPath::RunShellCommand(XStrList()), -1);

    // Ended through a signal: a failure, not an exit code.
    XStrList killed{L"sh", L"-c", L"kill -KILL $$"};
    EXPECT_EQ(XPath::RunShellCommand(killed), -1);
}

TEST(XPathDiskSpace, FreeAndTotalOfAFolderAndFailureForAMissingOne) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.Valid());
    uint64_t total = 0;
    bool failed = true;
    uint64_t free = XPath::GetDiskSpace(Wide(scratch.Path()), &total, &failed);
    EXPECT_FALSE(failed);
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);

    total = 7;
    EXPECT_EQ(XPath::GetDiskSpace(Wide(scratch.File("missing")), &total, &failed), 0u);
    EXPECT_TRUE(failed);
    EXPECT_EQ(total, 0u);
}

TEST(XPathVolumes, LocalFoldersAreNeitherNetworkNorExternal) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.Valid());
    EXPECT_FALSE(XPath::IsNetworkVolume(Wide(scratch.Path())));
    EXPECT_FALSE(XPath::IsOnNetworkVolume(Wide(scratch.Path())));
    EXPECT_FALSE(XPath::IsExternalVolume(Wide(scratch.Path())));
    EXPECT_FALSE(XPath::IsNetworkVolume(XStr()));
    EXPECT_FALSE(XPath::IsExternalVolume(XStr()));
}

// GLib keeps caches for the life of a process once several of its services have been
// used; each desktop service gets a test (and so a process) of its own.
TEST(XPathDesktop, FileKindDescription) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.Valid());
    ASSERT_TRUE(tree::Write(scratch.File("notes.txt"), "plain words\n"));
    EXPECT_FALSE(XPath::GetFileTypeDescription(Wide(scratch.File("notes.txt"))).IsEmpty());
}

TEST(XPathDesktop, AMissingFileIsNotOpenedNorPlayed) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.Valid());
    EXPECT_FALSE(XPath::OpenWithDefaultApp(Wide(scratch.File("missing.txt"))));
    // Whether or not a player is installed.
    EXPECT_FALSE(XPath::PlaySound(Wide(scratch.File("missing.wav")), false));
}

TEST(XPathTrash, ItemsGoToTheUsersTrashAndAMissingOneDoesNotStopTheWalk) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.Valid());
    std::string music = scratch.File("music");
    ASSERT_EQ(mkdir(music.c_str(), 0755), 0);
    ASSERT_TRUE(tree::Write(music + "/one.flac", "1"));
    ASSERT_EQ(mkdir((music + "/album").c_str(), 0755), 0);
    ASSERT_TRUE(tree::Write(music + "/album/two.flac", "2"));

    XStrList items{Wide(music + "/one.flac").p, Wide(music + "/missing").p, Wide(music + "/album").p};
    EXPECT_TRUE(XPath::MoveToTrash(items));
    EXPECT_FALSE(tree::Exists(music + "/one.flac"));
    EXPECT_FALSE(tree::Exists(music + "/album"));
    EXPECT_EQ(tree::Read(gDataHome.Path() + "/Trash/files/one.flac"), "1");
    EXPECT_EQ(tree::Read(gDataHome.Path() + "/Trash/files/album/two.flac"), "2");
}

}  // namespace

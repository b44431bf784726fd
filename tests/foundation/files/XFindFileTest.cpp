/*
 * Builds small folder trees with system calls and tree::Write, walks them with XFindFile and
 * compares the listing with what was made. A finder takes a pattern and a folder; each successful
 * FindNext then moves to an entry and sets Name and CurrentPath, and IsFolder, IsLink and GetSize
 * answer for that entry. Names are compared as bytes after a trip through wide text and back, so a
 * name that is not UTF-8 must come out unchanged. The last test needs no files and checks only the
 * conversion of times.
 */
#include "foundation/files/XFindFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>

#include "fixtures/ScratchFolder.h"
#include "fixtures/TreeFixture.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"

namespace {

XStr Wide(const std::string& bytes) {
    return XNativePath::Decode(bytes);
}

// Runs the finder to its end, so the one passed in is used up afterwards. A set is used because
// the system promises no order for the entries of a folder.
std::set<std::string> Names(XFindFile& find) {
    std::set<std::string> names;
    while (find.FindNext()) names.insert(XNativePath::Encode(find.Name.p));
    return names;
}

class XFindFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.Valid());
        // The listed folder is one level below the scratch folder, so tests can put other things
        // beside it without their showing up in the listing.
        root = scratch.File("list");
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    }
    ScratchFolder scratch;
    std::string root;
};

TEST_F(XFindFileTest, PatternsMatchWithoutCaseAndStarDotStarListsEverything) {
    ASSERT_TRUE(tree::Write(root + "/Song.MP3", "x"));
    ASSERT_TRUE(tree::Write(root + "/README", ""));
    ASSERT_TRUE(tree::Write(root + "/cover.jpg", ""));
    ASSERT_EQ(mkdir((root + "/Disc 1").c_str(), 0755), 0);

    XFindFile mp3(L"*.mp3", Wide(root).p);
    EXPECT_EQ(Names(mp3), (std::set<std::string>{"Song.MP3"}));

    // "*.*" also matches names without a dot, such as README and the folder "Disc 1". The entries
    // "." and ".." are left out, and the slash at the end of the folder makes no difference.
    XFindFile all(L"*.*", Wide(root + "/").p);
    EXPECT_EQ(Names(all), (std::set<std::string>{"Song.MP3", "README", "cover.jpg", "Disc 1"}));

    // The narrow form takes Windows-1252 texts.
    XFindFile narrow("c*", root.c_str());
    EXPECT_EQ(Names(narrow), (std::set<std::string>{"cover.jpg"}));
}

TEST_F(XFindFileTest, CurrentPathFolderAndEntryFacts) {
    ASSERT_TRUE(tree::Write(root + "/a.wav", "12345"));
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);

    // The three extra slashes must be trimmed from Folder, or the paths built from it would not
    // equal root + "/" + name.
    XFindFile find(XStr(L"*.*"), Wide(root + "///"));
    EXPECT_EQ(XNativePath::Encode(find.Folder.p), root);
    int seen = 0;
    while (find.FindNext()) {
        ++seen;
        EXPECT_EQ(XNativePath::Encode(find.CurrentPath.p), root + "/" + XNativePath::Encode(find.Name.p));
        if (find.Name == L"a.wav") {
            EXPECT_FALSE(find.IsFolder());
            EXPECT_EQ(find.GetSize(), 5);
        } else {
            EXPECT_TRUE(find.IsFolder());
        }
    }
    // Just the file and the folder: "." and ".." are not counted.
    EXPECT_EQ(seen, 2);
    // The end stays the end.
    EXPECT_FALSE(find.FindNext());

    // The root folder keeps its one slash, and its entries get no second one.
    XFindFile top(L"*.*", L"/");
    // Trimming slashes must stop before the root path becomes empty, and joining must not give
    // "//name".
    ASSERT_TRUE(top.FindNext());
    EXPECT_EQ(top.Folder, L"/");
    EXPECT_EQ(top.CurrentPath.p[0], L'/');
    EXPECT_NE(top.CurrentPath.p[1], L'/');
}

TEST_F(XFindFileTest, ForPathSplitsOffAWildcardComponentOrLooksAtThePath) {
    ASSERT_TRUE(tree::Write(root + "/one.flac", ""));
    ASSERT_TRUE(tree::Write(root + "/two.flac", ""));
    ASSERT_TRUE(tree::Write(root + "/three.wav", ""));

    // The last component has a wildcard, so it becomes Pattern and the rest becomes Folder.
    XFindFile pattern = XFindFile::XFindFileForPath(Wide(root + "/*.flac"));
    EXPECT_EQ(pattern.Pattern, L"*.flac");
    EXPECT_EQ(XNativePath::Encode(pattern.Folder.p), root);
    EXPECT_EQ(Names(pattern), (std::set<std::string>{"one.flac", "two.flac"}));

    // Without a wildcard Pattern stays empty, and the finder checks this one path instead of
    // listing a folder.
    XFindFile single = XFindFile::XFindFileForPath(Wide(root + "/three.wav").p);
    EXPECT_TRUE(single.Pattern.IsEmpty());
    // Every call looks again.
    EXPECT_TRUE(single.FindNext());
    EXPECT_TRUE(single.FindNext());
    EXPECT_EQ(XNativePath::Encode(single.CurrentPath.p), root + "/three.wav");
    ASSERT_EQ(unlink((root + "/three.wav").c_str()), 0);
    // Two calls succeeded before the file was removed, so this failure shows that the answer is
    // not remembered from an earlier look.
    EXPECT_FALSE(single.FindNext());

    // The folder to be listed does not exist, which gives an empty walk.
    XFindFile missing = XFindFile::XFindFileForPath((root + "/nothing/*.*").c_str());
    EXPECT_FALSE(missing.FindNext());
}

TEST_F(XFindFileTest, LinksFollowedByDefaultAndSeenAsLinksWithNoFollow) {
    std::string outside = scratch.File("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/to-folder").c_str()), 0);
    // Nothing called "gone" is ever made, so this link points nowhere.
    ASSERT_EQ(symlink((root + "/gone").c_str(), (root + "/broken").c_str()), 0);
    // A link to itself cannot be resolved either.
    ASSERT_EQ(symlink("self", (root + "/self").c_str()), 0);
    ASSERT_TRUE(tree::Write(root + "/plain", ""));

    XFindFile follow(L"*.*", Wide(root).p);
    std::set<std::string> followed;
    while (follow.FindNext()) {
        followed.insert(XNativePath::Encode(follow.Name.p));
        if (follow.Name == L"to-folder") {
            EXPECT_TRUE(follow.IsFolder());
            EXPECT_FALSE(follow.IsLink());
        }
    }
    // By default the facts are those of the link's target. "broken" and "self" have no target that
    // can be resolved, so they are not listed, and "to-folder" counts as a folder rather than a
    // link.
    EXPECT_EQ(followed, (std::set<std::string>{"to-folder", "plain"}));

    XFindFile links(L"*.*", Wide(root).p);
    // Set before the first FindNext, so that it holds for the whole walk. Each link is then listed
    // as itself, whether or not it leads anywhere, and even a link to a folder is not reported as
    // a folder.
    links.SetNoFollow(true);
    std::set<std::string> seen;
    while (links.FindNext()) {
        std::string name = XNativePath::Encode(links.Name.p);
        seen.insert(name);
        if (name != "plain") {
            EXPECT_TRUE(links.IsLink()) << name;
            EXPECT_FALSE(links.IsFolder()) << name;
        }
    }
    EXPECT_EQ(seen, (std::set<std::string>{"to-folder", "broken", "self", "plain"}));
}

TEST_F(XFindFileTest, NamesThatAreNotUtf8NameTheSameFileAgain) {
    // FF cannot occur in UTF-8, C3 lacks its second byte, and ED B2 80 would encode a surrogate,
    // which UTF-8 forbids. The last name is valid and serves as a comparison.
    const std::string names[] = {"bad\xff.wav", "half\xc3.wav", "\xed\xb2\x80surrogate.wav", "ok\xc3\xa9.wav"};
    for (const std::string& name : names) ASSERT_TRUE(tree::Write(root + "/" + name, name));

    XFindFile find(L"*.wav", Wide(root).p);
    std::set<std::string> found;
    while (find.FindNext()) {
        std::string path = XNativePath::Encode(find.CurrentPath.p);
        found.insert(path);
        // The path opens the very file listed, whose contents are its own name.
        EXPECT_EQ(tree::Read(path), XNativePath::Encode(find.Name.p));
    }
    EXPECT_EQ(found.size(), 4u);
    // The count alone would not show a name that was changed on the way, so each path is looked up
    // by its exact bytes.
    for (const std::string& name : names) EXPECT_EQ(found.count(root + "/" + name), 1u) << name;
}

TEST_F(XFindFileTest, UnreadableFolderListsNothingAndStopEndsTheWalk) {
    std::string own = scratch.File("own");
    ASSERT_TRUE(tree::MakeUnprivilegedFolder(scratch.Path(), own));
    // The superuser can list a folder whatever its mode, so the check means something only without
    // privileges. Each step returns its own number, so the value in the final check tells which
    // one failed: 4, for instance, means that the locked folder listed an entry.
    int result = tree::RunUnprivileged([&]() {
        std::string locked = own + "/locked";
        if (mkdir(locked.c_str(), 0755) != 0 || !tree::Write(locked + "/inside", "")) return 1;
        if (!tree::Write(own + "/visible", "")) return 2;
        // The mode is taken away only after "inside" has been written, because nothing could be
        // created in the folder afterwards.
        if (chmod(locked.c_str(), 0) != 0) return 3;

        XFindFile inside(L"*.*", Wide(locked).p);
        if (inside.FindNext()) return 4;
        // The locked folder itself is still an entry of its parent.
        XFindFile parent(L"*.*", Wide(own).p);
        std::set<std::string> names = Names(parent);
        if (names != std::set<std::string>{"locked", "visible"}) return 5;

        XFindFile stopped(L"*.*", Wide(own).p);
        // Two entries are still waiting to be listed, so false here comes from the stop and not
        // from an empty folder.
        if (stopped.StopAndFindNext()) return 6;
        // Gives back the access, so that the folder can be entered and emptied again.
        chmod(locked.c_str(), 0755);
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST(XFindFileTimes, UnixEpochAndLaterSeconds) {
    struct stat st {};
    st.st_mtime = 0;
    st.st_atime = 1;
    st.st_ctime = 86400;
    // Second 0 of Unix time is not 0 in file time, which counts from 1601. One second adds
    // 10000000 ticks, and the 86400 seconds of a day add 864000000000.
    EXPECT_EQ(XFindFile::ModifiedTimeFromStat(st), 116444736000000000ull);
    EXPECT_EQ(XFindFile::AccessTimeFromStat(st), 116444736000000000ull + 10000000ull);
    // The creation time is taken from st_ctime.
    EXPECT_EQ(XFindFile::CreationTimeFromStat(st), 116444736000000000ull + 864000000000ull);

    // Stamps outside what file times can hold (tmpfs and btrfs store any 64-bit second).
    st.st_mtime = INT64_MAX;
    st.st_atime = INT64_MIN;
    st.st_ctime = -11644473600;  // 1601-01-01
    // Multiplying such seconds by ten million would overflow 64 bits, so results are held at the
    // ends of the range: too late gives UINT64_MAX, too early gives 0. The start of 1601 comes to
    // exactly 0 by calculation, since -11644473600 cancels the offset.
    EXPECT_EQ(XFindFile::ModifiedTimeFromStat(st), UINT64_MAX);
    EXPECT_EQ(XFindFile::AccessTimeFromStat(st), 0u);
    EXPECT_EQ(XFindFile::CreationTimeFromStat(st), 0u);
}

}  // namespace

/*
 * Checks the XPath calls that touch the disk: queries, folder and file copies, moves, deletes,
 * times and error texts. Each fixture test works in its own scratch folder, builds files with
 * plain system calls or the tree helpers, runs XPath on the wide form of the path, and then looks
 * at the disk again. The tree tests add links that lead out of the source and compare listings
 * taken before and after, so a followed link shows as a change outside. Refusals are checked
 * twice, by the result and by what is left on disk.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "fixtures/ScratchFolder.h"
#include "fixtures/TreeFixture.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XRandom.h"
#include "foundation/text/XStr.h"

namespace {

// Takes raw bytes, so that names that are not UTF-8, such as "Disc \xfe", can be handed to XPath
// as well.
XStr Wide(const std::string& bytes) {
    return XNativePath::Decode(bytes);
}

// lstat does not follow links, so a link shows as a link. For a missing path st stays zeroed, and
// the mode 0 is neither file, folder nor link.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode;
}

// GoogleTest makes a new fixture object for each test, so tests share no files. Path gives the
// bytes for system calls, WidePath the same place for XPath.
class XPathFileSystemTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so no test works without a
    // scratch folder.
    void SetUp() override { ASSERT_TRUE(scratch.Valid()); }
    std::string Path(const std::string& name) const { return scratch.File(name); }
    XStr WidePath(const std::string& name) const { return Wide(scratch.File(name)); }
    ScratchFolder scratch;
};

// --- queries ---

TEST_F(XPathFileSystemTest, QueriesByPath) {
    ASSERT_TRUE(tree::Write(Path("song.wav"), "123456"));
    ASSERT_EQ(mkdir(Path("album").c_str(), 0755), 0);
    // utimensat takes the access time first, then the modified time. The two differ so that a
    // query that mixes them up is found.
    struct timespec times[2] = {{1000000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("song.wav").c_str(), times, 0), 0);

    // Starts as true to show that the call writes false itself when nothing is there.
    bool isFolder = true;
    EXPECT_FALSE(XPath::Exists(XStr(), &isFolder));
    EXPECT_FALSE(isFolder);
    EXPECT_TRUE(XPath::Exists(WidePath("album/"), &isFolder));
    EXPECT_TRUE(isFolder);
    EXPECT_TRUE(XPath::Exists(WidePath("song.wav"), &isFolder));
    EXPECT_FALSE(isFolder);
    EXPECT_FALSE(XPath::Exists(WidePath("missing")));
    EXPECT_TRUE(XPath::Exists(WidePath("*.wav")));

    bool failed = true;
    EXPECT_TRUE(XPath::IsFolder(WidePath("album"), &failed));
    EXPECT_FALSE(failed);
    EXPECT_FALSE(XPath::IsFolder(WidePath("missing"), &failed));
    EXPECT_TRUE(failed);

    EXPECT_EQ(XPath::GetFileSize(WidePath("song.wav"), &failed), 6);
    EXPECT_FALSE(failed);
    // A missing file gives size 0, just as an empty one would; only the failed flag tells them
    // apart.
    EXPECT_EQ(XPath::GetFileSize(WidePath("missing"), &failed), 0);
    EXPECT_TRUE(failed);

    // Times come back in ticks of 100 ns, ten million to the second, and epochTicks is the value
    // for the start of 1970. The modified time is therefore epochTicks plus 1600000000 times
    // 10000000.
    const uint64_t epochTicks = 116444736000000000ull;
    EXPECT_EQ(XPath::GetModifiedTime(WidePath("song.wav"), &failed), epochTicks + 1600000000ull * 10000000ull);
    EXPECT_FALSE(failed);
    EXPECT_EQ(XPath::GetAccessTime(WidePath("song.wav")), epochTicks + 1000000000ull * 10000000ull);
    // Birth or change time: made moments ago either way.
    EXPECT_GT(XPath::GetCreationTime(WidePath("song.wav"), &failed), epochTicks + 1600000000ull * 10000000ull);
    EXPECT_FALSE(failed);
    EXPECT_EQ(XPath::GetCreationTime(WidePath("missing"), &failed), 0u);
    EXPECT_TRUE(failed);
}

// --- folders ---

TEST_F(XPathFileSystemTest, CreateFolderMakesEveryMissingParent) {
    // Three levels are missing here, and the doubled and the trailing slash must not count as
    // folders with empty names.
    EXPECT_TRUE(XPath::CreateFolder(WidePath("a/b//c/")));
    EXPECT_TRUE(S_ISDIR(ModeOf(Path("a/b/c"))));
    EXPECT_TRUE(XPath::CreateFolder(WidePath("a/b")));  // already there
    EXPECT_FALSE(XPath::CreateFolder(XStr()));
    EXPECT_TRUE(XPath::CreateFolder(XStr(L"/")));

    // A file in the way stops the walk.
    ASSERT_TRUE(tree::Write(Path("file"), ""));
    // "file" exists but is not a folder, so "already there" is not enough for the walk to go on
    // below it.
    EXPECT_FALSE(XPath::CreateFolder(WidePath("file/sub")));
}

TEST_F(XPathFileSystemTest, CreateFolderNeverMakesAMountPoint) {
    // /mnt is a mount root: a missing volume below it is not created on the system disk.
    std::string name = "/mnt/orbisync-missing-" + std::string(XStr(XRandom::HexID128()).GetUTF8());
    // Two levels are missing. The check on disk is needed too, since a walk that made the first
    // folder and failed at the second would also give false.
    EXPECT_FALSE(XPath::CreateFolder(Wide(name + "/Music")));
    EXPECT_FALSE(tree::Exists(name));
}

TEST_F(XPathFileSystemTest, DeleteFilesRefusesShortPathsAndKeepsWhatDoesNotMatch) {
    EXPECT_FALSE(XPath::DeleteFiles(XStr(L"/"), false, nullptr, false));
    EXPECT_FALSE(XPath::DeleteFiles(XStr(L""), true, nullptr, true));
    // Refusal alone is not enough: a folder in the disk's root must still be there after both
    // calls.
    EXPECT_TRUE(tree::Exists("/bin"));

    std::string root = Path("music");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/disc").c_str(), 0755), 0);
    ASSERT_TRUE(tree::Write(root + "/a.tmp", ""));
    ASSERT_TRUE(tree::Write(root + "/b.flac", "keep"));
    ASSERT_TRUE(tree::Write(root + "/disc/c.tmp", ""));

    // Without recursion folders are passed over.
    EXPECT_TRUE(XPath::DeleteFiles(Wide(root), false, L"*.tmp", false));
    // The listing maps relative paths to "d" for a folder or "f:" and the contents for a file.
    // disc/c.tmp matches the pattern but stays, as its folder is not entered.
    EXPECT_EQ(tree::List(root), (std::map<std::string, std::string>{
                                    {"b.flac", "f:keep"}, {"disc", "d"}, {"disc/c.tmp", "f:"}}));

    // With everything matching and recursion, the folder goes as well.
    EXPECT_TRUE(XPath::DeleteFiles(Wide(root + "/"), true, nullptr, true));
    EXPECT_FALSE(tree::Exists(root));
}

TEST_F(XPathFileSystemTest, DeleteFilesReportsAFolderItCouldNotEmpty) {
    std::string own = Path("own");
    // The superuser may enter a folder of mode 0, so the lock below would not hold for a test run
    // as root. The work therefore goes through RunUnprivileged, in a folder made for it.
    ASSERT_TRUE(tree::MakeUnprivilegedFolder(scratch.Path(), own));
    // The result is a number that names the failed step: 1 to 3 for the set-up, 4 to 6 for the
    // checks, 0 if all went well.
    int result = tree::RunUnprivileged([&]() {
        std::string root = own + "/tree";
        if (mkdir(root.c_str(), 0755) != 0 || mkdir((root + "/locked").c_str(), 0755) != 0) return 1;
        if (!tree::Write(root + "/locked/kept", "") || !tree::Write(root + "/gone", "")) return 2;
        if (chmod((root + "/locked").c_str(), 0) != 0) return 3;
        // The call has to give false for the folder it cannot read and still delete what it can
        // reach, which the check on "gone" confirms.
        if (XPath::DeleteFiles(Wide(root), true, nullptr, true)) return 4;
        if (tree::Exists(root + "/gone")) return 5;
        // Access has to be given back first: in a folder of mode 0 an unprivileged lookup of
        // "kept" fails even though the file is there.
        chmod((root + "/locked").c_str(), 0755);
        if (!tree::Exists(root + "/locked/kept")) return 6;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

// The tree of the checks below: a name that is not UTF-8, nested folders, a link to a
// folder outside, a link to a file outside, a broken link, and a link to its own folder.
class XPathTreeTest : public XPathFileSystemTest {
protected:
    void SetUp() override {
        // The base goes first, as it checks the scratch folder that the paths below lie in.
        XPathFileSystemTest::SetUp();
        outside = Path("outside");
        source = Path("source");
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
        ASSERT_TRUE(tree::Write(outside + "/precious.flac", "do not touch"));
        ASSERT_EQ(mkdir((outside + "/deeper").c_str(), 0755), 0);
        ASSERT_TRUE(tree::Write(outside + "/deeper/also.flac", "nor this"));

        ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
        // \xff and \xfe can never occur in UTF-8, so these names survive only if decoding and
        // encoding give back the same bytes.
        ASSERT_TRUE(tree::Write(source + "/bad\xff name.wav", "pcm"));
        ASSERT_EQ(mkdir((source + "/Disc \xfe").c_str(), 0755), 0);
        ASSERT_TRUE(tree::Write(source + "/Disc \xfe/01.flac", "one"));
        ASSERT_EQ(symlink(outside.c_str(), (source + "/outside-folder").c_str()), 0);
        ASSERT_EQ(symlink((outside + "/precious.flac").c_str(), (source + "/outside-file").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", (source + "/broken").c_str()), 0);
        // ".." is resolved from the folder the link stands in, so "up" leads back to source. A
        // walk that followed it would go round in circles.
        ASSERT_EQ(symlink("..", (source + "/Disc \xfe/up").c_str()), 0);

        // Taken last, when both trees are complete: the tests use these listings as the expected
        // state.
        outsideBefore = tree::List(outside);
        sourceBefore = tree::List(source);
    }

    // The source holds links to this folder and to a file in it, so a copy, move or delete that
    // went through one would change the listing.
    void ExpectOutsideUntouched() { EXPECT_EQ(tree::List(outside), outsideBefore); }

    std::string outside;
    std::string source;
    std::map<std::string, std::string> outsideBefore;
    std::map<std::string, std::string> sourceBefore;
};

TEST_F(XPathTreeTest, CopyFolderCopiesLinksAsLinksAndOddNamesByteForByte) {
    // Neither "copy" nor "copy/of" exists, so CopyFolder has to make the parents of its target
    // too.
    std::string target = Path("copy/of/source");
    ASSERT_TRUE(XPath::CopyFolder(Wide(source), Wide(target)));
    EXPECT_EQ(tree::List(target), sourceBefore);
    EXPECT_EQ(tree::List(source), sourceBefore);
    ExpectOutsideUntouched();

    // Copying again over the first copy replaces files and links in place.
    ASSERT_TRUE(XPath::CopyFolder(Wide(source), Wide(target)));
    EXPECT_EQ(tree::List(target), sourceBefore);
    ExpectOutsideUntouched();
}

TEST_F(XPathTreeTest, ALinkInTheTargetTreeIsNotCopiedThrough) {
    std::string target = Path("target");
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    // The target already has a link where the source has a folder of that name. Going through it
    // would put 01.flac into the outside folder.
    ASSERT_EQ(symlink(outside.c_str(), (target + "/Disc \xfe").c_str()), 0);
    EXPECT_FALSE(XPath::CopyFolder(Wide(source), Wide(target)));
    EXPECT_EQ(tree::List(source), sourceBefore);
    ExpectOutsideUntouched();
    // A move stops there too; what it moved before stays moved.
    EXPECT_FALSE(XPath::MoveFolder(Wide(source), Wide(target)));
    ExpectOutsideUntouched();
}

TEST_F(XPathTreeTest, DeleteFilesRemovesLinksNotWhatTheyPointTo) {
    // The whole folder must go, so "*.*" has to match names without a dot as well, such as
    // "broken".
    ASSERT_TRUE(XPath::DeleteFiles(Wide(source), true, L"*.*", true));
    EXPECT_FALSE(tree::Exists(source));
    ExpectOutsideUntouched();
}

TEST_F(XPathTreeTest, MoveFolderMovesTheTreeAndRemovesTheSource) {
    std::string target = Path("moved");
    ASSERT_TRUE(XPath::MoveFolder(Wide(source), Wide(target)));
    // The source is gone by now, so the listing taken in SetUp serves as the expected one.
    EXPECT_EQ(tree::List(target), sourceBefore);
    EXPECT_FALSE(tree::Exists(source));
    ExpectOutsideUntouched();
}

TEST_F(XPathTreeTest, MoveFolderDoesNotReplaceFilesAtTheTarget) {
    std::string target = Path("moved");
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    // The same odd name stands on both sides with different contents, so the reads below show
    // which of the two survived.
    ASSERT_TRUE(tree::Write(target + "/bad\xff name.wav", "already here"));
    // The move fails as a whole, and the file in conflict stays in the source, so neither version
    // is lost.
    EXPECT_FALSE(XPath::MoveFolder(Wide(source), Wide(target)));
    EXPECT_EQ(tree::Read(target + "/bad\xff name.wav"), "already here");
    EXPECT_EQ(tree::Read(source + "/bad\xff name.wav"), "pcm");
    ExpectOutsideUntouched();
}

TEST_F(XPathTreeTest, ATargetInsideTheSourceIsRefusedBeforeAnythingIsMade) {
    // A copy into its own source would meet its own output while walking. The target does not
    // exist yet, so its place must be judged from the part of the path that does.
    EXPECT_FALSE(XPath::CopyFolder(Wide(source), Wide(source + "/inner/copy")));
    EXPECT_EQ(errno, EINVAL);
    // Goes down into the disc folder and up again, which makes it source/inner.
    EXPECT_FALSE(XPath::MoveFolder(Wide(source), Wide(source + "/Disc \xfe/../inner")));
    EXPECT_FALSE(XPath::CopyFolder(Wide(source), Wide(source)));
    // Through the link, the outside folder's own subfolder is inside it too.
    EXPECT_FALSE(XPath::CopyFolder(Wide(outside), Wide(source + "/outside-folder/deeper/x")));
    // An equal listing also proves that no "inner" folder was left: the refusal has to come before
    // any parent of the target is made.
    EXPECT_EQ(tree::List(source), sourceBefore);
    ExpectOutsideUntouched();
}

// --- files ---

TEST_F(XPathFileSystemTest, CopyFileCarriesDataModeTimesAndAttributes) {
    std::string from = Path("from.flac");
    std::string to = Path("to.flac");
    ASSERT_TRUE(tree::Write(from, std::string(300000, 'q')));
    ASSERT_EQ(chmod(from.c_str(), 0640), 0);
    // Not every file system takes user attributes, so the copy is checked for one only if it could
    // be set here.
    bool haveAttribute = setxattr(from.c_str(), "user.orbisync", "v1", 2, 0) == 0;
    struct timespec times[2] = {{1500000000, 123456789}, {1400000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);

    ASSERT_TRUE(XPath::CopyFile(Wide(from), Wide(to), true));
    // Asked before the contents are read, which may move the access time.
    struct stat st {};
    ASSERT_EQ(stat(to.c_str(), &st), 0);
    // 07777 keeps the permission bits and drops the file type, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1400000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
    EXPECT_EQ(tree::Read(to), std::string(300000, 'q'));
    if (haveAttribute) {
        char value[8] = {};
        // The length is 2, without a closing zero; the zeroed buffer supplies it for the string
        // comparison.
        EXPECT_EQ(getxattr(to.c_str(), "user.orbisync", value, sizeof value), 2);
        EXPECT_STREQ(value, "v1");
    }

    // failIfExists keeps what is there; without it the target is replaced.
    ASSERT_TRUE(tree::Write(from, "new"));
    EXPECT_FALSE(XPath::CopyFile(Wide(from), Wide(to), true));
    EXPECT_EQ(errno, EEXIST);
    // The full old length shows that the target was not cut to nothing before the refusal.
    EXPECT_EQ(tree::Read(to).size(), 300000u);
    EXPECT_TRUE(XPath::CopyFile(Wide(from), Wide(to), false));
    EXPECT_EQ(tree::Read(to), "new");
}

TEST_F(XPathFileSystemTest, CopyFileRefusesWhatWouldLoseData) {
    std::string song = Path("song.wav");
    ASSERT_TRUE(tree::Write(song, "audio"));

    // Onto itself: truncating the target would empty the source.
    EXPECT_FALSE(XPath::CopyFile(Wide(song), Wide(song), false));
    EXPECT_EQ(tree::Read(song), "audio");

    // A target that is a link is replaced by the copy, not written through.
    std::string victim = Path("victim");
    ASSERT_TRUE(tree::Write(victim, "mine"));
    ASSERT_EQ(symlink(victim.c_str(), Path("link").c_str()), 0);
    EXPECT_TRUE(XPath::CopyFile(Wide(song), WidePath("link"), false));
    EXPECT_EQ(tree::Read(victim), "mine");
    // ModeOf does not follow links, so this proves that the name itself is now a plain file.
    // Reading its contents alone could not tell that from writing through the link.
    EXPECT_TRUE(S_ISREG(ModeOf(Path("link"))));
    EXPECT_EQ(tree::Read(Path("link")), "audio");

    // A folder and a FIFO are not files to copy; the FIFO must not block the call.
    EXPECT_FALSE(XPath::CopyFile(WidePath(""), WidePath("x"), false));
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    // Opening a FIFO to read normally waits for a writer, and there is none here, so a plain open
    // would hang the test.
    EXPECT_FALSE(XPath::CopyFile(WidePath("fifo"), WidePath("y"), false));
    // A refused copy must not leave an empty target behind either.
    EXPECT_FALSE(tree::Exists(Path("y")));
    EXPECT_FALSE(XPath::CopyFile(WidePath("missing"), WidePath("z"), false));
    EXPECT_FALSE(tree::Exists(Path("z")));
}

TEST_F(XPathFileSystemTest, MoveFileRenamesAndNoReplaceKeepsTheTarget) {
    ASSERT_TRUE(tree::Write(Path("a"), "A"));
    ASSERT_TRUE(tree::Write(Path("b"), "B"));
    // MoveFileNoReplace and MoveFileEx with false must both refuse a taken name, and the reads
    // below show that both files are as before.
    EXPECT_FALSE(XPath::MoveFileNoReplace(WidePath("a"), WidePath("b")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(XPath::MoveFileEx(WidePath("a"), WidePath("b"), false));
    EXPECT_EQ(tree::Read(Path("a")), "A");
    EXPECT_EQ(tree::Read(Path("b")), "B");

    EXPECT_TRUE(XPath::MoveFileEx(WidePath("a"), WidePath("b"), true));
    EXPECT_FALSE(tree::Exists(Path("a")));
    EXPECT_EQ(tree::Read(Path("b")), "A");
    EXPECT_TRUE(XPath::MoveFileNoReplace(WidePath("b"), WidePath("c")));
    EXPECT_EQ(tree::Read(Path("c")), "A");
    EXPECT_FALSE(XPath::MoveFile(WidePath("missing"), WidePath("d")));

    EXPECT_TRUE(XPath::DeleteFile(WidePath("c")));
    // The first call removed the file, so the second has nothing to delete and gives false.
    EXPECT_FALSE(XPath::DeleteFile(WidePath("c")));
    ASSERT_EQ(mkdir(Path("empty").c_str(), 0755), 0);
    EXPECT_TRUE(XPath::RemoveFolder(WidePath("empty")));
}

TEST_F(XPathFileSystemTest, MoveFileAcrossVolumesLeavesOnlyTheTargetWithTheSourcesTimes) {
    // /dev/shm is a memory file system of its own on ordinary systems, so a rename from the
    // scratch folder to it crosses volumes and the copy path is taken.
    struct stat shmFolder {};
    // Without a usable /dev/shm the target falls back to the scratch folder. The move then stays
    // on one volume, and the same checks still apply.
    bool haveShm = stat("/dev/shm", &shmFolder) == 0 && S_ISDIR(shmFolder.st_mode) && access("/dev/shm", W_OK) == 0;
    // The random part keeps the name clear of other files, as /dev/shm is shared by the whole
    // system.
    std::string shm = (haveShm ? std::string("/dev/shm") : scratch.Path()) + "/orbisync-move-" +
                      std::string(XStr(XRandom::HexID128()).GetUTF8());
    std::string from = Path("song.flac");
    ASSERT_TRUE(tree::Write(from, "flac data"));
    // A new file usually starts as 0644 or tighter, so 0604 can only be there if the mode was
    // taken from the source.
    ASSERT_EQ(chmod(from.c_str(), 0604), 0);
    struct timespec times[2] = {{1300000000, 0}, {1200000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
    // The first move takes song.flac away, so the link is broken by the time it is moved itself. A
    // move that followed it would find nothing to copy.
    ASSERT_EQ(symlink("song.flac", Path("link").c_str()), 0);

    EXPECT_TRUE(XPath::MoveFile(Wide(from), Wide(shm)));
    EXPECT_FALSE(tree::Exists(from));
    EXPECT_EQ(tree::Read(shm), "flac data");
    struct stat st {};
    ASSERT_EQ(stat(shm.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1200000000);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    // A link crosses as a link.
    EXPECT_TRUE(XPath::MoveFileNoReplace(WidePath("link"), Wide(shm + ".link")));
    EXPECT_TRUE(S_ISLNK(ModeOf(shm + ".link")));
    EXPECT_FALSE(tree::Exists(Path("link")));
    // These two may lie outside the scratch folder, so the test removes them itself.
    unlink(shm.c_str());
    unlink((shm + ".link").c_str());
}

TEST_F(XPathFileSystemTest, ACrossVolumeMoveThatCannotFinishKeepsTheFileItWouldReplace) {
    // The target lives on /dev/shm, another file system, so the move has to copy.
    struct stat shmFolder {}, here {};
    ASSERT_EQ(stat("/dev/shm", &shmFolder), 0);
    ASSERT_EQ(stat(scratch.Path().c_str(), &here), 0);
    // There is no fallback here: on one file system the move would be a plain rename, which writes
    // no data and so would never meet the size limit.
    ASSERT_NE(shmFolder.st_dev, here.st_dev);
    // A folder of its own lets the test count the entries afterwards.
    const std::string folder = "/dev/shm/orbisync-move-" + std::string(XStr(XRandom::HexID128()).GetUTF8());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string to = folder + "/song.wav";
    ASSERT_TRUE(tree::Write(to, "the old song"));
    const std::string from = Path("new.wav");
    ASSERT_TRUE(tree::Write(from, std::string(200000, 'n')));

    // A file-size limit stands in for a full disk: the copy stops part way.
    struct sigaction ignore = {}, previous = {};
    // By default SIGXFSZ ends the process when a write passes the limit. When it is ignored, the
    // write fails with EFBIG and the move can report that.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit limited = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. 65536 bytes
    // are less than the 200000 to be copied, so the copy cannot finish.
    limited.rlim_cur = 65536;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is kept and judged only after limit and signal are restored, because both hold
    // for the whole process.
    const bool moved = XPath::MoveFile(Wide(from), Wide(to));
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(moved);
    // The old bytes survive only if the copy is not written straight over the target.
    EXPECT_EQ(tree::Read(to), "the old song");
    EXPECT_TRUE(tree::Exists(from));
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);  // no half copy left beside it

    // Without the limit the same move replaces the old file.
    EXPECT_TRUE(XPath::MoveFile(Wide(from), Wide(to)));
    EXPECT_EQ(tree::Read(to), std::string(200000, 'n'));
    // The folder lies on /dev/shm, outside the scratch folder, so it is removed here.
    std::filesystem::remove_all(folder);
}

TEST_F(XPathFileSystemTest, TimesCopyWithNanoseconds) {
    ASSERT_TRUE(tree::Write(Path("a"), ""));
    ASSERT_TRUE(tree::Write(Path("b"), ""));
    // The order is that of utimensat: index 0 is the access time, index 1 the modified time.
    struct timespec set[2] = {{1111111111, 222000000}, {1234567890, 123456789}};
    ASSERT_TRUE(XPath::SetTimes(WidePath("a"), set));
    struct timespec got[2];
    ASSERT_TRUE(XPath::GetTimes(WidePath("a"), got));
    EXPECT_EQ(got[0].tv_sec, 1111111111);
    EXPECT_EQ(got[1].tv_sec, 1234567890);
    EXPECT_EQ(got[1].tv_nsec, 123456789);

    ASSERT_TRUE(XPath::CopyTimes(WidePath("a"), WidePath("b")));
    struct stat st {};
    ASSERT_EQ(stat(Path("b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(st.st_atim.tv_sec, 1111111111);

    // Nothing is created for a missing target.
    EXPECT_FALSE(XPath::CopyTimes(WidePath("a"), WidePath("missing")));
    EXPECT_FALSE(tree::Exists(Path("missing")));
    EXPECT_FALSE(XPath::GetTimes(WidePath("missing"), got));
}

// --- error texts ---

TEST(XPathErrorText, ErrnoAndOpenErrorTexts) {
    EXPECT_EQ(XPath::ErrnoText(ENOENT), L"No such file or directory (errno:2)");
    // Without an argument ErrnoText reads errno, so it is set directly before the call.
    errno = EACCES;
    EXPECT_EQ(XPath::ErrnoText(), L"Permission denied (errno:13)");

    // An empty and a null path share one fixed text, which carries no errno part.
    EXPECT_EQ(XPath::OpenErrorText(L""), L"No file specified!");
    EXPECT_EQ(XPath::OpenErrorText(nullptr), L"No file specified!");
    // Set again right before the call, since the calls and checks above may have changed errno.
    errno = ENOENT;
    EXPECT_EQ(XPath::OpenErrorText(L"/music/a.flac"),
              L"Error opening file '/music/a.flac', check no other program has it open. "
              L"No such file or directory (errno:2)");
}

}  // namespace

/*
 * Exercises XFile on real files, pipes, folders and links in a scratch folder, and judges the
 * outcome by plain streams and system calls as well as by XFile's own answers. Paths begin as byte
 * strings; W() turns them into the wide text that XFile takes, while PutBytes and GetBytes prepare
 * and inspect the same file by its byte path. Tables of cases that change a file write it afresh
 * before each case, so no case depends on the one before. The line-reading tests share
 * ReadAllLines, which turns a whole file into a list that can be compared at once.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "foundation/files/XFile.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"

namespace {

// Replaces earlier contents and writes by length, so zero bytes inside a case reach the file. The
// stream closes on return, before XFile opens the path.
void PutBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A path that cannot be opened gives an empty string, just like an empty file. A test that needs
// to know the file is absent has to ask separately, as the dispositions test does with access().
std::string GetBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Copies the text up to its terminating zero, so that expectations compare contents and gtest can
// print both sides.
std::wstring Wide(const XStr& text) {
    return std::wstring(text.p);
}

// The path of a scratch file as the core's wide text.
XStr W(const std::string& path) {
    // The result is a temporary that lives until the end of the full expression. W(path).p can go
    // straight into a call, but the pointer must not be kept for a later statement.
    return XNativePath::Decode(path);
}

class XFileTest : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, so no test works on paths in a
    // folder that was not made.
    void SetUp() override { ASSERT_TRUE(scratch.Valid()); }
    // gtest builds a new fixture object for each test, so every test has its own folder and file
    // names may repeat between tests.
    ScratchFolder scratch;
};

// Each case puts the file in its starting state, opens it with one disposition, then checks the
// result, errno and what is left on disk. For example, "truncate existing" turns "old" into an
// empty file, but on a missing file it fails with ENOENT and creates nothing.
TEST_F(XFileTest, DispositionsCreateTruncateAndKeepAsCoded) {
    const std::string path = scratch.File("f.bin");
    struct Case {
        const char* what;
        bool exists;
        uint32_t disposition;
        bool opens;
        // Compared only when the open is expected to fail; the 0 in the other rows is just a
        // filler.
        int err;
        const char* contentAfter;  // null: no file afterwards
    };
    const Case cases[] = {
        {"create new on existing", true, XFile::kCreateNew, false, EEXIST, "old"},
        {"create new on missing", false, XFile::kCreateNew, true, 0, ""},
        {"create always truncates", true, XFile::kCreateAlways, true, 0, ""},
        {"open existing on missing", false, XFile::kOpenExisting, false, ENOENT, nullptr},
        {"open existing keeps", true, XFile::kOpenExisting, true, 0, "old"},
        {"open always keeps", true, XFile::kOpenAlways, true, 0, "old"},
        {"open always creates", false, XFile::kOpenAlways, true, 0, ""},
        {"truncate existing on missing", false, XFile::kTruncateExisting, false, ENOENT, nullptr},
        {"truncate existing empties", true, XFile::kTruncateExisting, true, 0, ""},
        {"code 0 is open existing", false, 0, false, ENOENT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears away what the previous case left. The result is ignored because the file may
        // already be absent.
        unlink(path.c_str());
        if (c.exists) PutBytes(path, "old");
        XFile file;
        // Successful calls need not reset errno, so a value left by unlink above could otherwise
        // pass for the result of Open.
        errno = 0;
        bool opened = file.Open(W(path).p, XFile::kRead | XFile::kWrite, c.disposition);
        EXPECT_EQ(opened, c.opens);
        EXPECT_EQ(file.Fd >= 0, c.opens);
        if (!c.opens) {
            EXPECT_EQ(errno, c.err);
        }
        // Ownership and path are set even when the open failed, so a caller can still name the
        // file in a message.
        EXPECT_TRUE(file.OwnsFd);
        EXPECT_EQ(Wide(file.Path), Wide(W(path)));
        file.Close();
        // A null pointer and "" mean different things here: "" expects an empty file, null expects
        // that no file exists.
        if (c.contentAfter) EXPECT_EQ(GetBytes(path), c.contentAfter);
        else EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
}

// Reading a file through to its end leaves the position there, from wherever it started;
// a pipe (which may not splice) is drained, and a directory is an error.
TEST_F(XFileTest, ReadThroughReachesTheEnd) {
    const std::string path = scratch.File("through.bin");
    const std::string bytes(300000, 'x');
    PutBytes(path, bytes);
    // Covers the start, the middle and the exact end. From 300000 there is nothing left to read,
    // and that must still count as success.
    for (int64_t start : {int64_t{0}, int64_t{123457}, int64_t{300000}}) {
        XFile file;
        ASSERT_TRUE(file.OpenRead(W(path).p));
        ASSERT_TRUE(file.Seek(start, 0));
        EXPECT_TRUE(file.ReadThrough()) << start;
        EXPECT_EQ(file.Tell(), 300000) << start;
    }

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "hello", 5), 5);
    // Closing the write end lets the drain meet an end of file after the five bytes; with it open,
    // the reader would wait for more.
    close(fds[1]);
    // An XFile built from a descriptor only borrows it, so fds[0] can still be read directly
    // below. The read returning 0 shows that the pipe was emptied.
    XFile pipeEnd(fds[0]);
    EXPECT_TRUE(pipeEnd.ReadThrough());
    char rest;
    EXPECT_EQ(read(fds[0], &rest, 1), 0);

    XFile folder;
    // A folder can be opened read-only, so the open succeeds and it is the reading that has to
    // fail.
    folder.Attach(open(scratch.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.Fd, 0);
    EXPECT_FALSE(folder.ReadThrough());
    XFile closed;
    EXPECT_FALSE(closed.ReadThrough());
}

// A file is wholly cached when every page of it is in the system cache: bytes just
// written are; a stretch of hole added behind them has never been read, so it is not
// (except in a memory file system, which keeps no pages for holes, read or not). Anything
// that is not an open regular file cannot be.
TEST_F(XFileTest, WhollyCachedOnlyWhenEveryPageIsInTheCache) {
    struct statfs where;
    // If statfs fails this is false and the checks on the holed file run as on an ordinary disk.
    const bool memoryFolder = statfs(scratch.Path().c_str(), &where) == 0 && where.f_type == 0x01021994;
    const std::string path = scratch.File("cached.bin");
    PutBytes(path, std::string(300000, 'x'));
    const std::string empty = scratch.File("empty.bin");
    PutBytes(empty, "");
    const std::string holed = scratch.File("holed.bin");
    PutBytes(holed, std::string(5000, 'y'));
    // Grows the file from 5000 bytes to 8 MiB (8 << 20 = 8388608) without writing. With 4 KiB
    // pages, only the first two hold written bytes and the rest is hole.
    ASSERT_EQ(truncate(holed.c_str(), 8 << 20), 0);

    struct Case {
        // Pointers rather than copies, so that the loop can recognise the holed file by its
        // address.
        const std::string* file;
        bool cached;
    } cases[] = {{&path, true}, {&empty, true}, {&holed, false}};
    for (const Case& c : cases) {
        if (memoryFolder && c.file == &holed) continue;
        XFile file;
        ASSERT_TRUE(file.OpenRead(W(*c.file).p));
        EXPECT_EQ(file.IsWhollyCached(), c.cached) << *c.file;
    }

    // Reading the missing stretches through caches the holed file whole and leaves the
    // position where it was.
    XFile file;
    ASSERT_TRUE(file.OpenRead(W(holed).p));
    // A position that is neither the start nor the end, so a call that forgets to put it back is
    // noticed.
    ASSERT_TRUE(file.Seek(1234, 0));
    EXPECT_TRUE(file.ReadThroughUncached());
    EXPECT_EQ(file.Tell(), 1234);
    if (!memoryFolder) {
        EXPECT_TRUE(file.IsWhollyCached());
    }

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the write end closed, a call that did try to read the empty pipe would get an end of
    // file instead of blocking the test.
    close(fds[1]);
    XFile pipeEnd(fds[0]);
    EXPECT_FALSE(pipeEnd.IsWhollyCached());
    EXPECT_FALSE(pipeEnd.ReadThroughUncached());
    XFile folder;
    folder.Attach(open(scratch.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_FALSE(folder.IsWhollyCached());
    EXPECT_FALSE(folder.ReadThroughUncached());
    XFile closed;
    EXPECT_FALSE(closed.IsWhollyCached());
    EXPECT_FALSE(closed.ReadThroughUncached());
}

TEST_F(XFileTest, OpensCloseOnExecAndReadOnlyUnlessWriteAsked) {
    const std::string path = scratch.File("f.bin");
    PutBytes(path, "abc");
    XFile reader;
    ASSERT_TRUE(reader.OpenRead(W(path).p));
    // Without this flag the descriptor would leak into programs started by exec.
    EXPECT_TRUE(fcntl(reader.Fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(fcntl(reader.Fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    // The descriptor has no write access, so the system itself refuses the write.
    EXPECT_FALSE(reader.Write("x", 1));

    XFile writer;
    ASSERT_TRUE(writer.Open(W(path).p, XFile::kWrite, XFile::kOpenExisting));
    // Asking for kWrite alone still gives a descriptor that can read as well.
    EXPECT_EQ(fcntl(writer.Fd, F_GETFL) & O_ACCMODE, O_RDWR);
}

TEST_F(XFileTest, NarrowNamesAreWindows1252) {
    // The file is created under its UTF-8 name. The narrow name below spells the same characters
    // in one byte each: E9 for the C3 A9 here, and 80 for E2 82 AC. Opening it works only if XFile
    // converts from Windows-1252 to the system's bytes.
    PutBytes(scratch.File("caf\xC3\xA9 \xE2\x82\xAC"), "euro");
    const std::string narrow = scratch.File("caf\xE9 \x80");  // the same name in Windows-1252
    // This constructor opens the file at once and has no return value, so success is read from Fd.
    XFile file(narrow.c_str(), XFile::kRead, XFile::kOpenExisting);
    ASSERT_GE(file.Fd, 0);
    char buffer[4];
    EXPECT_EQ(file.Read(buffer, 4), 4);
    XFile again;
    EXPECT_TRUE(again.OpenAnsi(narrow.c_str(), XFile::kRead, XFile::kOpenExisting));
    // Path holds the converted wide text, not the narrow bytes that were passed in.
    EXPECT_EQ(std::wstring(again.Path.p), std::wstring(W(scratch.Path()).p) + L"/caf\u00E9 \u20AC");
}

// Two XFile objects in one process are enough to show a conflict, so no second process is needed.
TEST_F(XFileTest, LocksKeepExclusiveWritersApart) {
    const std::string path = scratch.File("locked.bin");
    PutBytes(path, "data");

    XFile owner;
    ASSERT_TRUE(owner.Open(W(path).p, XFile::kWrite, XFile::kOpenExisting, false, false));  // exclusive

    XFile other;
    errno = 0;
    EXPECT_FALSE(other.OpenRead(W(path).p));
    EXPECT_EQ(errno, EAGAIN);
    // A file that was opened but could not be locked is let go again, so Fd is back at -1 as if
    // the open itself had failed.
    EXPECT_EQ(other.Fd, -1);

    // The caller may keep the file unlocked, or ask for no lock at all.
    EXPECT_TRUE(other.Open(W(path).p, XFile::kRead, XFile::kOpenExisting | XFile::kKeepIfNotLocked));
    EXPECT_TRUE(other.OpenReadNoLock(W(path).p));
    owner.Close();

    // Shared locks do not exclude each other; an exclusive Lock then cannot be had.
    XFile first;
    XFile second;
    ASSERT_TRUE(first.OpenRead(W(path).p));
    ASSERT_TRUE(second.OpenRead(W(path).p));
    // Second already holds a shared lock, and so does first. Only when first closes can second's
    // lock become exclusive, which the repeated call shows.
    EXPECT_FALSE(second.Lock(true, true));
    first.Close();
    EXPECT_TRUE(second.Lock(true, true));
}

// The open starts while the lock is held and must keep trying for the 300 ms until the other
// thread closes the owner.
TEST_F(XFileTest, MediaOpenWaitsForAnExclusiveLockToGo) {
    const std::string path = scratch.File("song.flac");
    PutBytes(path, "audio");
    XFile owner;
    ASSERT_TRUE(owner.Open(W(path).p, XFile::kWrite, XFile::kOpenExisting, false, false));
    std::thread release([&owner] {
        usleep(300 * 1000);
        owner.Close();
    });
    XFile media;
    bool opened = media.OpenUpdateMedia(W(path).p);
    // The thread uses owner by reference, so it must be joined before owner goes out of scope. The
    // result is kept in a variable and checked only afterwards, since leaving the test with the
    // thread unjoined would end the process.
    release.join();
    EXPECT_TRUE(opened);

    // Errors other than a busy lock or a time-out are final at once.
    XFile missing;
    EXPECT_FALSE(missing.OpenReadMedia(W(scratch.File("none.flac")).p));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(XFileTest, ShowErrorsPrintsTheFailedPath) {
    const std::string path = scratch.File("missing.txt");
    testing::internal::CaptureStdout();
    // Errors go to standard output, so the capture has to start before this constructor opens the
    // file.
    XFile file(W(path).p, XFile::kRead, XFile::kOpenExisting, true);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Unable to open '" + path + "'\n");
    EXPECT_TRUE(file.ShowErrors);

    testing::internal::CaptureStdout();
    // The same failing open with the last argument false must print nothing.
    XFile quiet(W(path).p, XFile::kRead, XFile::kOpenExisting, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Follows one file through mixed origins: "hello", then "hello world" by appending, "Jello world"
// after the J at the start, and "Jelly world" after the y at position 4.
TEST_F(XFileTest, PositionedReadsAndWrites) {
    const std::string path = scratch.File("rw.bin");
    XFile file;
    ASSERT_TRUE(file.OpenCreate(W(path).p));
    ASSERT_TRUE(file.Write("hello", 5, XFile::kFromStart));
    ASSERT_TRUE(file.Write(" world", 6, XFile::kFromEnd));
    ASSERT_TRUE(file.Write("J", 1, XFile::kFromStart));
    ASSERT_TRUE(file.Seek(4, 0));
    ASSERT_TRUE(file.Write("y", 1));  // at the current position
    // The one-byte write at position 4 moves the position to 5, although the file is 11 bytes
    // long.
    EXPECT_EQ(file.Tell(), 5);
    EXPECT_EQ(file.GetSize(), 11);

    char buffer[32] = {};
    // Set to the opposite of the expected value, so that the check also proves the call writes the
    // flag on success.
    bool failed = true;
    // Asking for 32 bytes when only 11 exist gives a short count, which is not a failure.
    EXPECT_EQ(file.Read(buffer, sizeof buffer, XFile::kFromStart, &failed), 11);
    EXPECT_FALSE(failed);
    EXPECT_EQ(std::string(buffer, 11), "Jelly world");

    // At the end a read gives nothing, and that is no failure.
    failed = true;
    EXPECT_EQ(file.Read(buffer, sizeof buffer, XFile::kFromEnd, &failed), 0);
    EXPECT_FALSE(failed);

    // Seek numbers its origins 0 for the start, 1 for the current position and 2 for the end. The
    // position is 11 here, so going back 5 gives 6, where "world" starts.
    ASSERT_TRUE(file.Seek(-5, 1));
    EXPECT_EQ(file.Read(buffer, 5, XFile::kFromCurrent), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    // Three before the end: 11 - 3 = 8.
    ASSERT_TRUE(file.Seek(-3, 2));
    EXPECT_EQ(file.Tell(), 8);

    int32_t written = -1;
    EXPECT_TRUE(file.Write("!!", 2, XFile::kFromEnd, &written));
    EXPECT_EQ(written, 2);
    EXPECT_TRUE(file.Truncate(5));
    // The file is still open, so this also shows that the bytes do not wait inside XFile until
    // Close.
    EXPECT_EQ(GetBytes(path), "Jelly");
}

TEST_F(XFileTest, NullWritesAndClosedFilesFail) {
    XFile closed;
    // Null with a length of zero is an empty write and succeeds even on a closed file; null with a
    // length, or real bytes with no file, fails.
    EXPECT_TRUE(closed.Write(nullptr, 0));
    EXPECT_FALSE(closed.Write(nullptr, 4));
    EXPECT_FALSE(closed.Write("x", 1));
    char c;
    bool failed = false;
    // A closed file reads 0 bytes, the same count as at the end of a file, so only the failed flag
    // tells the two apart. Tell and GetSize report -1 instead, and the modified time is 0.
    EXPECT_EQ(closed.Read(&c, 1, XFile::kFromCurrent, &failed), 0);
    EXPECT_TRUE(failed);
    EXPECT_EQ(closed.Tell(), -1);
    EXPECT_FALSE(closed.Seek(0, 0));
    EXPECT_EQ(closed.GetSize(&failed), -1);
    EXPECT_TRUE(failed);
    EXPECT_EQ(closed.GetModifiedTime(&failed), 0u);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(closed.HasUTF8BOM());

    testing::internal::CaptureStdout();
    // The open succeeds and prints nothing, so the captured text comes from the null write alone.
    XFile noisy(W(scratch.File("n.bin")).p, XFile::kWrite, XFile::kCreateAlways, true);
    EXPECT_FALSE(noisy.Write(nullptr, 3));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error writing a NULL buffer to file\n");
}

TEST_F(XFileTest, AttachBorrowsAndAttachDupOwns) {
    const std::string path = scratch.File("a.bin");
    PutBytes(path, "xyz");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        // The inner scope makes the destructor run before the descriptor is checked below.
        XFile borrowed(fd);
        EXPECT_FALSE(borrowed.OwnsFd);
        EXPECT_FALSE(borrowed.ShowErrors);
        EXPECT_TRUE(XStr(borrowed.Path).IsEmpty());
    }
    // F_GETFD serves as a probe: it fails with -1 once a descriptor is closed and otherwise
    // changes nothing.
    EXPECT_GE(fcntl(fd, F_GETFD), 0) << "a wrapped descriptor must stay open";

    int copy = -1;
    {
        XFile owner;
        ASSERT_TRUE(owner.AttachDup(fd));
        EXPECT_TRUE(owner.OwnsFd);
        EXPECT_NE(owner.Fd, fd);
        // Remembers the number so it can be probed after the owner is gone. Nothing opens another
        // descriptor in between, so the number cannot have been reused.
        copy = owner.Fd;
        char buffer[3];
        EXPECT_EQ(owner.Read(buffer, 3, XFile::kFromStart), 3);
    }
    EXPECT_EQ(fcntl(copy, F_GETFD), -1) << "the duplicate dies with its owner";

    XFile again;
    again.Attach(fd);
    EXPECT_EQ(again.Fd, fd);
    // Close on an attached descriptor only forgets it: Fd becomes -1 while the descriptor stays
    // open for the caller, who closes it below.
    again.Close();
    EXPECT_EQ(again.Fd, -1);
    EXPECT_GE(fcntl(fd, F_GETFD), 0);
    close(fd);

    int dup = -1;
    EXPECT_FALSE(XFile::DupHandle(-1, &dup));
    // Descriptor 1 is standard output, which is expected to be open. The duplicate belongs to the
    // caller.
    EXPECT_TRUE(XFile::DupHandle(1, &dup));
    close(dup);
}

TEST_F(XFileTest, ByteOrderMarksLeaveThePositionWhereTextStarts) {
    const std::string path = scratch.File("bom.txt");
    PutBytes(path, "\xEF\xBB\xBFline one\nline two\n");
    XFile file;
    ASSERT_TRUE(file.OpenRead(W(path).p));
    // Looking for the mark from position 0 leaves the position at 3, behind its three bytes.
    EXPECT_TRUE(file.HasUTF8BOM());
    EXPECT_EQ(file.Tell(), 3);
    ASSERT_TRUE(file.Seek(10, 0));
    // The mark is looked for at the start of the file wherever the position is, and a position
    // beyond it is put back: 10 stays 10.
    EXPECT_TRUE(file.HasUTF8BOM());
    EXPECT_EQ(file.Tell(), 10);
    ASSERT_TRUE(file.Seek(0, 0));
    // When the mark is not there, the position returns to where it was, so the two checks can be
    // tried one after the other.
    EXPECT_FALSE(file.HasUTF16BOM());
    EXPECT_EQ(file.Tell(), 0);

    XFile wide;
    ASSERT_TRUE(wide.OpenCreate(W(scratch.File("w.txt")).p));
    wide.WriteUTF16BOM();
    wide.WriteLineW(L"hi", true);
    ASSERT_TRUE(wide.Seek(0, 0));
    EXPECT_TRUE(wide.HasUTF16BOM());
    EXPECT_EQ(wide.Tell(), 2);
    // Two bytes of mark, four for "hi" and four for the line end make 10. The length is given
    // because the literal contains zero bytes and would otherwise end at the first.
    EXPECT_EQ(GetBytes(scratch.File("w.txt")), std::string("\xFF\xFEh\0i\0\r\0\n\0", 10));
}

// Reads every line of the bytes with the given mode; "<false>" marks where ReadLine said no.
std::vector<std::wstring> ReadAllLines(const std::string& path, bool utf16, bool utf8, std::vector<int64_t>* positions) {
    std::vector<std::wstring> lines;
    XFile file;
    // A failed open gives an empty list, which differs from an empty file's single "<false>".
    if (!file.OpenRead(W(path).p)) return lines;
    XStr line;
    // The limit ends the loop should ReadLine keep succeeding; the missing "<false>" then makes
    // the comparison fail.
    for (int guard = 0; guard < 100; ++guard) {
        if (!file.ReadLine(line, utf16, utf8)) {
            lines.push_back(L"<false>");
            break;
        }
        lines.push_back(Wide(line));
        // Positions are noted only for lines that were read, so this list is one shorter than the
        // lines.
        if (positions) positions->push_back(file.Tell());
    }
    return lines;
}

TEST_F(XFileTest, ReadLineInBytesFindsEveryKindOfLineEnd) {
    struct Case {
        std::string bytes;
        bool utf8;
        std::vector<std::wstring> lines;
    };
    // CR LF, CR and LF each end a line, and an end at the close of the file starts no further one.
    // A file of just "\r" holds no line, though "\n\n" holds two empty ones. Zero bytes are
    // dropped. With utf8 set, marks at a line's start vanish, even two in a row; otherwise they
    // become three Windows-1252 characters. Literals are split after "\xBF" because the "caf"
    // behind it would count as hex digits.
    const Case cases[] = {
        {"a\r\nb\rc\n", false, {L"a", L"b", L"c", L"<false>"}},
        {"\n\n", false, {L"", L"", L"<false>"}},
        {"x\r", false, {L"x", L"<false>"}},
        {"\r", false, {L"<false>"}},
        {"", false, {L"<false>"}},
        {"last line without end", false, {L"last line without end", L"<false>"}},
        {std::string("n\0ul\0l\n", 7), false, {L"null", L"<false>"}},
        {"\x80 \xE9\n", false, {L"\u20AC \u00E9", L"<false>"}},
        {"\xEF\xBB\xBF" "caf\xC3\xA9\r\n\xEF\xBB\xBFx\n", true, {L"caf\u00E9", L"x", L"<false>"}},
        {"\xEF\xBB\xBF" "caf\xC3\xA9\r\n\xEF\xBB\xBFx\n", false, {L"\u00EF\u00BB\u00BF" "caf\u00C3\u00A9", L"\u00EF\u00BB\u00BFx", L"<false>"}},
        {"\xEF\xBB\xBF\xEF\xBB\xBFz\n", true, {L"z", L"<false>"}},
        {"\xEFq\n", false, {L"\u00EFq", L"<false>"}},
    };
    const std::string path = scratch.File("lines.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        PutBytes(path, c.bytes);
        EXPECT_EQ(ReadAllLines(path, false, c.utf8, nullptr), c.lines);
    }
}

TEST_F(XFileTest, ReadLineLeavesThePositionRightBehindTheLineEnd) {
    const std::string path = scratch.File("mixed.txt");
    PutBytes(path, "one\r\ntwo\rthree\nBINARY");
    std::vector<int64_t> positions;
    std::vector<std::wstring> lines = ReadAllLines(path, false, false, &positions);
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"one", L"two", L"three", L"BINARY", L"<false>"}));
    // "one\r\n" ends at 5, "two\r" at 9, "three\n" at 15 and "BINARY" at 21. After the lone CR the
    // position must be 9, so a byte looked at to check for an LF may not stay consumed.
    EXPECT_EQ(positions, (std::vector<int64_t>{5, 9, 15, 21}));

    // Line reads and plain reads mix: what follows a line is there to read as bytes.
    XFile file;
    ASSERT_TRUE(file.OpenRead(W(path).p));
    XStr line;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(file.ReadLine(line, false, false));
    char rest[6];
    EXPECT_EQ(file.Read(rest, 6), 6);
    EXPECT_EQ(std::string(rest, 6), "BINARY");
}

TEST_F(XFileTest, ReadLineInUTF16) {
    struct Case {
        std::string bytes;
        std::vector<std::wstring> lines;
    };
    // Units are two bytes, low byte first, so "ab" reads as 0x6261. A mark is skipped at the start
    // of the file, and a CR without LF ends a line here too. The lengths are spelled out because
    // the zero bytes would cut the literals short.
    const Case cases[] = {
        {std::string("\xFF\xFE" "a\0\r\0", 6), {L"a", L"<false>"}},
        {std::string("a\0\r\0\n\0b\0\r\0c\0\n\0\n\0", 16), {L"a", L"b", L"c", L"", L"<false>"}},
        {std::string("\r\0", 2), {L"<false>"}},
        {std::string("x\0\xFF\xFEy\0", 6), {L"x\uFEFFy", L"<false>"}},  // a mark inside a line is text
        {std::string("\x3D\xD8\x00\xDE\0\0q\0", 8), {L"\xD83D\xDE00q", L"<false>"}},  // no pairing; zero unit dropped
        {std::string("ab\0", 3), {L"\u6261", L"<false>"}},  // a lone trailing byte is no unit
    };
    const std::string path = scratch.File("wide.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        PutBytes(path, c.bytes);
        EXPECT_EQ(ReadAllLines(path, true, false, nullptr), c.lines);
    }
}

TEST_F(XFileTest, WrittenLinesReadBack) {
    const std::string path = scratch.File("written.txt");
    {
        XFile file;
        ASSERT_TRUE(file.OpenCreate(W(path).p));
        file.WriteLineA("first", true);
        // An empty text with the flag set writes just the CR LF, which reads back as an empty
        // line.
        file.WriteLineA("", true);
        file.WriteLineA("last", false);
    }
    EXPECT_EQ(GetBytes(path), "first\r\n\r\nlast");
    EXPECT_EQ(ReadAllLines(path, false, false, nullptr),
              (std::vector<std::wstring>{L"first", L"", L"last", L"<false>"}));

    {
        XFile file;
        ASSERT_TRUE(file.OpenCreate(W(path).p));
        file.WriteUTF16BOM();
        file.WriteLineW(L"Gr\u00FC\u00DFe \u266B", true);
        // 0x1F600 keeps its low 16 bits, 0xF600, so a character beyond 0xFFFF does not survive the
        // round trip.
        file.WriteLineW(L"\U0001F600", true);  // only the low 16 bits of each character are kept
    }
    EXPECT_EQ(ReadAllLines(path, true, false, nullptr),
              (std::vector<std::wstring>{L"Gr\u00FC\u00DFe \u266B", L"\uF600", L"<false>"}));
}

// A positive delta opens a gap at the offset; a negative one removes that many bytes just before
// it.
TEST_F(XFileTest, ShiftContentsGrowsAndShrinksInPlace) {
    struct Case {
        int64_t offset;
        int64_t delta;
        bool zeroFill;
        std::string after;
    };
    // With offset 4 and delta -2 the bytes "cd" go, leaving "abefgh". Offset 8 is the end of the
    // file and still valid: growing there appends, and -8 empties the file. A delta of 0 and a
    // negative offset both report success and change nothing.
    const Case cases[] = {
        {4, 3, true, std::string("abcd\0\0\0efgh", 11)},
        {4, -2, false, "abefgh"},
        {0, 2, true, std::string("\0\0abcdefgh", 10)},
        {8, 2, true, std::string("abcdefgh\0\0", 10)},
        {8, -8, false, ""},
        {3, 0, true, "abcdefgh"},
        {-1, 4, true, "abcdefgh"},
    };
    const std::string path = scratch.File("shift.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << ", " << c.delta);
        PutBytes(path, "abcdefgh");
        XFile file;
        ASSERT_TRUE(file.OpenUpdate(W(path).p));
        EXPECT_TRUE(file.ShiftContents(c.offset, c.delta, c.zeroFill));
        file.Close();
        std::string got = GetBytes(path);
        // A gap that was not zero-filled is cut out before comparing, so for such a case the
        // expected text holds only the bytes that were moved.
        if (!c.zeroFill && c.delta > 0) got = got.substr(0, c.offset) + got.substr(c.offset + c.delta);
        EXPECT_EQ(got, c.after);
    }
}

// A removal reaching before the start of the file, or an offset beyond its end, names bytes
// that are not there: refused, and the file stays exactly as it was.
TEST_F(XFileTest, ShiftContentsRefusesGapsOutsideTheFile) {
    struct Case {
        int64_t offset;
        int64_t delta;
    };
    // The file has 8 bytes, so 9 is the first offset beyond it, and offset 2 with delta -3 would
    // start removing at -1. INT64_MIN has no positive counterpart in 64 bits, so the range check
    // must not depend on negating delta.
    const Case cases[] = {
        {2, -3}, {0, -1}, {8, -9}, {9, 2}, {9, -1}, {100, 5}, {100, -50}, {3, INT64_MIN},
    };
    const std::string path = scratch.File("refuse.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << ", " << c.delta);
        PutBytes(path, "abcdefgh");
        XFile file;
        ASSERT_TRUE(file.OpenUpdate(W(path).p));
        errno = 0;
        EXPECT_FALSE(file.ShiftContents(c.offset, c.delta, true));
        EXPECT_EQ(errno, EINVAL);
        file.Close();
        EXPECT_EQ(GetBytes(path), "abcdefgh");
    }
}

TEST_F(XFileTest, ShiftContentsMovesTailsLargerThanOneBlock) {
    // 200,000 bytes cross several 64 KiB blocks; a pattern that does not repeat on a block
    // boundary shows any block written to the wrong place.
    std::string original(200000, '\0');
    for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    const std::string path = scratch.File("big.bin");
    PutBytes(path, original);

    XFile file;
    ASSERT_TRUE(file.OpenUpdate(W(path).p));
    // The 199000 bytes behind offset 1000 move by 70001, so source and target overlap. Copying
    // blocks in the wrong direction would overwrite bytes that have not been read yet. The odd
    // distance also keeps blocks from landing on block boundaries.
    ASSERT_TRUE(file.ShiftContents(1000, 70001, true));
    file.Close();
    std::string grown = GetBytes(path);
    ASSERT_EQ(grown.size(), original.size() + 70001);
    EXPECT_EQ(grown.substr(0, 1000), original.substr(0, 1000));
    EXPECT_EQ(grown.substr(1000, 70001), std::string(70001, '\0'));
    EXPECT_EQ(grown.substr(71001), original.substr(1000));

    ASSERT_TRUE(file.OpenUpdate(W(path).p));
    // The exact reverse: it removes bytes 1000 to 71000, the gap made above, and must give back
    // the original.
    ASSERT_TRUE(file.ShiftContents(71001, -70001, false));
    file.Close();
    EXPECT_EQ(GetBytes(path), original);
}

TEST_F(XFileTest, ShiftContentsThatCannotGetRoomLeavesTheFileAlone) {
    const std::string path = scratch.File("full.bin");
    std::string original(100000, 'q');
    original[0] = 'A';
    original[99999] = 'Z';
    PutBytes(path, original);

    // A file-size limit stands in for a full disk: the room for the grown file cannot be had.
    XFile file;
    ASSERT_TRUE(file.OpenUpdate(W(path).p));
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    // Going over the size limit raises SIGXFSZ, which by default ends the process. When it is
    // ignored, the system call fails with an error that ShiftContents can report.
    sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit limited = saved;
    // Leaves 4096 bytes of room, while the shift would need 600000 bytes in total. Only the soft
    // limit is lowered, so it can be raised again afterwards.
    limited.rlim_cur = original.size() + 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool shifted = file.ShiftContents(10, 500000, true);
    // The limit and the signal setting apply to the whole process, so both are restored before the
    // results are checked.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    file.Close();

    EXPECT_FALSE(shifted);
    EXPECT_EQ(GetBytes(path), original);
}

TEST_F(XFileTest, ShiftContentsThatCannotReadReportsFailureAndKeepsTheBytes) {
    const std::string path = scratch.File("wo.bin");
    const std::string original = "0123456789abcdef";
    // Growing and shrinking are both tried, since each must leave the 16 bytes and the length as
    // they were when the tail cannot be read.
    for (int64_t delta : {int64_t{5}, int64_t{-5}}) {
        SCOPED_TRACE(delta);
        PutBytes(path, original);
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);  // reads on it fail
        ASSERT_GE(fd, 0);
        XFile file(fd);
        EXPECT_FALSE(file.ShiftContents(8, delta, true));
        close(fd);
        EXPECT_EQ(GetBytes(path), original);
    }
}

TEST_F(XFileTest, ReadFileReadsWholeFilesAndTellsMissingFromUnreadable) {
    const std::string path = scratch.File("whole.bin");
    PutBytes(path, "contents");
    XMemBuffer buffer;
    // With true as the last argument two zero bytes follow the contents. They count towards size
    // but not towards used, so used stays 8 while size is at least 10.
    ASSERT_TRUE(XFile::ReadFile(W(path).p, buffer, true));
    ASSERT_EQ(buffer.used, 8u);
    ASSERT_GE(buffer.size, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data), 8), "contents");
    EXPECT_EQ(reinterpret_cast<const char*>(buffer.data)[8], 0);
    EXPECT_EQ(reinterpret_cast<const char*>(buffer.data)[9], 0);

    // A missing file counts as success with nothing read, and used drops from the earlier 8 to 0.
    // False is left for a file that exists but cannot be read.
    EXPECT_TRUE(XFile::ReadFile(W(scratch.File("missing.bin")).p, buffer, false));
    EXPECT_EQ(buffer.used, 0u);

    // Held under an exclusive lock elsewhere: it exists but cannot be opened.
    XFile owner;
    ASSERT_TRUE(owner.Open(W(path).p, XFile::kWrite, XFile::kOpenExisting, false, false));
    EXPECT_FALSE(XFile::ReadFile(W(path).p, buffer, false));
    owner.Close();

    // A folder opens but cannot be read.
    EXPECT_FALSE(XFile::ReadFile(W(scratch.Path()).p, buffer, false));
}

TEST_F(XFileTest, WholeFileWritesSizesAndTimes) {
    const std::string path = scratch.File("t.bin");
    ASSERT_TRUE(XFile::WriteFile(W(path).p, "12345", 5));
    bool failed = true;
    EXPECT_EQ(XFile::GetSizeOfFile(W(path).p, &failed), 5);
    EXPECT_FALSE(failed);
    EXPECT_EQ(XFile::GetSizeOfFile(W(scratch.File("none")).p, &failed), -1);
    EXPECT_TRUE(failed);

    // 2001-09-09 01:46:40 UTC, as ticks since 1601.
    struct timespec times[2] = {{1000000000, 0}, {1000000500, 999999999}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // Ticks are ten million to the second, and the added constant is the distance from 1601 to
    // 1970.
    EXPECT_EQ(XFile::GetAccessTimeOfFile(W(path).p, &failed), 1000000000ull * 10000000 + 116444736000000000ull);
    EXPECT_FALSE(failed);
    // The file was stamped with 999999999 extra nanoseconds, but the expected value has whole
    // seconds only.
    EXPECT_EQ(XFile::GetModifiedTimeOfFile(W(path).p, &failed), 1000000500ull * 10000000 + 116444736000000000ull);
    // utimensat cannot set this time, so the test only asks that it lies after 1970.
    uint64_t created = XFile::GetCreationTimeOfFile(W(path).p, &failed);
    EXPECT_FALSE(failed);
    EXPECT_GT(created, 116444736000000000ull);
    EXPECT_EQ(XFile::GetCreationTimeOfFile(W(scratch.File("none")).p, &failed), 0u);
    EXPECT_TRUE(failed);

    char head[3];
    failed = true;
    // The origins differ from those of Seek: here 0 counts from the start, 1 from the end, and 2
    // ignores the offset. Three bytes before the end of "12345" gives "345".
    EXPECT_EQ(XFile::ReadFileAt(W(path).p, head, 3, -3, 1, &failed), 3);
    EXPECT_FALSE(failed);
    EXPECT_EQ(std::string(head, 3), "345");
    EXPECT_EQ(XFile::ReadFileAt(W(path).p, head, 2, 1, 0, &failed), 2);
    EXPECT_EQ(std::string(head, 2), "23");
    EXPECT_EQ(XFile::ReadFileAt(W(path).p, head, 2, 99, 2, &failed), 2);  // origin 2 reads from the start
    EXPECT_EQ(std::string(head, 2), "12");
    EXPECT_EQ(XFile::ReadFileAt(W(scratch.File("none")).p, head, 2, 0, 0, &failed), 0);
    EXPECT_TRUE(failed);
}

TEST_F(XFileTest, LinkTargetsOfAnyLength) {
    // The target comes to 3007 bytes, so a small fixed buffer would cut it. It need not exist,
    // since only the link's own text is read. The FF byte is not valid UTF-8 and has to survive
    // decoding and encoding.
    std::string target(3000, 'd');
    for (size_t i = 100; i < target.size(); i += 100) target[i] = '/';
    target += "/\xFF.flac";
    const std::string link = scratch.File("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    XStr read = XFile::GetLinkTarget(W(link).p);
    EXPECT_EQ(XNativePath::Encode(read.p), target);
    EXPECT_TRUE(XFile::GetLinkTarget(W(scratch.File("none")).p).IsEmpty());
}

TEST_F(XFileTest, NamesThatAreNotUTF8OpenTheSameFileAgain) {
    // "a\xFF" must never be cut to "a", which names another file here.
    PutBytes(scratch.File("a"), "wrong file");
    // The literal is split because the b would otherwise be taken as a further hex digit of \xFF.
    PutBytes(scratch.File("a\xFF" "b"), "right file");
    PutBytes(scratch.File("caf\xE9"), "latin-1 name");

    DIR* dir = opendir(scratch.Path().c_str());
    ASSERT_NE(dir, nullptr);
    int checked = 0;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // "a" is only the decoy: if a name were cut at its FF byte, the read below would return
        // "wrong file".
        if (name == "." || name == ".." || name == "a") continue;
        XStr wide = W(scratch.Path() + "/" + name);
        XMemBuffer buffer;
        ASSERT_TRUE(XFile::ReadFile(wide.p, buffer, false));
        // No terminating zeros were asked for, so the length has to come from used.
        std::string content(reinterpret_cast<const char*>(buffer.data), buffer.used);
        EXPECT_EQ(content, name == "a\xFF" "b" ? "right file" : "latin-1 name");
        ++checked;
    }
    closedir(dir);
    // Guards against a loop that passes because it met no files.
    EXPECT_EQ(checked, 2);
}

}  // namespace

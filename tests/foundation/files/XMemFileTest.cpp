/*
 * Checks XMemFile, a file held in memory with a position (filePos), a length (used) and room that
 * may exceed it (size). The tests write, seek, read lines and shift bytes, then compare the used
 * bytes with the expected text, often along with the position. The last one sends the contents
 * through disk files and a descriptor and back. Most start from Fill, which leaves known bytes
 * with the position at the front.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XMemFile.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"

namespace {

// Takes used bytes, not size, as the reserve behind them is not content. A null data pointer
// counts as an empty file.
std::string Contents(const XMemFile& file) {
    if (!file.data) return std::string();
    return std::string(reinterpret_cast<const char*>(file.data), file.used);
}

// The cut to 0 comes first because Write alone would leave old bytes behind a shorter text. Write
// moves the position to its own end, hence the reset.
void Fill(XMemFile& file, const std::string& bytes) {
    file.SetSize(0, false);
    file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    file.filePos = 0;
}

TEST(XMemFile, WritesGrowTheFileAndOverwriteInPlace) {
    XMemFile file;
    EXPECT_TRUE(file.Write("hello", 5, 0));
    EXPECT_EQ(file.filePos, 5u);
    // The last argument is the origin: 1 appends at the end, 0 in the next call goes back to the
    // start. That one byte replaces the "h" and leaves the position at 1.
    EXPECT_TRUE(file.Write(" world", 6, 1));
    EXPECT_TRUE(file.Write("J", 1, 0));
    EXPECT_EQ(Contents(file), "Jello world");
    EXPECT_EQ(file.filePos, 1u);
    // Growth keeps room in reserve so that appends do not copy every time.
    EXPECT_GE(file.size, file.used);

    EXPECT_TRUE(file.Write("ELL", 3));  // at the position: bytes behind stay
    EXPECT_EQ(Contents(file), "JELLo world");

    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 5, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "JELLo");
    // Eleven bytes are held and five are read, so a request for 16 gives the 6 that remain. At the
    // end a read gives 0.
    EXPECT_EQ(file.Read(buffer, 16), 6);
    EXPECT_EQ(std::string(buffer, 6), " world");
    EXPECT_EQ(file.Read(buffer, 16), 0);
    EXPECT_EQ(file.Read(buffer, 16, 1), 0);

    XMemFile empty;
    EXPECT_EQ(empty.Read(buffer, 4), 0);
}

TEST(XMemFile, SeekingPastTheEndExtendsWithZeros) {
    XMemFile file;
    Fill(file, "abc");
    // Ten bytes back from position 0 would be -10: the position stops at 0 and the call still
    // succeeds.
    EXPECT_TRUE(file.Seek(-10, 2));
    EXPECT_EQ(file.filePos, 0u);
    // Origin 1 counts from the end and 2 from the position: 3 - 1 gives 2, although the position
    // was 0.
    EXPECT_TRUE(file.Seek(-1, 1));
    EXPECT_EQ(file.filePos, 2u);
    // An offset read from a hostile size field must not wrap the position around.
    EXPECT_FALSE(file.Seek(INT64_MAX, 2));
    // 2 + INT64_MAX does not fit in a signed 64-bit number, so the refused seek leaves position
    // and contents as they were.
    EXPECT_EQ(file.filePos, 2u);
    EXPECT_EQ(Contents(file), "abc");
    // The end is at 3, so bytes 3 to 5 appear as zeros at once, before anything is written there.
    EXPECT_TRUE(file.Seek(6, 0));
    EXPECT_EQ(Contents(file), std::string("abc\0\0\0", 6));
    EXPECT_TRUE(file.Write("d", 1));
    EXPECT_EQ(Contents(file), std::string("abc\0\0\0d", 7));

    EXPECT_TRUE(file.SetSize(2, false));
    EXPECT_EQ(Contents(file), "ab");
    EXPECT_EQ(file.filePos, 7u) << "SetSize leaves the position alone";
    // Growing back from 2 to 4 must show zeros, not the "c" that stood at index 2 before the cut.
    EXPECT_TRUE(file.SetSize(4, true));
    EXPECT_EQ(Contents(file), std::string("ab\0\0", 4));
    // A negative size is taken as 0 and counts as success.
    EXPECT_TRUE(file.SetSize(-3, false));
    EXPECT_EQ(file.used, 0u);
}

TEST(XMemFile, ReadLineFollowsTheFileRulesButKeepsTheUTF8Mark) {
    struct Case {
        std::string bytes;
        bool utf16;
        bool utf8;
        std::vector<std::wstring> lines;
    };
    // CR LF, a lone CR and a lone LF each end a line, and an end at the last byte starts no
    // further empty line. The UTF-8 mark stays in the first line as U+FEFF, while the UTF-16 mark
    // is dropped.
    const Case cases[] = {
        {"a\r\nb\rc\n", false, false, {L"a", L"b", L"c", L"<false>"}},
        {"\n\n", false, false, {L"", L"", L"<false>"}},
        {"x\r", false, false, {L"x", L"<false>"}},
        {"\xEF\xBB\xBF" "ab\n", false, true, {L"\uFEFF" "ab", L"<false>"}},
        {std::string("\xFF\xFE" "a\0\r\0", 6), true, false, {L"a", L"<false>"}},
        {std::string("a\0\r\0b\0\n\0", 8), true, false, {L"a", L"b", L"<false>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        XMemFile file;
    Fill(file, c.bytes);
        std::vector<std::wstring> lines;
        XStr line;
        // The limit keeps a ReadLine that never gives false from hanging the test: the list would
        // then lack its "<false>" entry and fail the comparison.
        for (int guard = 0; guard < 20; ++guard) {
            if (!file.ReadLine(line, c.utf16, c.utf8)) {
                lines.push_back(L"<false>");
                break;
            }
            lines.push_back(line.p);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(XMemFile, LinesWrittenAsTextAndUTF16) {
    XMemFile file;
    file.WriteLineA("one", true);
    file.WriteLineW(L"\u00E9", true);
    // Five bytes of text and three UTF-16 units of two bytes, low byte first, make 11.
    EXPECT_EQ(Contents(file), std::string("one\r\n\xE9\0\r\0\n\0", 11));
}

TEST(XMemFile, ShiftContentsMatchesTheFileForm) {
    XMemFile grow;
    Fill(grow, "abcdefgh");
    // The bytes from offset 4 on move up by 3 and the gap is filled with zeros. The next call
    // moves those from 7 on back by 3, which closes the gap.
    EXPECT_TRUE(grow.ShiftContents(4, 3, true));
    EXPECT_EQ(Contents(grow), std::string("abcd\0\0\0efgh", 11));
    EXPECT_TRUE(grow.ShiftContents(7, -3, false));
    EXPECT_EQ(Contents(grow), "abcdefgh");
    EXPECT_TRUE(grow.ShiftContents(8, 2, true));
    EXPECT_EQ(Contents(grow), std::string("abcdefgh\0\0", 10));
    EXPECT_TRUE(grow.ShiftContents(10, -10, false));
    EXPECT_EQ(grow.used, 0u);
}

TEST(XMemFile, ShiftContentsRefusesGapsOutsideTheMemory) {
    // In these pairs the offset lies beyond the 8 bytes (9, 100) or the shift would reach below 0,
    // as 2 - 3 does. INT64_MIN is special in that negating it overflows.
    const std::pair<int64_t, int64_t> cases[] = {
        {2, -3}, {0, -1}, {8, -9}, {9, 2}, {9, -1}, {100, 5}, {3, INT64_MIN},
    };
    for (const auto& [offset, delta] : cases) {
        SCOPED_TRACE(testing::Message() << offset << ", " << delta);
        XMemFile file;
        Fill(file, "abcdefgh");
        errno = 0;
        EXPECT_FALSE(file.ShiftContents(offset, delta, true));
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(Contents(file), "abcdefgh");
    }
}

TEST(XMemFile, LoadsAndSavesThroughFiles) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.Valid());
    XStr path = XNativePath::Decode(scratch.File("mem.bin"));

    XMemFile file;
    Fill(file, "saved bytes");
    ASSERT_TRUE(file.SaveToFile(path.p));
    XMemFile loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path.p));
    EXPECT_EQ(Contents(loaded), "saved bytes");
    EXPECT_EQ(loaded.filePos, 0u);

    XMemFile viaRead;
    ASSERT_TRUE(XFile::ReadFile(path.p, viaRead, false));
    EXPECT_EQ(Contents(viaRead), "saved bytes");
    EXPECT_EQ(viaRead.filePos, 0u);

    XMemFile missing;
    Fill(missing, "old");
    // A missing file loads as an empty one: the old contents go and the call succeeds, so true is
    // no proof that the file exists.
    EXPECT_TRUE(missing.LoadFromFile(XNativePath::Decode(scratch.File("none")).p));
    EXPECT_EQ(missing.used, 0u);

    // Opened for reading and writing, since the same descriptor is saved to and then loaded from.
    int fd = open(scratch.File("fd.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(file.SaveToFD(fd));
    XMemFile back;
    ASSERT_TRUE(back.LoadFromFD(fd));  // seeks to the start itself
    EXPECT_EQ(Contents(back), "saved bytes");
    close(fd);
    EXPECT_FALSE(back.LoadFromFD(-1));
}

}  // namespace

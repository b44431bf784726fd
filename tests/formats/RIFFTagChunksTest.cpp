/*
 * Checks how clRIFFHandler turns LIST and bext payloads into tags and back, all in memory.
 * Expected bytes are built by hand with Info and Sub or with Bext, so reader and writer are held
 * to a fixed layout and not just to each other. InitFrom fills the fixture's tag list, which Items
 * flattens to text for one ordered comparison; TagsToLIST and TagsToBEXT fill a buffer, which
 * Payload turns into a byte vector. One tag list and one report capture serve a whole test, so a
 * second read also shows whether the first one's items were cleared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RIFFTestSupport.h"
#include "tags/cdtoc/CDTOC.h"
#include "foundation/containers/XMemBuffer.h"
#include "tags/NTag.h"

namespace {

// Takes the bytes up to used, the length the writers report, not the allocated size.
Bytes Payload(const XMemBuffer& buffer) { return Bytes(buffer.data, buffer.data + buffer.used); }

// "name=value" lines of a tag collection, in order.
std::string Items(const NTag& tags) {
  std::string all;
  for (int64_t i = 0; i < tags.Count(); ++i) {
    XStr name(tags.GetAt(i)->Name);
    XStr value(tags.GetAt(i)->Value);
    all += std::string(name.GetUTF8()) + "=" + value.GetUTF8() + "\n";
  }
  return all;
}

// A LIST payload: "INFO" and sub-chunks written as given (sizes and pad bytes included).
RiffBytes Info() {
  RiffBytes b;
  b.Tag("INFO");
  return b;
}

// The size field is the length of value as given, so terminators and fill zeros count when they
// are part of value. The pad byte is added uncounted: "Abba\0" writes size 5 and then six bytes.
// Passing pad as false leaves an odd value unpadded.
RiffBytes& Sub(RiffBytes& b, const char* id, const std::string& value, bool pad = true) {
  b.Tag(id).U32(static_cast<uint32_t>(value.size()));
  for (char c : value) b.bytes.push_back(static_cast<uint8_t>(c));
  if (pad && (value.size() & 1)) b.bytes.push_back(0);
  return b;
}

class TagChunks : public ::testing::Test {
 protected:
  // Passing the album option selects the LIST reader; the calls without it, further down, read a
  // bext record.
  bool ReadList(const Bytes& payload, int albumOption) {
    return clRIFFHandler::InitFrom(payload.data(), payload.size(), tags, capture.Report(), albumOption);
  }
  // Gathers everything reported since the test began, so an exact comparison must come before a
  // later failing call can add a line.
  ReportCapture capture;
  NTag tags;
};

TEST_F(TagChunks, InfoItemsReadUnderTheirTagNames) {
  RiffBytes b = Info();
  // The explicit length keeps the zero in the value; a string made from the bare literal would
  // stop in front of it.
  Sub(b, "INAM", std::string("Hello\0", 6));
  Sub(b, "IART", std::string("Abba\0", 5));  // odd size 5 from another writer, with its pad byte
  Sub(b, "ICRD", std::string("1976\0\0", 6));
  // Lower-case itrk and TRCK both read as Track, and the second does not replace the first: the
  // list may hold one name twice.
  Sub(b, "itrk", std::string("7\0", 2));
  Sub(b, "TRCK", std::string("8\0", 2));
  // An identifier without a tag name of its own is kept under WAVELIST- plus its four characters.
  Sub(b, "ABCD", std::string("custom\0", 7));
  Sub(b, "EMPT", std::string("\0\0", 2));  // unknown and empty: dropped
  Sub(b, "ICMT", std::string("\0\0", 2));  // named and empty: kept
  ASSERT_TRUE(ReadList(b.bytes, 0));
  EXPECT_EQ(Items(tags),
            "Title=Hello\nArtist=Abba\nYear=1976\nTrack=7\nTrack=8\nWAVELIST-ABCD=custom\nComment=\n");
  EXPECT_EQ(capture.Errors(), "");
}

TEST_F(TagChunks, AlbumOptionSwapsIprdAndIsrc) {
  RiffBytes b = Info();
  Sub(b, "IPRD", std::string("Prod\0\0", 6));
  Sub(b, "ISRC", std::string("Alb\0", 4));
  ASSERT_TRUE(ReadList(b.bytes, 0));
  EXPECT_EQ(Items(tags), "Album=Prod\nISRC=Alb\n");
  // Same bytes, option 1: ISRC now gives the album and IPRD falls back to Product. Two items in
  // the result, not four, show that a read replaces what the list held.
  ASSERT_TRUE(ReadList(b.bytes, 1));
  EXPECT_EQ(Items(tags), "Product=Prod\nAlbum=Alb\n");

  NTag out;
  out.AddTag(L"Album", L"Arrival");
  out.AddTag(L"ISRC", L"SEAAA7600001");
  XMemBuffer payload;
  // The last two arguments are the album option and the track option.
  ASSERT_TRUE(clRIFFHandler::TagsToLIST(payload, out, capture.Report(), 1, 0));
  RiffBytes expected = Info();
  Sub(expected, "ISRC", std::string("Arrival\0", 8));
  // With option 1 the album and the real ISRC land under the same identifier, in tag order. The
  // code has 12 characters, 13 bytes with its terminator, so the size is rounded up to 14.
  Sub(expected, "ISRC", std::string("SEAAA7600001\0\0", 14));
  EXPECT_EQ(Payload(payload), expected.bytes);

  // The buffer still holds the first result; a write must start it afresh.
  ASSERT_TRUE(clRIFFHandler::TagsToLIST(payload, out, capture.Report(), 0, 0));
  expected = Info();
  Sub(expected, "IPRD", std::string("Arrival\0", 8));
  Sub(expected, "ISRC", std::string("SEAAA7600001\0\0", 14));
  EXPECT_EQ(Payload(payload), expected.bytes);
}

TEST_F(TagChunks, WrittenSizesAreEvenAndIncludeTheTerminator) {
  NTag out;
  // Tag names match without regard to case. "Hello" takes 5 + 1 = 6 bytes, already even; "AB"
  // takes 2 + 1 = 3 and becomes 4.
  out.AddTag(L"TITLE", L"Hello");
  out.AddTag(L"artist", L"AB");
  out.AddTag(L"genre", L"");              // empty: skipped
  out.AddTag(L"Unmapped", L"nothing");    // no identifier: skipped
  out.AddTag(L"WAVELIST-ABCD", L"four");
  out.AddTag(L"WAVELIST-ABC", L"three");  // not four characters: skipped
  out.AddTag(L"comment", L"Caf\u00e9");   // Windows-1252 on the wire
  XMemBuffer payload;
  ASSERT_TRUE(clRIFFHandler::TagsToLIST(payload, out, capture.Report(), 0, 0));
  RiffBytes expected = Info();
  Sub(expected, "INAM", std::string("Hello\0", 6));
  Sub(expected, "IART", std::string("AB\0\0", 4));
  Sub(expected, "ABCD", std::string("four\0\0", 6));
  // The accented letter is one byte here, so the value is 4 + 1 = 5 bytes, rounded up to 6.
  Sub(expected, "ICMT", std::string("Caf\xE9\0\0", 6));
  EXPECT_EQ(Payload(payload), expected.bytes);

  // Reading back drops the fill zeros and returns the table's own spelling of the names, Title for
  // TITLE.
  ASSERT_TRUE(ReadList(Payload(payload), 0));
  EXPECT_EQ(Items(tags), "Title=Hello\nArtist=AB\nWAVELIST-ABCD=four\nComment=Caf\u00e9\n");
}

TEST_F(TagChunks, TrackOptionChoosesTheIdentifier) {
  NTag out;
  out.AddTag(L"Track", L"3/12");
  // Indexed by the track option: 0, 1 and 2. The value "3/12" goes out whole, without being split
  // at the slash.
  const char* ids[] = {"ITRK", "TRCK", "itrk"};
  for (int option = 0; option < 3; ++option) {
    XMemBuffer payload;
    ASSERT_TRUE(clRIFFHandler::TagsToLIST(payload, out, capture.Report(), 0, option));
    RiffBytes expected = Info();
    Sub(expected, ids[option], std::string("3/12\0\0", 6));
    EXPECT_EQ(Payload(payload), expected.bytes) << option;
  }
}

TEST_F(TagChunks, NothingToWriteGivesAnEmptyPayload) {
  NTag out;
  out.AddTag(L"Unmapped", L"x");
  XMemBuffer payload;
  ASSERT_TRUE(clRIFFHandler::TagsToLIST(payload, out, capture.Report(), 0, 0));
  // No bare "INFO" is written. The call still succeeds, so a caller has to look at used to learn
  // that there is no chunk to store.
  EXPECT_EQ(payload.used, 0u);
}

TEST_F(TagChunks, CDTableOfContentsTravelsAsItocText) {
  STCDTOC toc;
  ASSERT_TRUE(CDTOC::FromText(L"3+96+4EB6+A0BE+EAF6", toc));
  NTag out;
  out.AddTagData(L"_cdtoc", &toc, 36);
  XMemBuffer payload;
  ASSERT_TRUE(clRIFFHandler::TagsToLIST(payload, out, capture.Report(), 0, 0));
  RiffBytes expected = Info();
  // The text has 19 characters; its terminator makes 20, which is even, so no further zero
  // follows.
  Sub(expected, "ITOC", std::string("3+96+4EB6+A0BE+EAF6\0", 20));
  EXPECT_EQ(Payload(payload), expected.bytes);

  ASSERT_TRUE(ReadList(expected.bytes, 0));
  STInternalTag* item = tags.FindTag(L"_cdtoc");
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->Data.used, 36u);
  EXPECT_EQ(std::memcmp(item->Data.data, &toc, 36), 0);

  // A text that does not fit a table gives no item.
  std::string tooLong = "64";
  // The numbers are hexadecimal, so 64 means 100 tracks. The valid text above has four positions
  // for 3 tracks, and this one has 101 for 100: its shape is right and the track count alone is
  // too large.
  for (int i = 0; i < 101; ++i) tooLong += "+" + std::to_string(100 + i);
  tooLong.push_back('\0');
  RiffBytes hostile = Info();
  Sub(hostile, "ITOC", tooLong);
  Sub(hostile, "INAM", std::string("T\0", 2));
  ASSERT_TRUE(ReadList(hostile.bytes, 0));
  // The refused ITOC does not stop the walk, and the table from the previous read is gone.
  EXPECT_EQ(Items(tags), "Title=T\n");
}

TEST_F(TagChunks, BrokenListPayloadsKeepWhatCameBefore) {
  RiffBytes b = Info();
  Sub(b, "INAM", std::string("Ok\0\0", 4));
  // Claims 1000 bytes where 4 follow. The read fails, yet the title in front of it stays in the
  // list.
  b.Tag("IART").U32(1000).Tag("abcd");
  EXPECT_FALSE(ReadList(b.bytes, 0));
  EXPECT_EQ(Items(tags), "Title=Ok\n");
  EXPECT_EQ(capture.Infos(), "Error LIST sub chunk is corrupted  [InitFrom]\r\n");

  RiffBytes notInfo;
  notInfo.Tag("adtl");
  Sub(notInfo, "INAM", std::string("Ok\0\0", 4));
  // The sub-chunk is well formed, so the list type alone causes the failure. The earlier title is
  // cleared even so.
  EXPECT_FALSE(ReadList(notInfo.bytes, 0));
  EXPECT_EQ(tags.Count(), 0);
  EXPECT_FALSE(clRIFFHandler::InitFrom(nullptr, 0, tags, capture.Report(), 0));

  // An odd last value whose pad byte is missing still reads, and nothing past the end.
  RiffBytes noPad = Info();
  // Size 3 with nothing behind it: stepping over a pad byte would put the walk one byte past the
  // end.
  Sub(noPad, "INAM", "Odd", false);
  ASSERT_TRUE(ReadList(noPad.bytes, 0));
  EXPECT_EQ(Items(tags), "Title=Odd\n");

  // A zero size ends the walk.
  RiffBytes zero = Info();
  Sub(zero, "INAM", std::string("A\0", 2));
  // Unlike the ICMT of two zeros in the first test, a size of 0 gives no item, and the well-formed
  // ICMT behind it goes unread. The read still counts as a success.
  zero.Tag("IART").U32(0);
  Sub(zero, "ICMT", std::string("B\0", 2));
  ASSERT_TRUE(ReadList(zero.bytes, 0));
  EXPECT_EQ(Items(tags), "Title=A\n");
}

// Builds the fixed 602 bytes and a history of historyLength bytes, its terminator included. The
// vector starts zeroed, which ends the short texts. Date (320 to 330) and time (330 to 338) fill
// their fields exactly and, like the originator, have no terminator.
Bytes Bext(size_t historyLength) {
  Bytes b(602 + historyLength, 0);
  auto put = [&b](size_t at, const std::string& text) { std::memcpy(b.data() + at, text.data(), text.size()); };
  put(0, "  A description  ");
  put(256, std::string(32, 'O'));  // full field, no terminator
  put(288, "ref");
  put(320, "2024-01-31");
  put(330, "12:34:56");
  const int64_t reference = -5;
  // Low byte first: -5 becomes FB followed by seven FF bytes.
  for (int i = 0; i < 8; ++i) b[338 + i] = static_cast<uint8_t>(static_cast<uint64_t>(reference) >> (8 * i));
  if (historyLength) put(602, std::string(historyLength - 1, 'H'));
  return b;
}

TEST_F(TagChunks, BextFieldsReadAsTags) {
  const Bytes payload = Bext(0);
  ASSERT_TRUE(clRIFFHandler::InitFrom(payload.data(), payload.size(), tags, capture.Report()));
  // The description loses its outer blanks, and the originator stops at its 32 bytes instead of
  // running on into "ref".
  EXPECT_EQ(Items(tags), "Description=A description\nOriginator=" + std::string(32, 'O') +
                             "\nOrigReference=ref\nOrigDate=2024-01-31\nOrigTime=12:34:56\nTimeReference=-5\n");

  const Bytes withHistory = Bext(8);
  ASSERT_TRUE(clRIFFHandler::InitFrom(withHistory.data(), withHistory.size(), tags, capture.Report()));
  EXPECT_EQ(tags.GetTag(L"CodingHistory"), L"HHHHHHH");

  Bytes zeros(602, 0);
  ASSERT_TRUE(clRIFFHandler::InitFrom(zeros.data(), zeros.size(), tags, capture.Report()));
  // Empty text fields give no item, but a time reference of 0 is a value and does.
  EXPECT_EQ(Items(tags), "TimeReference=0\n");

  tags.AddTag(L"Keep", L"me");
  // One byte short of the fixed part: the read fails and still clears the list, "Keep" included.
  EXPECT_FALSE(clRIFFHandler::InitFrom(zeros.data(), 601, tags, capture.Report()));
  EXPECT_EQ(tags.Count(), 0);
}

TEST_F(TagChunks, TagsWriteTheBextRecord) {
  NTag in;
  in.AddTag(L"description", L"Live take");
  in.AddTag(L"Originator", std::wstring(40, L'x').c_str());  // cut to its 32 bytes
  in.AddTag(L"TimeReference", L"4294967301");                // 2^32 + 5
  in.AddTag(L"CodingHistory", L"A=PCM,F=48");                // 10 characters
  in.AddTag(L"Title", L"not bext");
  XMemBuffer out;
  ASSERT_TRUE(clRIFFHandler::TagsToBEXT(out, in, capture.Report()));
  const Bytes b = Payload(out);
  // 602 + 10 characters + terminator is 613, written as 616. In the next test 602 + 9 + 1 = 612
  // stays as it is; both agree with rounding the record up to a multiple of four.
  ASSERT_EQ(b.size(), 616u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data())), "Live take");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 256), 32), std::string(32, 'x'));
  // The first byte of the next field: the cut originator did not spill over.
  EXPECT_EQ(b[288], 0);
  // 2^32 + 5 splits into a low half of 5 at 338 and a high half of 1 at 342.
  EXPECT_EQ(ReadLe32(b, 338), 5u);
  EXPECT_EQ(ReadLe32(b, 342), 1u);
  EXPECT_EQ(b[346], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 602)), "A=PCM,F=48");
  EXPECT_EQ(b[612], 0);

  ASSERT_TRUE(clRIFFHandler::InitFrom(b.data(), b.size(), tags, capture.Report()));
  EXPECT_EQ(tags.GetTag(L"Description"), L"Live take");
  EXPECT_EQ(tags.GetTag(L"TimeReference"), L"4294967301");
  EXPECT_EQ(tags.GetTag(L"CodingHistory"), L"A=PCM,F=48");

  // Empty bext values fill nothing either.
  NTag none;
  none.AddTag(L"Title", L"x");
  none.AddTag(L"Description", L"");
  // The buffer still holds the 616 bytes from above; a refused write has to empty it.
  EXPECT_FALSE(clRIFFHandler::TagsToBEXT(out, none, capture.Report()));
  EXPECT_EQ(out.used, 0u);
}

TEST_F(TagChunks, BextBinaryFieldsSurviveAReadAndWrite) {
  // Version 2, a UMID, loudness values and a reserved byte: none of them has a tag, and
  // a record written from the tags read keeps every one of them.
  Bytes source = Bext(10);  // a history the writer pads to the same length
  source[346] = 2;
  for (size_t i = 0; i < 64; ++i) source[348 + i] = static_cast<uint8_t>(0xA0 + i);
  for (size_t i = 0; i < 10; ++i) source[412 + i] = static_cast<uint8_t>(0x10 + i);
  source[601] = 0x7E;
  ASSERT_TRUE(clRIFFHandler::InitFrom(source.data(), source.size(), tags, capture.Report()));
  // Removed first, so that the new text is the one description in the list.
  tags.DeleteTag(L"Description");
  tags.AddTag(L"Description", L"new words");
  XMemBuffer out;
  ASSERT_TRUE(clRIFFHandler::TagsToBEXT(out, tags, capture.Report()));
  const Bytes written = Payload(out);
  ASSERT_EQ(written.size(), source.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.data())), "new words");
  // Offset 256 is where the description ends, so everything but the changed field must match byte
  // for byte.
  EXPECT_EQ(Bytes(written.begin() + 256, written.end()), Bytes(source.begin() + 256, source.end()));

  // The tag writer keeps them out of LIST and ID3 along with the texts, and on their
  // own they make no record.
  NTag binaryOnly;
  // The binary item covers offsets 346 to 602, from the version up to the history.
  binaryOnly.AddTagData(L"_riff_bext", source.data() + 346, 256);
  EXPECT_FALSE(clRIFFHandler::TagsToBEXT(out, binaryOnly, capture.Report()));
  EXPECT_TRUE(clRIFFHandler::RemoveTagsFromList(tags, capture.Report()));
  EXPECT_EQ(tags.FindTag(L"_riff_bext"), nullptr);
}

TEST_F(TagChunks, RemoveTagsFromListDropsTheBextNames) {
  NTag list;
  // The upper-case and lower-case names check that the match ignores case.
  for (const wchar_t* name : {L"Title", L"DESCRIPTION", L"Originator", L"OrigReference", L"OrigDate",
                              L"OrigTime", L"TimeReference", L"codinghistory", L"Artist"}) {
    list.AddTag(name, L"v");
  }
  EXPECT_TRUE(clRIFFHandler::RemoveTagsFromList(list, capture.Report()));
  EXPECT_EQ(Items(list), "Title=v\nArtist=v\n");
}

}  // namespace

// ID3v1 and APE tags exchanged with python3-mutagen, in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "tags/NTag.h"
#include "tags/TagAPEv2.h"
#include "tags/TagID3v1.h"
#include "tags/TagTestSupport.h"

using namespace tagtest;

namespace {

// Used as picture and as plain data in both directions. Its eight bytes show up as "#8" in a dump
// and as sixteen digits from Hex.
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 1, 2, 3};

// Every APE item mutagen finds, one line each in stored order: key, kind (0 text,
// 1 binary) and the values joined by "|" or the bytes in hex.
const char kDumpAPE[] = R"py(
import sys
from mutagen.apev2 import APEv2, TEXT
tag = APEv2(sys.argv[1])
for key, value in tag.items():
    if value.kind == TEXT:
        print(key + "=" + str(value.kind) + ":" + "|".join(list(value)))
    else:
        print(key + "=" + str(value.kind) + ":" + bytes(value).hex())
)py";

const char kWriteAPE[] = R"py(
import sys
from mutagen.apev2 import APEv2, APEValue, BINARY
tag = APEv2()
tag["Title"] = "T\u00e9st \u4e2d"
tag["Artist"] = ["A", "B"]
tag["Cover Art (Front)"] = APEValue(b"cover.jpg\x00" + bytes.fromhex(sys.argv[2]), BINARY)
tag["Data"] = APEValue(b"\x00\x01\x02", BINARY)
tag["Rating"] = "4"
tag.save(sys.argv[1])
)py";

// Adding one item makes mutagen parse the tag it finds and store all of its items again, so the
// next read here sees mutagen's layout of them.
const char kResaveAPE[] = R"py(
import sys
from mutagen.apev2 import APEv2
tag = APEv2(sys.argv[1])
tag["Extra"] = "e"
tag.save()
)py";

// An ID3v1 block is the last 128 bytes of a file, so the script parses just those. Sorted keys
// keep the output order fixed for the comparison.
const char kDumpID3v1[] = R"py(
import sys
from mutagen.id3 import ParseID3v1
data = open(sys.argv[1], "rb").read()[-128:]
frames = ParseID3v1(data)
for key in sorted(frames):
    print(key + "=" + str(frames[key]))
)py";

// Append mode puts the block behind the audio already in the file.
const char kWriteID3v1[] = R"py(
import sys
from mutagen.id3 import MakeID3v1, TIT2, TPE1, TALB, TDRC, COMM, TRCK, TCON
frames = {"TIT2": TIT2(text=["Caf\u00e9"]), "TPE1": TPE1(text=["X; Y"]), "TALB": TALB(text=["Al"]),
          "TDRC": TDRC(text=["1987"]), "COMM": COMM(text=["note"]), "TRCK": TRCK(text=["9/10"]),
          "TCON": TCON(text=["Jazz"])}
with open(sys.argv[1], "ab") as f:
    f.write(MakeID3v1(frames))
)py";

// Dump with the items sorted: mutagen stores items in an order of its own.
std::string SortedDump(const NTag& tags) {
  // Splits the dump at each bar, so "B=2|A=1" comes back as "A=1|B=2". A value that itself held a
  // bar would be torn apart; keep bars out of the values tested through this.
  std::vector<std::string> parts;
  std::string all = Dump(tags);
  size_t start = 0;
  for (size_t bar; (bar = all.find('|', start)) != std::string::npos; start = bar + 1)
    parts.push_back(all.substr(start, bar - start));
  // No bar follows the last item, so the loop leaves it for this line.
  parts.push_back(all.substr(start));
  std::sort(parts.begin(), parts.end());
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "|") + part;
  return joined;
}

// Two lowercase digits per byte, high half first (0xD8 gives "d8"). This matches Python's
// bytes.hex(), so the results compare as text, and bytes.fromhex() reads them back.
std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

class TagMutagenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto [ok, out] = RunPython("import mutagen", {});
    // A fatal failure in SetUp keeps googletest from running the test body, so a missing mutagen
    // shows up as this one message.
    ASSERT_TRUE(ok) << "python3-mutagen is needed: " << out;
  }
  ScratchFolder scratch_;
};

TEST_F(TagMutagenTest, APETagsWrittenHereReadTheSameInMutagen) {
  const std::string path = scratch_.File("a.wv");
  // The file already ends in an ID3v1 block, so the APE tag has to go in between it and the audio.
  WriteBytes(path, Concat({Audio(2000), ID3v1Block("v1", "", "", "", "", 0, 255)}));
  NTag tags;
  tags.AddTag(L"Title", L"T\xe9st");
  // The carriage return splits Artist into two APE values, while in Comment it stays part of a
  // single value.
  tags.AddTag(L"Artist", L"A\rB");
  tags.AddTag(L"Comment", L"line1\rline2");
  // Expected as 4 in the file: the stored rating is half of the one held here, and reading doubles
  // it again.
  tags.AddTag(L"Rating", L"8");
  tags.AddTagData(L"Blob", kJpeg.data(), kJpeg.size());
  tags.AddTagData(L"_albumart_1_Front Album Cover", kJpeg.data(), kJpeg.size());
  // Each picture type under a key of its own: readers see all three.
  tags.AddTagData(L"_albumart_2_Back Album Cover", kJpeg.data(), kJpeg.size());
  tags.AddTagData(L"_albumart_3_Artist", kJpeg.data(), kJpeg.size());
  TagAPEv2 tag(Wide(path).p, true);
  ASSERT_TRUE(tag.WriteTags(tags, true));
  const auto [ok, out] = RunPython(kDumpAPE, {path});
  ASSERT_TRUE(ok) << out;
  // Not sorted: the items must be stored in the order they were added.
  EXPECT_EQ(out,
            "Title=0:T\xc3\xa9st\n"
            "Artist=0:A|B\n"
            "Comment=0:line1\rline2\n"
            "Rating=0:4\n"
            "Blob=1:" + Hex(kJpeg) + "\n"
            "Cover Art (front)=1:" + Hex(Concat({Text("C:\\Pretend.jpg"), Bytes{0}, kJpeg})) + "\n"
            "Cover Art (back)=1:" + Hex(Concat({Text("C:\\Pretend.jpg"), Bytes{0}, kJpeg})) + "\n"
            "Cover Art (artist)=1:" + Hex(Concat({Text("C:\\Pretend.jpg"), Bytes{0}, kJpeg})) + "\n");
  // The ID3v1 block behind the tag stayed where mutagen and players look for it.
  const auto [v1ok, v1] = RunPython(kDumpID3v1, {path});
  ASSERT_TRUE(v1ok) << v1;
  // Only the title is set in that block, and it is still "v1", not the title just written to the
  // APE tag.
  EXPECT_EQ(v1, "TIT2=v1\n");
}

TEST_F(TagMutagenTest, APETagsWrittenByMutagenReadHereAndRoundTrip) {
  const std::string path = scratch_.File("m.wv");
  WriteBytes(path, Audio(2000));
  const auto [ok, out] = RunPython(kWriteAPE, {path, Hex(kJpeg)});
  ASSERT_TRUE(ok) << out;
  // The picture's description (mutagen's writer puts a file name there) travels with it.
  const std::string expected =
      "Artist=A\rB|Data=#3|Rating=8|Title=T\xc3\xa9st \xe4\xb8\xad|_albumart_1_Front Album Cover<subdesc>cover.jpg=#8";
  {
    TagAPEv2 tag(Wide(path).p, false);
    NTag tags;
    ASSERT_TRUE(tag.ReadTags(tags, false));
    EXPECT_EQ(SortedDump(tags), expected);
    // The file name moves into the key, leaving only the picture in the data: 18 stored bytes less
    // the nine of "cover.jpg" and the zero make 8.
    const STInternalTag* cover = tags.FindTag(L"_albumart_1_Front Album Cover<subdesc>cover.jpg");
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(Bytes(cover->Data.data, cover->Data.data + cover->Data.used), kJpeg);
    // Written back unchanged by this side, changed by mutagen, read again here.
    TagAPEv2 writer(Wide(path).p, true);
    ASSERT_TRUE(writer.WriteTags(tags, true));
  }
  const auto [resaved, resaveOut] = RunPython(kResaveAPE, {path});
  ASSERT_TRUE(resaved) << resaveOut;
  TagAPEv2 tag(Wide(path).p, false);
  NTag tags;
  ASSERT_TRUE(tag.ReadTags(tags, false));
  EXPECT_EQ(SortedDump(tags), "Artist=A\rB|Data=#3|Extra=e|Rating=8|Title=T\xc3\xa9st \xe4\xb8\xad|_albumart_1_Front Album Cover<subdesc>cover.jpg=#8");
  const Bytes bytes = ReadBytes(path);
  // Must be fatal, since the next line would otherwise step past the end of a shorter file.
  ASSERT_GE(bytes.size(), 2000u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 2000), Audio(2000));
}

TEST_F(TagMutagenTest, ID3v1BlocksWrittenHereReadTheSameInMutagen) {
  const std::string path = scratch_.File("a.mp3");
  WriteBytes(path, Audio(1000));
  NTag tags;
  tags.AddTag(L"Title", L"Caf\xe9");
  // ID3v1 has one artist field, so the two values are joined and mutagen reads "A; B".
  tags.AddTag(L"Artist", L"A\rB");
  tags.AddTag(L"Album", L"Al");
  tags.AddTag(L"Year", L"2003");
  tags.AddTag(L"Comment", L"note");
  tags.AddTag(L"Track", L"12/14");
  tags.AddTag(L"Genre", L"Jazz");
  TagID3v1 tag(Wide(path).p, true);
  ASSERT_TRUE(tag.WriteTags(tags, false));
  const auto [ok, out] = RunPython(kDumpID3v1, {path});
  ASSERT_TRUE(ok) << out;
  // The genre is stored as a number, 8 for Jazz, and the track as a single byte, which drops the
  // "/14".
  EXPECT_EQ(out, "COMM=note\nTALB=Al\nTCON=8\nTDRC=2003\nTIT2=Caf\xc3\xa9\nTPE1=A; B\nTRCK=12\n");
}

TEST_F(TagMutagenTest, ID3v1BlocksWrittenByMutagenReadHere) {
  const std::string path = scratch_.File("m.mp3");
  WriteBytes(path, Audio(1000));
  const auto [ok, out] = RunPython(kWriteID3v1, {path});
  ASSERT_TRUE(ok) << out;
  TagID3v1 tag(Wide(path).p, false);
  NTag tags;
  ASSERT_TRUE(tag.ReadTags(tags, true));
  // The joined "X; Y" is split into two values again, "9/10" has shrunk to 9, and a block with a
  // track number counts as version 1.1.
  EXPECT_EQ(Dump(tags),
            "Title=Caf\xc3\xa9|Artist=X\rY|Album=Al|Year=1987|Comment=note|Genre=Jazz|Track=9|TagVersion=ID3v1.1");
}

}  // namespace

// The tag readers over a file's image (XFileImage) find exactly what they find over the
// file's descriptor: the same items, versions, sizes and findings, for files at the limits
// of what the image holds and for damaged ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TagTestSupport.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XFileImage.h"
#include "tags/NTag.h"
#include "tags/TagAPEv2.h"
#include "tags/TagID3v1.h"
#include "tags/id3v2/TagID3v2.h"

namespace {

using namespace tagtest;

constexpr size_t kHead = XFileImage::kHeadBytes;
constexpr size_t kTail = XFileImage::kTailBytes;

Bytes BE32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

Bytes Syncsafe(uint32_t v) {
  return {static_cast<uint8_t>((v >> 21) & 0x7F), static_cast<uint8_t>((v >> 14) & 0x7F),
          static_cast<uint8_t>((v >> 7) & 0x7F), static_cast<uint8_t>(v & 0x7F)};
}

// An ID3v2.3 frame and a tag of frames (padding zero bytes after them); declared
// overrides the size the header states.
Bytes Frame(const std::string& id, const Bytes& body) { return Concat({Text(id), BE32(body.size()), {0, 0}, body}); }
Bytes TextFrame(const std::string& id, const std::string& text) { return Frame(id, Concat({{0}, Text(text)})); }
Bytes ID3v2(const Bytes& frames, size_t padding = 0, uint32_t declared = 0) {
  const uint32_t size = declared != 0 ? declared : static_cast<uint32_t>(frames.size() + padding);
  return Concat({Text("ID3"), {3, 0, 0}, Syncsafe(size), frames, Bytes(padding, 0)});
}
Bytes Picture(size_t count) { return Frame("APIC", Concat({{0}, Text("image/png"), {0, 3, 0}, Audio(count)})); }
// A tag of frames with the header's flags as given (v2.4 frames when version is 4); a
// footer, when the flags name one, follows.
Bytes ID3v2With(uint8_t version, uint8_t flags, const Bytes& body) {
  const Bytes header = Concat({{version, 0, flags}, Syncsafe(static_cast<uint32_t>(body.size()))});
  return Concat({Text("ID3"), header, body, (flags & 0x10) != 0 ? Concat({Text("3DI"), header}) : Bytes{}});
}
Bytes Frame24(const std::string& id, const Bytes& body) {
  return Concat({Text(id), Syncsafe(static_cast<uint32_t>(body.size())), {0, 0}, body});
}
// Bytes where every other one is 0xFF followed by a zero: what unsynchronisation leaves.
Bytes Unsynced(size_t pairs) {
  Bytes bytes;
  for (size_t i = 0; i < pairs; ++i) bytes.insert(bytes.end(), {0xFF, 0x00, static_cast<uint8_t>(i)});
  return bytes;
}

// Audio bytes that bring the file made of before, the audio and after to total bytes.
Bytes Fill(size_t total, const Bytes& before, const Bytes& after) {
  return Concat({before, Audio(total - before.size() - after.size()), after});
}

// Every byte of the tag collection (data items included), as text a failure can show.
std::string Blob(const NTag& tags) {
  XMemBuffer raw;
  tags.ToRawData(raw);
  const std::string bytes(reinterpret_cast<const char*>(raw.data), static_cast<size_t>(raw.used));
  return Dump(tags) + " #" + std::to_string(std::hash<std::string>{}(bytes));
}

// What the three readers over `over` (a descriptor or an image) find, as one text.
template <typename Over>
std::string ReadAll(const Over& over) {
  std::ostringstream out;
  TagAPEv2 ape(over);
  TagID3v2 id3v2(over, 0);
  TagID3v1 id3v1(over);
  NTag tags;
  out << "APE read=" << ape.ReadTags(tags, true) << " " << Blob(tags) << " version=" << ape.Version
      << " start=" << ape.TagStart << " mended=" << ape.MendedValues()
      << " id3v1=" << std::string(reinterpret_cast<const char*>(ape.SavedID3v1), 3) << " has=" << ape.HasTag()
      << "\nID3v2 read=" << id3v2.ReadTags(tags, true) << " " << Blob(tags) << " size=" << id3v2.GetTagSize()
      << " mended=" << id3v2.MendedValues() << " has=" << id3v2.HasTag() << "\nID3v1 read=" << id3v1.ReadTags(tags, true)
      << " " << Blob(tags) << " has=" << id3v1.HasTag() << " short=" << id3v1.FailedForShortFile()
      << "\nfailed=" << ape.HadReadError() << id3v2.HadReadError() << id3v1.HadReadError();
  return out.str();
}

int OpenRead(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int64_t SizeOf(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 ? info.st_size : -1;
}

struct Case {
  const char* Name;
  Bytes File;
  // Something the readers must find (beyond the image's bytes, where the case is about that).
  const char* Finds = "";
};

std::vector<Case> Cases() {
  const Bytes v2 = ID3v2(Concat({TextFrame("TIT2", "Title"), TextFrame("TPE1", "Artist")}), 200);
  const Bytes v1 = ID3v1Block("V1 Title", "V1 Artist", "Album", "1999", "Comment", 7, 17);
  const Bytes ape = ApeTag({{"Title", Text("Ape Title")}, {"Artist", Text(std::string("Ape\0Two", 7))}});
  // An ID3v2 tag whose picture reaches far past the image's start, with frames after it.
  const Bytes bigV2 = ID3v2(Concat({TextFrame("TALB", "Before"), Picture(40000), TextFrame("TIT2", "After")}), 100);
  // An APE tag longer than the image's end, its items partly outside it.
  const Bytes bigApe = ApeTag({{"Title", Text("Long")}, {"Cover Art (Front)", Concat({Text("c.jpg"), {0}, Audio(9000)}), 2},
                               {"Album", Text("Tail Album")}});
  // An APE tag whose header straddles the start of the image's end.
  const Bytes edgeApe = ApeTag({{"Comment", Audio(kTail - 128 - 80 + 16)}});
  // APE footers that claim more than what lies before them.
  const auto claiming = [](uint32_t size) {
    Bytes tag = ApeTag({{"Title", Text("x")}}, 2000, false);
    for (int i = 0; i < 4; ++i) tag[tag.size() - 32 + 12 + i] = static_cast<uint8_t>(size >> (8 * i));
    return tag;
  };
  // Unsynchronised, with an extended header and a footer, each across the start's edge (a
  // frame's size counts its bytes without the zeros unsynchronisation put in).
  const Bytes unsynced = ID3v2With(3, 0x80, Concat({TextFrame("TALB", "Unsynced"), Concat({Text("APIC"), BE32(14 + 12000), {0, 0}, {0},
                                                   Text("image/png"), {0, 3, 0}, Unsynced(6000)}), TextFrame("TIT2", "After FF")}));
  const Bytes extended = ID3v2With(4, 0x40 | 0x10, Concat({Syncsafe(6), {1, 0}, Frame24("TALB", Concat({{3}, Text("Ext")})),
                                                           Frame24("PRIV", Concat({Text("x"), {0}, Audio(kHead)})),
                                                           Frame24("TIT2", Concat({{3}, Text("Past the start")}))}));
  const Bytes frameUnsynced = ID3v2With(4, 0, Concat({Frame24("TIT2", Concat({{3}, Text("Plain")})),
                                                      Concat({Text("PRIV"), Syncsafe(18002), {0, 0x02}, Text("y"), {0},
                                                              Unsynced(6000)})}));
  // A Lyrics3 v2 block between an APE tag and the ID3v1 block, across the end's edge.
  const std::string lyrics = "LYRICSBEGININD0000210LYR04000" + std::string(4000, 'a');
  const Bytes lyrics3 = Concat({Text(lyrics), Text(std::to_string(1000000 + lyrics.size()).substr(1)), Text("LYRICS200")});
  return {
      {"unsynchronised ID3v2.3 across the start", Fill(60000, unsynced, v1), "Album=Unsynced"},
      {"extended header and footer across the start", Fill(kHead + 3000, extended, {}), "Title=Past the start"},
      {"a footer at the start's very edge", Fill(kHead + 4000, ID3v2With(4, 0x10, Bytes(kHead - 20, 0)), {})},
      {"a frame unsynchronised on its own", Fill(50000, frameUnsynced, v1), "Title=Plain"},
      {"APE, Lyrics3 and ID3v1 across the end", Fill(70000, v2, Concat({ape, lyrics3, v1}))},
      {"APE, Lyrics3 and ID3v1 at the end", Fill(70000, {}, Concat({ape, lyrics3, v1}))},
      {"empty", {}},
      {"one byte", {0xFF}},
      {"130 bytes", Audio(130)},
      {"only an ID3v1 block", v1},
      {"ID3v1 only", Fill(30000, {}, v1)},
      {"everything, exactly the start", Fill(kHead, v2, Concat({ape, v1}))},
      {"everything, one byte more", Fill(kHead + 1, v2, Concat({ape, v1})), "Title=V1 Title"},
      {"everything, one byte less", Fill(kHead - 1, v2, Concat({ape, v1}))},
      {"start and end touch", Fill(kHead + kTail, v2, Concat({ape, v1}))},
      {"start and end a byte apart", Fill(kHead + kTail + 1, v2, Concat({ape, v1}))},
      {"APE and ID3v1, small", Fill(5000, {}, Concat({ape, v1}))},
      {"APE and ID3v1, large", Fill(300000, {}, Concat({ape, v1}))},
      {"APE without ID3v1", Fill(60000, v2, ape)},
      {"ID3v2 larger than the start", Fill(80000, bigV2, v1), "Title=After"},
      {"ID3v2 larger than the file", Bytes(bigV2.begin(), bigV2.begin() + 30000)},
      {"APE larger than the end", Fill(100000, v2, Concat({bigApe, v1})), "Album=Tail Album"},
      {"APE header across the end's edge", Fill(50000, {}, Concat({edgeApe, v1})), "start=45888"},
      {"APE reaching into the start", Fill(40000, {}, Concat({claiming(30000), v1}))},
      {"APE claiming more than the file", Fill(40000, {}, Concat({claiming(45000), v1}))},
      {"APE claiming 2 GB", Fill(40000, {}, claiming(0x7FFFFFFFu))},
      {"ID3v2 claiming 200 MB", Fill(20000, ID3v2(TextFrame("TIT2", "Huge"), 0, 200000000), {})},
      {"a footer alone", Fill(kHead + 10, {}, Bytes(ape.end() - 32, ape.end()))},
  };
}

TEST(TagImage, ReadersFindOverTheImageWhatTheyFindOverTheFile) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Valid());
  for (const Case& c : Cases()) {
    const std::string path = folder.File("song.mp3");
    WriteBytes(path, c.File);
    const int fd = OpenRead(path);
    ASSERT_GE(fd, 0);
    XFileImage image;
    image.Take(fd, SizeOf(fd));
    const uint64_t failures = XFile::ReadFailuresOnThread();
    const std::string found = ReadAll(fd);
    EXPECT_NE(found.find(c.Finds), std::string::npos) << c.Name << ": " << found;
    EXPECT_EQ(ReadAll(image), found) << c.Name;
    EXPECT_EQ(XFile::ReadFailuresOnThread(), failures) << c.Name;
    close(fd);
  }
}

// Tags the image holds whole read the same after the file changed its size: the readers
// see the file as the image took it, not a mix of two files.
TEST(TagImage, ReadersSeeTheFileAsTheImageTookIt) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Valid());
  const Bytes v2 = ID3v2(TextFrame("TIT2", "Title"), 100);
  const Bytes ape = ApeTag({{"Artist", Text("Ape Artist")}});
  const Bytes v1 = ID3v1Block("V1", "Artist", "Album", "2001", "", 1, 3);
  const Bytes small = Fill(9000, v2, Concat({ape, v1}));
  const Bytes large = Fill(200000, v2, Concat({ape, v1}));
  for (const Bytes* file : {&small, &large}) {
    for (const size_t newSize : {size_t{0}, size_t{5000}, size_t{300000}}) {
      const std::string path = folder.File("song.mp3");
      WriteBytes(path, *file);
      const int fd = OpenRead(path);
      ASSERT_GE(fd, 0);
      const std::string before = ReadAll(fd);
      XFileImage image;
      image.Take(fd, SizeOf(fd));
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(newSize)), 0);
      EXPECT_EQ(ReadAll(image), before) << file->size() << " to " << newSize;
      close(fd);
    }
  }
}

// Images reuse the block an image cleared before them on their thread: images held at
// once, images taken one after another of files of other sizes, and images on threads
// that end (whose blocks go with them) each read their own file.
TEST(TagImage, ImagesOfSeveralFilesEachReadTheirOwn) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Valid());
  const std::vector<Bytes> files = {
      Fill(kHead + kTail + 500, ID3v2(TextFrame("TIT2", "Large"), 50), ID3v1Block("L1", "A", "B", "", "", 1, 1)),
      Fill(3000, ID3v2(TextFrame("TIT2", "Small"), 10), ApeTag({{"Album", Text("Small Ape")}})),
      Audio(200),
  };
  const std::vector<size_t> order = {0, 2, 1, 0};
  std::vector<int> fds;
  std::vector<std::string> found;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = folder.File("song" + std::to_string(i) + ".mp3");
    WriteBytes(path, files[i]);
    fds.push_back(OpenRead(path));
    ASSERT_GE(fds.back(), 0);
    found.push_back(ReadAll(fds.back()));
  }
  const auto readEach = [&](std::vector<std::string>& seen) {
    XFileImage held[3];
    for (size_t i = 0; i < files.size(); ++i) held[i].Take(fds[i], SizeOf(fds[i]));
    for (size_t i = 0; i < files.size(); ++i) seen.push_back(ReadAll(held[i]));
    for (int round = 0; round < 2; ++round)
      for (const size_t i : order) {
        XFileImage image;
        image.Take(fds[i], SizeOf(fds[i]));
        EXPECT_EQ(image.HeldBytes(), std::min<uint64_t>(files[i].size(), kHead + kTail));
        seen.push_back(ReadAll(image));
      }
  };
  const auto expected = [&] {
    std::vector<std::string> all(found);
    for (int round = 0; round < 2; ++round)
      for (const size_t i : order) all.push_back(found[i]);
    return all;
  }();
  std::vector<std::string> here;
  readEach(here);
  EXPECT_EQ(here, expected);
  std::vector<std::string> there;
  std::thread([&] { readEach(there); }).join();
  EXPECT_EQ(there, expected);
  for (const int fd : fds) close(fd);
}

// Writes through an image are refused (it would not show them) and leave the file as it was.
TEST(TagImage, WritesThroughAnImageAreRefused) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Valid());
  const std::string path = folder.File("song.mp3");
  const Bytes file = Fill(30000, ID3v2(TextFrame("TIT2", "Title"), 100), ID3v1Block("T", "A", "B", "", "", 1, 1));
  WriteBytes(path, file);
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  XFileImage image;
  image.Take(fd, SizeOf(fd));
  NTag tags;
  tags.AddTag(L"Title", L"New");
  TagAPEv2 ape(image);
  TagID3v2 id3v2(image, 0);
  TagID3v1 id3v1(image);
  EXPECT_FALSE(ape.WriteTags(tags, true));
  EXPECT_FALSE(id3v2.WriteTags(tags, false));
  EXPECT_FALSE(id3v1.WriteTags(tags, true));
  EXPECT_FALSE(id3v2.RemoveTag());
  EXPECT_FALSE(id3v1.RemoveTag());
  EXPECT_EQ(ReadBytes(path), file);
  close(fd);
}

}  // namespace

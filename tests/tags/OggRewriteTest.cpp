// The comment-packet reader and writer and the Vorbis comment-header editor's refusals.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vorbis/codec.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "tags/ogg/OGGVCEditor.h"
#include "tags/ogg/OggCommentPacket.h"
#include "tags/ogg/clOpusUpdate.h"
// libvorbis is reached through the table the editor uses.
#include "tags/ogg/VorbisFunctions.h"
#include "tags/vorbis/VorbisCommentList.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The value is stored low byte first in four bytes, the form comment packets use for lengths and
// counts: 13 becomes 0D 00 00 00.
void PutWord(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds an Opus comment packet by hand: the eight-byte magic, the vendor with its length in
// front, the entry count, then each entry behind its own length. The count is a separate argument
// and is not checked against the entries, so a test can make a packet that claims more than it
// holds.
Bytes Packet(const std::string& vendor, const std::vector<std::string>& entries, uint32_t count) {
  Bytes b = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  PutWord(b, static_cast<uint32_t>(vendor.size()));
  b.insert(b.end(), vendor.begin(), vendor.end());
  PutWord(b, count);
  for (const std::string& e : entries) {
    PutWord(b, static_cast<uint32_t>(e.size()));
    b.insert(b.end(), e.begin(), e.end());
  }
  return b;
}

// Gives each test a freshly initialised list and clears it afterwards, which also frees what an
// unpack left in it. Unpack expects the eight bytes of "OpusTags" in front of the vendor.
class CommentPacket : public ::testing::Test {
 protected:
  void SetUp() override { VorbisCommentList::Init(list); }
  void TearDown() override { VorbisCommentList::Clear(list); }
  bool Unpack(const Bytes& packet) { return OggCommentPacket::Unpack(packet.data(), packet.size(), list, "OpusTags", 8); }
  VorbisCommentList list;
};

TEST_F(CommentPacket, RoundTripsVendorAndEntries) {
  Bytes packet = Packet("libopus 1.3.1", {"TITLE=a", "ARTIST=\xc3\xa9"}, 2);
  const Bytes trailing = {0xAA, 0xBB};
  // Two bytes are put behind the last entry. Unpacking has to accept them, because the count and
  // the lengths alone decide where the comments end.
  packet.insert(packet.end(), trailing.begin(), trailing.end());
  ASSERT_TRUE(Unpack(packet));
  EXPECT_STREQ(list.vendor, "libopus 1.3.1");
  ASSERT_EQ(list.comments, 2);
  EXPECT_STREQ(list.user_comments[1], "ARTIST=\xc3\xa9");
  // Lengths count bytes, not characters: "ARTIST=" is seven bytes and the accented letter two
  // more, so nine.
  EXPECT_EQ(list.comment_lengths[1], 9);
  // The pointer array holds one slot more than the entries, and that slot is null.
  EXPECT_EQ(list.user_comments[2], nullptr);
  // What followed the entries is not carried over.
  packet.resize(packet.size() - trailing.size());
  EXPECT_EQ(OggCommentPacket::Pack(list, "OpusTags", 8, false), packet);
  // With no magic and the framing flag set, the packet loses the eight bytes of "OpusTags" and
  // gains one closing byte of value 1, hence the size minus 8 plus 1.
  Bytes framed = OggCommentPacket::Pack(list, nullptr, 0, true);
  EXPECT_EQ(framed.back(), 1);
  EXPECT_EQ(framed.size(), packet.size() - 8 + 1);
}

TEST_F(CommentPacket, RefusesWhatItsLengthsDoNotCover) {
  // This packet is 31 bytes long: magic at 0, vendor length at 8, vendor at 12, count at 13, and
  // the two entries at 17 and 24. The cases below patch it by these offsets: byte 8 makes the
  // vendor 200 bytes long, and the byte seven from the end, at 24, makes the last entry claim 50
  // bytes where three are left.
  const Bytes good = Packet("v", {"A=1", "B=2"}, 2);
  struct Case {
    const char* Name;
    Bytes Packet;
  } cases[] = {
      {"wrong magic", [&] { Bytes b = good; b[0] = 'X'; return b; }()},
      {"vendor past the end", [&] { Bytes b = good; b[8] = 200; return b; }()},
      {"count above a fourth of the packet", Packet("v", {"A=1"}, 1000)},
      {"entry past the end", [&] { Bytes b = good; b[b.size() - 7] = 50; return b; }()},
      {"cut in an entry", Bytes(good.begin(), good.end() - 1)},
      {"empty", Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The list is filled before each refused packet, so the checks show that a failed unpack
    // empties it instead of leaving old tags or half of the new ones.
    VorbisCommentList::AddTag(list, "OLD", "x");
    EXPECT_FALSE(Unpack(c.Packet));
    EXPECT_EQ(list.comments, 0);
    EXPECT_EQ(list.vendor, nullptr);
  }
}

TEST_F(CommentPacket, AnEntryEndsAtItsFirstNul) {
  // The zero byte is appended as a character because a plain literal would end there. The packet
  // declares ten bytes for this entry, and three are to survive.
  std::string entry = std::string("A=1") + '\0' + "hidden";
  ASSERT_TRUE(Unpack(Packet("v", {entry}, 1)));
  EXPECT_EQ(list.comment_lengths[0], 3);
  EXPECT_STREQ(list.user_comments[0], "A=1");
}

class Editor : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.Valid()); }
  // Tries to open a file in the editor and returns the error text, or an empty string on success.
  // On the way it checks that the three signs of failure agree: a result of -1, a message, and no
  // comments to edit.
  std::string OpenError(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    // An ASSERT macro returns without a value, which a function returning a string does not allow,
    // so this check only records the failure.
    EXPECT_GE(fd, 0);
    OGGVCEditor::State* state = OGGVCEditor::NewState();
    const int result = OGGVCEditor::OpenCallbacks(state, OGGVCEditor::FdHandle(fd), &OGGVCEditor::ReadFd,
                                                  &OGGVCEditor::WriteFd);
    // The message is copied into a string here, so it outlives the state freed below.
    std::string error = OGGVCEditor::Error(state) != nullptr ? OGGVCEditor::Error(state) : "";
    EXPECT_EQ(result, error.empty() ? 0 : -1);
    EXPECT_EQ(OGGVCEditor::Comments(state) == nullptr, result != 0);
    OGGVCEditor::Free(state);
    close(fd);
    return error;
  }
  void Write(const std::string& path, const Bytes& bytes) {
    // The stream is a temporary destroyed at the end of this statement. That flushes and closes
    // the file, so the caller can open it at once.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  ScratchFolder scratch;
};

TEST_F(Editor, NamesWhyAnInputCannotBeEdited) {
  // Neighbouring bytes differ by 7 modulo 256, so the page mark "OggS", with its two equal
  // letters, cannot turn up in the noise by chance.
  Bytes noise(45056);
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<uint8_t>(i * 7 + 1);
  Write(scratch.File("big"), noise);
  EXPECT_EQ(OpenError(scratch.File("big")), "Input is not an Ogg bitstream.");
  // The same noise, 56 bytes shorter, gets the other message: the input runs out before it can be
  // judged not to be Ogg.
  Write(scratch.File("short"), Bytes(noise.begin(), noise.begin() + 45000));
  EXPECT_EQ(OpenError(scratch.File("short")), "Input truncated or empty.");
  Write(scratch.File("empty"), Bytes());
  EXPECT_EQ(OpenError(scratch.File("empty")), "Input truncated or empty.");
  // The commands are joined with &&, so a missing tool or a failed encoder gives a non-zero status
  // and ends the test here. Opus and FLAC in Ogg have sound pages but another codec inside, which
  // separates the codec check from the container check.
  ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 " + scratch.File("s.wav") + " synth 0.5 sine 300 && opusenc --quiet " +
                         scratch.File("s.wav") + " " + scratch.File("s.opus") + " && flac -s --ogg " +
                         scratch.File("s.wav") + " -o " + scratch.File("s.oga") + " && oggenc -Q " +
                         scratch.File("s.wav") + " -o " + scratch.File("s.ogg"))
                            .c_str()),
            0);
  EXPECT_EQ(OpenError(scratch.File("s.opus")), "Ogg bitstream does not contain vorbis data.");
  EXPECT_EQ(OpenError(scratch.File("s.oga")), "Ogg bitstream does not contain vorbis data.");
  EXPECT_EQ(OpenError(scratch.File("s.ogg")), "");
  clOpusUpdate update(L"/nonexistent/x.opus", nullptr);
  EXPECT_FALSE(update.Update());
}

// An input whose last page is cut off has lost audio: it is refused rather than written
// out as a shorter stream that looks whole.
TEST_F(Editor, AnInputEndingInsideAPageIsNotWritten) {
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + scratch.File("s.wav") + " synth 3 sine 300 && oggenc -Q " +
                         scratch.File("s.wav") + " -o " + scratch.File("s.ogg"))
                            .c_str()),
            0);
  std::ifstream in(scratch.File("s.ogg"), std::ios::binary);
  const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Makes sure the encoder produced real output, and that taking 100 bytes off the end stays
  // within the vector.
  ASSERT_GT(whole.size(), 1000u);
  // The uncut file is the control and has to be written without an error. A single missing byte
  // has to be noticed just as 100 are.
  struct Case {
    size_t Cut;
    const char* Error;
  } cases[] = {{0, ""}, {100, "Input ends inside an Ogg page."}, {1, "Input ends inside an Ogg page."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Cut);
    Write(scratch.File("cut.ogg"), Bytes(whole.begin(), whole.end() - static_cast<long>(c.Cut)));
    const int fd = open(scratch.File("cut.ogg").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const int out = open(scratch.File("out.ogg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    OGGVCEditor::State* state = OGGVCEditor::NewState();
    // Opening succeeds even for the cut files, since their beginning is whole. The loss only shows
    // when Write reaches the end of the input.
    ASSERT_EQ(OGGVCEditor::OpenCallbacks(state, OGGVCEditor::FdHandle(fd), &OGGVCEditor::ReadFd, &OGGVCEditor::WriteFd),
              0);
    const int result = OGGVCEditor::Write(state, OGGVCEditor::FdHandle(out));
    const std::string error = OGGVCEditor::Error(state) != nullptr ? OGGVCEditor::Error(state) : "";
    EXPECT_EQ(result, c.Error[0] ? -1 : 0);
    EXPECT_EQ(error, c.Error);
    OGGVCEditor::Free(state);
    close(out);
    close(fd);
  }
}

// A comment header spanning many pages (a picture comment of hundreds of kilobytes) is
// written whole, its pages and the audio's numbered on without a gap, and the audio
// comes out as it went in.
TEST_F(Editor, ACommentHeaderOfManyPagesIsWrittenWhole) {
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + scratch.File("s.wav") + " synth 3 sine 300 && oggenc -Q " +
                         scratch.File("s.wav") + " -o " + scratch.File("s.ogg"))
                            .c_str()),
            0);
  std::string big = "BIG=";
  // The letters step by 7 through a cycle of 26, so a dropped or repeated stretch shifts the
  // pattern unless its length is a multiple of 26. An Ogg page carries at most 65025 bytes of
  // data, so 300000 characters need at least five pages.
  for (size_t i = 0; big.size() < 300000; ++i)
    big.push_back(static_cast<char>('A' + i * 7 % 26));
  const int fd = open(scratch.File("s.ogg").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const int out = open(scratch.File("out.ogg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  OGGVCEditor::State* state = OGGVCEditor::NewState();
  ASSERT_EQ(OGGVCEditor::OpenCallbacks(state, OGGVCEditor::FdHandle(fd), &OGGVCEditor::ReadFd, &OGGVCEditor::WriteFd),
            0);
  // The comments belong to the open state and are edited in place. The additions have to come
  // after opening and before Write, which builds the new header from them.
  vorbis_comment* comments = OGGVCEditor::Comments(state);
  ASSERT_NE(comments, nullptr);
  vorbis_comment_add(comments, "TITLE=before");
  // The large entry stands between two small ones, so the listing also proves that what follows it
  // in the header is still read correctly.
  vorbis_comment_add(comments, big.c_str());
  vorbis_comment_add(comments, "ARTIST=after");
  EXPECT_EQ(OGGVCEditor::Write(state, OGGVCEditor::FdHandle(out)), 0);
  OGGVCEditor::Free(state);
  close(out);
  close(fd);

  const std::string listed = scratch.File("listed.txt");
  ASSERT_EQ(std::system(("vorbiscomment -l " + scratch.File("out.ogg") + " > " + listed).c_str()), 0);
  std::ifstream in(listed);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "TITLE=before\n" + big + "\nARTIST=after\n");
  // ogginfo checks the page sequence numbers and the granule positions.
  const std::string info = scratch.File("info.txt");
  // Error output is captured as well, because the checks below search the text for warnings as
  // well as relying on the exit status.
  EXPECT_EQ(std::system(("ogginfo " + scratch.File("out.ogg") + " > " + info + " 2>&1").c_str()), 0);
  std::ifstream infoIn(info);
  const std::string infoText((std::istreambuf_iterator<char>(infoIn)), std::istreambuf_iterator<char>());
  EXPECT_EQ(infoText.find("WARNING"), std::string::npos) << infoText;
  EXPECT_EQ(infoText.find("ERROR"), std::string::npos) << infoText;
  // Both files are decoded to raw samples and compared byte by byte. cmp returns non-zero on a
  // difference, which the chain passes on to the check.
  ASSERT_EQ(std::system(("sox " + scratch.File("s.ogg") + " -t raw " + scratch.File("a.raw") + " && sox " +
                         scratch.File("out.ogg") + " -t raw " + scratch.File("b.raw") + " && cmp -s " +
                         scratch.File("a.raw") + " " + scratch.File("b.raw"))
                            .c_str()),
            0);
}

}  // namespace

/*
 * Edits chunks in existing WAV files through clRIFFHandler by inserting, replacing and removing
 * them, and checks that the audio survives. A test builds a small file in memory, lets the fixture
 * write and scan it, edits by table index, then states the expected table, how far the data chunk
 * moved and that disk, table and audio agree. The table carries over between edits, so a second
 * edit starts from the layout the first one left. Further tests make an edit fail halfway and
 * expect the old bytes back, and one lets sox and ffprobe read the result.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "RIFFTestSupport.h"
#include "foundation/containers/XMemBuffer.h"
#include "tags/NTag.h"

namespace {

uint32_t Code(const wchar_t* text) { return clRIFFHandler::TextToFourCC(text); }

// Returns header and payload as one block, the form the insert and replace calls below are given.
// payloadSize leaves out the 8 header bytes, so 92 gives a chunk of 100. The bytes are copied out
// because the buffer ends with this function.
Bytes CompleteChunk(const wchar_t* id, uint32_t payloadSize, uint8_t value) {
  const Bytes payload(payloadSize, value);
  XMemBuffer chunk;
  clRIFFHandler::BuildChunk(chunk, Code(id), payload.data(), payloadSize, false);
  return Bytes(chunk.data, chunk.data + chunk.used);
}

// An existing file opened for editing, as the tag writer does it.
class EditFile : public ::testing::Test {
 protected:
  // Has to run before any edit, since the scan in Initialize fills the table that the edits index
  // into. A scan error fails the test here, so a badly built input is not mistaken for a failed
  // edit.
  void Open(const RiffBytes& content) {
    path = scratch.File("edit.wav");
    WriteFileBytes(path, content.bytes);
    ASSERT_TRUE(file.OpenAnsi(path.c_str(), XFile::kRead | XFile::kWrite, XFile::kOpenExisting, false, true));
    ASSERT_TRUE(handler.Initialize(file.Fd, capture.Report()));
    ASSERT_EQ(capture.Errors(), "");
  }

  // Layout of the handler's table as "id:size" items.
  std::string Layout() const {
    // Identifiers keep their trailing space, as in "fmt :16|data:400". Size is the payload alone,
    // without the 8 header bytes and without a pad byte.
    std::string layout;
    for (int64_t i = 0; i < handler.Chunks.Count(); ++i) {
      const STRIFFChunk* chunk = handler.Chunks.GetAt(i);
      if (i) layout += "|";
      layout += clRIFFHandler::FourCCToText(chunk->ID).GetUTF8();
      layout += ":" + std::to_string(chunk->Size);
    }
    return layout;
  }

  // The file on disk is what the table says, for a fresh reader as well, and its audio is
  // the audio written at the start.
  void ExpectConsistent(const Bytes& audio) {
    EXPECT_EQ(capture.Errors(), "");
    EXPECT_EQ(RescanLayout(path), Layout());
    const Bytes bytes = ReadFileBytes(path);
    // The RIFF size leaves out the identifier and the size field itself, hence the 8. Equality
    // also means that an edit leaves no stray bytes behind the last chunk.
    EXPECT_EQ(bytes.size(), handler.RiffSize + 8);
    EXPECT_EQ(ReadLe32(bytes, 4), handler.RiffSize);
    const STRIFFChunk* data = handler.FindChunk(L"data", false);
    ASSERT_NE(data, nullptr);
    // Must hold before the next line builds iterators from these offsets, or they would run past
    // the end of the vector.
    ASSERT_LE(data->DataPosition + audio.size(), bytes.size());
    EXPECT_EQ(Bytes(bytes.begin() + data->DataPosition, bytes.begin() + data->DataPosition + audio.size()), audio);
  }

  // Position is where the chunk header starts, not the audio: 36 when only "fmt " is in front (12
  // + 24). The table must hold a data chunk, as the result of FindChunk is used directly.
  uint64_t DataPosition() { return handler.FindChunk(L"data", false)->Position; }

  // Members are destroyed from the bottom up: the handler goes while the capture and the file it
  // was given still exist, and the file goes before its scratch folder.
  ScratchFolder scratch;
  std::string path;
  XFile file;
  ReportCapture capture;
  clRIFFHandler handler;
};

// The step of 13 is odd, so the values repeat only after 256 bytes (5, 18, 31 and so on). Audio
// that ends up a few bytes off therefore compares as different.
Bytes Audio(size_t n) {
  Bytes audio(n);
  for (size_t i = 0; i < n; ++i) audio[i] = static_cast<uint8_t>(i * 13 + 5);
  return audio;
}

// Lays out "fmt ", the chunks of "before", "data" and the chunks of "after", so table index 1 is
// the first chunk of "before", or "data" if there is none. The fill bytes 0x41 and 0x42 tell the
// two groups apart.
RiffBytes WithChunks(const Bytes& audio, const std::vector<std::pair<const char*, uint32_t>>& before,
                     const std::vector<std::pair<const char*, uint32_t>>& after) {
  RiffBytes b;
  b.Tag("RIFF").U32(0).Tag("WAVE").Fmt(2, 44100, 16);
  for (const auto& [id, size] : before) b.Chunk(id, size, 0x41);
  b.Tag("data").U32(static_cast<uint32_t>(audio.size())).Raw(audio);
  // The pad byte of odd audio is not counted in the data size written above, but it is in the file
  // and in the RIFF size.
  if (audio.size() & 1) b.Fill(1, 0);
  for (const auto& [id, size] : after) b.Chunk(id, size, 0x42);
  // The RIFF size was written as 0 above and can only be filled in once all chunks are there.
  return b.FixRiffSize();
}

TEST_F(EditFile, InsertingBeforeDataWithoutPaddingMovesDataAndLeavesFreshJunk) {
  const Bytes audio = Audio(400);
  Open(WithChunks(audio, {}, {}));
  const uint64_t before = DataPosition();
  const Bytes chunk = CompleteChunk(L"LIST", 92, 'L');  // 100 bytes full length
  // Padding length 0 leaves the length to the handler, which makes the fresh JUNK 2048 bytes long
  // with its header, so its Size reads 2040.
  ASSERT_TRUE(handler.InsertChunkInFile(1, chunk.data(), chunk.size(), clRIFFHandler::kPaddingJUNK, 0));
  EXPECT_EQ(Layout(), "fmt :16|LIST:92|JUNK:2040|data:400");
  EXPECT_EQ(DataPosition(), before + 100 + 2048);
  ExpectConsistent(audio);
}

// The JUNK occupies 2048 bytes with its header. The new chunk takes 100 of them, 1948 remain, and
// less the 8-byte header that is a Size of 1940.
TEST_F(EditFile, InsertingIntoRoomyJunkMovesNothing) {
  const Bytes audio = Audio(300);
  Open(WithChunks(audio, {{"JUNK", 2040}}, {}));
  const uint64_t before = DataPosition();
  const Bytes chunk = CompleteChunk(L"LIST", 91, 'L');  // odd: takes 100 bytes with its pad
  ASSERT_TRUE(handler.InsertChunkInFile(1, chunk.data(), chunk.size(), clRIFFHandler::kPaddingJUNK, 0));
  EXPECT_EQ(Layout(), "fmt :16|LIST:91|JUNK:1940|data:300");
  EXPECT_EQ(DataPosition(), before);
  ExpectConsistent(audio);
}

TEST_F(EditFile, InsertingIntoTooSmallJunkReplacesIt) {
  const Bytes audio = Audio(300);
  Open(WithChunks(audio, {{"JUNK", 40}}, {}));
  const uint64_t before = DataPosition();
  const Bytes chunk = CompleteChunk(L"LIST", 92, 'L');
  // The padding length counts the header: 300 bytes in the file show up as a Size of 292.
  ASSERT_TRUE(handler.InsertChunkInFile(1, chunk.data(), chunk.size(), clRIFFHandler::kPaddingPAD, 300));
  // The old 48 bytes of JUNK go; a fresh 300-byte "PAD " follows the new chunk.
  EXPECT_EQ(Layout(), "fmt :16|LIST:92|PAD :292|data:300");
  EXPECT_EQ(DataPosition(), before - 48 + 100 + 300);
  ExpectConsistent(audio);
}

// The JUNK takes 48 bytes and cannot hold the 100-byte chunk. Unlike the case above, where a
// padding kind is given, it stays and moves back together with the audio.
TEST_F(EditFile, InsertingWithoutPaddingKindKeepsSmallJunkAndAddsNone) {
  const Bytes audio = Audio(300);
  Open(WithChunks(audio, {{"JUNK", 40}}, {}));
  const uint64_t before = DataPosition();
  const Bytes chunk = CompleteChunk(L"LIST", 92, 'L');
  ASSERT_TRUE(handler.InsertChunkInFile(1, chunk.data(), chunk.size(), clRIFFHandler::kPaddingNone, 0));
  EXPECT_EQ(Layout(), "fmt :16|LIST:92|JUNK:40|data:300");
  EXPECT_EQ(DataPosition(), before + 100);
  ExpectConsistent(audio);
}

// Padding serves to keep the audio in place, and behind "data" there is none to protect. The JUNK
// at the insertion point is dropped even though the new chunk is smaller, and no new one is made.
TEST_F(EditFile, InsertingAtTrailingJunkOrAtTheEndAddsNoPadding) {
  const Bytes audio = Audio(301);
  Open(WithChunks(audio, {}, {{"JUNK", 500}}));
  const Bytes chunk = CompleteChunk(L"id3 ", 20, 'I');
  ASSERT_TRUE(handler.InsertChunkInFile(2, chunk.data(), chunk.size(), clRIFFHandler::kPaddingJUNK, 0));
  EXPECT_EQ(Layout(), "fmt :16|data:301|id3 :20");
  ExpectConsistent(audio);

  const Bytes more = CompleteChunk(L"smpl", 9, 'S');
  // An index equal to the chunk count is valid and appends.
  ASSERT_TRUE(handler.InsertChunkInFile(handler.Chunks.Count(), more.data(), more.size(),
                                        clRIFFHandler::kPaddingJUNK, 0));
  EXPECT_EQ(Layout(), "fmt :16|data:301|id3 :20|smpl:9");
  ExpectConsistent(audio);
  // An odd chunk at the end gets its pad byte.
  EXPECT_EQ(ReadFileBytes(path).size() % 2, 0u);
}

// Replacing 58 bytes by 68 takes 10 from the JUNK, 2048 to 2038. Going down to 18 bytes gives 50
// back, 2038 to 2088, which is more than at the start.
TEST_F(EditFile, ReplacingWithALongerChunkEatsIntoTheJunkBehind) {
  const Bytes audio = Audio(200);
  Open(WithChunks(audio, {{"LIST", 50}, {"JUNK", 2048}}, {}));
  const uint64_t before = DataPosition();
  const Bytes chunk = CompleteChunk(L"LIST", 60, 'N');
  ASSERT_TRUE(handler.ReplaceChunkInFile(1, chunk.data(), chunk.size(), clRIFFHandler::kPaddingJUNK, 0));
  EXPECT_EQ(Layout(), "fmt :16|LIST:60|JUNK:2038|data:200");
  EXPECT_EQ(DataPosition(), before);
  ExpectConsistent(audio);

  // Shorter again: the JUNK takes the room back.
  const Bytes shorter = CompleteChunk(L"LIST", 10, 'n');
  ASSERT_TRUE(handler.ReplaceChunkInFile(1, shorter.data(), shorter.size(), clRIFFHandler::kPaddingJUNK, 0));
  EXPECT_EQ(Layout(), "fmt :16|LIST:10|JUNK:2088|data:200");
  EXPECT_EQ(DataPosition(), before);
  ExpectConsistent(audio);
}

// No padding follows the LIST, so its growth from 50 to 70 pushes the audio back by 20.
TEST_F(EditFile, ReplacingWithoutRoomMovesTheRest) {
  const Bytes audio = Audio(200);
  Open(WithChunks(audio, {{"LIST", 50}}, {}));
  const uint64_t before = DataPosition();
  const Bytes chunk = CompleteChunk(L"LIST", 70, 'N');
  ASSERT_TRUE(handler.ReplaceChunkInFile(1, chunk.data(), chunk.size(), clRIFFHandler::kPaddingNone, 0));
  EXPECT_EQ(Layout(), "fmt :16|LIST:70|data:200");
  EXPECT_EQ(DataPosition(), before + 20);
  ExpectConsistent(audio);

  // With padding a fresh JUNK goes behind, since "data" follows.
  const Bytes longer = CompleteChunk(L"LIST", 80, 'M');
  ASSERT_TRUE(handler.ReplaceChunkInFile(1, longer.data(), longer.size(), clRIFFHandler::kPaddingJUNK, 512));
  EXPECT_EQ(Layout(), "fmt :16|LIST:80|JUNK:504|data:200");
  // Measured from the first layout: the LIST grew by 30 in two steps (50, 70, 80), and the fresh
  // JUNK adds 512 with its header.
  EXPECT_EQ(DataPosition(), before + 30 + 512);
  ExpectConsistent(audio);
}

// The new chunk is shorter than the old one and nothing follows it, so the file has to shrink as
// well. ExpectConsistent would see a leftover tail as a file longer than the RIFF size plus 8.
TEST_F(EditFile, ReplacingTheLastChunkRewritesTheEnd) {
  const Bytes audio = Audio(200);
  Open(WithChunks(audio, {}, {{"id3 ", 300}}));
  const Bytes chunk = CompleteChunk(L"id3 ", 41, 'T');
  ASSERT_TRUE(handler.ReplaceChunkInFile(2, chunk.data(), chunk.size(), clRIFFHandler::kPaddingNone, 0));
  EXPECT_EQ(Layout(), "fmt :16|data:200|id3 :41");
  ExpectConsistent(audio);
}

// The LIST occupies 38 bytes with its header, and the PAD behind it absorbs them whole: 100 + 38 =
// 138. This happens although no padding kind is asked for.
TEST_F(EditFile, RemovingGivesTheRoomToPaddingOrCutsTheFile) {
  const Bytes audio = Audio(200);
  Open(WithChunks(audio, {{"LIST", 30}, {"PAD ", 100}}, {{"id3 ", 51}}));
  const uint64_t before = DataPosition();
  ASSERT_TRUE(handler.RemoveChunkFromFile(1, clRIFFHandler::kPaddingNone));
  EXPECT_EQ(Layout(), "fmt :16|PAD :138|data:200|id3 :51");
  EXPECT_EQ(DataPosition(), before);
  ExpectConsistent(audio);

  const uint64_t length = ReadFileBytes(path).size();
  // A padding kind makes no difference for the last chunk, the file is cut. The 60 bytes are 8 of
  // header, 51 of payload and 1 pad byte.
  ASSERT_TRUE(handler.RemoveChunkFromFile(3, clRIFFHandler::kPaddingJUNK));
  EXPECT_EQ(Layout(), "fmt :16|PAD :138|data:200");
  EXPECT_EQ(ReadFileBytes(path).size(), length - 60);
  ExpectConsistent(audio);
}

// Only the identifier changes in the table: the Size stays 30, and neither the audio nor the end
// of the file moves.
TEST_F(EditFile, RemovingWithPaddingKindTurnsTheChunkIntoPadding) {
  const Bytes audio = Audio(200);
  Open(WithChunks(audio, {{"LIST", 30}}, {}));
  const uint64_t length = ReadFileBytes(path).size();
  ASSERT_TRUE(handler.RemoveChunkFromFile(1, clRIFFHandler::kPaddingJUNK));
  EXPECT_EQ(Layout(), "fmt :16|JUNK:30|data:200");
  EXPECT_EQ(ReadFileBytes(path).size(), length);
  ExpectConsistent(audio);

  // Without padding kind a chunk in the middle is cut out and the rest moves up.
  Bytes list = CompleteChunk(L"LIST", 30, 'x');
  // Index 1 is the JUNK left by the removal above. A chunk of equal size takes its place, so the
  // length is still the original one before the cut of 38 bytes.
  ASSERT_TRUE(handler.ReplaceChunkInFile(1, list.data(), list.size(), clRIFFHandler::kPaddingNone, 0));
  ASSERT_TRUE(handler.RemoveChunkFromFile(1, clRIFFHandler::kPaddingNone));
  EXPECT_EQ(Layout(), "fmt :16|data:200");
  EXPECT_EQ(ReadFileBytes(path).size(), length - 38);
  ExpectConsistent(audio);
}

// The last chunk is 15 bytes long here, not 16. Counting the absent pad byte when cutting from the
// end would take the last audio byte too, which ExpectConsistent would notice.
TEST_F(EditFile, RemovingAnOddLastChunkWithoutItsPadByteKeepsTheChunkBefore) {
  const Bytes audio = Audio(200);
  RiffBytes content = WithChunks(audio, {}, {{"id3 ", 7}});
  content.bytes.pop_back();  // the pad byte another writer left out
  content.FixRiffSize();
  Open(content);
  ASSERT_TRUE(handler.RemoveChunkFromFile(2, clRIFFHandler::kPaddingNone));
  EXPECT_EQ(Layout(), "fmt :16|data:200");
  ExpectConsistent(audio);
}

TEST_F(EditFile, GrowingPastFourGigabytesIsRefusedBeforeAnythingMoves) {
  // A sparse file whose data chunk leaves less than 1000 bytes below the RIFF limit.
  const uint32_t dataSize = 0xFFFFFFFEu - 4 - 24 - 8 - 500;
  RiffBytes b;
  // The stated RIFF size is 4 + 24 + 8 + dataSize, which comes to 0xFFFFFFFE - 500, so only 500
  // bytes are free for a chunk of 1000.
  b.Tag("RIFF").U32(0xFFFFFFFEu - 500).Tag("WAVE").Fmt(2, 44100, 16).Tag("data").U32(dataSize).Fill(64, 3);
  path = scratch.File("big.wav");
  WriteFileBytes(path, b.bytes);
  // Extends the file to its stated length without writing the audio. dataSize is even, so no pad
  // byte is due.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(12 + 24 + 8) + dataSize), 0);
  ASSERT_TRUE(file.OpenAnsi(path.c_str(), XFile::kRead | XFile::kWrite, XFile::kOpenExisting, false, true));
  ASSERT_TRUE(handler.Initialize(file.Fd, capture.Report()));
  ASSERT_EQ(capture.Errors(), "");

  const Bytes chunk = CompleteChunk(L"LIST", 992, 'L');
  EXPECT_FALSE(handler.InsertChunkInFile(1, chunk.data(), chunk.size(), clRIFFHandler::kPaddingNone, 0));
  EXPECT_EQ(capture.Errors(), "4GB wave limit exceeded.  [InsertChunkInFile]\r\n");
  Bytes head(64);
  XFile check;
  ASSERT_TRUE(check.OpenAnsi(path.c_str(), XFile::kRead, XFile::kOpenExisting, false, true));
  ASSERT_EQ(check.Read(head.data(), 64), 64);
  // The first 44 bytes are the RIFF header, "fmt " and the data header. With the unchanged file
  // size below they show that the refusal came before any write.
  EXPECT_EQ(Bytes(head.begin(), head.begin() + 44), Bytes(b.bytes.begin(), b.bytes.begin() + 44));
  EXPECT_EQ(check.GetSize(), static_cast<int64_t>(12 + 24 + 8) + dataSize);
}

// Edits that fail after they have begun to change the file (the trailing padding cut
// off, the last chunk truncated) put back every byte and the table.
class FailingEdit : public EditFile {
 protected:
  // Runs one edit at index 2, the last chunk, whose identifier is given by "last". The file has
  // 552 bytes, and putting 4008 in place of the last 108 needs 4452, so the edit cannot succeed
  // without growing the file.
  void Check(const char* last, bool replace) {
    const Bytes audio = Audio(400);
    const RiffBytes content = WithChunks(audio, {}, {{last, 100}});
    Open(content);
    const std::string before = Layout();
    const Bytes chunk = CompleteChunk(L"LIST", 4000, 'L');
    {
      // Lives only for the edit, in its own block, so the checks below run after it is gone.
      GrowthRefused refused(content.bytes.size());
      ASSERT_TRUE(refused.ok);
      const bool done = replace ? handler.ReplaceChunkInFile(2, chunk.data(), chunk.size(), 0, 0)
                                : handler.InsertChunkInFile(2, chunk.data(), chunk.size(), 0, 0);
      EXPECT_FALSE(done);
    }
    EXPECT_NE(capture.Errors().find("Error writing to file, disk full?"), std::string::npos) << capture.Errors();
    EXPECT_NE(capture.Infos().find("The failed chunk edit was undone, the file is as it was."), std::string::npos);
    // The comparison sits inside EXPECT_TRUE, so a failure does not print both byte vectors.
    EXPECT_TRUE(ReadFileBytes(path) == content.bytes);
    EXPECT_EQ(Layout(), before);
  }
};

TEST_F(FailingEdit, InsertingAtTrailingJunkThatFailsLeavesTheFileAsItWas) { Check("JUNK", false); }

TEST_F(FailingEdit, ReplacingTheLastChunkThatFailsLeavesTheFileAsItWas) { Check("LIST", true); }

// The whole road of a tag edit on a file made by another program, checked by other
// programs: sox for the audio, ffprobe for the tag.
TEST(RIFFEditWithTools, InsertedListInfoTitleIsReadByFFprobeAndTheAudioStays) {
  ScratchFolder scratch;
  const std::string path = scratch.File("a.wav");
  int status = 0;
  // Five seconds of 16-bit stereo at 44100 Hz are 5 * 44100 * 4 = 882000 audio bytes, the data
  // size expected further down.
  RunCommand("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 5 sine 440 2>&1", &status);
  ASSERT_EQ(status, 0);
  const std::string audioBefore = RunCommand("sox '" + path + "' -t raw - | md5sum");
  // md5sum prints 32 hex digits, two spaces, "-" and a newline for its standard input. Another
  // length means that the pipe failed, and two failures would otherwise compare as equal.
  ASSERT_EQ(audioBefore.size(), 36u) << audioBefore;

  {
    XFile file;
    ASSERT_TRUE(file.OpenAnsi(path.c_str(), XFile::kRead | XFile::kWrite, XFile::kOpenExisting, false, true));
    ReportCapture capture;
    clRIFFHandler handler;
    ASSERT_TRUE(handler.Initialize(file.Fd, capture.Report()));
    ASSERT_EQ(ChunkIds(handler), "fmt |data");
    const uint64_t dataBefore = handler.Chunks.GetAt(1)->Position;

    NTag tags;
    tags.AddTag(L"title", L"X");
    XMemBuffer payload;
    ASSERT_TRUE(clRIFFHandler::TagsToLIST(payload, tags, capture.Report(), 0, 0));
    XMemBuffer chunk;
    ASSERT_TRUE(clRIFFHandler::BuildChunk(chunk, Code(L"LIST"), payload.data,
                                          static_cast<uint32_t>(payload.used), true));
    // Inserting at the index of "data" puts the LIST in front of it and shifts "data" from 1 to 3.
    // The LIST takes 22 bytes with its header, the fresh JUNK 2048.
    ASSERT_TRUE(handler.InsertChunkInFile(handler.GetDataChunkIndex(), chunk.data, chunk.used,
                                          clRIFFHandler::kPaddingJUNK, 0));
    EXPECT_EQ(capture.Errors(), "");
    // "INFO" + INAM header + "X" and its NUL.
    EXPECT_EQ(ChunkIds(handler), "fmt |LIST|JUNK|data");
    EXPECT_EQ(handler.Chunks.GetAt(1)->Size, 14u);
    EXPECT_EQ(handler.Chunks.GetAt(2)->Size, 2040u);
    EXPECT_EQ(handler.Chunks.GetAt(3)->Position, dataBefore + 22 + 2048);

    // A longer title now fits into the padding: the audio does not move again.
    NTag longer;
    longer.AddTag(L"title", L"A much longer title");
    ASSERT_TRUE(clRIFFHandler::TagsToLIST(payload, longer, capture.Report(), 0, 0));
    ASSERT_TRUE(clRIFFHandler::BuildChunk(chunk, Code(L"LIST"), payload.data,
                                          static_cast<uint32_t>(payload.used), true));
    ASSERT_TRUE(handler.ReplaceChunkInFile(1, chunk.data, chunk.used, clRIFFHandler::kPaddingJUNK, 0));
    EXPECT_EQ(handler.Chunks.GetAt(3)->Position, dataBefore + 22 + 2048);
    // The title has 19 characters and a NUL, so the LIST payload is 4 + 8 + 20 = 32. That is 18
    // more than for "X", taken from the JUNK.
    EXPECT_EQ(handler.Chunks.GetAt(2)->Size, 2040u - 18);
    EXPECT_EQ(RescanLayout(path), "fmt :16|LIST:32|JUNK:2022|data:882000");

    // And back to "X" for the checks below.
    ASSERT_TRUE(clRIFFHandler::TagsToLIST(payload, tags, capture.Report(), 0, 0));
    ASSERT_TRUE(clRIFFHandler::BuildChunk(chunk, Code(L"LIST"), payload.data,
                                          static_cast<uint32_t>(payload.used), true));
    ASSERT_TRUE(handler.ReplaceChunkInFile(1, chunk.data, chunk.used, clRIFFHandler::kPaddingJUNK, 0));
    EXPECT_EQ(capture.Errors(), "");
  }

  EXPECT_EQ(RescanLayout(path), "fmt :16|LIST:14|JUNK:2040|data:882000");
  // The sum covers the samples as sox decodes them, so it stays the same although the data chunk
  // now lies further back in the file.
  EXPECT_EQ(RunCommand("sox '" + path + "' -t raw - | md5sum"), audioBefore);
  EXPECT_EQ(RunCommand("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 '" + path + "'"),
            "X\n");
}

}  // namespace

/*
 * Lays out new WAV files through clRIFFHandler and checks the bytes that reach the disk. A test
 * fills the template list first, then Start writes the front of the file and leaves the position
 * where audio belongs, and Finish enters the final data size and completes headers and trailing
 * chunks. With RF64 allowed, a JUNK chunk is kept in reserve so that the file can turn into RF64
 * once its size passes the 32-bit limit. The tests of that limit pass only a size to Finish and
 * write no audio.
 */
#include <gtest/gtest.h>

#include "RIFFTestSupport.h"
#include "engine/pcm/clWaveFormat.h"
#include "formats/riff/clRIFFTemplateList.h"

namespace {

uint32_t Code(const wchar_t* text) { return clRIFFHandler::TextToFourCC(text); }

// A new file laid out by a handler, as an encoder does it.
class NewFile : public ::testing::Test {
 protected:
  // A failed assertion in SetUp keeps the test body from running, so the tests can rely on an open
  // file.
  void SetUp() override {
    path = scratch.File("new.wav");
    ASSERT_TRUE(file.OpenAnsi(path.c_str(), XFile::kRead | XFile::kWrite, XFile::kCreateAlways, false, true));
  }

  // Takes the templates as they are at this moment, so they have to be added before the call.
  bool Start(const clWaveFormat& format, bool allowRF64, bool noExtensible = false) {
    return handler.InitializeNewWAV(file.Fd, format.Get(), allowRF64, capture.Report(), templates, noExtensible);
  }

  // What an encoder does at the end: the data size, the headers, the chunks behind.
  bool Finish(uint64_t dataBytes) {
    const int64_t data = handler.GetDataChunkIndex();
    if (data < 0) return false;
    // The size goes straight into the table, so the handler has to be told through MarkDirtyFrom
    // before it writes. The data index is looked up on each call because the layout can change
    // between two calls.
    handler.Chunks.GetAt(data)->Size = dataBytes;
    handler.MarkDirtyFrom(data);
    // The chunks behind the audio are written only if the headers succeeded, so a size over the
    // limit ends here with false.
    return handler.WriteChunkHeaders(false) && handler.WriteChunksAfterData();
  }

  ScratchFolder scratch;
  std::string path;
  XFile file;
  ReportCapture capture;
  clRIFFTemplateList templates;
  clRIFFHandler handler;
};

TEST_F(NewFile, TemplatesGiveTheLayoutAndTheAudioGoesAtTheDataPosition) {
  const uint8_t list[] = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0, 0, 'X', 0};
  const uint8_t smpl[] = {1, 2, 3, 4, 5};
  // "fmt " and "data" are added without a payload and only mark their place in the order. The
  // content of "fmt " comes from the format passed to Start.
  ASSERT_TRUE(templates.Add(Code(L"fmt "), nullptr, 0, false));
  ASSERT_TRUE(templates.Add(Code(L"data"), nullptr, 0, false));
  ASSERT_TRUE(templates.Add(Code(L"smpl"), smpl, sizeof smpl, false));
  // Before "data" although added after it.
  ASSERT_TRUE(templates.Add(Code(L"LIST"), list, sizeof list, true));
  // The LIST lands at 1, between "fmt " and "data", which moves "data" to 2. The second argument
  // of Find makes the match ignore case.
  EXPECT_EQ(templates.Find(L"LIST", false), 1);
  EXPECT_EQ(templates.Find(L"DATA", true), 2);
  EXPECT_EQ(templates.Find(L"DATA", false), -1);

  ASSERT_TRUE(Start(clWaveFormat(2, 44100, 16), false));
  EXPECT_EQ(ChunkIds(handler), "fmt |LIST|data|smpl");
  // Audio goes where the handler left the file position.
  EXPECT_EQ(file.Tell(), 12 + 24 + 22 + 8);
  Bytes audio(1000);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(file.Write(audio.data(), static_cast<uint32_t>(audio.size())));
  ASSERT_TRUE(Finish(audio.size()));
  EXPECT_EQ(capture.Errors(), "");

  const Bytes bytes = ReadFileBytes(path);
  // The last 14 bytes are the smpl chunk: 8 of header, 5 of payload and the pad byte, which the
  // RIFF size includes.
  ASSERT_EQ(bytes.size(), 12u + 24 + 22 + 8 + 1000 + 14);
  EXPECT_EQ(FourCC(bytes, 0), "RIFF");
  EXPECT_EQ(ReadLe32(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(FourCC(bytes, 12), "fmt ");
  EXPECT_EQ(ReadLe32(bytes, 16), 16u);
  EXPECT_EQ(bytes[20], 1);                  // PCM
  EXPECT_EQ(ReadLe32(bytes, 24), 44100u);
  EXPECT_EQ(FourCC(bytes, 36), "LIST");
  EXPECT_EQ(Bytes(bytes.begin() + 44, bytes.begin() + 58), Bytes(list, list + sizeof list));
  EXPECT_EQ(FourCC(bytes, 58), "data");
  EXPECT_EQ(ReadLe32(bytes, 62), 1000u);
  EXPECT_EQ(Bytes(bytes.begin() + 66, bytes.begin() + 1066), audio);
  EXPECT_EQ(FourCC(bytes, 1066), "smpl");
  EXPECT_EQ(ReadLe32(bytes, 1070), 5u);
  EXPECT_EQ(bytes[1079], 0);                // pad byte of the odd payload

  // Another reader agrees on the audio.
  const std::string info = RunCommand("sox --i -s '" + path + "' 2>&1");
  // sox counts samples per channel: 1000 bytes at 4 bytes per stereo frame are 250.
  EXPECT_EQ(info, "250\n");
}

// A template list without "fmt " and "data" is still enough for a valid layout. The given chunk
// keeps its place in front, and the reserve of 28 bytes is exactly the size of a ds64 record
// without table entries.
TEST_F(NewFile, MissingFmtAndDataAreAdded) {
  ASSERT_TRUE(templates.Add(Code(L"bext"), nullptr, 0, false));
  ASSERT_TRUE(Start(clWaveFormat(1, 8000, 8), true));
  // The ds64 reserve stays in front of the audio, where it can become ds64.
  EXPECT_EQ(ChunkIds(handler), "bext|fmt |JUNK|data");
  EXPECT_EQ(handler.Chunks.GetAt(2)->Size, 28u);
}

// The last argument of Start asks for the plain 16-byte record in place of the extensible one.
// Byte 20 is the low byte of the format tag, 1 for PCM.
TEST_F(NewFile, ExtensibleRecordIsReducedOnRequest) {
  clWaveFormat format(2, 48000, 24);
  ASSERT_TRUE(format.MakeExtensible());
  ASSERT_TRUE(templates.Add(Code(L"fmt "), nullptr, 0, false));
  ASSERT_TRUE(templates.Add(Code(L"data"), nullptr, 0, false));
  ASSERT_TRUE(Start(format, false, true));
  EXPECT_EQ(handler.Chunks.GetAt(0)->Size, 16u);
  ASSERT_TRUE(Finish(0));
  Bytes bytes = ReadFileBytes(path);
  EXPECT_EQ(bytes[20], 1);

  // Kept whole without the request: 40 bytes, tag 0xFFFE.
  clRIFFHandler second;
  XFile other;
  const std::string otherPath = scratch.File("ext.wav");
  ASSERT_TRUE(other.OpenAnsi(otherPath.c_str(), XFile::kRead | XFile::kWrite, XFile::kCreateAlways, false, true));
  // The same template list serves a second handler, so laying out a file does not use it up.
  ASSERT_TRUE(second.InitializeNewWAV(other.Fd, format.Get(), false, capture.Report(), templates, false));
  EXPECT_EQ(second.Chunks.GetAt(0)->Size, 40u);
  clWaveFormat back;
  ASSERT_TRUE(second.ReadFormat(back));
  EXPECT_TRUE(back.IsExtensible());
  EXPECT_EQ(back.GetBitsPerSample(), 24);
}

// The 36 bytes of the JUNK become the ds64 chunk in front, and "fmt " moves back by as much. The
// data header therefore stays at 72 (12 + 24 + 36 before, 12 + 36 + 24 after), and audio already
// written would not have to move.
TEST_F(NewFile, OutgrowingFourGigabytesTurnsTheFileIntoRF64) {
  ASSERT_TRUE(templates.Add(Code(L"fmt "), nullptr, 0, false));
  ASSERT_TRUE(templates.Add(Code(L"data"), nullptr, 0, false));
  ASSERT_TRUE(Start(clWaveFormat(2, 44100, 16), true));
  EXPECT_EQ(ChunkIds(handler), "fmt |JUNK|data");

  // The audio itself is not written: the sizes alone decide, and the file stays sparse.
  const uint64_t dataSize = 5ull << 30;
  ASSERT_TRUE(Finish(dataSize));
  EXPECT_EQ(capture.Errors(), "");
  EXPECT_TRUE(handler.IsRF64);
  EXPECT_EQ(ChunkIds(handler), "ds64|fmt |data");

  const Bytes bytes = ReadFileBytes(path);
  ASSERT_GE(bytes.size(), 80u);
  EXPECT_EQ(FourCC(bytes, 0), "RF64");
  // In RF64 the 32-bit sizes of the RIFF header and of "data" hold 0xFFFFFFFF, and the real values
  // stand in ds64.
  EXPECT_EQ(ReadLe32(bytes, 4), 0xFFFFFFFFu);
  EXPECT_EQ(FourCC(bytes, 12), "ds64");
  EXPECT_EQ(ReadLe32(bytes, 16), 28u);
  const uint64_t riffSize = 4 + 36 + 24 + 8 + dataSize;
  EXPECT_EQ(ReadLe64(bytes, 20), riffSize);
  EXPECT_EQ(ReadLe64(bytes, 28), dataSize);
  // The sample count is in stereo frames of 4 bytes.
  EXPECT_EQ(ReadLe64(bytes, 36), dataSize / 4);
  EXPECT_EQ(ReadLe32(bytes, 44), 0u);
  // "fmt " moved behind ds64 intact.
  EXPECT_EQ(FourCC(bytes, 48), "fmt ");
  EXPECT_EQ(ReadLe32(bytes, 48 + 12), 44100u);
  EXPECT_EQ(FourCC(bytes, 72), "data");
  EXPECT_EQ(ReadLe32(bytes, 76), 0xFFFFFFFFu);
}

// The same size as in the RF64 test, but with allowRF64 off: the header step refuses it instead of
// converting the file.
TEST_F(NewFile, WithoutRF64TheFourGigabyteLimitIsAnError) {
  ASSERT_TRUE(templates.Add(Code(L"fmt "), nullptr, 0, false));
  ASSERT_TRUE(templates.Add(Code(L"data"), nullptr, 0, false));
  ASSERT_TRUE(Start(clWaveFormat(2, 44100, 16), false));
  EXPECT_FALSE(Finish(5ull << 30));
  EXPECT_EQ(capture.Errors(), "4GB wave limit exceeded.  [WriteChunkHeaders]\r\n");
}

TEST_F(NewFile, RiffSizeOfExactlyFFFFFFFEStaysRIFF) {
  ASSERT_TRUE(templates.Add(Code(L"fmt "), nullptr, 0, false));
  ASSERT_TRUE(templates.Add(Code(L"data"), nullptr, 0, false));
  ASSERT_TRUE(Start(clWaveFormat(2, 44100, 16), true));
  // 4 + fmt 24 + JUNK 36 + data header 8.
  ASSERT_TRUE(Finish(0xFFFFFFFEull - 72));
  EXPECT_FALSE(handler.IsRF64);
  Bytes bytes = ReadFileBytes(path);
  EXPECT_EQ(FourCC(bytes, 0), "RIFF");
  EXPECT_EQ(ReadLe32(bytes, 4), 0xFFFFFFFEu);

  // Two bytes more give 0x100000000 and keep the data size even, so no pad byte blurs the sum. The
  // second call also shows that a file already finished as RIFF can still be converted.
  ASSERT_TRUE(Finish(0xFFFFFFFEull - 72 + 2));
  EXPECT_TRUE(handler.IsRF64);
  bytes = ReadFileBytes(path);
  EXPECT_EQ(FourCC(bytes, 0), "RF64");
}

TEST_F(NewFile, LargerMergedJunkStillBecomesAWholeDS64) {
  // A carried JUNK of 100 bytes in front: MakeRoomAtFront takes it whole, so the ds64
  // chunk is longer than its 28-byte record.
  const Bytes junk(100, 0);
  ASSERT_TRUE(templates.Add(Code(L"JUNK"), junk.data(), junk.size(), false));
  ASSERT_TRUE(templates.Add(Code(L"fmt "), nullptr, 0, false));
  ASSERT_TRUE(templates.Add(Code(L"data"), nullptr, 0, false));
  ASSERT_TRUE(Start(clWaveFormat(2, 44100, 16), true));
  ASSERT_TRUE(Finish(6ull << 30));
  EXPECT_EQ(capture.Errors(), "");
  // The JUNK that remains is the handler's own reserve in front of "data", which is not needed as
  // the carried one became ds64.
  EXPECT_EQ(ChunkIds(handler), "ds64|fmt |JUNK|data");
  EXPECT_EQ(handler.Chunks.GetAt(0)->Size, 100u);

  file.Close();
  XFile reread;
  ASSERT_TRUE(reread.OpenAnsi(path.c_str(), XFile::kRead, XFile::kOpenExisting, false, true));
  ReportCapture readCapture;
  clRIFFHandler reader;
  ASSERT_TRUE(reader.Initialize(reread.Fd, readCapture.Report()));
  EXPECT_TRUE(reader.IsRF64);
  EXPECT_EQ(reader.DS64DataSize, 6ull << 30);
  // The ds64 chunk counts with its full 108 bytes, and the unused reserve adds 36. The 6 GB of
  // audio are not on disk, so only the values of the record are compared here.
  EXPECT_EQ(reader.DS64RiffSize, 4 + 108 + 24 + 36 + 8 + (6ull << 30));
}

}  // namespace

// The AIFF chunk handler: 80-bit rates, compression types, the chunk walk of good and
// damaged files, the layout of a new file and the in-place chunk edits.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clWaveFormat.h"
#include "formats/AiffTestSupport.h"
#include "formats/aiff/clAIFFHandler.h"
#include "formats/riff/clRIFFTemplateList.h"
#include "fixtures/ScratchFolder.h"

using namespace aifftest;

namespace {

uint32_t Code(const char* text) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) | static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

std::string Layout(const clAIFFHandler& handler) {
  std::string all;
  for (int64_t i = 0; i < handler.Chunks.Count(); ++i) {
    const STRIFFChunk* chunk = handler.Chunks.GetAt(i);
    all += (all.empty() ? "" : "|") + Narrow(clAIFFHandler::FourCCToText(chunk->ID)) + ":" +
           std::to_string(chunk->Size);
  }
  return all;
}

class AiffHandler : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.Valid()); }
  // Scans bytes written to a file; the handler keeps the file open.
  bool Scan(const Bytes& bytes) {
    path = scratch.File("scan.aif");
    WriteFileBytes(path, bytes);
    file = std::make_unique<XFile>();
    if (!file->Open(XStr(path.c_str(), true).p, XFile::kWrite, 0)) return false;
    return handler.Initialize(file->Fd, capture.Report());
  }
  // A new file's life as the encoder leads it: the layout, the offset fields, the
  // samples (already in file order), the final sizes and frame count.
  Bytes WriteNewFile(const clWaveFormat& format, const Bytes& samples) {
    const std::string out = scratch.File("new.aif");
    XFile f;
    EXPECT_TRUE(f.Open(XStr(out.c_str(), true).p, XFile::kWrite, XFile::kCreateAlways));
    clRIFFTemplateList none;
    EXPECT_TRUE(handler.InitializeNewAIFF(f.Fd, format.Get(), capture.Report(), none));
    EXPECT_EQ(handler.WriteSTSoundData(), 8u);
    EXPECT_TRUE(f.Write(samples.data(), static_cast<uint32_t>(samples.size())));
    handler.MarkChunkAndFollowing(L"SSND", false)->Size = samples.size() + 8;
    EXPECT_TRUE(handler.WriteChunkHeaders(false));
    EXPECT_TRUE(handler.RewriteCOMM(format.Get(), samples.size()));
    handler.ResetAndClose();
    f.Close();
    return ReadFileBytes(out);
  }
  ScratchFolder scratch;
  ReportCapture capture;
  std::string path;
  std::unique_ptr<XFile> file;
  clAIFFHandler handler;
};

}  // namespace

TEST(AiffNumbers, SampleRatesConvertExactlyToAndFromEightyBits) {
  uint8_t bytes[10];
  clAIFFHandler::ToExtended80(44100, bytes);
  EXPECT_EQ(Bytes(bytes, bytes + 10), (Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
  clAIFFHandler::ToExtended80(48000, bytes);
  EXPECT_EQ(Bytes(bytes, bytes + 10), (Bytes{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}));
  clAIFFHandler::ToExtended80(0, bytes);
  EXPECT_EQ(Bytes(bytes, bytes + 10), Bytes(10, 0));
  clAIFFHandler::ToExtended80(-1, bytes);
  EXPECT_EQ(Bytes(bytes, bytes + 2), (Bytes{0xBF, 0xFF}));
  clAIFFHandler::ToExtended80(INFINITY, bytes);
  EXPECT_EQ(Bytes(bytes, bytes + 10), (Bytes{0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));

  for (double rate : {8000.0, 11025.0, 22050.0, 44100.0, 96000.0, 192000.0, 4294967295.0}) {
    clAIFFHandler::ToExtended80(rate, bytes);
    EXPECT_EQ(Bytes(bytes, bytes + 10), Extended(rate)) << rate;
    EXPECT_EQ(clAIFFHandler::FromExtended80(bytes), static_cast<int64_t>(rate));
  }
  // A rate with a fraction reads as its integer part.
  const Bytes odd = Extended(22254.5454);
  EXPECT_EQ(clAIFFHandler::FromExtended80(odd.data()), 22254);
  // Infinity and not-a-number name no rate.
  EXPECT_EQ(clAIFFHandler::FromExtended80(Extended(INFINITY).data()), -1);
  EXPECT_EQ(clAIFFHandler::FromExtended80(Extended(NAN).data()), -1);
}

TEST(AiffNumbers, CompressionTypesMapToFormatTags) {
  const struct {
    const char* Type;
    uint16_t Tag;
  } cases[] = {{"NONE", 1},      {"none", 1},      {"sowt", 0x3000}, {"SOWT", 0x3000}, {"fl32", 3},
               {"FL32", 3},      {"fl64", 3},      {"FL64", 3},      {"alaw", 6},      {"ALAW", 6},
               {"ulaw", 7},      {"ULAW", 7},      {"Sowt", 0xFFFF}, {"ima4", 0xFFFF}, {"twos", 0xFFFF}};
  for (const auto& c : cases) EXPECT_EQ(clAIFFHandler::CompressionToFormatTag(Code(c.Type)), c.Tag) << c.Type;
}

TEST(AiffNumbers, SamplesTurnRoundInTheirWholeBytes) {
  struct Case {
    uint32_t Width;
    Bytes In;
    Bytes Out;
  } cases[] = {
      {8, {1, 2, 3}, {1, 2, 3}},
      {12, {1, 2, 3, 4}, {2, 1, 4, 3}},
      {16, {1, 2, 3, 4, 5}, {2, 1, 4, 3, 5}},  // a trailing partial sample stays
      {24, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
      {32, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {64, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (Case& c : cases) {
    AIFFSwapSamplesInPlace(c.In.data(), c.In.size(), c.Width);
    EXPECT_EQ(c.In, c.Out) << c.Width;
  }
  clWaveFormat format(2, 44100, 16);
  const Bytes in{9, 9, 1, 2, 3, 4};
  clAudioBuffer block(in.data(), static_cast<uint32_t>(in.size()), format, false);
  AIFFSwapSamples(block, 2, 16);
  EXPECT_EQ(Bytes(block.data, block.data + block.used), (Bytes{2, 1, 4, 3}));
  Bytes eight{0x00, 0x7F, 0x80, 0xFF};
  AIFFFlipSign8(eight.data(), eight.size());
  EXPECT_EQ(eight, (Bytes{0x80, 0xFF, 0x00, 0x7F}));
}

TEST_F(AiffHandler, ScansAFileWithAnOddChunkAndItsPadByte) {
  AiffBytes a;
  a.Tag("FORM").U32(0).Tag("AIFF").Chunk("NAME", 5, 'x').Comm(2, 1, 16, 44100).Ssnd(Bytes(4, 1));
  ASSERT_TRUE(Scan(a.FixFormSize().bytes)) << capture.Errors();
  EXPECT_EQ(Layout(handler), "NAME:5|COMM:18|SSND:12");
  EXPECT_EQ(handler.Chunks.GetAt(1)->Position, 12u + 8 + 6);
  EXPECT_EQ(handler.FormSize, a.bytes.size() - 8);
  EXPECT_EQ(capture.Errors(), "");
  EXPECT_EQ(capture.Infos(), "");
  EXPECT_FALSE(handler.ScanFoundErrors);
}

TEST_F(AiffHandler, DamagedWalksAreReportedAndClamped) {
  const Bytes good = CountingAiff(1, 8000, 100);
  struct Case {
    const char* Name;
    Bytes File;
    bool Result;
    const char* Error;
    const char* Info;
    const char* Layout;
  };
  Bytes lowerForm = good;
  lowerForm[0] = 'f', lowerForm[1] = 'o', lowerForm[2] = 'r', lowerForm[3] = 'm';
  Bytes pastForm = good;  // SSND states more than the FORM holds, the file as much
  pastForm[4 + 3] -= 40;
  Bytes cut(good.begin(), good.end() - 50);
  AiffBytes id3;
  id3.Tag("FORM").U32(0).Tag("AIFF").Comm(1, 0, 16, 8000).Ssnd({}).Tag("ID3 ").U32(100).Fill(20, 0);
  // The FORM size counts the whole ID3 chunk: only the file is short.
  Bytes id3Cut = id3.FixFormSize().bytes;
  id3Cut[7] = static_cast<uint8_t>(id3Cut[7] + 80);
  Bytes notAiff = good;
  notAiff[0] = 'R';
  Case cases[] = {
      {"empty", {}, true, "", "", ""},
      {"eleven bytes", Bytes(good.begin(), good.begin() + 11), false, "Error: File too small for AIFF.", "", ""},
      {"not FORM", notAiff, false, "Error first chunk unknown: RORM", "", ""},
      {"lower-case form", lowerForm, true, "", "", "COMM:18|SSND:208"},
      {"past the FORM", pastForm, true, "", "Warning Chunk is out of AIFF area (but still inside file).",
       "COMM:18|SSND:168"},
      {"cut short", cut, true, "Error Chunk is out of file.", "Warning 'RiffSizeLeft != FileSizeLeft'",
       "COMM:18|SSND:158"},
      {"ID3 past the end", id3Cut, true, "", "Info Chunk is out of file.", "COMM:18|SSND:8|ID3 :20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ReportCapture report;
    const std::string p = scratch.File("case.aif");
    WriteFileBytes(p, c.File);
    XFile f;
    ASSERT_TRUE(f.Open(XStr(p.c_str(), true).p, XFile::kWrite, 0));
    clAIFFHandler h;
    EXPECT_EQ(h.Initialize(f.Fd, report.Report()), c.Result);
    EXPECT_NE(report.Errors().find(c.Error), std::string::npos) << report.Errors();
    if (*c.Error == 0) {
      EXPECT_EQ(report.Errors(), "");
    }
    EXPECT_NE(report.Infos().find(c.Info), std::string::npos) << report.Infos();
    EXPECT_EQ(Layout(h), c.Layout);
    EXPECT_EQ(h.ScanFoundErrors, *c.Error != 0);
  }
}

TEST_F(AiffHandler, ANewSixteenBitFileHasItsExactLayout) {
  const Bytes samples{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Bytes written = WriteNewFile(clWaveFormat(2, 44100, 16), samples);
  AiffBytes expected;
  expected.Tag("FORM").U32(46 + 12).Tag("AIFF").Tag("COMM").U32(18).U16(2).U32(3).U16(16);
  expected.Raw({0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}).Ssnd(samples);
  EXPECT_EQ(written, expected.bytes);
  EXPECT_EQ(capture.Errors(), "");
}

TEST_F(AiffHandler, AFloatFileIsAIFCWithItsCompressionName) {
  clWaveFormat format(1, 48000, 32);
  format.SetFormat(3);
  const Bytes samples{0x3F, 0x80, 0, 0, 0xBF, 0x80, 0, 0, 0x3F, 0, 0, 0};
  const Bytes file = WriteNewFile(format, samples);
  ASSERT_EQ(file.size(), 12u + 8 + 44 + 8 + 20);
  EXPECT_EQ(FourCC(file, 8), "AIFC");
  EXPECT_EQ(ReadBe32(file, 16), 44u);
  EXPECT_EQ(FourCC(file, 38), "fl32");
  EXPECT_EQ(file[42], 21);
  EXPECT_EQ(std::string(file.begin() + 43, file.begin() + 64), "32 bit floating point");
  EXPECT_EQ(ReadBe32(file, 22), 3u);  // frames
  EXPECT_EQ(ReadBe32(file, 68), 20u);
  EXPECT_EQ(Bytes(file.end() - 12, file.end()), samples);
  EXPECT_EQ(ReadBe32(file, 4), file.size() - 8);
}

TEST_F(AiffHandler, ChunksAreAddedResizedAndRemovedInPlace) {
  AiffBytes a;
  a.Tag("FORM").U32(0).Tag("AIFF").Comm(1, 2, 16, 8000).Ssnd({0, 1, 0, 2}).Chunk("ODD ", 3, 0x33).Chunk("LAST", 2, 0x44);
  const Bytes original = a.FixFormSize().bytes;
  ASSERT_TRUE(Scan(original));
  // Removing the odd chunk takes its pad byte along.
  ASSERT_TRUE(handler.RemoveChunkFromFile(2));
  Bytes expected = original;
  const size_t oddAt = 12 + 26 + 20;
  expected.erase(expected.begin() + oddAt, expected.begin() + oddAt + 12);
  for (int i = 0; i < 4; ++i) expected[4 + i] = static_cast<uint8_t>((expected.size() - 8) >> (24 - 8 * i));
  EXPECT_EQ(ReadFileBytes(path), expected);
  EXPECT_EQ(Layout(handler), "COMM:18|SSND:12|LAST:2");

  // A new chunk lands behind the last one, zero-filled, and the FORM size follows.
  ASSERT_TRUE(handler.AddNewChunkToFile(L"ID3 ", 10));
  ASSERT_TRUE(handler.WriteChunkHeaders(false));
  Bytes grown = ReadFileBytes(path);
  ASSERT_EQ(grown.size(), expected.size() + 18);
  EXPECT_EQ(FourCC(grown, expected.size()), "ID3 ");
  EXPECT_EQ(ReadBe32(grown, 4), grown.size() - 8);

  // The same size (after rounding up to even) writes nothing; a new size is recorded.
  EXPECT_FALSE(handler.ResizeExistingChunkOnFile(3, 9));
  EXPECT_EQ(ReadFileBytes(path), grown);
  ASSERT_TRUE(handler.ResizeExistingChunkOnFile(3, 6));
  EXPECT_EQ(ReadFileBytes(path).size(), grown.size() - 4);
  EXPECT_FALSE(handler.ResizeExistingChunkOnFile(7, 6));
  // Size 0 removes the chunk.
  ASSERT_TRUE(handler.ResizeExistingChunkOnFile(3, 0));
  EXPECT_EQ(ReadFileBytes(path), expected);
  EXPECT_EQ(capture.Errors(), "");
}

TEST_F(AiffHandler, AHeaderPassCutsTrailingBytesBehindTheForm) {
  Bytes file = CountingAiff(1, 8000, 4);
  const size_t length = file.size();
  file.insert(file.end(), 7, 0xEE);
  ASSERT_TRUE(Scan(file));
  EXPECT_NE(capture.Infos().find("Warning 'RiffSizeLeft != FileSizeLeft' must be extra data on end of file."),
            std::string::npos);
  handler.MarkChunkAndFollowing(L"COMM", false);
  ASSERT_TRUE(handler.WriteChunkHeaders(false));
  EXPECT_EQ(ReadFileBytes(path).size(), length);
}

// A chunk that claims more than the FORM holds is read up to the FORM's end; an edit
// that adds a chunk behind it must also write its real size, or the rescan would count
// the new chunk as part of it.
TEST_F(AiffHandler, AnEditWritesTheSizeOfAChunkClampedToTheForm) {
  AiffBytes a;
  a.Tag("FORM").U32(0).Tag("AIFF").Comm(1, 2, 16, 8000).Ssnd({0, 1, 0, 2}).Tag("APPL").U32(1000).Fill(10, 0x41);
  ASSERT_TRUE(Scan(a.FixFormSize().bytes));
  EXPECT_EQ(Layout(handler), "COMM:18|SSND:12|APPL:10");
  ASSERT_TRUE(handler.AddNewChunkToFile(L"ID3 ", 10));
  ASSERT_TRUE(handler.WriteChunkHeaders(false));
  handler.ResetAndClose();
  file->Close();

  ReportCapture again;
  XFile reopened;
  ASSERT_TRUE(reopened.Open(XStr(path.c_str(), true).p, XFile::kWrite, 0));
  clAIFFHandler rescan;
  ASSERT_TRUE(rescan.Initialize(reopened.Fd, again.Report()));
  EXPECT_EQ(Layout(rescan), "COMM:18|SSND:12|APPL:10|ID3 :10");
  EXPECT_EQ(again.Infos(), "");
  EXPECT_EQ(again.Errors(), "");
}

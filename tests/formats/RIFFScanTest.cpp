#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "RIFFTestSupport.h"
#include "engine/pcm/clWaveFormat.h"

namespace {

// One file on disk, scanned by a handler, with everything it reported.
class ScannedFile {
 public:
  explicit ScannedFile(const Bytes& bytes) {
    path = scratch.File("scan.wav");
    WriteFileBytes(path, bytes);
    file.OpenAnsi(path.c_str(), XFile::kRead | XFile::kWrite, XFile::kOpenExisting, false, true);
    ok = handler.Initialize(file.Fd, capture.Report());
    length = bytes.size();
  }

  // No chunk of the table reaches past the end of the file.
  void ExpectInsideFile() const {
    for (int64_t i = 0; i < handler.Chunks.Count(); ++i) {
      const STRIFFChunk* chunk = handler.Chunks.GetAt(i);
      EXPECT_LE(chunk->DataPosition + chunk->Size, length) << "chunk " << i;
    }
  }

  ScratchFolder scratch;
  std::string path;
  XFile file;
  ReportCapture capture;
  clRIFFHandler handler;
  bool ok = false;
  uint64_t length = 0;
};

RiffBytes PlainWave() {
  RiffBytes b;
  b.Tag("RIFF").U32(0).Tag("WAVE").Fmt(2, 44100, 16).Chunk("LIST", 7, 'a').Chunk("data", 400, 1);
  return b.FixRiffSize();
}

TEST(RIFFScanTest, ShortFilesAreValidAndEmpty) {
  for (size_t n = 0; n < 12; ++n) {
    ScannedFile scan(Bytes(n, 'R'));
    EXPECT_TRUE(scan.ok) << n;
    EXPECT_EQ(scan.handler.Chunks.Count(), 0) << n;
    EXPECT_EQ(scan.capture.Errors(), "") << n;
  }
  RiffBytes header;
  header.Tag("RIFF").U32(4).Tag("WAVE");
  ScannedFile scan(header.bytes);
  EXPECT_TRUE(scan.ok);
  EXPECT_EQ(scan.handler.Chunks.Count(), 0);
  EXPECT_EQ(scan.handler.RiffSize, 4u);
  EXPECT_EQ(scan.capture.Errors(), "");
}

TEST(RIFFScanTest, PlainWaveGivesItsChunkTable) {
  ScannedFile scan(PlainWave().bytes);
  ASSERT_TRUE(scan.ok);
  EXPECT_EQ(ChunkIds(scan.handler), "fmt |LIST|data");
  const STRIFFChunk* list = scan.handler.Chunks.GetAt(1);
  EXPECT_EQ(list->Size, 7u);
  EXPECT_EQ(list->Position, 36u);
  // The odd LIST is followed by its pad byte.
  EXPECT_EQ(scan.handler.Chunks.GetAt(2)->Position, 36u + 8 + 8);
  EXPECT_EQ(scan.handler.GetDataSize(), 400u);
  EXPECT_EQ(scan.handler.RiffSize, scan.length - 8);
  EXPECT_FALSE(scan.handler.IsRF64);
  EXPECT_EQ(scan.capture.Errors(), "");
  EXPECT_EQ(scan.capture.Infos(), "");

  clWaveFormat format;
  ASSERT_TRUE(scan.handler.ReadFormat(format));
  EXPECT_EQ(format.GetChannels(), 2);
  EXPECT_EQ(format.GetSampleRate(), 44100u);
  EXPECT_EQ(format.GetBitsPerSample(), 16);
}

TEST(RIFFScanTest, IdentifiersMatchAllUpperOrAllLower) {
  Bytes lower = PlainWave().bytes;
  std::copy_n("riff", 4, lower.begin());
  std::copy_n("wave", 4, lower.begin() + 8);
  ScannedFile accepted(lower);
  EXPECT_TRUE(accepted.ok);
  EXPECT_EQ(accepted.handler.Chunks.Count(), 3);

  Bytes mixed = PlainWave().bytes;
  std::copy_n("Riff", 4, mixed.begin());
  ScannedFile rejected(mixed);
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.capture.Errors(), "Error RIFF chunk unknown 'Riff'  [ScanFile]\r\n");

  Bytes avi = PlainWave().bytes;
  std::copy_n("AVI ", 4, avi.begin() + 8);
  ScannedFile notWave(avi);
  EXPECT_FALSE(notWave.ok);
  EXPECT_EQ(notWave.capture.Errors(), "Error RIFF form chunk unknown 'AVI '  [ScanFile]\r\n");

  EXPECT_TRUE(clRIFFHandler::FourCCEquals(clRIFFHandler::TextToFourCC(L"DATA"), L"data", true));
  EXPECT_FALSE(clRIFFHandler::FourCCEquals(clRIFFHandler::TextToFourCC(L"Data"), L"data", true));
  EXPECT_FALSE(clRIFFHandler::FourCCEquals(clRIFFHandler::TextToFourCC(L"DATA"), L"data", false));
}

// Hostile and damaged files: each is scanned to an end, never past the file, with the
// message that names the damage.
struct DamageCase {
  const char* name;
  Bytes bytes;
  std::string table;      // chunk identifiers found
  uint64_t lastSize;      // Size of the last chunk in the table
  const char* error;      // expected error line text, or "" for none
  const char* info;       // expected information text somewhere, or ""
};

std::vector<DamageCase> DamageCases() {
  std::vector<DamageCase> cases;
  {
    // A truncated copy: the headers promise 1000 data bytes, the file ends after 100.
    RiffBytes b;
    b.Tag("RIFF").U32(0).Tag("WAVE").Fmt(1, 8000, 8).Chunk("data", 1000, 7);
    b.FixRiffSize();
    b.bytes.resize(b.bytes.size() - 900);
    cases.push_back({"SizeBeyondFile", b.bytes, "fmt |data", 100, "Error Chunk is out of file.",
                     "Warning 'RiffSizeLeft != FileSizeLeft' must be extra data on end of file."});
  }
  {
    // The chunk claims 2 GB, past the RIFF size and the file: a warning, and still cut
    // to the file.
    RiffBytes b;
    b.Tag("RIFF").U32(4 + 24 + 8 + 4).Tag("WAVE").Fmt(1, 8000, 8).Tag("data").U32(0x7FFFFF00).Fill(10, 7);
    cases.push_back({"SizeBeyondRiffAndFile", b.bytes, "fmt |data", 10, "",
                     "Warning Chunk is out of RIFF area (but still inside file)."});
  }
  {
    // A chunk past the RIFF size but inside the file keeps its size.
    RiffBytes b;
    b.Tag("RIFF").U32(4 + 24 + 8 + 4).Tag("WAVE").Fmt(1, 8000, 8).Chunk("data", 40, 3);
    cases.push_back({"SizeBeyondRiffInsideFile", b.bytes, "fmt |data", 40, "",
                     "Warning Chunk is out of RIFF area (but still inside file)."});
  }
  {
    // Cut inside the header of the chunk after "data".
    RiffBytes b;
    b.Tag("RIFF").U32(0).Tag("WAVE").Fmt(1, 8000, 8).Chunk("data", 16, 3).Chunk("LIST", 20, 'x');
    b.FixRiffSize();
    b.bytes.resize(b.bytes.size() - 25);
    cases.push_back({"TruncatedHeader", b.bytes, "fmt |data", 16, "File error reading chunk.", ""});
  }
  {
    // Zero-size chunks, one after the other up to the end: the walk still moves on.
    RiffBytes b;
    b.Tag("RIFF").U32(0).Tag("WAVE");
    for (int i = 0; i < 500; ++i) b.Chunk("JUNK", 0);
    b.FixRiffSize();
    std::string table;
    for (int i = 0; i < 500; ++i) table += i ? "|JUNK" : "JUNK";
    cases.push_back({"ZeroSizeRun", b.bytes, table, 0, "", ""});
  }
  {
    // An RF64 file whose ds64 claims an 8 GB data payload that the file does not hold.
    RiffBytes b;
    b.Tag("RF64").U32(0xFFFFFFFF).Tag("WAVE");
    b.Tag("ds64").U32(28).U64(4 + 36 + 24 + 8 + 64).U64(8ull << 30).U64(1ull << 31).U32(0);
    b.Fmt(2, 44100, 16).Tag("data").U32(0xFFFFFFFF).Fill(64, 9);
    cases.push_back({"RF64LyingDataSize", b.bytes, "ds64|fmt |data", 64, "",
                     "Warning Chunk is out of RIFF area (but still inside file)."});
  }
  {
    // An RF64 file whose ds64 RIFF size (0) is smaller than what was already read: the
    // RIFF area ends at once instead of wrapping round to 16 EB.
    RiffBytes b;
    b.Tag("RF64").U32(0xFFFFFFFF).Tag("WAVE");
    b.Tag("ds64").U32(28).U64(0).U64(64).U64(16).U32(0);
    b.Fmt(2, 44100, 16).Tag("data").U32(0xFFFFFFFF).Fill(64, 9);
    cases.push_back({"RF64LyingRiffSize", b.bytes, "ds64", 28, "", ""});
  }
  {
    // An RF64 file whose ds64 sizes are near 2^64.
    RiffBytes b;
    b.Tag("RF64").U32(0xFFFFFFFF).Tag("WAVE");
    b.Tag("ds64").U32(28).U64(~0ull).U64(~0ull - 3).U64(0).U32(0);
    b.Fmt(2, 44100, 16).Tag("data").U32(0xFFFFFFFF).Fill(64, 9);
    cases.push_back({"RF64HugeSizes", b.bytes, "ds64|fmt |data", 64, "",
                     "Warning Chunk is out of RIFF area (but still inside file)."});
  }
  {
    // Writers that cannot seek back leave placeholders in the "data" size: the audio
    // then runs to the end of the file, with a note and without an error.
    const struct {
      const char* name;
      uint32_t riffSize;
      uint32_t dataSize;
    } placeholders[] = {{"FfmpegPipe", 0xFFFFFFFF, 0xFFFFFFFF},
                        {"SoxPipe", 0x7FFFF024, 0x7FFFF000},
                        {"UnfinishedRecording", 4 + 24 + 8, 0}};
    for (const auto& p : placeholders) {
      RiffBytes b;
      b.Tag("RIFF").U32(p.riffSize).Tag("WAVE").Fmt(1, 8000, 8).Tag("data").U32(p.dataSize).Fill(65, 7);
      cases.push_back({p.name, b.bytes, "fmt |data", 65, "",
                       "Warning 'data' chunk size is a placeholder, the audio runs to the end of the file."});
    }
  }
  {
    // A size of 0 with room for more chunks in the RIFF size is a real 0: what follows
    // are chunks.
    RiffBytes b;
    b.Tag("RIFF").U32(0).Tag("WAVE").Fmt(1, 8000, 8).Chunk("data", 0).Chunk("LIST", 4, 'x');
    b.FixRiffSize();
    cases.push_back({"EmptyDataBeforeAnotherChunk", b.bytes, "fmt |data|LIST", 4, "", ""});
  }
  {
    // An RF64 file without a ds64 record keeps the 32-bit sizes it has.
    RiffBytes b;
    b.Tag("RF64").U32(0).Tag("WAVE").Fmt(2, 44100, 16).Chunk("data", 64, 9);
    b.FixRiffSize();
    cases.push_back({"RF64WithoutDS64", b.bytes, "fmt |data", 64, "", ""});
  }
  {
    // An odd-sized chunk whose pad byte is missing: the next header is read one byte
    // late, and the garbage chunk it gives must stay inside the file.
    RiffBytes b;
    b.Tag("RIFF").U32(0).Tag("WAVE").Fmt(1, 8000, 8);
    b.Tag("LIST").U32(5).Fill(5, 'x');
    b.Tag("data").U32(6).Fill(6, 1);
    b.FixRiffSize();
    cases.push_back({"MissingPadByte", b.bytes, "fmt |LIST|ata\x06", 5, "",
                     "Warning Chunk is out of RIFF area (but still inside file)."});
  }
  return cases;
}

TEST(RIFFScanTest, DamagedFilesStayInsideTheFile) {
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.name);
    ScannedFile scan(c.bytes);
    EXPECT_TRUE(scan.ok);
    EXPECT_EQ(ChunkIds(scan.handler), c.table);
    ASSERT_GT(scan.handler.Chunks.Count(), 0);
    EXPECT_EQ(scan.handler.Chunks.GetAt(scan.handler.Chunks.Count() - 1)->Size, c.lastSize);
    scan.ExpectInsideFile();
    const std::string errors = scan.capture.Errors();
    if (*c.error) {
      EXPECT_NE(errors.find(std::string(c.error) + "  [ScanFile]\r\n"), std::string::npos) << errors;
    } else {
      EXPECT_EQ(errors, "");
    }
    if (*c.info) {
      EXPECT_NE(scan.capture.Infos().find(c.info), std::string::npos) << scan.capture.Infos();
    }
  }
}

// A recording longer than sox's placeholder: the file goes on behind the size it
// states, and only a RIFF size with room for more chunks makes that size real.
TEST(RIFFScanTest, ALongerRecordingThanThePlaceholderRunsToTheEndOfTheFile) {
  constexpr uint32_t kPlaceholder = 0x7FFFF000;
  for (const bool listBehind : {false, true}) {
    SCOPED_TRACE(listBehind ? "a LIST chunk follows" : "sox through a pipe");
    RiffBytes b;
    b.Tag("RIFF").U32(kPlaceholder + 36 + (listBehind ? 12 : 0)).Tag("WAVE").Fmt(1, 8000, 8);
    b.Tag("data").U32(kPlaceholder);
    ScannedFile scan(b.bytes);
    // Sparse: only the headers are written.
    const uint64_t length = b.bytes.size() + kPlaceholder + (listBehind ? 12 : 1000);
    if (listBehind) {
      XFile& f = scan.file;
      const uint8_t list[12] = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
      ASSERT_TRUE(f.Seek(static_cast<int64_t>(b.bytes.size() + kPlaceholder), 0));
      ASSERT_TRUE(f.Write(list, sizeof list, XFile::kFromCurrent));
    }
    ASSERT_EQ(truncate(scan.path.c_str(), static_cast<off_t>(length)), 0);
    ReportCapture capture;
    clRIFFHandler handler;
    ASSERT_TRUE(handler.Initialize(scan.file.Fd, capture.Report()));
    EXPECT_EQ(capture.Errors(), "");
    EXPECT_EQ(ChunkIds(handler), listBehind ? "fmt |data|LIST" : "fmt |data");
    EXPECT_EQ(handler.GetDataSize(), listBehind ? kPlaceholder : kPlaceholder + 1000ull);
    EXPECT_EQ(capture.Infos().find("placeholder") != std::string::npos, !listBehind) << capture.Infos();
  }
}

TEST(RIFFScanTest, RF64TakesItsSizesFromDS64) {
  RiffBytes b;
  b.Tag("RF64").U32(0xFFFFFFFF).Tag("WAVE");
  const uint64_t riffSize = 4 + 36 + 24 + 8 + 40;
  b.Tag("ds64").U32(28).U64(riffSize).U64(40).U64(10).U32(0);
  b.Fmt(2, 44100, 16).Tag("data").U32(0xFFFFFFFF).Fill(40, 9);
  ScannedFile scan(b.bytes);
  ASSERT_TRUE(scan.ok);
  EXPECT_TRUE(scan.handler.IsRF64);
  EXPECT_EQ(scan.handler.DS64RiffSize, riffSize);
  EXPECT_EQ(scan.handler.DS64DataSize, 40u);
  EXPECT_EQ(scan.handler.DS64SampleCount, 10u);
  EXPECT_EQ(scan.handler.GetDataSize(), 40u);
  EXPECT_EQ(scan.handler.RiffSize, riffSize);
  EXPECT_EQ(scan.capture.Errors(), "");
}

// Only an RF64 file has a ds64 record, and only its first ds64 chunk is that record; it
// need not be the first chunk (a bext chunk may come first). Any other ds64 chunk is an
// unknown chunk: its sizes would otherwise end the table or the audio where they say.
TEST(RIFFScanTest, OnlyTheFirstDS64OfAnRF64FileGivesSizes) {
  RiffBytes stray;
  stray.Tag("ds64").U32(28).U64(0).U64(40).U64(20).U32(0);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* table;
    bool rf64;
    uint64_t ds64DataSize;
  };
  std::vector<Case> cases;
  {
    RiffBytes b;
    b.Tag("RIFF").U32(0).Tag("WAVE").Fmt(2, 44100, 16).Raw(stray.bytes).Chunk("LIST", 4, 'x').Chunk("data", 400, 9);
    cases.push_back({"PlainRIFF", b.FixRiffSize().bytes, "fmt |ds64|LIST|data", false, 0});
  }
  {
    RiffBytes b;
    b.Tag("RF64").U32(0xFFFFFFFF).Tag("WAVE");
    b.Tag("ds64").U32(28).U64(4 + 36 + 24 + 36 + 8 + 400).U64(400).U64(100).U32(0);
    b.Fmt(2, 44100, 16).Raw(stray.bytes).Tag("data").U32(0xFFFFFFFF).Fill(400, 9);
    cases.push_back({"SecondInRF64", b.bytes, "ds64|fmt |ds64|data", true, 400});
  }
  {
    RiffBytes b;
    b.Tag("RF64").U32(0xFFFFFFFF).Tag("WAVE").Chunk("bext", 602);
    b.Tag("ds64").U32(28).U64(4 + 610 + 36 + 24 + 8 + 400).U64(400).U64(100).U32(0);
    b.Fmt(2, 44100, 16).Tag("data").U32(0xFFFFFFFF).Fill(400, 9);
    cases.push_back({"RF64BehindBext", b.bytes, "bext|ds64|fmt |data", true, 400});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScannedFile scan(c.bytes);
    ASSERT_TRUE(scan.ok);
    EXPECT_EQ(ChunkIds(scan.handler), c.table);
    EXPECT_EQ(scan.handler.IsRF64, c.rf64);
    EXPECT_EQ(scan.handler.DS64DataSize, c.ds64DataSize);
    EXPECT_EQ(scan.handler.GetDataSize(), 400u);
    EXPECT_EQ(scan.handler.RiffSize, scan.length - 8);
    EXPECT_EQ(scan.capture.Errors(), "");
  }
}

TEST(RIFFScanTest, ExtraBytesBehindTheRiffAreaAreReported) {
  RiffBytes b = PlainWave();
  b.Fill(10, 0xEE);
  ScannedFile scan(b.bytes);
  ASSERT_TRUE(scan.ok);
  EXPECT_EQ(ChunkIds(scan.handler), "fmt |LIST|data");
  EXPECT_NE(scan.capture.Infos().find("Warning 'RiffSizeLeft != FileSizeLeft' must be extra data on end of file."),
            std::string::npos);
  EXPECT_EQ(scan.capture.Errors(), "");
}

TEST(RIFFScanTest, TraceNamesTheScan) {
  ScannedFile scan(PlainWave().bytes);
  const std::string trace = scan.capture.Trace();
  EXPECT_NE(trace.find("->->  [ScanFile]\r\n"), std::string::npos);
  EXPECT_NE(trace.find("<-<-  [ScanFile]\r\n"), std::string::npos);
  EXPECT_NE(trace.find("  Got Chunk 'LIST'  Length: 7  RiffSizeLeft: "), std::string::npos);
}

}  // namespace

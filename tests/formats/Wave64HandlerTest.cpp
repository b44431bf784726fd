// The Wave64 chunk handler: identifiers, the chunk walk and its damage, new files, the
// in-place edits, and the SUMMARYLIST tag payload.
#include <gtest/gtest.h>

#include <unistd.h>

#include "formats/Wave64TestSupport.h"
#include "formats/riff/clRIFFTemplateList.h"
#include "formats/w64/clWave64Handler.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XMemBuffer.h"
#include "tags/NTag.h"

using namespace w64test;

namespace {

uint32_t Id(const wchar_t* text) { return clWave64Handler::TextToFourCC(text); }

// Prints the bytes in storage order, so the first four hex pairs of a chunk GUID are its four
// characters: "fmt " comes out as 666D7420 followed by the fixed tail.
std::string GuidText(const STWave64GUID& g) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : g.Bytes) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

// Builds the handler's in-memory table in the same "name:size|..." form that Layout gives for a
// parsed file, so one expected string can check both. Sizes are payload sizes without the 24-byte
// header. The summary list GUID is tested first and gets a fixed name instead of going through the
// FourCC conversion.
std::string TableLayout(const clWave64Handler& h) {
  std::string all;
  for (int64_t i = 0; i < h.Chunks.Count(); ++i) {
    const STWave64Chunk* c = h.Chunks.GetAt(i);
    const std::string name = clWave64Handler::IsChunk(c->ID, clWave64Handler::kSummaryListID)
                                 ? "SUMMARYLIST"
                                 : clWave64Handler::FourCCToText(clWave64Handler::GUIDToFourCC(c->ID)).GetUTF8();
    all += (all.empty() ? "" : "|") + name + ":" + std::to_string(c->Size);
  }
  return all;
}

Bytes Filled(size_t n, uint8_t v) { return Bytes(n, v); }

// "name=value|..." of a tag set in order.
std::string TagText(const NTag& tags) {
  std::string all;
  for (int64_t i = 0; i < tags.Count(); ++i) {
    if (!all.empty()) all += "|";
    all += std::string(tags.GetAt(i)->Name.GetUTF8()) + "=" + tags.GetAt(i)->Value.GetUTF8();
  }
  return all;
}

// A complete chunk of the given identifier and payload, as the tag writer passes it.
Bytes Complete(uint32_t id, const Bytes& payload) {
  XMemBuffer chunk;
  // ASSERT_TRUE needs a function returning void, so a failed build is only recorded here and the
  // copy below still runs. The built chunk counts its 24-byte header: 8 payload bytes give 32.
  EXPECT_TRUE(clWave64Handler::BuildChunk(chunk, id, payload.data(), payload.size()));
  return Bytes(chunk.data, chunk.data + chunk.used);
}

// A scanned file on disk, opened for update as the tag writer does it.
class W64File {
 public:
  // The content has to be on disk first because the open uses kOpenExisting. scanned stays false
  // when the open fails, so tests that need the table assert scanned and leave the rest to EXPECT
  // checks.
  explicit W64File(const Bytes& content) {
    path = scratch.File("f.w64");
    WriteFileBytes(path, content);
    opened = file.OpenAnsi(path.c_str(), XFile::kRead | XFile::kWrite, XFile::kOpenExisting, false, true);
    scanned = opened && handler.Initialize(file.Fd, capture.Report());
  }
  // Reads by path while the handler's file is still open, so a test sees what has reached the disk
  // and not what the handler's table claims.
  Bytes Contents() const { return ReadFileBytes(path); }

  // Declaration order matters: members are destroyed in reverse, so the handler goes before the
  // capture and the file it was given, and the scratch folder goes last.
  ScratchFolder scratch;
  std::string path;
  XFile file;
  ReportCapture capture;
  clWave64Handler handler;
  bool opened = false;
  bool scanned = false;
};

// The step of 7 is odd, so the byte values repeat only after 256 entries and audio shifted by a
// few bytes cannot compare equal. The length of 400 is a multiple of 8, so no alignment bytes
// follow it.
const Bytes kAudio = [] {
  Bytes a;
  for (int i = 0; i < 400; ++i) a.push_back(static_cast<uint8_t>(i * 7 + 3));
  return a;
}();

// The payload of the data chunk on disk equals the audio the file was made with.
void ExpectAudioKept(const Bytes& file) {
  const auto chunks = ParseW64(file);
  const ParsedChunk* data = Find(chunks, "data");
  // ASSERT_NE leaves only this helper; the calling test goes on after the failure is recorded.
  ASSERT_NE(data, nullptr) << Layout(chunks);
  EXPECT_EQ(data->Payload, kAudio);
  // Bytes 16 to 23, behind the 16-byte riff GUID, hold the size of the whole file including its
  // 40-byte header, so an edit that changes the length must rewrite them.
  EXPECT_EQ(ReadLe64(file, 16), file.size()) << "file size field";
}

}  // namespace

// Case folding is selective: "FMT " and "DATA" give the lower-case GUIDs, while "Levl" and "ID3 "
// keep their letters as given. "RIFF" and "riff" must stay different, since only the upper-case
// form yields the GUID of the file header; "LIST" and "list" share one.
TEST(Wave64Handler, ChunkGuidsFollowTheTableAndFoldCase) {
  const struct {
    const wchar_t* Name;
    uint32_t Value;
    const char* Guid;
  } cases[] = {
      {L"RIFF", 0, "726966662E91CF11A5D628DB04C10000"},
      {L"riff", 0, "72696666F3ACD3118CD100C04F8EDB8A"},
      {L"LIST", 0, "6C6973742F91CF11A5D628DB04C10000"},
      {L"list", 0, "6C6973742F91CF11A5D628DB04C10000"},
      {L"WAVE", 0, "77617665F3ACD3118CD100C04F8EDB8A"},
      {L"fmt ", 0, "666D7420F3ACD3118CD100C04F8EDB8A"},
      {L"FMT ", 0, "666D7420F3ACD3118CD100C04F8EDB8A"},
      {L"DATA", 0, "64617461F3ACD3118CD100C04F8EDB8A"},
      {L"JUNK", 0, "6A756E6BF3ACD3118CD100C04F8EDB8A"},
      {L"PAD ", 0, "70616420F3ACD3118CD100C04F8EDB8A"},
      {L"Levl", 0, "4C65766CF3ACD3118CD100C04F8EDB8A"},
      {L"ID3 ", 0, "49443320F3ACD3118CD100C04F8EDB8A"},
      {nullptr, 0x925F94BC, "BC945F925A52D21186DC00C04F8EDB8A"},
  };
  for (const auto& c : cases) {
    // Value counts only in the row without a name. That row covers an identifier that is a plain
    // number, whose bytes appear low byte first at the start of its GUID: 0x925F94BC becomes
    // BC945F92.
    const uint32_t id = c.Name ? Id(c.Name) : c.Value;
    SCOPED_TRACE(c.Guid);
    const STWave64GUID guid = clWave64Handler::ChunkGUIDs(id);
    EXPECT_EQ(GuidText(guid), c.Guid);
    EXPECT_TRUE(clWave64Handler::IsChunk(guid, id));
  }
  // These two GUIDs share their last 12 bytes, so the comparison must take in the leading four
  // characters as well.
  EXPECT_FALSE(clWave64Handler::IsChunk(clWave64Handler::ChunkGUIDs(Id(L"data")), Id(L"fmt ")));
}

// The 13-byte payload is the point of this case: the table keeps the true size 13, while the walk
// steps over 3 more bytes to reach the next multiple of 8.
TEST(Wave64Handler, ScansChunksAlignedToEightWithTheirOwnSizes) {
  W64File f(W64Builder().Fmt(2, 44100, 16).Chunk("levl", Filled(13, 1)).Chunk("data", kAudio).Build());
  ASSERT_TRUE(f.scanned);
  EXPECT_EQ(f.capture.Errors(), "");
  EXPECT_EQ(TableLayout(f.handler), "fmt :16|levl:13|data:400");
  // 40 + (24 + 16) + (24 + 13 + 3) = 120.
  EXPECT_EQ(f.handler.Chunks.GetAt(2)->Position, 120);
  // The payload starts behind the 24-byte chunk header, 120 + 24 = 144.
  EXPECT_EQ(f.handler.Chunks.GetAt(2)->DataPosition, 144);
  // 144 + 400 = 544, which is the length of the whole file with its header, not the length of what
  // follows the header.
  EXPECT_EQ(f.handler.RiffSize, 544);
}

// A chunk of its header alone that ends the file is a chunk (an emptied tag chunk), and
// an edit keeps it.
TEST(Wave64Handler, HeaderOnlyChunkAtTheEndIsRead) {
  W64File f(W64Builder().Fmt(1, 8000, 16).Chunk("data", kAudio).Chunk(SummaryGuid(), Bytes()).Build());
  ASSERT_TRUE(f.scanned);
  EXPECT_EQ(TableLayout(f.handler), "fmt :16|data:400|SUMMARYLIST:0");
  const Bytes levl = Complete(Id(L"levl"), Filled(8, 1));
  // Index 1 puts the new chunk in front of "data", and kind 2 adds no padding. The 32 bytes are
  // already aligned, so the chunks behind move by exactly 32.
  ASSERT_TRUE(f.handler.InsertChunkInFile(1, levl.data(), static_cast<int64_t>(levl.size()), 2, 0));
  EXPECT_EQ(Layout(ParseW64(f.Contents())), "fmt :16|levl:8|data:400|SUMMARYLIST:0");
}

// The header is 40 bytes: riff GUID at 0, file size at 16, form GUID at 24. An empty file counts
// as a successful scan with no chunks, whereas 39 bytes, one short of a header, is an error.
TEST(Wave64Handler, HeadersThatAreNotWave64Fail) {
  Bytes notWave = W64Builder().Fmt(1, 8000, 8).Build();
  notWave[24] = 'x';
  Bytes notRiff = W64Builder().Fmt(1, 8000, 8).Build();
  // Changes a byte in the tail of the riff GUID and leaves the four letters intact, so the scan
  // must compare all 16 bytes. The message still prints 'riff' for that reason.
  notRiff[5] ^= 1;
  const struct {
    const char* Name;
    Bytes File;
    bool Result;
    const char* Error;
  } cases[] = {
      {"empty", {}, true, ""},
      {"short", Bytes(39, 0x72), false, "Error: File too small for RIFF."},
      {"form GUID", notWave, false, "Error RIFF chunk unknown 'riff'"},
      {"riff GUID", notRiff, false, "Error RIFF chunk unknown 'riff'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    W64File f(c.File);
    EXPECT_EQ(f.scanned, c.Result);
    EXPECT_EQ(f.handler.Chunks.Count(), 0);
    // find() accepts an empty pattern in any text, so cases that expect no error are compared
    // exactly instead.
    if (*c.Error == 0) {
      EXPECT_EQ(f.capture.Errors(), "");
    } else {
      EXPECT_NE(f.capture.Errors().find(c.Error), std::string::npos) << f.capture.Errors();
    }
  }
}

// A chunk whose size field does not cover its own 24-byte header would put the next
// chunk at or in front of itself; the walk ends there with one error line instead of
// looping for ever.
TEST(Wave64Handler, ChunkSizeBelowItsHeaderEndsTheWalk) {
  for (const int64_t field : {0, 8, 23}) {
    SCOPED_TRACE(field);
    // The third argument of Chunk overrides the size field. All three values are below 24, and the
    // valid "data" chunk behind must not turn up in the table.
    const Bytes file = W64Builder().Fmt(1, 8000, 16).Chunk("junk", Bytes(), field).Chunk("data", kAudio).Build();
    // In a child with an alarm: a walk that never ends fails the test instead of
    // hanging it.
    EXPECT_EXIT(
        {
          alarm(20);
          W64File f(file);
          const bool ok = f.scanned && TableLayout(f.handler) == "fmt :16" &&
                          f.capture.Errors().find("Error chunk size is smaller than its header") != std::string::npos;
          _exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    // The same file is opened again below in this process, without an alarm. If the child failed,
    // the walk may be endless, so the test stops here.
    if (HasFailure()) return;
    W64File f(file);
    // The temporary returned by Complete lives until the end of the whole statement, so the
    // pointer from data() is valid during the call. 32 is 24 header bytes plus the payload of 8.
    EXPECT_EQ(f.handler.InsertChunkInFile(-1, Complete(Id(L"levl"), Filled(8, 2)).data(), 32, 2, 0), false);
    EXPECT_EQ(f.Contents(), file) << "a table that stopped early is not edited";
  }
}

// Both kinds of damage leave the scan successful with a shortened last chunk. They differ in what
// may follow: an oversized chunk field can be corrected by an edit, but a file shorter than its
// own size field must be refused and left as it is.
TEST(Wave64Handler, ChunksThatLieAboutTheirSizeAreCutWithOneErrorLine) {
  // This file has 40 + (24 + 16) + (24 + 400) = 504 bytes, and the audio starts at 104. Cutting
  // 100 bytes off leaves 404, so 404 - 104 = 300 audio bytes remain in the table.
  const Bytes whole = W64Builder().Fmt(1, 8000, 16).Chunk("data", kAudio).Build();
  // data claims more than the file size field leaves.
  const Bytes pastSize = W64Builder().Fmt(1, 8000, 16).Chunk("data", kAudio, 24 + 100000).Build();
  // The file is cut short inside "data" while both size fields promise all of it.
  const Bytes cut(whole.begin(), whole.end() - 100);
  const struct {
    const char* Name;
    Bytes File;
    const char* Layout;
    bool Editable;
  } cases[] = {
      {"past the size field", pastSize, "fmt :16|data:400", true},
      {"cut short", cut, "fmt :16|data:300", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    W64File f(c.File);
    ASSERT_TRUE(f.scanned);
    EXPECT_EQ(TableLayout(f.handler), c.Layout);
    const std::string errors = f.capture.Errors();
    EXPECT_NE(errors.find("Error Chunk is out of file."), std::string::npos) << errors;
    // Counting line ends proves that the damage is reported once and not again by later steps of
    // the scan.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    const Bytes tag = Complete(clWave64Handler::kSummaryListID, Filled(4, 0));
    EXPECT_EQ(f.handler.InsertChunkInFile(-1, tag.data(), static_cast<int64_t>(tag.size()), 2, 0), c.Editable);
    if (!c.Editable) {
      EXPECT_EQ(f.Contents(), c.File);
    } else {
      // The cut chunk's header now states its real size: the new chunk behind it is a
      // chunk of its own.
      EXPECT_EQ(Layout(ParseW64(f.Contents())), "fmt :16|data:400|SUMMARYLIST:4");
    }
  }
}

// The file really has 504 bytes, so after "data" the walk still expects chunks and fails to read a
// header there. The chunks found before that stay in the table, and the scan still returns true.
TEST(Wave64Handler, FileSizeFieldBeyondTheFileEndsTheWalkWithAnError) {
  const Bytes file = W64Builder().Fmt(1, 8000, 16).Chunk("data", kAudio).Build(1000000);
  W64File f(file);
  ASSERT_TRUE(f.scanned);
  EXPECT_EQ(TableLayout(f.handler), "fmt :16|data:400");
  EXPECT_NE(f.capture.Errors().find("File error reading chunk."), std::string::npos);
  EXPECT_NE(f.capture.Infos().find("Warning: 'RiffSize != FileSize'"), std::string::npos);
}

TEST(Wave64Handler, NewFileLaysOutTheTemplatesAndStopsAtTheAudio) {
  ScratchFolder scratch;
  const std::string path = scratch.File("new.w64");
  XFile file;
  ASSERT_TRUE(file.OpenAnsi(path.c_str(), XFile::kRead | XFile::kWrite, XFile::kCreateAlways, false, true));
  clWaveFormat format;
  // Two channels of 16 bits make 4-byte frames, so the 400 audio bytes are the 100 samples that
  // soxi prints at the end.
  format.SetPCM(2, 44100, 16);
  clRIFFTemplateList templates;
  templates.Add(Id(L"levl"), "abcde", 5, false);
  // The template without content marks the place of the audio. It must be in the list here,
  // because the audio is written directly behind its header.
  templates.Add(Id(L"data"), nullptr, 0, false);
  ReportCapture capture;
  clWave64Handler handler;
  ASSERT_TRUE(handler.InitializeNewWAV(file.Fd, format.Get(), capture.Report(), templates, false));
  // The write relies on the file position that InitializeNewWAV leaves at the start of the audio
  // payload, so nothing may move it between the two calls.
  ASSERT_TRUE(file.Write(kAudio.data(), static_cast<uint32_t>(kAudio.size())));
  // The audio length is known only now, so the table entry is corrected and marked before
  // WriteChunkHeaders runs. The index is 2 although there are two templates, since the format
  // chunk was inserted between them.
  handler.Chunks.GetAt(2)->Size = static_cast<int64_t>(kAudio.size());
  handler.Chunks.GetAt(2)->Dirty = true;
  ASSERT_TRUE(handler.WriteChunkHeaders(false));
  // Closed before the file is read back by path and handed to soxi.
  file.Close();
  EXPECT_EQ(capture.Errors(), "");
  const Bytes bytes = ReadFileBytes(path);
  const auto chunks = ParseW64(bytes);
  // Without an "fmt " template the format goes right in front of the audio.
  EXPECT_EQ(Layout(chunks), "levl:5|fmt :16|data:400");
  EXPECT_EQ(Find(chunks, "levl")->Payload, Bytes({'a', 'b', 'c', 'd', 'e'}));
  ExpectAudioKept(bytes);
  // sox reads what the handler wrote.
  EXPECT_EQ(RunCommand("soxi -s " + path + " 2>&1"), "100\n");
}

// Each edit, on a file with audio: the layout on disk afterwards (read by the oracle),
// and the audio bytes untouched.
TEST(Wave64Handler, InPlaceEditsUsePaddingAsSlackAndKeepTheAudio) {
  enum Op { kInsert, kReplace, kRemove };
  const Bytes tag = Complete(clWave64Handler::kSummaryListID, Filled(100, 5));  // 124 bytes, 128 aligned
  const struct {
    const char* Name;
    Bytes File;
    Op Operation;
    // For an insert this is the entry the new chunk goes in front of, with -1 meaning the end of
    // the file; for replace and remove it is the entry itself.
    int64_t Index;
    // Selects the padding an edit may create: 0 makes a "junk" chunk, 1 a "pad " chunk, and 2
    // none. Existing padding that absorbs a removed chunk keeps its own name, as the merge case
    // shows.
    int Kind;
    // Sizes follow from aligned extents. Inserting into junk:200 uses 128 of its 224 bytes and
    // leaves 96, which is junk:72 plus a header. Removing a 20-byte payload frees 48 bytes, and
    // with the 32 of pad:8 behind it that makes 80, or pad:56.
    const char* Layout;
    // True when the slack did not suffice and everything behind had to be shifted. With junk:16
    // the old 40 bytes give way to 128 for the tag and 2048 for new padding, so the audio moves by
    // 2136.
    bool AudioMoves;
  } cases[] = {
      {"insert into a large enough junk chunk", W64Builder().Fmt(1, 8000, 16).Chunk("junk", Filled(200, 0)).Chunk("data", kAudio).Build(),
       kInsert, 1, 0, "fmt :16|SUMMARYLIST:100|junk:72|data:400", false},
      {"insert before a small junk chunk", W64Builder().Fmt(1, 8000, 16).Chunk("junk", Filled(16, 0)).Chunk("data", kAudio).Build(),
       kInsert, 1, 0, "fmt :16|SUMMARYLIST:100|junk:2024|data:400", true},
      {"insert before a small junk chunk, no padding", W64Builder().Fmt(1, 8000, 16).Chunk("junk", Filled(16, 0)).Chunk("data", kAudio).Build(),
       kInsert, 1, 2, "fmt :16|SUMMARYLIST:100|junk:16|data:400", true},
      {"insert at the end adds no padding", W64Builder().Fmt(1, 8000, 16).Chunk("data", kAudio).Build(),
       kInsert, -1, 0, "fmt :16|data:400|SUMMARYLIST:100", false},
      {"replace with a longer chunk taken from the junk behind", W64Builder().Fmt(1, 8000, 16).Chunk(SummaryGuid(), Filled(4, 0)).Chunk("junk", Filled(400, 0)).Chunk("data", kAudio).Build(),
       kReplace, 1, 0, "fmt :16|SUMMARYLIST:100|junk:304|data:400", false},
      {"replace with a longer chunk, junk too small", W64Builder().Fmt(1, 8000, 16).Chunk(SummaryGuid(), Filled(4, 0)).Chunk("junk", Filled(8, 0)).Chunk("data", kAudio).Build(),
       kReplace, 1, 1, "fmt :16|SUMMARYLIST:100|pad :2024|data:400", true},
      {"replace the last chunk", W64Builder().Fmt(1, 8000, 16).Chunk("data", kAudio).Chunk(SummaryGuid(), Filled(500, 1)).Build(),
       kReplace, 2, 0, "fmt :16|data:400|SUMMARYLIST:100", false},
      {"remove into junk of the same extent", W64Builder().Fmt(1, 8000, 16).Chunk(SummaryGuid(), Filled(20, 1)).Chunk("data", kAudio).Build(),
       kRemove, 1, 0, "fmt :16|junk:20|data:400", false},
      {"remove merges into the padding behind", W64Builder().Fmt(1, 8000, 16).Chunk(SummaryGuid(), Filled(20, 1)).Chunk("pad ", Filled(8, 0)).Chunk("data", kAudio).Build(),
       kRemove, 1, 0, "fmt :16|pad :56|data:400", false},
      {"remove without padding cuts the chunk out", W64Builder().Fmt(1, 8000, 16).Chunk(SummaryGuid(), Filled(20, 1)).Chunk("data", kAudio).Build(),
       kRemove, 1, 2, "fmt :16|data:400", true},
      {"remove the last chunk shortens the file", W64Builder().Fmt(1, 8000, 16).Chunk("data", kAudio).Chunk(SummaryGuid(), Filled(20, 1)).Build(),
       kRemove, 2, 0, "fmt :16|data:400", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    W64File f(c.File);
    ASSERT_TRUE(f.scanned);
    // The position is copied out before the edit, because the edit updates the table entry it
    // comes from.
    const int64_t dataBefore = f.handler.FindChunk(L"data")->DataPosition;
    bool ok = false;
    if (c.Operation == kInsert)
      ok = f.handler.InsertChunkInFile(c.Index, tag.data(), static_cast<int64_t>(tag.size()), c.Kind, 0);
    else if (c.Operation == kReplace)
      ok = f.handler.ReplaceChunkInFile(c.Index, tag.data(), static_cast<int64_t>(tag.size()), c.Kind, 0);
    else
      ok = f.handler.RemoveChunkFromFile(c.Index, c.Kind);
    EXPECT_TRUE(ok);
    EXPECT_EQ(f.capture.Errors(), "");
    const Bytes after = f.Contents();
    EXPECT_EQ(Layout(ParseW64(after)), c.Layout);
    // The table has to match the disk after each edit, or a second edit on the same handler would
    // work from stale positions.
    EXPECT_EQ(TableLayout(f.handler), c.Layout);
    ExpectAudioKept(after);
    EXPECT_EQ(f.handler.FindChunk(L"data")->DataPosition != dataBefore, c.AudioMoves);
    // A removal leaves no summary list to look for.
    if (c.Operation != kRemove) {
      const auto parsed = ParseW64(after);
      const ParsedChunk* written = Find(parsed, "SUMMARYLIST");
      ASSERT_NE(written, nullptr);
      EXPECT_EQ(written->Payload, Filled(100, 5));
    }
  }
}

TEST(Wave64Handler, PaddingSizeIsRoundedUpAndHasAFloor) {
  const Bytes tag = Complete(clWave64Handler::kSummaryListID, Filled(10, 5));
  // The requested size includes the 24-byte header. 0 selects the default of 2048, giving
  // junk:2024; 100 is raised to the floor of 256, giving junk:232; 1001 is rounded up to 1008,
  // giving junk:984.
  for (const auto& [padSize, junk] : std::vector<std::pair<uint32_t, int>>{{0, 2024}, {100, 232}, {1001, 984}}) {
    SCOPED_TRACE(padSize);
    W64File f(W64Builder().Fmt(1, 8000, 16).Chunk("data", kAudio).Build());
    // Index 1 puts the chunk in front of the audio. Appended at the end it would get no padding
    // and the size would have no effect.
    ASSERT_TRUE(f.handler.InsertChunkInFile(1, tag.data(), static_cast<int64_t>(tag.size()), 0, padSize));
    EXPECT_EQ(Layout(ParseW64(f.Contents())), "fmt :16|SUMMARYLIST:10|junk:" + std::to_string(junk) + "|data:400");
  }
}

// Field names are matched without regard to case and come back in the spelling of the table, so
// "ARTIST" returns as "Artist". The payload is a 32-bit item count, then for each item a
// four-character name, a 32-bit byte length and the text in 16-bit units.
TEST(Wave64Handler, SummaryListPayloadRoundTrip) {
  NTag tags;
  tags.AddTag(L"Title", L"Grüße \U0001F600");
  tags.AddTag(L"ARTIST", L"Someone");
  tags.AddTag(L"album", L"An Album");
  tags.AddTag(L"Track", L"7");
  tags.AddTag(L"comment", L"");
  tags.AddTag(L"no such field", L"x");
  tags.AddTag(L"version", L"2");
  ReportCapture capture;
  XMemBuffer payload;
  ASSERT_TRUE(clWave64Handler::TagsToLIST(payload, tags, capture.Report(), false, false));
  const Bytes bytes(payload.data, payload.data + payload.used);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(ReadLe32(bytes, 0), 5u) << "empty values and unknown names are left out";
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "INAM");
  // "Grüße " and one character above U+FFFF as its low 16 bits, then the zero unit.
  EXPECT_EQ(ReadLe32(bytes, 8), 16u);
  // The text starts at offset 12, and the six characters of "Grüße " take 12 bytes. The next unit
  // holds the low 16 bits of U+1F600, F600, low byte first. The upper bits are lost, so reading
  // gives U+F600, the three bytes EF 98 80 expected below.
  EXPECT_EQ(bytes[12 + 12], 0x00);
  EXPECT_EQ(bytes[12 + 13], 0xF6);

  const struct {
    bool AlbumAsISRC;
    bool TrackAsTRCK;
    const char* Names;
  } options[] = {
      {false, false, "Title=Grüße \xEF\x98\x80|Artist=Someone|Album=An Album|Track=7|Version=2"},
      {true, true, "Title=Grüße \xEF\x98\x80|Artist=Someone|Album=An Album|Track=7|Version=2"},
  };
  for (const auto& o : options) {
    XMemBuffer coded;
    ASSERT_TRUE(clWave64Handler::TagsToLIST(coded, tags, capture.Report(), o.AlbumAsISRC, o.TrackAsTRCK));
    const Bytes raw(coded.data, coded.data + coded.used);
    const std::string text(raw.begin(), raw.end());
    EXPECT_NE(text.find(o.AlbumAsISRC ? "ISRC" : "IPRD"), std::string::npos);
    EXPECT_NE(text.find(o.TrackAsTRCK ? "TRCK" : "itrk"), std::string::npos);
    NTag read;
    // The album setting must match the one used for writing. There is no such argument for the
    // track, because both "TRCK" and "itrk" are read as Track.
    EXPECT_TRUE(clWave64Handler::InitFrom(coded.data, coded.used, read, capture.Report(), o.AlbumAsISRC));
    EXPECT_EQ(TagText(read), o.Names);
  }
  // The album item read with the other setting names the other field.
  NTag crossed;
  // This payload was written with the album as "IPRD"; when read with the ISRC setting on, that
  // item becomes Product.
  clWave64Handler::InitFrom(payload.data, payload.used, crossed, capture.Report(), true);
  EXPECT_EQ(std::string(crossed.GetTag(L"Product").GetUTF8()), "An Album");
  EXPECT_EQ(capture.Errors(), "");
}

// Damage inside the list costs only the items it touches: what was read before it is kept and the
// result stays true. The result is false only in the cases where no tag was read.
TEST(Wave64Handler, SummaryListPayloadsThatAreEmptyOrDamaged) {
  // The count is 2. The unknown item states its length, so the reader can step over it and still
  // find the title, whose text "hi" has no zero unit at its end.
  Bytes unknownThenTitle = {2, 0, 0, 0, 'X', 'Y', 'Z', 'W', 2, 0, 0, 0, 'a', 0};
  const Bytes title = {'I', 'N', 'A', 'M', 4, 0, 0, 0, 'h', 0, 'i', 0};
  unknownThenTitle.insert(unknownThenTitle.end(), title.begin(), title.end());
  Bytes lying = {3, 0, 0, 0};
  lying.insert(lying.end(), title.begin(), title.end());
  // The length field says 65535 while only two bytes follow, so this item is dropped with an error
  // and the title in front of it survives.
  lying.insert(lying.end(), {'I', 'A', 'R', 'T', 0xFF, 0xFF, 0, 0, 'x', 0});
  const struct {
    const char* Name;
    Bytes Payload;
    bool Result;
    const char* Tags;
    const char* Error;
    const char* Info;
  } cases[] = {
      {"no items", {0, 0, 0, 0}, false, "", "", ""},
      {"too short", {1, 0}, false, "", "", ""},
      {"unknown item", unknownThenTitle, true, "Title=hi", "", "Unknown LIST sub chunk 'XYZW' Dropping it."},
      {"item longer than the payload", lying, true, "Title=hi", "Error LIST sub chunk is corrupted", ""},
      {"count larger than the items", {9, 0, 0, 0, 'I', 'N', 'A', 'M', 4, 0, 0, 0, 'h', 0, 'i', 0}, true, "Title=hi", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ReportCapture capture;
    NTag tags;
    EXPECT_EQ(clWave64Handler::InitFrom(c.Payload.data(), c.Payload.size(), tags, capture.Report(), false), c.Result);
    EXPECT_EQ(TagText(tags), c.Tags);
    EXPECT_NE(capture.Errors().find(c.Error), std::string::npos);
    if (*c.Error == 0) {
      EXPECT_EQ(capture.Errors(), "");
    }
    // Cases without an expected message pass here whatever was reported, so only the unknown item
    // is really checked.
    EXPECT_NE(capture.Infos().find(c.Info), std::string::npos) << capture.Infos();
  }
  NTag none;
  none.AddTag(L"Title", L"");
  XMemBuffer empty;
  ReportCapture capture;
  // With nothing worth storing the call succeeds but writes no bytes, not even a zero count. A
  // caller has to look at used, not at the result, to know whether there is a list.
  EXPECT_TRUE(clWave64Handler::TagsToLIST(empty, none, capture.Report(), false, false));
  EXPECT_EQ(empty.used, 0u);
}

// In-place tag edits of damaged WAV files: a last chunk cut off by the end of the file, a
// "data" chunk that states more than the file holds, a "ds64" chunk in a plain RIFF file
// or a second one in an RF64 file. An edit either succeeds and leaves the audio and every
// chunk it does not own exactly as the reader found them, or it is refused with an error
// and the file keeps every byte.
//
// The inputs are fuzzer findings, kept whole in tests/fixtures/fuzz/: the file, then the
// value text of the tags (as long as the byte before the last four says), then four
// control bytes choosing the edit, the tags and the tag settings.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/WaveTestSupport.h"
#include "formats/riff/clRIFFHandler.h"
#include "formats/riff/clWaveFileDecoder.h"
#include "fixtures/ScratchFolder.h"
#include "fuzz/WavTagEdit.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"

using namespace wavetest;

namespace {

const STNStdReport kQuiet = STNStdReport::Silent();


struct Finding {
  Bytes file;
  std::string value;
  uint32_t control = 0;
};

Finding LoadFinding(const std::string& name) {
  const Bytes input = ReadFileBytes(std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/fuzz/" + name);
  Finding finding;
  if (input.size() < 5) return finding;
  const size_t size = input.size();
  finding.control = static_cast<uint32_t>(input[size - 4]) | static_cast<uint32_t>(input[size - 3]) << 8 |
                    static_cast<uint32_t>(input[size - 2]) << 16 | static_cast<uint32_t>(input[size - 1]) << 24;
  const size_t valueLength = std::min<size_t>(input[size - 5] % 64, size - 5);
  const size_t fileSize = size - 5 - valueLength;
  finding.file.assign(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(fileSize));
  finding.value.assign(input.begin() + static_cast<std::ptrdiff_t>(fileSize),
                       input.begin() + static_cast<std::ptrdiff_t>(fileSize + valueLength));
  return finding;
}

// A chunk the edit must leave alone: its identifier and the payload the scan found.
struct Kept {
  std::string id;
  Bytes payload;
};

// The chunks an edit may write, move, add or remove: tag chunks and padding (and the ds64
// record of an RF64 file, which Look leaves out itself).
bool IsEditable(uint32_t id, const uint8_t* payload, uint64_t size) {
  for (const wchar_t* owned : {L"JUNK", L"PAD ", L"bext", L"id3 "})
    if (clRIFFHandler::FourCCEquals(id, owned, true)) return true;
  if (!clRIFFHandler::FourCCEquals(id, L"LIST", true)) return false;
  if (size < 4) return true;
  NTag tags;
  return clRIFFHandler::InitFrom(payload, size, tags, kQuiet, 0);
}

struct Layout {
  bool scanned = false;
  bool audioFound = false;
  Bytes audio;
  std::vector<Kept> kept;
  std::string chunks;  // "id@position:size|..." for the failure messages
};

// What the chunk scan and the WAV reader find in the file: the audio bytes the reader
// would play and the payloads of the chunks that are not the edit's own.
Layout Look(const std::string& path) {
  Layout layout;
  const Bytes bytes = ReadFileBytes(path);
  XFile file;
  if (!file.OpenAnsi(path.c_str(), XFile::kRead, XFile::kOpenExisting, false, true)) return layout;
  clRIFFHandler riff;
  layout.scanned = riff.Initialize(file.Fd, kQuiet);
  if (layout.scanned) {
    bool seenData = false;
    bool seenDS64 = false;
    for (int64_t i = 0; i < riff.Chunks.Count(); ++i) {
      const STRIFFChunk* chunk = riff.Chunks.GetAt(i);
      const std::string id = clRIFFHandler::FourCCToText(chunk->ID).GetUTF8();
      layout.chunks += (i ? "|" : "") + id + "@" + std::to_string(chunk->Position) + ":" + std::to_string(chunk->Size);
      if (chunk->DataPosition + chunk->Size > bytes.size()) continue;
      const uint8_t* payload = bytes.data() + chunk->DataPosition;
      if (chunk->ID == clRIFFHandler::TextToFourCC(L"data") && !seenData) {
        seenData = true;
        continue;
      }
      // Only the first ds64 chunk of an RF64 file is its size record; any other is kept.
      const bool isDS64 = clRIFFHandler::FourCCEquals(chunk->ID, L"ds64", true);
      const bool ds64Record = riff.IsRF64 && !seenDS64 && isDS64;
      seenDS64 = seenDS64 || isDS64;
      if (ds64Record || IsEditable(chunk->ID, payload, chunk->Size)) continue;
      layout.kept.push_back(Kept{id, Bytes(payload, payload + chunk->Size)});
    }
  }
  riff.ResetAndClose();

  clWaveFileDecoder reader;
  if (reader.Initialize(file.Fd, kQuiet, 0, -1) && reader.PullOutFMTnDATA()) {
    layout.audioFound = true;
    const uint64_t end = std::min<uint64_t>(reader.DataEnd, bytes.size());
    if (reader.DataStart < end)
      layout.audio.assign(bytes.begin() + static_cast<std::ptrdiff_t>(reader.DataStart),
                          bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return layout;
}

class WaveTagDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    settings = std::make_unique<ScopedSettings>(scratch.File("XRegistry"));
  }

  // Replays the edit of a finding and checks its outcome.
  void Replay(const std::string& name) {
    const Finding finding = LoadFinding(name);
    ASSERT_FALSE(finding.file.empty()) << name;
    const uint32_t control = finding.control;
    ScopedSettings::Tagging(L"WaveLISTPadding", (control >> 8) % 3);
    ScopedSettings::Tagging(L"WaveLISTPaddingSize", ((control >> 10) & 7) % 5);
    ScopedSettings::Tagging(L"WaveLISTPos", (control >> 13) & 1);
    ScopedSettings::Tagging(L"WaveTagDefault", (control >> 14) & 3);
    ScopedSettings::Tagging(L"WaveLISTAlbum", (control >> 16) & 1);
    ScopedSettings::Tagging(L"WaveLISTTrack", ((control >> 17) & 3) % 3);

    const std::string path = scratch.File("damaged.wav");
    WriteFileBytes(path, finding.file);
    const Layout was = Look(path);
    ASSERT_TRUE(was.scanned) << name;

    const XStr value = XStr::FromAnsiN(finding.value.data(), finding.value.size());
    const std::wstring widePath(path.begin(), path.end());
    ReportCapture report;
    const wavtagedit::Outcome outcome = wavtagedit::Run(widePath.c_str(), control, value, report.Report());
    ASSERT_TRUE(outcome.blobMade) << name;
    const bool done = outcome.done;

    const Bytes after = ReadFileBytes(path);
    if (!done) {
      // Refused: with a reason, and nothing of the file touched.
      EXPECT_FALSE(report.Errors().empty()) << name;
      EXPECT_TRUE(after == finding.file) << name << ": a refused edit changed the file; now " << Look(path).chunks;
      return;
    }
    if (after == finding.file) return;
    const Layout now = Look(path);
    SCOPED_TRACE(name + "\n  before: " + was.chunks + "\n  after:  " + now.chunks);
    ASSERT_TRUE(now.scanned);
    EXPECT_EQ(now.audioFound, was.audioFound);
    EXPECT_EQ(now.audio.size(), was.audio.size());
    EXPECT_TRUE(now.audio == was.audio) << "the audio bytes changed";
    ASSERT_EQ(now.kept.size(), was.kept.size()) << "chunks appeared or went missing";
    for (size_t i = 0; i < was.kept.size(); ++i) {
      EXPECT_EQ(now.kept[i].id, was.kept[i].id);
      EXPECT_EQ(now.kept[i].payload.size(), was.kept[i].payload.size()) << was.kept[i].id;
      EXPECT_TRUE(now.kept[i].payload == was.kept[i].payload) << was.kept[i].id << " changed";
    }
  }

  ScratchFolder scratch;
  std::unique_ptr<ScopedSettings> settings;
};

TEST_F(WaveTagDamage, ListAppendedBehindCutOffLastChunk) {
  Replay("wav_tag_edit-list-appended-behind-cut-off-last-chunk.bin");
}

TEST_F(WaveTagDamage, ListAppendedBehindCutOffData) {
  Replay("wav_tag_edit-list-appended-behind-cut-off-data-splits-into-garbage-chunk.bin");
}

TEST_F(WaveTagDamage, ListAppendedBehindTruncatedData) {
  Replay("wav_tag_edit-list-appended-behind-truncated-data-becomes-audio.bin");
}

TEST_F(WaveTagDamage, BextInsertedInPlainRIFFWithDS64) {
  Replay("wav_tag_edit-ds64-in-plain-riff-hides-data-after-bext-insert.bin");
}

TEST_F(WaveTagDamage, BextInsertedInRF64WithSecondDS64) {
  Replay("wav_tag_edit-second-ds64-in-rf64-hides-data-after-bext-insert.bin");
}

}  // namespace

// In-place tag edits of WAV files, checked against the file before the edit. The input
// is the file, then the value text of the tags (as long as the byte before the last four
// says), then four control bytes: the edit (write tags, delete named tags, remove all),
// which tags, and the tag settings (padding kind and size, LIST position, which chunks
// a file without tags receives, album and track identifiers).
//
// After the edit the file must be byte-identical, or else still scan as RIFF with
//  - the same audio: the "data" payload the reader finds is the one it found before;
//  - the same chunks otherwise: every chunk but the tag chunks (LIST INFO, bext,
//    "id3 "), the padding ("JUNK", "PAD ") and the size record of an RF64 file (its first
//    "ds64") is still there, in the same order, with the same identifier and payload.
// A tag write that answered yes must have left its title (LIST INFO) and description
// (bext) where the reader finds them. Any other outcome aborts. Files are made only in
// the scratch folder.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "WavTagEdit.h"
#include "engine/STNStdReport.h"
#include "formats/riff/clRIFFHandler.h"
#include "formats/riff/clWaveFileDecoder.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XFile.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/settings/XRegistryTransaction.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"

namespace {

const STNStdReport kQuiet = STNStdReport::Silent();
constexpr const wchar_t* kHive = L"HKCU";
constexpr const wchar_t* kTaggingKey = L"Software\\Lindqvar\\Kavora\\Tagging";


struct Chunk {
  uint32_t id;
  std::vector<uint8_t> payload;
};

struct Scan {
  bool scanned = false;
  bool audioFound = false;
  std::vector<uint8_t> audio;
  std::vector<Chunk> kept;
};

bool IsAny(uint32_t id, const wchar_t* text) { return clRIFFHandler::FourCCEquals(id, text, true); }

// The chunks an edit may write, move, add or remove (besides the ds64 record).
bool IsEditable(uint32_t id, const uint8_t* payload, uint64_t size) {
  if (IsAny(id, L"JUNK") || IsAny(id, L"PAD ") || IsAny(id, L"bext") || IsAny(id, L"id3 "))
    return true;
  if (!IsAny(id, L"LIST")) return false;
  // An emptied tag chunk keeps its header; a LIST INFO that reads is a tag chunk.
  if (size < 4) return true;
  NTag tags;
  return clRIFFHandler::InitFrom(payload, size, tags, kQuiet, 0);
}

// ORBISYNC_FUZZ_VERBOSE set: the chunk tables before and after the edit go to standard
// error, for looking into a finding by hand.
bool Verbose() {
  static const bool verbose = std::getenv("ORBISYNC_FUZZ_VERBOSE") != nullptr;
  return verbose;
}

Scan ScanBytes(const std::vector<uint8_t>& bytes, const char* label) {
  Scan scan;
  fuzz::MemFd file(bytes.data(), bytes.size());
  clRIFFHandler riff;
  scan.scanned = riff.Initialize(file.Fd(), kQuiet);
  if (Verbose()) std::fprintf(stderr, "%s: %zu bytes, scanned %d\n", label, bytes.size(), scan.scanned);
  if (scan.scanned) {
    bool seenData = false;
    bool seenDS64 = false;
    for (int64_t i = 0; i < riff.Chunks.Count(); ++i) {
      const STRIFFChunk* chunk = riff.Chunks.GetAt(i);
      if (Verbose()) {
        const uint32_t id = chunk->ID;
        std::fprintf(stderr, "  '%c%c%c%c' at %llu, %llu bytes\n", id & 0xFF, (id >> 8) & 0xFF, (id >> 16) & 0xFF,
                     id >> 24, static_cast<unsigned long long>(chunk->Position),
                     static_cast<unsigned long long>(chunk->Size));
      }
      FUZZ_CHECK(chunk->DataPosition + chunk->Size <= bytes.size());
      const uint8_t* payload = bytes.data() + chunk->DataPosition;
      // The reader's "data" chunk (the first, exact case) is checked as the audio.
      if (chunk->ID == clRIFFHandler::TextToFourCC(L"data") && !seenData) {
        seenData = true;
        continue;
      }
      // An edit rewrites the ds64 record; any other ds64 chunk is one it must keep.
      const bool ds64Record = riff.IsRF64 && !seenDS64 && IsAny(chunk->ID, L"ds64");
      if (IsAny(chunk->ID, L"ds64")) seenDS64 = true;
      if (ds64Record || IsEditable(chunk->ID, payload, chunk->Size)) continue;
      scan.kept.push_back(Chunk{chunk->ID, std::vector<uint8_t>(payload, payload + chunk->Size)});
    }
  }
  riff.ResetAndClose();

  clWaveFileDecoder reader;
  if (reader.Initialize(file.Fd(), kQuiet, 0, -1) && reader.PullOutFMTnDATA()) {
    scan.audioFound = true;
    const uint64_t end = std::min<uint64_t>(reader.DataEnd, bytes.size());
    if (reader.DataStart < end) scan.audio.assign(bytes.begin() + reader.DataStart, bytes.begin() + end);
  }
  if (Verbose())
    std::fprintf(stderr, "  audio found %d, %zu bytes from %llu\n", scan.audioFound, scan.audio.size(),
                 static_cast<unsigned long long>(reader.DataStart));
  return scan;
}

// The tag settings of this input; the settings file is written only when they change.
void ApplySettings(uint32_t control) {
  static int64_t current = -1;
  const int padding = (control >> 8) % 3;
  const int paddingSize = ((control >> 10) & 7) % 5;
  const int position = (control >> 13) & 1;
  const int tagDefault = (control >> 14) & 3;
  const int album = (control >> 16) & 1;
  const int track = ((control >> 17) & 3) % 3;
  const int64_t wanted = padding | paddingSize << 2 | position << 5 | tagDefault << 6 | album << 8 | track << 9;
  if (wanted == current) return;
  XRegistryTransaction settings;
  settings.SetInt(padding, L"WaveLISTPadding", kHive, kTaggingKey);
  settings.SetInt(paddingSize, L"WaveLISTPaddingSize", kHive, kTaggingKey);
  settings.SetInt(position, L"WaveLISTPos", kHive, kTaggingKey);
  settings.SetInt(tagDefault, L"WaveTagDefault", kHive, kTaggingKey);
  settings.SetInt(album, L"WaveLISTAlbum", kHive, kTaggingKey);
  settings.SetInt(track, L"WaveLISTTrack", kHive, kTaggingKey);
  FUZZ_CHECK(settings.Commit());
  current = wanted;
}

// The tags of a file as the reader reads them.
void ReadTags(const std::vector<uint8_t>& bytes, NTag& tags, int64_t& listIndex, int64_t& id3Index) {
  fuzz::MemFd file(bytes.data(), bytes.size());
  clRIFFHandler riff;
  XFile access;
  access.Attach(file.Fd());
  id3Index = -1;
  listIndex = -1;
  if (riff.Initialize(file.Fd(), kQuiet))
    clWaveFileDecoder::ReadTagChunks(access, riff, tags, listIndex, id3Index, kQuiet, STID3v2Overrides{});
  riff.ResetAndClose();
  access.Attach(-1);
}

// A tag write that answered yes left its title and description in the file: the title
// in the LIST INFO chunk (when the file had one, or had no tag chunk and the settings ask
// for one), the description in the bext chunk.
void CheckWrittenTags(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, uint32_t control,
                      const XStr& value, bool done) {
  const int operation = control & 3;
  const uint32_t chosen = control >> 19;
  const int tagDefault = (control >> 14) & 3;
  if (!done || operation > 1 || value.IsEmpty()) return;
  NTag old;
  int64_t oldList = -1;
  int64_t oldID3 = -1;
  ReadTags(before, old, oldList, oldID3);
  const bool listWritten = oldList >= 0 || (oldID3 < 0 && tagDefault <= 1);
  NTag tags;
  int64_t listIndex = -1;
  int64_t id3Index = -1;
  ReadTags(after, tags, listIndex, id3Index);
  if (Verbose()) std::fprintf(stderr, "tags read back (LIST %lld):\n%ls\n", static_cast<long long>(listIndex), tags.ToText().p);
  if ((chosen & 1) != 0 && listWritten) {
    FUZZ_CHECK(XStr::CompareStatic(tags.GetTag(L"Title").p, value.p) == 0);
  }
  if ((chosen & (1u << 6)) != 0) {
    // The bext text fields drop the blanks around a text.
    XStr trimmed(value);
    int start = 0;
    int end = trimmed.Length();
    while (start < end && trimmed.p[start] == L' ') ++start;
    while (end > start && trimmed.p[end - 1] == L' ') --end;
    if (end > start) {
      XStr expected;
      expected.Set(trimmed.p + start, end - start + 1);
      FUZZ_CHECK(XStr::CompareStatic(tags.GetTag(L"Description").p, expected.p) == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  if (size < 5) return 0;
  const uint32_t control = static_cast<uint32_t>(data[size - 4]) | static_cast<uint32_t>(data[size - 3]) << 8 |
                           static_cast<uint32_t>(data[size - 2]) << 16 | static_cast<uint32_t>(data[size - 1]) << 24;
  const size_t valueLength = std::min<size_t>(data[size - 5] % 64, size - 5);
  const size_t fileSize = size - 5 - valueLength;
  const std::vector<uint8_t> before(data, data + fileSize);
  const std::string valueBytes(reinterpret_cast<const char*>(data + fileSize), valueLength);
  const XStr value = XStr::FromAnsiN(valueBytes.data(), valueBytes.size());

  ApplySettings(control);
  const Scan was = ScanBytes(before, "before");

  const int operation = control & 3;
  fuzz::TempFile file(before.data(), before.size());
  const wavtagedit::Outcome outcome = wavtagedit::Run(file.WidePath(), control, value, kQuiet);
  FUZZ_CHECK(outcome.blobMade);
  const bool done = outcome.done;
  if (Verbose()) std::fprintf(stderr, "edit %d answered %d\n", operation, done);

  std::vector<uint8_t> after;
  FUZZ_CHECK(file.Read(after));
  // Only a file with its format and audio takes tags (any other answers yes untouched).
  if (was.scanned && was.audioFound)
    CheckWrittenTags(before, after, control, value, done);
  if (after == before) return 0;

  // The file changed: it must still be the same audio and the same other chunks.
  FUZZ_CHECK(was.scanned);
  const Scan now = ScanBytes(after, "after");
  FUZZ_CHECK(now.scanned);
  FUZZ_CHECK(now.audioFound == was.audioFound);
  FUZZ_CHECK(now.audio == was.audio);
  FUZZ_CHECK(now.kept.size() == was.kept.size());
  for (size_t i = 0; i < was.kept.size(); ++i) {
    FUZZ_CHECK(now.kept[i].id == was.kept[i].id);
    FUZZ_CHECK(now.kept[i].payload == was.kept[i].payload);
  }
  return 0;
}

// In-place tag edits of Wave64 files, checked against the file before the edit. The
// input is the file, then three control bytes: the edit (write tags, delete named tags,
// remove the tag chunk) and which tags, then the tag settings (padding kind and size,
// tag chunk position, whether a file without one receives one, album and track items).
//
// After the edit the file must be byte-identical, or else scan again without damage,
// with its file size field equal to its length, and with
//  - the same audio: the "data" payload is the one it was before;
//  - the same chunks otherwise: every chunk but the tag chunks (SUMMARYLIST) and the
//    padding ("junk", "pad ") is still there, in the same order, with the same payload.
// A tag write that answered yes must have left its title where the reader finds it.
// Any other outcome aborts. Files are made only in the scratch folder.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "engine/STNStdReport.h"
#include "formats/w64/clDecoder_Wave64.h"
#include "formats/w64/clWave64FileDecoder.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"
#include "foundation/settings/XRegistry.h"
#include "tags/NTag.h"

namespace {

const STNStdReport kQuiet = STNStdReport::Silent();

struct Chunk {
  STWave64GUID ID;
  std::vector<uint8_t> Payload;
};

struct Scan {
  bool Scanned = false;
  bool Damaged = false;
  uint64_t SizeField = 0;
  std::vector<Chunk> Kept;  // every chunk but tag and padding chunks
  std::vector<uint8_t> Audio;
  bool HasAudio = false;
  bool HasTagChunk = false;
};

Scan ScanFile(const std::string& path) {
  Scan scan;
  std::vector<uint8_t> bytes;
  FUZZ_CHECK(fuzz::ReadWholeFile(path, bytes));
  XFile file;
  FUZZ_CHECK(file.Open(fuzz::Widen(path).c_str(), XFile::kRead, 0));
  clWave64Handler handler;
  scan.Scanned = handler.Initialize(file.Fd, kQuiet);
  scan.Damaged = handler.ScanFoundErrors;
  if (bytes.size() >= 24)
    for (int i = 7; i >= 0; --i) scan.SizeField = scan.SizeField << 8 | bytes[16 + i];
  for (int64_t i = 0; scan.Scanned && i < handler.Chunks.Count(); ++i) {
    const STWave64Chunk* chunk = handler.Chunks.GetAt(i);
    FUZZ_CHECK(chunk->DataPosition + chunk->Size <= static_cast<int64_t>(bytes.size()));
    const std::vector<uint8_t> payload(bytes.begin() + chunk->DataPosition,
                                       bytes.begin() + chunk->DataPosition + chunk->Size);
    if (clWave64Handler::IsChunk(chunk->ID, clWave64Handler::kSummaryListID)) {
      scan.HasTagChunk = true;
      continue;
    }
    if (clWave64Handler::IsPadding(chunk->ID)) continue;
    if (!scan.HasAudio && clWave64Handler::IsChunk(chunk->ID, clWave64Handler::TextToFourCC(L"data"))) {
      scan.HasAudio = true;
      scan.Audio = payload;
    }
    scan.Kept.push_back({chunk->ID, payload});
  }
  return scan;
}

void SetTagging(const wchar_t* name, uint32_t value) {
  XRegistry::SetDWORD(value, name, L"HKCU", L"Software\\Lindqvar\\Kavora\\Tagging");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const fuzz::AllocationCap cap(size + 200000);
  const uint8_t op = data[size - 3];
  const uint8_t which = data[size - 2];
  const uint8_t settings = data[size - 1];
  fuzz::TempFile file(data, size - 3, ".w64");
  const std::string path(file.Path());
  std::vector<uint8_t> before;
  FUZZ_CHECK(fuzz::ReadWholeFile(path, before));
  const Scan original = ScanFile(path);

  // Each setting written rewrites the settings file: only when the input changes them.
  static int lastSettings = -1;
  const int wanted = settings | (which & 1) << 8;
  if (wanted != lastSettings) {
    lastSettings = wanted;
    SetTagging(L"Wave64LISTPadding", settings & 3);
    SetTagging(L"Wave64LISTPaddingSize", (settings >> 2) & 7);
    SetTagging(L"Wave64LISTPos", (settings >> 5) & 1);
    SetTagging(L"Wave64TagDefault", (settings >> 6) & 1 ? 2 : 0);
    SetTagging(L"Wave64LISTAlbum", (settings >> 7) & 1);
    SetTagging(L"Wave64LISTTrack", which & 1);
  }

  clDecoder_Wave64 decoder(kQuiet);
  const std::wstring title = L"Title " + std::to_wstring(which);
  bool ok = false;
  bool titleWritten = false;
  switch (op % 3) {
    case 0: {
      NTag tags;
      tags.AddTag(L"title", title.c_str());
      if (which & 2) tags.AddTag(L"artist", std::wstring(static_cast<size_t>(which) * 3, L'a').c_str());
      if (which & 4) tags.AddTag(L"album", L"");
      if (which & 8) tags.AddTag(L"track", L"7");
      XMemBuffer blob;
      FUZZ_CHECK(tags.ToRawData(blob));
      STModuleValue value{};
      value.Text1 = file.WidePath();
      value.Data = blob.data;
      value.Choice = static_cast<int32_t>(blob.used);
      ok = decoder.Set(L"IDTags", &value) != 0;
      titleWritten = ok && original.Scanned && (original.HasTagChunk || ((settings >> 6) & 1) == 0);
      break;
    }
    case 1:
      ok = decoder.DeleteATag(file.WidePath(), (which & 1) ? L"Title\0Artist\0" : L"Comment\0") != 0;
      break;
    default:
      ok = decoder.DeleteATag(file.WidePath(), nullptr) != 0;
      break;
  }

  std::vector<uint8_t> after;
  FUZZ_CHECK(fuzz::ReadWholeFile(path, after));
  if (!ok || after == before) {
    FUZZ_CHECK(after == before);
    FUZZ_CHECK(!titleWritten);
    return 0;
  }
  // Only a file that scanned whole is edited.
  FUZZ_CHECK(original.Scanned);
  const Scan edited = ScanFile(path);
  FUZZ_CHECK(edited.Scanned);
  FUZZ_CHECK(!edited.Damaged);
  FUZZ_CHECK(edited.SizeField == after.size());
  FUZZ_CHECK(edited.HasAudio == original.HasAudio);
  FUZZ_CHECK(edited.Audio == original.Audio);
  FUZZ_CHECK(edited.Kept.size() == original.Kept.size());
  for (size_t i = 0; i < edited.Kept.size(); ++i) {
    FUZZ_CHECK(edited.Kept[i].ID == original.Kept[i].ID);
    FUZZ_CHECK(edited.Kept[i].Payload == original.Kept[i].Payload);
  }
  if (titleWritten) {
    XFile reread;
    FUZZ_CHECK(reread.Open(fuzz::Widen(path).c_str(), XFile::kRead, 0));
    clWave64Handler handler;
    FUZZ_CHECK(handler.Initialize(reread.Fd, kQuiet));
    NTag tags;
    int64_t index = -1;
    clWave64FileDecoder::ReadTagChunks(reread, handler, tags, index, kQuiet);
    FUZZ_CHECK(XStr(tags.GetTag(L"Title")).Compare(title.c_str()) == 0);
  }
  return 0;
}

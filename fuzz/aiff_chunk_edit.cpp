// In-place chunk edits of AIFF files, checked against the file before the edit. The
// input is the file, then one control byte: the edit (the decoder's removal of the
// whole tag, a new zero-filled chunk at the end, the removal of a chunk, or a chunk
// grown or shrunk the way the tag writer does it: bytes moved first, then the size
// recorded) and which chunk or size it takes.
//
// After the edit the file must be byte-identical (the edit answered no), or else scan
// again without errors into the same chunks as before with the edit applied: every
// other chunk keeps its identifier and payload, in the same order, and the FORM size
// describes the file. Files are made only in the scratch folder.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "engine/STNStdReport.h"
#include "formats/aiff/clAIFFHandler.h"
#include "formats/aiff/clDecoder_AIFF.h"
#include "formats/riff/clRIFFHandler.h"
#include "foundation/files/XFile.h"

namespace {

struct Chunk {
  uint32_t ID;
  std::vector<uint8_t> Payload;
};

// The chunks of a file as a fresh handler scans them; false when the scan fails or
// reports damage.
bool ScanChunks(const std::string& path, std::vector<Chunk>& chunks, bool& damaged) {
  chunks.clear();
  std::vector<uint8_t> bytes;
  if (!fuzz::ReadWholeFile(path, bytes)) return false;
  XFile file;
  if (!file.Open(fuzz::Widen(path).c_str(), XFile::kWrite, 0)) return false;
  clAIFFHandler handler;
  const bool ok = handler.Initialize(file.Fd, STNStdReport::Silent());
  damaged = handler.ScanFoundErrors;
  for (int64_t i = 0; ok && i < handler.Chunks.Count(); ++i) {
    const STRIFFChunk* chunk = handler.Chunks.GetAt(i);
    FUZZ_CHECK(chunk->DataPosition + chunk->Size <= bytes.size());
    chunks.push_back({chunk->ID, std::vector<uint8_t>(bytes.begin() + static_cast<int64_t>(chunk->DataPosition),
                                                      bytes.begin() + static_cast<int64_t>(chunk->DataPosition + chunk->Size))});
  }
  return ok;
}

bool IsID3(uint32_t id) { return clAIFFHandler::FourCCEquals(id, L"ID3 ", true); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fuzz::AllocationCap cap(size + 70000);
  const uint8_t control = data[size - 1];
  fuzz::TempFile file(data, size - 1, ".aif");
  const std::string path(file.Path());
  std::vector<uint8_t> before;
  FUZZ_CHECK(fuzz::ReadWholeFile(path, before));

  std::vector<Chunk> original;
  bool damaged = false;
  const bool scanned = ScanChunks(path, original, damaged);
  // A damaged walk is never edited: the decoder refuses, and so does this target.
  if (!scanned || (damaged && (control & 3) != 0)) return 0;

  const int op = control & 3;
  const int64_t pick = (control >> 2) & 0x0F;
  const uint32_t amount = static_cast<uint32_t>(control >> 6) * 7 + 1;
  std::vector<Chunk> expected = original;
  bool ok = false;
  if (op == 0) {
    clDecoder_AIFF decoder(STNStdReport::Silent());
    ok = decoder.DeleteATag(file.WidePath(), nullptr) != 0;
    // The last "ID3 " chunk goes.
    for (int64_t i = static_cast<int64_t>(expected.size()) - 1; ok && i >= 0; --i) {
      if (IsID3(expected[static_cast<size_t>(i)].ID) && !expected[static_cast<size_t>(i)].Payload.empty()) {
        expected.erase(expected.begin() + i);
        break;
      }
    }
  } else {
    XFile handle;
    FUZZ_CHECK(handle.Open(fuzz::Widen(path).c_str(), XFile::kWrite, 0));
    clAIFFHandler handler;
    FUZZ_CHECK(handler.Initialize(handle.Fd, STNStdReport::Silent()));
    const int64_t count = handler.Chunks.Count();
    if (op == 1) {
      ok = handler.AddNewChunkToFile(L"ID3 ", amount) && handler.WriteChunkHeaders(false);
      if (ok) expected.push_back({clRIFFHandler::TextToFourCC(L"ID3 "), std::vector<uint8_t>(amount, 0)});
    } else if (op == 2 && count > 0) {
      const int64_t index = pick % count;
      ok = handler.RemoveChunkFromFile(index);
      if (ok) expected.erase(expected.begin() + index);
    } else if (op == 3 && count > 0) {
      // Grow or shrink the payload in place as the tag writer does, then record it.
      const int64_t index = pick % count;
      STRIFFChunk* chunk = handler.Chunks.GetAt(index);
      const uint64_t oldFull = chunk->Size + (chunk->Size & 1);
      const uint64_t newSize = (control & 0x80) ? chunk->Size + amount : (chunk->Size > amount ? chunk->Size - amount : 0);
      const uint64_t newFull = newSize + (newSize & 1);
      if (newSize == 0 || newSize > 0xFFFF0000u) return 0;
      const int64_t end = static_cast<int64_t>(chunk->DataPosition + oldFull);
      if (end > handle.GetSize()) return 0;
      bool moved;
      if (newFull >= oldFull)
        moved = handler.ShiftContents(end, static_cast<int64_t>(newFull - oldFull), true);
      else
        moved = handler.ShiftContents(end, -static_cast<int64_t>(oldFull - newFull), false);
      if (!moved) return 0;
      // The recorded size is rounded up to even: the payload is the chunk's old bytes
      // (pad byte included) cut or grown by zeros to that length.
      Chunk& target = expected[static_cast<size_t>(index)];
      target.Payload.assign(before.begin() + static_cast<int64_t>(chunk->DataPosition), before.begin() + end);
      target.Payload.resize(newFull, 0);
      ok = handler.ResizeExistingChunkOnFile(index, static_cast<uint32_t>(newSize));
      // Equal sizes (after rounding up to even) write nothing.
      if (!ok && newFull == oldFull) return 0;
    }
    handler.ResetAndClose();
  }

  std::vector<uint8_t> after;
  FUZZ_CHECK(fuzz::ReadWholeFile(path, after));
  // Removing the tag of a file without one changes nothing.
  if (ok && op == 0 && expected.size() == original.size()) {
    FUZZ_CHECK(after == before);
    return 0;
  }
  if (!ok) {
    FUZZ_CHECK(after == before);
    return 0;
  }
  std::vector<Chunk> edited;
  bool damagedAfter = false;
  FUZZ_CHECK(ScanChunks(path, edited, damagedAfter));
  FUZZ_CHECK(!damagedAfter);
  FUZZ_CHECK(after.size() >= 12);
  const uint32_t formSize = static_cast<uint32_t>(after[4]) << 24 | static_cast<uint32_t>(after[5]) << 16 |
                            static_cast<uint32_t>(after[6]) << 8 | after[7];
  FUZZ_CHECK(formSize + 8ull == after.size());
  FUZZ_CHECK(edited.size() == expected.size());
  for (size_t i = 0; i < edited.size(); ++i) {
    FUZZ_CHECK(edited[i].ID == expected[i].ID);
    FUZZ_CHECK(edited[i].Payload == expected[i].Payload);
  }
  return 0;
}

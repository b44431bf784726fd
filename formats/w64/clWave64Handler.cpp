/*
 * Reads, lays out and writes the chunks of a Wave64 file through the descriptor it has attached.
 * Opening ends in ScanFile, which walks the chunk headers into the table; creating fills the table
 * from templates and writes the file up to the start of the audio. Table sizes count the payload
 * alone, so the 24 header bytes are taken off on reading and added on writing. Positions follow
 * from order and sizes, so a changed table needs CalcAllChunks before anything is written by
 * position. Writes and truncation go through clChunkEditJournal, which is handed the open Journal
 * or null.
 */
#include "formats/w64/clWave64Handler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/NStdReport.h"
#include "engine/pcm/clWaveFormat.h"
#include "formats/riff/clChunkEditJournal.h"
#include "formats/riff/clRIFFHandler.h"
#include "formats/riff/clRIFFTemplateList.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr2Number.h"

namespace {

constexpr int64_t kHeader = clWave64Handler::kChunkHeaderSize;

// Data2, Data3 and Data4 of the GUIDs of chunks named by four characters (the Data1
// is the name), of the riff and list GUIDs, and of SUMMARYLIST, as stored.
constexpr uint8_t kWaveTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint8_t kRiffTail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t kListTail[12] = {0x2F, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t kSummaryTail[12] = {0x5A, 0x52, 0xD2, 0x11, 0x86, 0xDC, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// The names whose upper-case form names the same chunk as the lower-case one.
constexpr const wchar_t* kFoldedNames[] = {L"fmt ", L"fact", L"data", L"levl", L"junk", L"bext", L"pad ", L"list"};

// Assembles the value from the highest byte down, so the result does not depend on the byte order
// of the host. PutLe64 is the inverse.
uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The outer remainder turns 8 into 0 for sizes that are already aligned: 26 gives 6, 24 gives 0.
// As the chunk header is itself a multiple of 8, the result is the same with or without it in n.
int64_t Pad8(int64_t n) { return (8 - n % 8) % 8; }

// Header, payload and alignment of a chunk with that payload size.
int64_t Extent(int64_t size) { return kHeader + size + Pad8(size); }

XStr Num(int64_t value) { return XStr2Number::Int64_Str(value); }

XStr NameOf(const STWave64GUID& guid) { return clWave64Handler::FourCCToText(clWave64Handler::GUIDToFourCC(guid)); }

}  // namespace

// --- construction and state ---

clWave64Handler::clWave64Handler()
    : RiffID(TextToFourCC(L"RIFF")), RiffSize(0), FormType(TextToFourCC(L"WAVE")) {
  Reset();
}

clWave64Handler::~clWave64Handler() {
  // An edit is always ended by the operation that began it.
  ResetAndClose();
}

// Leaves the table entries alone and only lays them out again; with an empty table RiffSize
// becomes 40, the bare file header. Callers that want an empty table clear Chunks themselves.
void clWave64Handler::Reset() {
  RiffID = TextToFourCC(L"RIFF");
  FormType = TextToFourCC(L"WAVE");
  CalcAllChunks();
}

void clWave64Handler::ResetAndClose() {
  RiffID = TextToFourCC(L"RIFF");
  FormType = TextToFourCC(L"WAVE");
  RiffSize = 0;
  Chunks.Clear();
  Close();
  Report = STNStdReport::Silent();
  CutShort = false;
  WalkStopped = false;
  ScanFoundErrors = false;
}

// For damage met in the chunk walk or in the layout check after it. Failures before the walk, such
// as a wrong file header, use plain Error and leave ScanFoundErrors false.
void clWave64Handler::ScanError(const wchar_t* message, const wchar_t* function) {
  ScanFoundErrors = true;
  Error(message, function);
}

// --- identifiers ---

bool clWave64Handler::FourCCEquals(uint32_t id, const wchar_t* text, bool ignoreCase) {
  return clRIFFHandler::FourCCEquals(id, text, ignoreCase);
}

XStr clWave64Handler::FourCCToText(uint32_t id) { return clRIFFHandler::FourCCToText(id); }

uint32_t clWave64Handler::TextToFourCC(const wchar_t* text) { return clRIFFHandler::TextToFourCC(text); }

// Maps the identifier to its stored spelling first and then picks the tail. "RIFF" and "WAVE" are
// matched in exact case, the folded names in either case, and any other identifier keeps its case
// and gets the general tail. "LIST", for example, becomes "list" with the list tail.
STWave64GUID clWave64Handler::ChunkGUIDs(uint32_t id) {
  const uint8_t* tail = kWaveTail;
  if (id == kSummaryListID) {
    tail = kSummaryTail;
  } else if (FourCCEquals(id, L"RIFF", false)) {
    tail = kRiffTail;
    id = TextToFourCC(L"riff");
  } else if (FourCCEquals(id, L"WAVE", false)) {
    id = TextToFourCC(L"wave");
  } else {
    for (const wchar_t* name : kFoldedNames) {
      if (FourCCEquals(id, name, true)) {
        id = TextToFourCC(name);
        break;
      }
    }
    // Tested after the folding, so it sees the lower-case form whichever case the caller passed.
    if (FourCCEquals(id, L"list", false)) tail = kListTail;
  }
  STWave64GUID guid;
  // Lowest byte first, so the four characters stand in the file in reading order; GUIDToFourCC
  // reverses this.
  for (int i = 0; i < 4; ++i) guid.Bytes[i] = static_cast<uint8_t>(id >> (8 * i));
  std::memcpy(guid.Bytes + 4, tail, 12);
  return guid;
}

uint32_t clWave64Handler::GUIDToFourCC(const STWave64GUID& guid) {
  return static_cast<uint32_t>(guid.Bytes[0]) | static_cast<uint32_t>(guid.Bytes[1]) << 8 |
         static_cast<uint32_t>(guid.Bytes[2]) << 16 | static_cast<uint32_t>(guid.Bytes[3]) << 24;
}

// Compares all 16 bytes, since GUIDs that differ only in their tail share one identifier. Case
// folding applies to id alone; the stored GUID is compared as it is.
bool clWave64Handler::IsChunk(const STWave64GUID& guid, uint32_t id) { return guid == ChunkGUIDs(id); }

bool clWave64Handler::IsPadding(const STWave64GUID& guid) {
  return IsChunk(guid, TextToFourCC(L"junk")) || IsChunk(guid, TextToFourCC(L"pad "));
}

// The size field counts the header, so a 10-byte payload gives a field of 34 and a buffer of 34
// bytes. Alignment bytes are not part of the result; WriteThisCompleteChunk writes them behind it.
bool clWave64Handler::BuildChunk(XMemBuffer& out, uint32_t id, const void* payload, uint64_t size) {
  const uint64_t total = static_cast<uint64_t>(kHeader) + size;
  // The bound keeps the total within the signed 64-bit range used for sizes and positions
  // elsewhere. A larger size is refused before the sum is used for an allocation.
  if (size > static_cast<uint64_t>(INT64_MAX) - kHeader || !out.Alloc(total, false, true)) return false;
  const STWave64GUID guid = ChunkGUIDs(id);
  std::memcpy(out.data, guid.Bytes, 16);
  PutLe64(out.data + 16, total);
  if (payload && size > 0) std::memcpy(out.data + kHeader, payload, size);
  out.used = total;
  return true;
}

// --- table ---

void clWave64Handler::CalcAllChunks() {
  NStdReport::Debug(L"clWave64Handler::CalcAllChunks: ", Report, nullptr, false);
  int64_t position = kFileHeaderSize;
  // With payloads of 16 and 100 bytes the chunks start at 40 and 80 and their data at 64 and 104;
  // RiffSize becomes 104 + 100 + 4 = 208.
  for (int64_t i = 0; i < Chunks.Count(); ++i) {
    STWave64Chunk* chunk = Chunks.GetAt(i);
    chunk->Position = position;
    chunk->DataPosition = position + kHeader;
    position += Extent(chunk->Size);
  }
  RiffSize = position;
  NStdReport::Debug(L"Ok", Report, nullptr, true);
}

// Without a payload the entry still reserves its size in the layout, which is how InitializeNewWAV
// places "fmt " before its bytes are set. Nothing is written here; the dirty mark leaves the
// header to WriteChunkHeaders.
bool clWave64Handler::AddChunk(const wchar_t* name, int64_t size, const void* payload, int64_t index) {
  const uint32_t id = TextToFourCC(name);
  Debug((XStr(L"->-> Adding Chunk '") + FourCCToText(id) + L"' Length: " + Num(size)).p, L"AddChunk");
  STWave64Chunk* chunk = Chunks.AddNew(index);
  if (!chunk || size < 0) return false;
  chunk->ID = ChunkGUIDs(id);
  chunk->Size = size;
  chunk->Dirty = true;
  if (payload && size > 0 && !chunk->Data.Set(payload, static_cast<uint64_t>(size))) return false;
  CalcAllChunks();
  Debug(L"<-<-", L"AddChunk");
  return true;
}

// Also moves the list's ActiveObj, on a miss too, so a caller that relies on the active entry
// should use GetChunkIndex instead.
STWave64Chunk* clWave64Handler::FindChunk(const wchar_t* name) {
  const int64_t index = GetChunkIndex(name);
  Chunks.ActiveObj = Chunks.GetAt(index);
  return Chunks.ActiveObj;
}

// Gives the first match in file order, so later chunks of the same name are not found this way; -1
// means none.
int64_t clWave64Handler::GetChunkIndex(const wchar_t* name) {
  const STWave64GUID guid = ChunkGUIDs(TextToFourCC(name));
  for (int64_t i = 0; i < Chunks.Count(); ++i) {
    if (Chunks.GetAt(i)->ID == guid) return i;
  }
  return -1;
}

int64_t clWave64Handler::GetDataChunkIndex() { return GetChunkIndex(L"data"); }

// Has the next WriteChunkHeaders write these headers again, as is needed once the chunks from
// index on have moved. A negative index counts as 0.
void clWave64Handler::MarkDirtyFrom(int64_t index) {
  for (int64_t i = std::max<int64_t>(index, 0); i < Chunks.Count(); ++i) Chunks.GetAt(i)->Dirty = true;
}

// --- file access ---

bool clWave64Handler::WriteBytes(const void* bytes, uint64_t count) {
  return clChunkEditJournal::Write(Journal, *this, bytes, count);
}

bool clWave64Handler::WriteZeros(uint64_t count) { return clChunkEditJournal::WriteZeros(Journal, *this, count); }

// Writes at the current file position, so callers seek to 0 first. The 40 bytes are the outer
// GUID, the 8-byte size and the form GUID.
bool clWave64Handler::WriteFileHeader(int64_t sizeField) {
  uint8_t header[kFileHeaderSize];
  const STWave64GUID riff = ChunkGUIDs(RiffID);
  const STWave64GUID wave = ChunkGUIDs(FormType);
  std::memcpy(header, riff.Bytes, 16);
  PutLe64(header + 16, static_cast<uint64_t>(sizeField));
  std::memcpy(header + 24, wave.Bytes, 16);
  return WriteBytes(header, sizeof header);
}

// --- opening and scanning ---

bool clWave64Handler::Initialize(int fd, const STNStdReport& report) {
  // Stored before the first message, so that the scan reports to the new receiver.
  Report = report;
  Debug(L"->->", L"Initialize");
  Reset();
  Attach(fd);
  Debug(L"<-<-", L"Initialize");
  return ScanFile();
}

// True means that the file header was accepted, not that every chunk was intact: damage in the
// walk can end it early and still return true. Callers learn of it from ScanFoundErrors, CutShort
// and WalkStopped.
bool clWave64Handler::ScanFile() {
  const wchar_t* const fn = L"ScanFile";
  Debug(L"->->", fn);
  CutShort = false;
  WalkStopped = false;
  ScanFoundErrors = false;
  ReadFailed = false;
  bool sizeFailed = false;
  const int64_t fileLength = GetSize(&sizeFailed);
  if (sizeFailed || fileLength < 0) {
    ReadFailed = true;
    Error(L"Error reading File Size.", fn);
    return false;
  }
  Chunks.Clear();
  // A file without any bytes is a valid start: the table is empty, RiffSize is 40, and
  // WriteChunkHeaders will write the file header.
  if (fileLength == 0) {
    CalcAllChunks();
    Debug(L"<-<-", fn);
    return true;
  }
  if (!Seek(0, 0)) {
    Error(L"Error Setting File Position to 0.", fn);
    return false;
  }
  uint8_t header[kFileHeaderSize];
  if (fileLength < kFileHeaderSize || !ReadExact(header, sizeof header)) {
    Error(L"Error: File too small for RIFF.", fn);
    return false;
  }
  const uint32_t first = GUIDToFourCC(*reinterpret_cast<const STWave64GUID*>(header));
  STWave64GUID outer;
  STWave64GUID form;
  std::memcpy(outer.Bytes, header, 16);
  std::memcpy(form.Bytes, header + 24, 16);
  // Both GUIDs must match in full. An ordinary RIFF file fails here, because the stored outer name
  // is the lower-case "riff".
  if (outer != ChunkGUIDs(TextToFourCC(L"RIFF")) || form != ChunkGUIDs(TextToFourCC(L"WAVE"))) {
    Error((XStr(L"Error RIFF chunk unknown '") + FourCCToText(first) + L"'").p, fn);
    return false;
  }
  const uint64_t sizeField = Le64(header + 16);
  Debug((XStr(L"  RIFF Header '") + FourCCToText(first) + L"'  Length: " + XStr2Number::UInt64_Str(sizeField) +
         L"  FormType '" + NameOf(form) + L"'")
            .p,
        fn);
  if (sizeField % 8 != 0) Information(L"Warning: RIFF chunk has uneven databytes, is non-compliant RIFF.", fn);
  // A field beyond the signed range counts as the largest size: it only bounds the walk.
  RiffSize = sizeField > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(sizeField);
  // A mismatch alone does not stop the scan; the walk below is bounded by both the recorded size
  // and the real length.
  if (RiffSize != fileLength) {
    Information(L"Warning: 'RiffSize != FileSize' must be extra data on end of file.", fn);
    Information((XStr(L"FileSize: ") + Num(fileLength) + L"  RiffSize: " + Num(RiffSize)).p, fn);
  }

  // A chunk may be its header alone (an emptied tag chunk): one that ends exactly at the
  // recorded size is still read, or an edit would cut it off unseen.
  int64_t position = kFileHeaderSize;
  // With a recorded size of 64 the loop runs once, for a header-only chunk at 40. With less than
  // 64 it does not run and the table stays empty.
  while (position + kHeader <= RiffSize) {
    position = Tell();
    if (position < 0) {
      ScanError(L"Error reading File Position.", fn);
      return false;
    }
    uint8_t chunkHeader[kHeader];
    if (!ReadExact(chunkHeader, sizeof chunkHeader)) {
      // The recorded size promises more chunks than the file holds: it was cut short.
      ScanError(L"File error reading chunk.", fn);
      WalkStopped = true;
      break;
    }
    STWave64GUID id;
    std::memcpy(id.Bytes, chunkHeader, 16);
    const uint64_t field = Le64(chunkHeader + 16);
    Debug((XStr(L"  Got Chunk '") + NameOf(id) + L"'  Length: " + XStr2Number::UInt64_Str(field) +
           L"'  RiffSize: " + Num(RiffSize) + L"  ChunkPosition: " + Num(position))
              .p,
          fn);
    if (field < static_cast<uint64_t>(kHeader)) {
      // A size that does not even cover the header would put the next chunk at or
      // before this one: the walk would never end.
      ScanError(L"Error chunk size is smaller than its header, the chunk walk ends here.", fn);
      WalkStopped = true;
      break;
    }
    // Limited before the cast, as a field above the signed range would turn negative and slip past
    // the bounds checks below.
    int64_t size = static_cast<int64_t>(std::min<uint64_t>(field, static_cast<uint64_t>(INT64_MAX)));
    bool last = false;
    // The checks subtract the position from the limit instead of adding it to size, which could
    // overflow. With RiffSize 200 and a chunk at 80 that states 500, size becomes 120.
    if (size > RiffSize - position) {
      ScanError(L"Error Chunk is out of file.", fn);
      size = RiffSize - position;
    } else if (size > fileLength - position) {
      // The recorded size lies as well: no chunk may reach past the real end.
      ScanError(L"Error Chunk is out of file.", fn);
    }
    // Applied after the limit above, so the smaller of the two wins: if the file in that example
    // ends at 150, size is 70. At least 24 bytes remain, since the header has just been read, so
    // the payload size cannot go negative.
    if (size > fileLength - position) {
      size = fileLength - position;
      CutShort = true;
      last = true;
    }
    STWave64Chunk* chunk = Chunks.AddNew(-1);
    if (!chunk) {
      ScanError(L"Error Allocating Memory.", fn);
      return false;
    }
    chunk->ID = id;
    chunk->Size = size - kHeader;
    chunk->Position = position;
    chunk->DataPosition = position + kHeader;
    // A chunk cut to what the file holds gets its real size written by the next edit,
    // so that a chunk added behind it is not read as more of it.
    chunk->Dirty = static_cast<uint64_t>(size) != field;
    if (last) break;
    // The size field leaves the alignment out, so it is added here: a chunk at 40 that states 34
    // is followed by one at 80.
    const int64_t next = position + size + Pad8(size);
    if (!Seek(next, 0)) {
      ScanError(L"Error Setting Position.", fn);
      WalkStopped = true;
      break;
    }
    position = next;
  }

  // The layout the sizes imply must be the layout of the file.
  const int64_t scannedRiffSize = RiffSize;
  // The scanned positions are copied because CalcAllChunks overwrites them in the entries, as it
  // does RiffSize.
  std::vector<std::pair<int64_t, int64_t>> scanned;
  for (int64_t i = 0; i < Chunks.Count(); ++i)
    scanned.emplace_back(Chunks.GetAt(i)->Position, Chunks.GetAt(i)->DataPosition);
  CalcAllChunks();
  if (RiffSize != scannedRiffSize && scannedRiffSize % 8 != 0)
    Information(L"Error calculated total RIFF chunk size differs from file.", fn);
  for (int64_t i = 0; i < Chunks.Count(); ++i) {
    const STWave64Chunk* chunk = Chunks.GetAt(i);
    if (chunk->Position != scanned[static_cast<size_t>(i)].first)
      ScanError(L"Error calculated sub-chunk ChunkPosition differs from file.", fn);
    if (chunk->DataPosition != scanned[static_cast<size_t>(i)].second)
      ScanError(L"Error calculated sub-chunk FileDataPosition differs from file.", fn);
  }
  Debug(L"<-<-", fn);
  return true;
}

// --- new files ---

bool clWave64Handler::InitializeNewWAV(int fd, const tWAVEFORMATEX* format, const STNStdReport& report,
                                       const clRIFFTemplateList& templates, bool reduceExtensible) {
  const wchar_t* const fn = L"InitializeNewWAV";
  Report = report;
  Debug(L"->->", fn);
  // Cleared before Reset, which would otherwise lay out the entries of an earlier file.
  Chunks.Clear();
  CutShort = false;
  WalkStopped = false;
  Reset();
  Attach(fd);

  clWaveFormat wave;
  if (format) wave.Assign(format);
  if (reduceExtensible && wave.GetStoredFormatTag() == kWaveFormatExtensible) wave.ReduceExtensible();
  // Plain PCM is stored as the 16-byte form without the extension size field; other formats are
  // stored as the whole record.
  const int64_t fmtSize = wave.GetStoredFormatTag() == kWaveFormatPCM ? 16 : wave.GetRecordSize();

  // Templates for "fmt " and "data" only fix the place of these chunks; their contents are
  // ignored. Other templates bring their payload along.
  for (int64_t i = 0; i < templates.Count(); ++i) {
    const STRIFFTemplate* entry = templates.GetAt(i);
    const XStr name = FourCCToText(entry->ID);
    bool added;
    if (FourCCEquals(entry->ID, L"fmt ", true))
      added = AddChunk(name.p, fmtSize, nullptr);
    else if (FourCCEquals(entry->ID, L"data", true))
      added = AddChunk(name.p, 0, nullptr);
    else
      added = AddChunk(name.p, static_cast<int64_t>(entry->Data.used), entry->Data.data);
    if (!added) {
      Error(L"Error Allocating Memory.", fn);
      return false;
    }
  }
  // A missing "fmt " goes in front of "data". If that is missing too, the index is -1, so "fmt "
  // is appended and the next line puts "data" behind it.
  if (GetChunkIndex(L"fmt ") < 0 && !AddChunk(L"fmt ", fmtSize, nullptr, GetDataChunkIndex())) return false;
  if (GetDataChunkIndex() < 0 && !AddChunk(L"data", 0, nullptr)) return false;
  STWave64Chunk* fmtChunk = FindChunk(L"fmt ");
  // Set takes exactly fmtSize bytes, the size already in the entry, so the positions computed so
  // far still hold.
  if (!fmtChunk || !fmtChunk->Data.Set(wave.Get(), static_cast<uint64_t>(fmtSize))) {
    Error(L"Error Allocating Memory.", fn);
    return false;
  }

  // Stops behind the "data" header, so chunks after the audio stay dirty until a later full call,
  // when the audio length is known to the table.
  if (!WriteChunkHeaders(true)) return false;
  // Fills in the payloads in front of the audio. The seek at "data" ends the loop and leaves the
  // file position where the caller writes audio.
  for (int64_t i = 0; i < Chunks.Count(); ++i) {
    STWave64Chunk* chunk = Chunks.GetAt(i);
    if (IsChunk(chunk->ID, TextToFourCC(L"data"))) {
      if (!Seek(chunk->DataPosition, 0)) {
        Error(L"Error Setting File Position.", fn);
        return false;
      }
      break;
    }
    if (chunk->Size != 0 && static_cast<int64_t>(chunk->Data.used) == chunk->Size &&
        !WriteChunkData(chunk, chunk->Data.data, chunk->Size))
      return false;
  }
  Debug(L"<-<-", fn);
  return true;
}

// --- writing ---

bool clWave64Handler::WriteChunkHeaders(bool onlyUpToData) {
  const wchar_t* const fn = L"WriteChunkHeaders";
  Debug(L"->->", fn);
  CalcAllChunks();
  if (GetSize() == 0) {
    if (!Seek(0, 0)) {
      Error(L"Error Setting File Position to 0.", fn);
      return false;
    }
    // The size field stays 0 until a call runs through to the end, since the early exit at "data"
    // comes before the real size is written.
    if (!WriteFileHeader(0)) {
      Error(L"Error writing to file, disk full?", fn);
      return false;
    }
  }
  for (int64_t i = 0; i < Chunks.Count(); ++i) {
    STWave64Chunk* chunk = Chunks.GetAt(i);
    if (!chunk->Dirty) continue;
    chunk->Dirty = false;
    Debug((XStr(L"Writing Chunk Header '") + NameOf(chunk->ID) + L"'  Length: " + Num(chunk->Size) +
           L"  ChunkPosition: " + Num(chunk->Position) + L"  ChunkDataPos: " + Num(chunk->DataPosition))
              .p,
          fn);
    if (!Seek(chunk->Position, 0)) {
      Error(L"Error Setting File Chunk Position, lack of disk space?", fn);
      return false;
    }
    uint8_t header[kHeader];
    std::memcpy(header, chunk->ID.Bytes, 16);
    // Size holds the payload alone; a 16-byte "fmt " is recorded as 40.
    PutLe64(header + 16, static_cast<uint64_t>(chunk->Size + kHeader));
    if (!WriteBytes(header, sizeof header)) {
      Error(L"Error writing to file, disk full?", fn);
      return false;
    }
    // Reached for dirty entries only: if the "data" header is clean, the loop goes on and the file
    // header is written as well.
    if (onlyUpToData && FourCCEquals(GUIDToFourCC(chunk->ID), L"data", false)) {
      Debug(L"<-<- Exit as only write to data chunk", fn);
      return true;
    }
  }
  if (!Seek(0, 0)) {
    Error(L"Error Setting File Position to 0.", fn);
    return false;
  }
  if (!WriteFileHeader(RiffSize)) {
    Error(L"Error writing to file, disk full?", fn);
    return false;
  }
  const int64_t length = GetSize();
  // Drops whatever lies behind the computed end. A failed truncation counts as an error only
  // inside an open edit; otherwise the longer file is accepted.
  if (length > RiffSize && !clChunkEditJournal::Truncate(Journal, *this, RiffSize, Report) && Journal) return false;
  Debug(L"<-<-", fn);
  return true;
}

// Writes just the bytes given: length is not compared with the entry's Size, and no alignment
// bytes follow.
bool clWave64Handler::WriteChunkData(STWave64Chunk* entry, const void* bytes, int64_t length) {
  const wchar_t* const fn = L"WriteChunkData";
  if (!entry || length < 0) return false;
  Debug((XStr(L"Writing Chunk Data '") + NameOf(entry->ID) + L"'  Length: " + Num(entry->Size) +
         L"  ChunkPosition: " + Num(entry->Position) + L"  ChunkDataPos: " + Num(entry->DataPosition))
            .p,
        fn);
  if (!Seek(entry->DataPosition, 0)) {
    Error(L"Error Setting File Position.", fn);
    return false;
  }
  if (!WriteBytes(bytes, static_cast<uint64_t>(length))) {
    Error(L"Error writing to file, disk full?", fn);
    return false;
  }
  return true;
}

// The header inside bytes is written as it stands, while the entry takes its GUID from the first
// four bytes and its size from length. Chunks behind this one get new positions in the table, but
// their bytes are not moved here; that is left to the caller.
bool clWave64Handler::WriteThisCompleteChunk(int64_t index, const void* bytes, int64_t length, bool insert) {
  const wchar_t* const fn = L"WriteThisCompleteChunk";
  if (!bytes || length < kHeader) return false;
  STWave64Chunk* chunk = nullptr;
  if (insert) {
    // An index at or past the end becomes -1, which appends.
    chunk = Chunks.AddNew(index >= Chunks.Count() ? -1 : index);
  } else {
    chunk = Chunks.GetAt(index);
    // The old payload copy no longer matches what the file will hold.
    if (chunk) chunk->Data.Free();
  }
  if (!chunk) return false;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  chunk->ID = ChunkGUIDs(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
  chunk->Size = length - kHeader;
  chunk->Dirty = true;
  CalcAllChunks();
  if (!Seek(chunk->Position, 0)) {
    Error(L"Error Setting File Position.", fn);
    return false;
  }
  // The padding may be taken from the full length because the header is a multiple of 8: 34 bytes
  // are followed by 6 zeros, the same extent that CalcAllChunks assumes.
  if (!WriteBytes(bytes, static_cast<uint64_t>(length)) || !WriteZeros(static_cast<uint64_t>(Pad8(length)))) {
    Error(L"Error writing to file, disk full?", fn);
    return false;
  }
  return true;
}

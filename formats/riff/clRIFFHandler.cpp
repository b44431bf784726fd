#include "formats/riff/clRIFFHandler.h"

#include <algorithm>
#include <cwchar>
#include <cstring>
#include <vector>

#include "engine/AudioFileKind.h"
#include "engine/NStdReport.h"
#include "engine/pcm/clWaveFormat.h"
#include "formats/riff/clRIFFTemplateList.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr2Number.h"

namespace {

// Bytes in front of the first chunk: outer identifier, RIFF size, form type.
constexpr uint64_t kFileHeaderSize = 12;
constexpr uint64_t kChunkHeaderSize = 8;
// The largest size a u32 field holds; larger sizes live in "ds64".
constexpr uint64_t kU32Max = 0xFFFFFFFFull;
// MakeRoomAtFront holds the chunks it moves in memory; beyond this they are not moved.
constexpr uint64_t kMaxFrontBytes = 0x1000000;
// A "fmt " record larger than this is not a format record.
constexpr uint64_t kMaxFormatChunk = 0xFFFFF;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Le64(const uint8_t* p) { return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void PutLe64(uint8_t* p, uint64_t v) {
  PutLe32(p, static_cast<uint32_t>(v));
  PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint32_t CapU32(uint64_t v) { return v > kU32Max ? static_cast<uint32_t>(kU32Max) : static_cast<uint32_t>(v); }

// Header, payload and the pad byte of an odd payload.
uint64_t FullLength(uint64_t size) { return kChunkHeaderSize + size + (size & 1); }

XStr Num(uint64_t value) { return XStr2Number::UInt64_Str(value); }

wchar_t AsciiUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }
wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

uint32_t CodeOf(const wchar_t* text, wchar_t (*map)(wchar_t)) {
  uint32_t code = 0;
  if (!text) return 0;
  for (int i = 0; i < 4 && text[i] != 0; ++i) {
    code |= static_cast<uint32_t>(static_cast<uint8_t>(map(text[i]))) << (8 * i);
  }
  return code;
}

wchar_t Same(wchar_t c) { return c; }

// The function name a scan's lines carry, from each of its steps.
constexpr const wchar_t* kScanFile = L"ScanFile";

}  // namespace

// --- construction and state ---

clRIFFHandler::clRIFFHandler()
    : RiffID(TextToFourCC(L"RIFF")),
      RiffSize(0),
      FormType(TextToFourCC(L"WAVE")),
      AllowRF64(false),
      IsRF64(false),
      DS64RiffSize(0),
      DS64DataSize(0),
      DS64SampleCount(0) {
  Reset();
}

clRIFFHandler::~clRIFFHandler() { ResetAndClose(); }

void clRIFFHandler::ResetIdentifiers() {
  RiffID = TextToFourCC(L"RIFF");
  FormType = TextToFourCC(L"WAVE");
}

void clRIFFHandler::Reset() {
  ResetIdentifiers();
  CalcAllChunks();
}

void clRIFFHandler::ResetAndClose() {
  ResetIdentifiers();
  RiffSize = 0;
  Chunks.Clear();
  Close();
  Report = STNStdReport::Silent();
  IsRF64 = false;
  DS64RiffSize = DS64DataSize = DS64SampleCount = 0;
  CutShort = false;
}

// --- four-character codes ---

bool clRIFFHandler::FourCCEquals(uint32_t code, const wchar_t* text, bool ignoreCase) {
  if (!ignoreCase) return code == CodeOf(text, Same);
  return code == CodeOf(text, AsciiUpper) || code == CodeOf(text, AsciiLower);
}

XStr clRIFFHandler::FourCCToText(uint32_t code) {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(code >> (8 * i));
  return XStr::FromAnsiN(bytes, 4);
}

uint32_t clRIFFHandler::TextToFourCC(const wchar_t* text) { return CodeOf(text, Same); }

// --- table ---

void clRIFFHandler::CalcAllChunks() {
  NStdReport::Debug(L"clRIFFHandler::CalcAllChunks: ", Report, nullptr, false);
  RiffSize = Chunks.Layout(kFileHeaderSize) - kChunkHeaderSize;
  NStdReport::Debug(L"Ok", Report, nullptr, true);
}

bool clRIFFHandler::AddChunkCode(uint32_t code, uint32_t size, const void* payload, int64_t index) {
  XStr message(L"->-> Adding Chunk '");
  message += FourCCToText(code);
  message += L"' Length: ";
  message += Num(size);
  Debug(message.p, L"AddChunk");
  if (!Chunks.Add(code, size, payload, index)) return false;
  CalcAllChunks();
  Debug(L"<-<-", L"AddChunk");
  return true;
}

bool clRIFFHandler::AddChunk(const wchar_t* identifier, uint32_t size, const void* payload, int64_t index) {
  return AddChunkCode(TextToFourCC(identifier), size, payload, index);
}

STRIFFChunk* clRIFFHandler::FindChunk(const wchar_t* text, bool ignoreCase) {
  const int64_t count = Chunks.Count();
  for (int64_t i = 0; i < count; ++i) {
    STRIFFChunk* chunk = Chunks.GetAt(i);
    if (FourCCEquals(chunk->ID, text, ignoreCase)) {
      Chunks.ActiveObj = chunk;
      return chunk;
    }
  }
  Chunks.ActiveObj = nullptr;
  return nullptr;
}

int64_t clRIFFHandler::GetChunkIndex(const wchar_t* text) {
  const int64_t count = Chunks.Count();
  for (int64_t i = 0; i < count; ++i) {
    if (FourCCEquals(Chunks.GetAt(i)->ID, text, true)) return i;
  }
  return -1;
}

int64_t clRIFFHandler::GetDataChunkIndex() { return GetChunkIndex(L"data"); }

bool clRIFFHandler::FindChunkById(uint32_t code, int64_t& index) {
  const int64_t count = Chunks.Count();
  for (int64_t i = 0; i < count; ++i) {
    if (Chunks.GetAt(i)->ID == code) {
      index = i;
      return true;
    }
  }
  index = -1;
  return false;
}

void clRIFFHandler::MarkDirtyFrom(int64_t index) {
  const int64_t count = Chunks.Count();
  for (int64_t i = std::max<int64_t>(index, 0); i < count; ++i) Chunks.GetAt(i)->Dirty = true;
}

STRIFFChunk* clRIFFHandler::FindChunkAndMarkDirty(const wchar_t* text, bool ignoreCase) {
  STRIFFChunk* chunk = FindChunk(text, ignoreCase);
  if (!chunk) return nullptr;
  const int64_t count = Chunks.Count();
  for (int64_t i = 0; i < count; ++i) {
    if (Chunks.GetAt(i) == chunk) {
      MarkDirtyFrom(i);
      break;
    }
  }
  return chunk;
}

int64_t clRIFFHandler::DS64RecordIndex() { return IsRF64 ? GetChunkIndex(L"ds64") : -1; }

uint64_t clRIFFHandler::GetDataSize() {
  int64_t index = -1;
  if (!FindChunkById(TextToFourCC(L"data"), index)) return 0;
  return Chunks.GetAt(index)->Size;
}

// --- file access ---

bool clRIFFHandler::WriteFileHeader(uint32_t sizeField) {
  uint8_t header[kFileHeaderSize];
  PutLe32(header, RiffID);
  PutLe32(header + 4, sizeField);
  PutLe32(header + 8, FormType);
  return WriteBytes(header, sizeof header);
}

bool clRIFFHandler::ReadFormat(clWaveFormat& format) {
  const uint32_t fmt = TextToFourCC(L"fmt ");
  const int64_t count = Chunks.Count();
  for (int64_t i = 0; i < count; ++i) {
    const STRIFFChunk* chunk = Chunks.GetAt(i);
    if (chunk->ID != fmt || chunk->Size > kMaxFormatChunk) continue;
    std::vector<uint8_t> record(static_cast<size_t>(chunk->Size));
    if (!Seek(static_cast<int64_t>(chunk->DataPosition), 0)) return false;
    if (!record.empty() && !ReadExact(record.data(), record.size())) return false;
    format.AssignSized(record.data(), record.size());
    return true;
  }
  return false;
}

// --- opening and scanning ---

bool clRIFFHandler::IsDataSizePlaceholder(uint32_t sizeField, uint64_t riffLeft, uint64_t bytesBehind) {
  // sox's value leaves room for its header below 2 GB; ffmpeg writes the largest field.
  constexpr uint32_t kSoxPlaceholder = 0x7FFFF000;
  const uint64_t full = static_cast<uint64_t>(sizeField) + (sizeField & 1);
  if (sizeField == kU32Max || sizeField == kSoxPlaceholder) {
    // A source of unknown length (a live stream) cannot prove the size real; a longer
    // recording than the placeholder goes on behind it.
    if (bytesBehind == UINT64_MAX || bytesBehind < sizeField) return true;
    return bytesBehind > full && riffLeft < full + kChunkHeaderSize;
  }
  if (sizeField == 0) return riffLeft < kChunkHeaderSize && bytesBehind > 0;
  return false;
}

bool clRIFFHandler::Initialize(int fd, const STNStdReport& report) {
  Report = report;
  Debug(L"->->", L"Initialize");
  AllowRF64 = false;
  ResetIdentifiers();
  CalcAllChunks();
  Attach(fd);
  Debug(L"<-<-", L"Initialize");
  return ScanFile();
}

bool clRIFFHandler::ScanFile() {
  const wchar_t* const fn = kScanFile;
  Debug(L"->->", fn);
  IsRF64 = false;
  DS64RiffSize = DS64DataSize = DS64SampleCount = 0;
  CutShort = false;
  ReadFailed = false;

  const int64_t fileLength = GetSize();
  if (fileLength < 0) {
    Error(L"Error reading File Size.", fn);
    return false;
  }
  // An empty or new file is a valid start.
  if (static_cast<uint64_t>(fileLength) < kFileHeaderSize) {
    Debug(L"<-<-", fn);
    return true;
  }

  uint32_t headerSize = 0;
  if (!ReadRIFFHeader(headerSize)) return false;

  // What the RIFF header says is left of its payload. Signed: lying sizes (a ds64 RIFF
  // size below what was already read) must bottom out at 0, not wrap.
  int64_t riffLeft = headerSize < 4 ? 0 : static_cast<int64_t>(headerSize) - 4;
  if (fileLength != riffLeft + static_cast<int64_t>(kFileHeaderSize) && !IsRF64) {
    Information(L"Warning 'RiffSizeLeft != FileSizeLeft' must be extra data on end of file.", fn);
  }

  if (static_cast<uint64_t>(fileLength) > kFileHeaderSize && headerSize > 4) {
    if (!ScanChunks(fileLength, riffLeft)) return false;
  }

  CheckScannedLayout();
  Debug(L"<-<-", fn);
  return true;
}

// The file header of a scan: "RIFF" or "RF64" with the form "WAVE", kept as the file's
// identifiers; headerSize is its size field. An error line and false for anything else.
bool clRIFFHandler::ReadRIFFHeader(uint32_t& headerSize) {
  const wchar_t* const fn = kScanFile;
  ResetIdentifiers();
  CalcAllChunks();
  Chunks.Clear();
  if (!Seek(0, 0)) {
    Error(L"Error Setting File Position to 0.", fn);
    return false;
  }
  uint8_t header[kFileHeaderSize];
  if (!ReadExact(header, sizeof header)) {
    Error(L"Error: File too small for RIFF.", fn);
    return false;
  }
  const uint32_t outer = Le32(header);
  headerSize = Le32(header + 4);
  const uint32_t form = Le32(header + 8);
  if (!FourCCEquals(outer, L"RIFF", true) && !FourCCEquals(outer, L"RF64", true)) {
    XStr message(L"Error RIFF chunk unknown '");
    message += FourCCToText(outer);
    message += L"'";
    Error(message.p, fn);
    // A file of another kind under a WAV name: the line above shows only its first bytes.
    // (RF64 is WAV data too: a reader that cannot take it has said so above.)
    const wchar_t* kind = AudioFileKind::OfBytes(header, sizeof header);
    if (kind != nullptr && std::wcsncmp(kind, L"RF64", 4) != 0)
      Error((XStr(L"Error the file holds ") + kind + L" data, not WAV data.").p, fn);
    return false;
  }
  IsRF64 = FourCCEquals(outer, L"RF64", true);
  if (!FourCCEquals(form, L"WAVE", true)) {
    XStr message(L"Error RIFF form chunk unknown '");
    message += FourCCToText(form);
    message += L"'";
    Error(message.p, fn);
    return false;
  }

  {
    XStr message(L"  RIFF Header '");
    message += FourCCToText(outer);
    message += L"'  Length: ";
    message += Num(headerSize);
    message += L"  FormType '";
    message += FourCCToText(form);
    message += L"'";
    Debug(message.p, fn);
  }
  if ((headerSize & 1) != 0 && headerSize != kU32Max) {
    Information(L"Warning: RIFF chunk has uneven databytes, is non-compliant RIFF.", fn);
  }
  RiffID = outer;
  RiffSize = headerSize;
  FormType = form;
  return true;
}

// Lists the chunks behind the file header, from the current position, each with the
// size it can really have; the ds64 record of an RF64 file is read on the way. False
// (with an error line) when the position cannot be told or a chunk not kept.
bool clRIFFHandler::ScanChunks(int64_t fileLength, int64_t riffLeft) {
  const wchar_t* const fn = kScanFile;
  bool ds64Read = false;
  // Only the first ds64 chunk of an RF64 file is its size record; any other (in a plain
  // RIFF file, or a second one) is an unknown chunk whose sizes say nothing about the file.
  bool ds64Seen = false;
  for (;;) {
    const int64_t position = Tell();
    if (position < 0) {
      Error(L"Error reading File Position.", fn);
      return false;
    }
    uint8_t chunkHeader[kChunkHeaderSize];
    if (!ReadExact(chunkHeader, sizeof chunkHeader)) {
      if (riffLeft > static_cast<int64_t>(kChunkHeaderSize)) Error(L"File error reading chunk.", fn);
      break;
    }
    riffLeft = std::max<int64_t>(0, riffLeft - static_cast<int64_t>(kChunkHeaderSize));
    const uint32_t id = Le32(chunkHeader);
    const uint32_t sizeField = Le32(chunkHeader + 4);
    uint64_t size = sizeField;
    const bool isData = FourCCEquals(id, L"data", true);
    // The field of an RF64 file holds 0xFFFFFFFF where the real size lives in ds64. Any
    // other value stands, and so does every value of a file without a ds64 record:
    // taking ds64's (then 0) would read the audio as silence and let a tag edit write
    // its chunks over it.
    const bool sizeFromDS64 = IsRF64 && isData && ds64Read && sizeField == kU32Max;
    if (sizeFromDS64) size = DS64DataSize;
    DebugScannedChunk(id, size, riffLeft, position);

    // Bytes of the file behind this header, measured from where the header really
    // was: a chunk is never allowed to reach past the end of the file.
    const uint64_t fileLeft =
        static_cast<uint64_t>(std::max<int64_t>(0, fileLength - position - static_cast<int64_t>(kChunkHeaderSize)));
    const bool placeholder =
        isData && !sizeFromDS64 && IsDataSizePlaceholder(sizeField, static_cast<uint64_t>(riffLeft), fileLeft);
    size = FitScannedChunkSize(size, placeholder, riffLeft, fileLeft);

    if (!AddScannedChunk(id, size, position, placeholder)) return false;
    const uint64_t fullSkip = size + (size & 1);
    // What the RIFF accounting still has to step over (the ds64 record read below is
    // already counted).
    uint64_t riffSkip = fullSkip;

    const bool ds64Record = IsRF64 && !ds64Seen && FourCCEquals(id, L"ds64", true);
    if (ds64Record) ds64Seen = true;
    if (ds64Record && size >= kDS64PayloadSize && ReadDS64Record(riffLeft)) {
      riffSkip -= kDS64PayloadSize;
      ds64Read = true;
    }

    // Absolute, so that a partly read ds64 record cannot misplace the next header.
    if (!Seek(position + static_cast<int64_t>(kChunkHeaderSize + fullSkip), 0)) {
      Error(L"Error Setting Position.", fn);
      break;
    }
    if (fullSkip >= fileLeft) break;
    const int64_t riffBefore = riffLeft;
    riffLeft = static_cast<uint64_t>(riffLeft) > riffSkip ? riffLeft - static_cast<int64_t>(riffSkip) : 0;
    if (!(static_cast<uint64_t>(riffBefore) > riffSkip)) break;
  }
  return true;
}

void clRIFFHandler::DebugScannedChunk(uint32_t id, uint64_t size, int64_t riffLeft, int64_t position) {
  const wchar_t* const fn = kScanFile;
  XStr message(L"  Got Chunk '");
  message += FourCCToText(id);
  message += L"'  Length: ";
  message += Num(size);
  message += L"  RiffSizeLeft: ";
  message += Num(static_cast<uint64_t>(riffLeft));
  message += L"  ChunkPosition: ";
  message += Num(static_cast<uint64_t>(position));
  Debug(message.p, fn);
}

// The size a scanned chunk can have: a placeholder data size runs to the end of the file;
// a chunk reaching past the RIFF area or the file is cut at the file's end (a warning or
// an error line), and the file then counts as cut short.
uint64_t clRIFFHandler::FitScannedChunkSize(uint64_t size, bool placeholder, int64_t riffLeft, uint64_t fileLeft) {
  const wchar_t* const fn = kScanFile;
  if (placeholder) {
    Information(L"Warning 'data' chunk size is a placeholder, the audio runs to the end of the file.", fn);
    size = fileLeft;
  } else if (static_cast<uint64_t>(riffLeft) < size) {
    Information(L"Warning Chunk is out of RIFF area (but still inside file).", fn);
    if (size > fileLeft) {
      size = fileLeft;
      CutShort = true;
    }
  } else if (fileLeft < size) {
    Error(L"Error Chunk is out of file.", fn);
    size = fileLeft;
    CutShort = true;
  }
  return size;
}

// Keeps a scanned chunk in the list; false (with an error line) when it cannot.
bool clRIFFHandler::AddScannedChunk(uint32_t id, uint64_t size, int64_t position, bool placeholder) {
  const wchar_t* const fn = kScanFile;
  STRIFFChunk* chunk = Chunks.AddNew(-1);
  if (!chunk) {
    Error(L"Error Allocating Memory.", fn);
    return false;
  }
  chunk->ID = id;
  chunk->Size = size;
  chunk->Position = static_cast<uint64_t>(position);
  chunk->DataPosition = static_cast<uint64_t>(position) + kChunkHeaderSize;
  // An edit of the file then writes the real size over the placeholder, so that a
  // chunk added behind the audio is not read as more of it.
  chunk->Dirty = placeholder;
  return true;
}

// Reads the ds64 record at the current position: the RF64 sizes, the RIFF size taken
// from it and riffLeft moved by as much. False when it cannot be read.
bool clRIFFHandler::ReadDS64Record(int64_t& riffLeft) {
  uint8_t ds64[kDS64PayloadSize];
  if (!ReadExact(ds64, sizeof ds64)) return false;
  DS64RiffSize = Le64(ds64);
  DS64DataSize = Le64(ds64 + 8);
  DS64SampleCount = Le64(ds64 + 16);
  const uint64_t oldRiffSize = RiffSize;
  RiffSize = DS64RiffSize;
  // 128 bits: every operand may be any 64-bit value a hostile file holds.
  const __int128 left = static_cast<__int128>(DS64RiffSize) + riffLeft - static_cast<__int128>(oldRiffSize) -
                        static_cast<__int128>(kDS64PayloadSize);
  riffLeft = left < 0 ? 0 : (left > INT64_MAX ? INT64_MAX : static_cast<int64_t>(left));
  return true;
}

// The layout the sizes imply must be the layout of the file.
void clRIFFHandler::CheckScannedLayout() {
  const wchar_t* const fn = kScanFile;
  const uint64_t scannedRiffSize = RiffSize;
  std::vector<std::pair<uint64_t, uint64_t>> scanned;
  scanned.reserve(static_cast<size_t>(Chunks.Count()));
  for (int64_t i = 0; i < Chunks.Count(); ++i) {
    scanned.emplace_back(Chunks.GetAt(i)->Position, Chunks.GetAt(i)->DataPosition);
  }
  CalcAllChunks();
  if (RiffSize != scannedRiffSize && !IsRF64 && (scannedRiffSize & 1) == 0) {
    Information(L"Error calculated total RIFF chunk size differs from file.", fn);
  }
  for (int64_t i = 0; i < Chunks.Count(); ++i) {
    const STRIFFChunk* chunk = Chunks.GetAt(i);
    if (chunk->Position != scanned[static_cast<size_t>(i)].first) {
      Error(L"Error calculated sub-chunk ChunkPosition differs from file.", fn);
    }
    if (chunk->DataPosition != scanned[static_cast<size_t>(i)].second) {
      Error(L"Error calculated sub-chunk FileDataPosition differs from file.", fn);
    }
  }
}

// --- new files ---

bool clRIFFHandler::InitializeNewWAV(int fd, const tWAVEFORMATEX* format, bool allowRF64,
                                     const STNStdReport& report, const clRIFFTemplateList& templates,
                                     bool noExtensible) {
  const wchar_t* const fn = L"InitializeNewWAV";
  Report = report;
  Debug(L"->->", fn);
  ResetIdentifiers();
  Chunks.Clear();
  IsRF64 = false;
  CutShort = false;
  CalcAllChunks();
  AllowRF64 = allowRF64;
  Attach(fd);
  // Room for a "ds64" record right behind "fmt ": should the file outgrow 4 GB, the JUNK
  // becomes ds64 and only "fmt " has to move.
  bool reserveDS64 = allowRF64;

  clWaveFormat wave;
  if (format) wave.Assign(format);
  if (noExtensible && wave.GetStoredFormatTag() == kWaveFormatExtensible) wave.ReduceExtensible();
  const uint32_t fmtSize = wave.GetStoredFormatTag() == kWaveFormatPCM ? 16u : wave.GetRecordSize();

  const uint32_t fmtCode = TextToFourCC(L"fmt ");
  const uint32_t dataCode = TextToFourCC(L"data");
  const uint32_t junkCode = TextToFourCC(L"JUNK");
  for (int64_t i = 0; i < templates.Count(); ++i) {
    const STRIFFTemplate* entry = templates.GetAt(i);
    if (FourCCEquals(entry->ID, L"fmt ", true)) {
      if (!AddChunkCode(entry->ID, fmtSize, nullptr, -1)) return false;
      if (reserveDS64) {
        if (!AddChunkCode(junkCode, kDS64PayloadSize, nullptr, -1)) return false;
        reserveDS64 = false;
      }
    } else if (FourCCEquals(entry->ID, L"data", true)) {
      if (!AddChunkCode(entry->ID, 0, nullptr, -1)) return false;
    } else {
      if (entry->Data.used > kU32Max) {
        Error(L"Error Allocating Memory.", fn);
        return false;
      }
      if (!AddChunkCode(entry->ID, static_cast<uint32_t>(entry->Data.used), entry->Data.data, -1)) return false;
    }
  }

  int64_t index = -1;
  if (!FindChunkById(fmtCode, index)) {
    const int64_t at = GetDataChunkIndex();
    if (!AddChunkCode(fmtCode, fmtSize, nullptr, at)) return false;
    // The reserve goes right behind "fmt " here too: behind "data" it could never turn
    // into the ds64 record, which must precede the audio.
    if (reserveDS64) {
      if (!AddChunkCode(junkCode, kDS64PayloadSize, nullptr, at < 0 ? -1 : at + 1)) return false;
      reserveDS64 = false;
    }
  }
  if (GetDataChunkIndex() < 0) {
    if (!AddChunkCode(dataCode, 0, nullptr, -1)) return false;
  }

  FindChunkById(fmtCode, index);
  STRIFFChunk* fmtChunk = Chunks.GetAt(index);
  if (!fmtChunk || !fmtChunk->Data.Set(wave.Get(), fmtSize)) {
    Error(L"Error Allocating Memory.", fn);
    return false;
  }

  if (!WriteChunkHeaders(true)) return false;

  for (int64_t i = 0; i < Chunks.Count(); ++i) {
    STRIFFChunk* chunk = Chunks.GetAt(i);
    if (FourCCEquals(chunk->ID, L"data", true)) {
      if (!Seek(static_cast<int64_t>(chunk->DataPosition), 0)) {
        Error(L"Error Setting File Position.", fn);
        return false;
      }
      break;
    }
    if (chunk->Size != 0 && chunk->Data.used == chunk->Size) {
      if (!WriteChunkData(chunk, chunk->Data.data, chunk->Size)) return false;
    }
  }
  Debug(L"<-<-", fn);
  return true;
}

// --- writing ---

bool clRIFFHandler::WriteChunkHeaders(bool onlyUpToData) {
  const wchar_t* const fn = L"WriteChunkHeaders";
  Debug(L"->->", fn);
  CalcAllChunks();

  const uint32_t ds64Code = TextToFourCC(L"ds64");
  bool freshDS64 = false;
  if (!IsRF64 && RiffSize > kU32Max - 1) {
    if (!AllowRF64) {
      Error(L"4GB wave limit exceeded.", fn);
      return false;
    }
    int64_t index = -1;
    if (!FindChunkById(ds64Code, index)) {
      if (!MakeRoomAtFront(kDS64PayloadSize)) return false;
      STRIFFChunk* first = Chunks.GetAt(0);
      first->ID = ds64Code;
      first->Dirty = true;
      freshDS64 = true;
    }
    IsRF64 = true;
    RiffID = TextToFourCC(L"RF64");
  }

  const int64_t fileLength = GetSize();
  if (fileLength == 0) {
    if (!Seek(0, 0)) {
      Error(L"Error Setting File Position to 0.", fn);
      return false;
    }
    if (!WriteFileHeader(0)) {
      Error(L"Error writing to file, disk full?", fn);
      return false;
    }
  }

  const uint32_t dataCode = TextToFourCC(L"data");
  for (int64_t i = 0; i < Chunks.Count(); ++i) {
    STRIFFChunk* chunk = Chunks.GetAt(i);
    if (!chunk->Dirty) continue;
    chunk->Dirty = false;
    {
      XStr message(L"Writing Chunk Header '");
      message += FourCCToText(chunk->ID);
      message += L"'  Length: ";
      message += Num(chunk->Size);
      message += L"  ChunkPosition: ";
      message += Num(chunk->Position);
      message += L"  ChunkDataPos: ";
      message += Num(chunk->DataPosition);
      Debug(message.p, fn);
    }
    if (!Seek(static_cast<int64_t>(chunk->Position), 0)) {
      Error(L"Error Setting File Chunk Position, lack of disk space?", fn);
      return false;
    }
    uint8_t header[kChunkHeaderSize];
    PutLe32(header, chunk->ID);
    PutLe32(header + 4, CapU32(chunk->Size));
    if (!WriteBytes(header, sizeof header)) {
      Error(L"Error writing to file, disk full?", fn);
      return false;
    }
    if (onlyUpToData && chunk->ID == dataCode) {
      Debug(L"<-<- Exit as only write to data chunk", fn);
      return true;
    }
  }

  if (!Seek(0, 0)) {
    Error(L"Error Setting File Position to 0.", fn);
    return false;
  }
  if (!WriteFileHeader(CapU32(RiffSize))) {
    Error(L"Error writing to file, disk full?", fn);
    return false;
  }

  // An RF64 file without a ds64 record has only its 32-bit fields, just written; while
  // the sizes fit them there is nothing else to update.
  const int64_t ds64Index = DS64RecordIndex();
  const bool sizesInFields = ds64Index < 0 && RiffSize <= kU32Max - 1;
  if (IsRF64 && !sizesInFields) {
    const uint64_t dataSize = GetDataSize();
    uint64_t sampleCount = 0;
    if (dataSize != 0) {
      clWaveFormat format;
      if (ReadFormat(format)) {
        const uint64_t channels = std::max<uint64_t>(1, format.GetChannels());
        sampleCount = static_cast<uint64_t>(format.BytesToSamples(static_cast<int64_t>(dataSize))) / channels;
      }
    }
    uint8_t payload[kDS64PayloadSize];
    PutLe64(payload, RiffSize);
    PutLe64(payload + 8, dataSize);
    PutLe64(payload + 16, sampleCount);
    PutLe32(payload + 24, 0);
    // A ds64 made here from merged JUNK may be longer than the record: its rest is
    // zeroed. An existing longer ds64 holds a size table that must not be wiped. Only the
    // record itself is written: a later ds64 chunk of the right size is not the record.
    const STRIFFChunk* record = Chunks.GetAt(ds64Index);
    const bool recordFits =
        record && (freshDS64 ? record->Size >= kDS64PayloadSize : record->Size == kDS64PayloadSize);
    if (!recordFits || !RewriteChunk(record->ID, payload, sizeof payload, freshDS64)) {
      Error(L"Could not write proper RIFF64 header.", fn);
      // An edit of an existing file then fails and is undone: its headers would state
      // sizes the ds64 record contradicts.
      if (Journal) return false;
    }
  }

  const int64_t length = GetSize();
  if (length >= 0 && RiffSize + kChunkHeaderSize < static_cast<uint64_t>(length)) {
    if (!TruncateForEdit(static_cast<int64_t>(RiffSize + kChunkHeaderSize)) && Journal) return false;
  }
  Debug(L"<-<-", fn);
  return true;
}

bool clRIFFHandler::WriteChunkData(STRIFFChunk* entry, const void* bytes, uint64_t length) {
  const wchar_t* const fn = L"WriteChunkData";
  if (!entry) return false;
  {
    XStr message(L"Writing Chunk Data '");
    message += FourCCToText(entry->ID);
    message += L"'  Length: ";
    message += Num(entry->Size);
    message += L"  ChunkPosition: ";
    message += Num(entry->Position);
    message += L"  ChunkDataPos: ";
    message += Num(entry->DataPosition);
    Debug(message.p, fn);
  }
  if (!Seek(static_cast<int64_t>(entry->DataPosition), 0)) {
    Error(L"Error Setting File Position.", fn);
    return false;
  }
  // A whole odd payload takes its pad byte along: the layout counts it, and a chunk
  // written last would otherwise leave the file one byte short of its RIFF size.
  const bool padByte = length == entry->Size && (length & 1) != 0;
  if (!WriteBytes(bytes, length) || (padByte && !WriteZeros(1))) {
    Error(L"Error writing to file, disk full?", fn);
    return false;
  }
  return true;
}

bool clRIFFHandler::WriteChunksAfterData() {
  const int64_t dataIndex = GetDataChunkIndex();
  if (dataIndex < 0) return true;
  for (int64_t i = dataIndex + 1; i < Chunks.Count(); ++i) {
    STRIFFChunk* chunk = Chunks.GetAt(i);
    if (chunk->Size != 0 && chunk->Data.used == chunk->Size) {
      if (!WriteChunkData(chunk, chunk->Data.data, chunk->Size)) return false;
    }
  }
  return true;
}

bool clRIFFHandler::WriteThisCompleteChunk(int64_t index, const void* bytes, uint64_t length, bool insert) {
  const wchar_t* const fn = L"WriteThisCompleteChunk";
  if (!bytes || length < kChunkHeaderSize) return false;
  STRIFFChunk* chunk = nullptr;
  if (insert) {
    chunk = Chunks.AddNew(index >= Chunks.Count() ? -1 : index);
    if (!chunk) return false;
  } else {
    chunk = Chunks.GetAt(index);
    if (!chunk) return false;
    chunk->Data.Free();
  }
  chunk->ID = Le32(static_cast<const uint8_t*>(bytes));
  chunk->Size = length - kChunkHeaderSize;
  chunk->Dirty = true;
  CalcAllChunks();
  if (!Seek(static_cast<int64_t>(chunk->Position), 0)) {
    Error(L"Error Setting File Position.", fn);
    return false;
  }
  if (!WriteBytes(bytes, length) || ((length & 1) != 0 && !WriteZeros(1))) {
    Error(L"Error writing to file, disk full?", fn);
    return false;
  }
  return true;
}

bool clRIFFHandler::RewriteChunk(uint32_t code, const void* payload, uint64_t length, bool allowLarger) {
  const int64_t count = Chunks.Count();
  for (int64_t i = 0; i < count; ++i) {
    const STRIFFChunk* chunk = Chunks.GetAt(i);
    if (chunk->ID != code) continue;
    if (allowLarger ? chunk->Size < length : chunk->Size != length) continue;
    uint8_t header[kChunkHeaderSize];
    PutLe32(header, chunk->ID);
    PutLe32(header + 4, CapU32(chunk->Size));
    // A failed write here leaves a header that lies about the file: say so.
    return Seek(static_cast<int64_t>(chunk->Position), 0) && WriteBytes(header, sizeof header) &&
           WriteBytes(payload, length) && WriteZeros(chunk->Size - length);
  }
  return false;
}

bool clRIFFHandler::MakeRoomAtFront(uint64_t n) {
  const int64_t count = Chunks.Count();
  if (count == 0) return false;
  const uint64_t start = Chunks.GetAt(0)->Position;
  XMemBuffer moved;
  if (!moved.Alloc(65536)) return false;
  moved.used = 0;

  const uint32_t junkCode = TextToFourCC(L"JUNK");
  const uint32_t dataCode = TextToFourCC(L"data");
  clRIFFChunkList kept;
  uint64_t junkTotal = 0;
  int64_t walked = 0;
  uint64_t regionEnd = start;
  bool enough = false;
  for (; walked < count && !enough; ++walked) {
    const STRIFFChunk* chunk = Chunks.GetAt(walked);
    const uint64_t full = FullLength(chunk->Size);
    if (chunk->ID == junkCode) {
      junkTotal += full;
      enough = junkTotal >= n + kChunkHeaderSize;
    } else if (chunk->ID == dataCode) {
      return false;
    } else {
      if (moved.used + full > kMaxFrontBytes) return false;
      if (!moved.Alloc(moved.used + full, true)) return false;
      if (!Seek(static_cast<int64_t>(chunk->Position), 0) || !ReadExact(moved.data + moved.used, full)) return false;
      moved.used += full;
      STRIFFChunk* copy = kept.AddNew(-1);
      if (!copy) return false;
      copy->ID = chunk->ID;
      copy->Size = chunk->Size;
      copy->Dirty = chunk->Dirty;
      if (chunk->Data.data) copy->Data = chunk->Data;
    }
    regionEnd = chunk->Position + full;
  }
  if (!enough) return false;
  if (start + junkTotal + moved.used != regionEnd) return false;

  clRIFFChunkList rebuilt;
  STRIFFChunk* junk = rebuilt.AddNew(-1);
  if (!junk) return false;
  junk->ID = junkCode;
  junk->Size = junkTotal - kChunkHeaderSize;
  junk->Position = start;
  junk->DataPosition = start + kChunkHeaderSize;
  uint64_t position = start + FullLength(junk->Size);
  if (!rebuilt.AppendCopies(kept)) return false;
  for (int64_t i = 1; i < rebuilt.Count(); ++i) {
    STRIFFChunk* chunk = rebuilt.GetAt(i);
    chunk->Position = position;
    chunk->DataPosition = position + kChunkHeaderSize;
    position += FullLength(chunk->Size);
  }
  if (position != regionEnd) return false;
  for (int64_t i = walked; i < count; ++i) {
    STRIFFChunk* copy = rebuilt.AddNew(-1);
    const STRIFFChunk* chunk = Chunks.GetAt(i);
    if (!copy) return false;
    copy->ID = chunk->ID;
    copy->Size = chunk->Size;
    copy->Position = chunk->Position;
    copy->DataPosition = chunk->DataPosition;
    copy->Dirty = chunk->Dirty;
    if (chunk->Data.data) copy->Data = chunk->Data;
  }

  uint8_t header[kChunkHeaderSize];
  PutLe32(header, junkCode);
  PutLe32(header + 4, CapU32(junk->Size));
  if (!Seek(static_cast<int64_t>(start), 0) || !WriteBytes(header, sizeof header)) return false;
  if (moved.used > 0) {
    if (!Seek(static_cast<int64_t>(start + junkTotal), 0) || !WriteBytes(moved.data, moved.used)) return false;
  }

  Chunks.Clear();
  return Chunks.AppendCopies(rebuilt);
}

/*
 * Holds an AIFF or AIFF-C file as a table of chunks and keeps that table and the file in step.
 * Initialize attaches a descriptor and lets ScanFile fill the table from the file;
 * InitializeNewAIFF builds the table from templates and a wave format and leaves the file position
 * at the first sample. Methods that change the table rely on CalcAllChunks to derive positions and
 * the FORM size, and on the Dirty flag to tell WriteChunkHeaders which headers to write. Once the
 * sound length is known, a new file still needs RewriteCOMM and a full WriteChunkHeaders pass. The
 * free functions at the end convert sample bytes.
 */
#include "formats/aiff/clAIFFHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/NStdReport.h"
#include "engine/pcm/WaveFormatRecords.h"
#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clWaveFormat.h"
#include "formats/riff/clRIFFHandler.h"
#include "formats/riff/clRIFFTemplateList.h"
#include "foundation/text/XStr2Number.h"

namespace {

// "FORM", FORM size, form type.
constexpr uint64_t kFileHeaderSize = 12;
constexpr uint64_t kChunkHeaderSize = 8;
// Longest single XFile write.
constexpr uint64_t kIOPiece = 0x40000000;
// The name AIFF-C gives its 32-bit float type, as a counted string.
const char kFloatName[] = "32 bit floating point";

// Header, payload and the pad byte of an odd payload.
uint64_t FullLength(uint64_t size) { return kChunkHeaderSize + size + (size & 1); }

XStr Num(uint64_t value) { return XStr2Number::UInt64_Str(value); }

uint32_t Code(const wchar_t* text) { return clRIFFHandler::TextToFourCC(text); }

// A code as the file stores it: the four bytes in file order.
void PutCode(uint8_t* p, uint32_t code) {
  // The low byte goes first, so a code is not stored like the numbers, which PutBE32 writes high
  // byte first. Swapping the two helpers would reverse the letters of an identifier.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(code >> (8 * i));
}

// Inverse of PutCode: the bytes 'C', 'O', 'M', 'M' (43 4F 4D 4D) become 0x4D4D4F43, the same
// packing that Code yields, so both can be compared directly.
uint32_t GetCode(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// --- construction and state ---

clAIFFHandler::clAIFFHandler()
    : FormID(Code(L"FORM")), FormSize(0), FormType(Code(L"AIFF")) {
  Reset();
}

clAIFFHandler::~clAIFFHandler() { ResetAndClose(); }

// Restores the header codes and lays the table out again but keeps the chunks, unlike
// ResetAndClose, which empties the table and detaches from the file.
void clAIFFHandler::Reset() {
  FormID = Code(L"FORM");
  FormType = Code(L"AIFF");
  CalcAllChunks();
}

// ReadFailed is not touched here; it keeps its value until the next ScanFile.
void clAIFFHandler::ResetAndClose() {
  FormID = Code(L"FORM");
  FormType = Code(L"AIFF");
  FormSize = 0;
  ScanFoundErrors = false;
  Chunks.Clear();
  Close();
  Report = STNStdReport::Silent();
}

// --- codes and numbers ---

bool clAIFFHandler::FourCCEquals(uint32_t code, const wchar_t* text, bool ignoreCase) {
  return clRIFFHandler::FourCCEquals(code, text, ignoreCase);
}

XStr clAIFFHandler::FourCCToText(uint32_t code) { return clRIFFHandler::FourCCToText(code); }

// The result is signed: the bytes FF FE give -2, not 65534.
int16_t clAIFFHandler::GetBE16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1]));
}

// Each byte is widened before the shift, because a byte of 0x80 or more shifted left by 24 as a
// plain int would run into the sign bit.
uint32_t clAIFFHandler::GetBE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

void clAIFFHandler::PutBE16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

void clAIFFHandler::PutBE32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

// Writes the 80-bit extended float that COMM uses for the sample rate: sign and 15-bit exponent in
// two bytes, then a 64-bit mantissa whose top bit is the explicit integer bit. For 44100, frexp
// gives about 0.6729 and exponent 16; the biased exponent is 16398 (0x400E) and the upper mantissa
// word 0xAC440000, so the bytes are 40 0E AC 44 and six zeros.
void clAIFFHandler::ToExtended80(double value, uint8_t out[10]) {
  uint16_t sign = 0;
  if (value < 0) {
    sign = 0x8000;
    value = -value;
  }
  std::memset(out, 0, 10);
  if (value == 0) return;
  int exponent = 0;
  double mantissa = std::frexp(value, &exponent);
  uint16_t exponentWord;
  uint32_t high = 0;
  uint32_t low = 0;
  // The negated comparison also catches not-a-number, for which any comparison is false. Both
  // special values leave the mantissa words at zero.
  if (exponent > 16384 || !(mantissa < 1)) {
    // Infinity and not-a-number.
    exponentWord = static_cast<uint16_t>(sign | 0x7FFF);
  } else {
    // The format's bias is 16383, but frexp returns a mantissa in [0.5, 1) where the format counts
    // from 1, so the exponent is one too high and the bias one lower.
    int biased = exponent + 16382;
    if (biased < 0) {
      mantissa = std::ldexp(mantissa, biased);
      biased = 0;
    }
    exponentWord = static_cast<uint16_t>(sign | biased);
    // The mantissa is cut into two 32-bit halves: the integer part after scaling by 2^32 is the
    // upper word, and what is left, scaled again, is the lower one. Scaling by powers of two loses
    // no bits.
    const double scaled = std::ldexp(mantissa, 32);
    const double top = std::floor(scaled);
    high = static_cast<uint32_t>(top);
    low = static_cast<uint32_t>(std::floor(std::ldexp(scaled - top, 32)));
  }
  PutBE16(out, exponentWord);
  PutBE32(out + 2, high);
  PutBE32(out + 6, low);
}

// Reads the rate back as a whole number, dropping any fraction. The result is -1 when the field
// holds infinity, not-a-number or a value that does not fit 64 bits.
int64_t clAIFFHandler::FromExtended80(const uint8_t bytes[10]) {
  const int exponent = (bytes[0] & 0x7F) << 8 | bytes[1];
  const uint32_t high = GetBE32(bytes + 2);
  const uint32_t low = GetBE32(bytes + 6);
  if (exponent == 0 && high == 0 && low == 0) return 0;
  // A header that says infinity or not-a-number names no rate; converting infinity to
  // an integer is undefined, so it never gets that far.
  if (exponent == 0x7FFF) return -1;
  // The upper word's top bit stands for 2^(exponent - 16383), hence the further 31, and 63 for the
  // lower word. With exponent 0x400E and upper word 0xAC440000 the shift is 16398 - 16383 - 31 =
  // -16, and 2890137600 / 65536 = 44100.
  double value = std::ldexp(static_cast<double>(high), exponent - 16383 - 31) +
                 std::ldexp(static_cast<double>(low), exponent - 16383 - 63);
  if ((bytes[0] & 0x80) != 0) value = -value;
  value = std::trunc(value);
  // The limit lies just below 2^63, about 9.223e18, because converting a double outside the
  // integer's range is undefined. A large exponent that made ldexp overflow to infinity is turned
  // away here too.
  if (!(value > -9.2e18 && value < 9.2e18)) return -1;
  return static_cast<int64_t>(value);
}

// Each type is accepted in all-lower or all-upper case; a mixed spelling such as "Sowt" ends as
// kFormatTagUnknown. The 32-bit and 64-bit float types share one tag, so the sample width has to
// come from elsewhere.
uint16_t clAIFFHandler::CompressionToFormatTag(uint32_t type) {
  if (type == Code(L"NONE") || type == Code(L"none")) return kWaveFormatPCM;
  if (type == Code(L"sowt") || type == Code(L"SOWT")) return kFormatTagLittleEndianPCM;
  if (type == Code(L"fl32") || type == Code(L"FL32") || type == Code(L"fl64") || type == Code(L"FL64"))
    return kWaveFormatIEEEFloat;
  if (type == Code(L"alaw") || type == Code(L"ALAW")) return kWaveFormatALaw;
  if (type == Code(L"ulaw") || type == Code(L"ULAW")) return kWaveFormatMuLaw;
  return kFormatTagUnknown;
}

// --- table ---

void clAIFFHandler::CalcAllChunks() {
  NStdReport::Debug(L"clAIFFHandler::CalcAllChunks: ", Report, nullptr, false);
  // Layout assigns the positions of all chunks from their sizes, starting behind the 12-byte file
  // header, and returns where the last one ends. The FORM size leaves out its own 8-byte header: a
  // lone 18-byte COMM ends at 12 + 8 + 18 = 38, so the FORM size is 30. Run this after a change of
  // sizes or order, before using a position.
  FormSize = Chunks.Layout(kFileHeaderSize) - kChunkHeaderSize;
  NStdReport::Debug(L"Ok", Report, nullptr, true);
}

// Changes the table only; the file is written by other methods. An index of -1 appends, another
// index places the chunk there and moves the later ones back, which is why the layout is redone at
// once.
bool clAIFFHandler::AddChunkCode(uint32_t code, uint32_t size, const void* payload, int64_t index) {
  const wchar_t* const fn = L"AddChunk";
  Debug(L"->->", fn);
  Debug((XStr(L"->-> Adding Chunk '") + FourCCToText(code) + L"' Length: " + Num(size)).p, fn);
  if (!Chunks.Add(code, size, payload, index)) return false;
  CalcAllChunks();
  Debug(L"<-<-", fn);
  return true;
}

bool clAIFFHandler::AddChunk(const wchar_t* identifier, uint32_t size, const void* payload, int64_t index) {
  return AddChunkCode(Code(identifier), size, payload, index);
}

// Returns the first match in table order, so a second chunk with the same code stays out of reach,
// or null when there is none. With ignoreCase false, "comm" does not match "COMM".
STRIFFChunk* clAIFFHandler::FindChunk(const wchar_t* text, bool ignoreCase) {
  const int64_t count = Chunks.Count();
  for (int64_t i = 0; i < count; ++i) {
    STRIFFChunk* chunk = Chunks.GetAt(i);
    if (FourCCEquals(chunk->ID, text, ignoreCase)) return chunk;
  }
  return nullptr;
}

// Ignores case, unlike the exact FindChunk lookups for "SSND". The -1 for a missing chunk also
// works as an insertion index, where it means append.
int64_t clAIFFHandler::FindSSNDIndex() {
  const int64_t count = Chunks.Count();
  for (int64_t i = 0; i < count; ++i) {
    if (FourCCEquals(Chunks.GetAt(i)->ID, L"SSND", true)) return i;
  }
  return -1;
}

// Flags the first match and all chunks behind it, since a size change there moves their headers as
// well. It only sets the flags; WriteChunkHeaders later lays the table out and writes the headers.
STRIFFChunk* clAIFFHandler::MarkChunkAndFollowing(const wchar_t* text, bool ignoreCase) {
  const int64_t count = Chunks.Count();
  for (int64_t i = 0; i < count; ++i) {
    if (!FourCCEquals(Chunks.GetAt(i)->ID, text, ignoreCase)) continue;
    for (int64_t j = i; j < count; ++j) Chunks.GetAt(j)->Dirty = true;
    return Chunks.GetAt(i);
  }
  return nullptr;
}

// --- file access ---

bool clAIFFHandler::WriteBytes(const void* bytes, uint64_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  // Write takes a 32-bit count, so long data goes out in pieces of at most 1 GiB: 2.5 GiB takes
  // three writes. Writing starts at the current position, a count of zero succeeds without
  // touching the file, and a failure can leave earlier pieces written.
  while (count > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, kIOPiece));
    if (!Write(p, piece, kFromCurrent)) return false;
    p += piece;
    count -= piece;
  }
  return true;
}

// Works from a fixed 4096-byte block, so a long fill needs no large allocation: 10000 bytes go out
// as 4096, 4096 and 1808.
bool clAIFFHandler::WriteZeros(uint64_t count) {
  static const uint8_t zeros[4096] = {};
  while (count > 0) {
    const uint64_t piece = std::min<uint64_t>(count, sizeof zeros);
    if (!WriteBytes(zeros, piece)) return false;
    count -= piece;
  }
  return true;
}

// --- opening and scanning ---

bool clAIFFHandler::Initialize(int fd, const STNStdReport& report) {
  Report = report;
  Debug(L"->->", L"Initialize");
  FormID = Code(L"FORM");
  FormType = Code(L"AIFF");
  CalcAllChunks();
  Attach(fd);
  Debug(L"<-<-", L"Initialize");
  // True does not mean an undamaged file: a walk that met errors can still return true with
  // ScanFoundErrors set. Callers that decode or edit must check that flag as well.
  return ScanFile();
}

// Walks the chunks from the start of the file and fills the table with what lies inside both the
// FORM and the file. It returns false when the walk cannot start or cannot go on, and true with
// ScanFoundErrors set when a damaged walk still gave a table.
bool clAIFFHandler::ScanFile() {
  const wchar_t* const fn = L"ScanFile";
  Debug(L"->->", fn);
  ScanFoundErrors = false;
  ReadFailed = false;
  // Every error line of the walk marks the file as damaged.
  auto WalkError = [this](const wchar_t* message, const wchar_t* function) {
    ScanFoundErrors = true;
    Error(message, function);
  };
  bool sizeFailed = false;
  const int64_t fileLength = GetSize(&sizeFailed);
  if (sizeFailed || fileLength < 0) {
    // Sets a file that cannot be measured apart from one that is no AIFF: the tag writer reports
    // failure for the first, but counts its work as done for the second.
    ReadFailed = true;
    WalkError(L"Error reading File Size.", fn);
    return false;
  }
  // An empty file is a success with the table left as it was, so that a new file can be built on
  // the descriptor.
  if (fileLength == 0) {
    Debug(L"<-<-", fn);
    return true;
  }
  FormID = Code(L"FORM");
  FormType = Code(L"AIFF");
  CalcAllChunks();
  Chunks.Clear();
  if (!Seek(0, 0)) {
    WalkError(L"Error Setting File Position to 0.", fn);
    return false;
  }
  uint8_t header[kFileHeaderSize];
  if (static_cast<uint64_t>(fileLength) < kFileHeaderSize || !ReadExact(header, sizeof header)) {
    WalkError(L"Error: File too small for AIFF.", fn);
    return false;
  }
  const uint32_t id = GetCode(header);
  const uint32_t headerSize = GetBE32(header + 4);
  const uint32_t form = GetCode(header + 8);
  if (!FourCCEquals(id, L"FORM", true)) {
    WalkError((XStr(L"Error first chunk unknown: ") + FourCCToText(id)).p, fn);
    return false;
  }
  Debug((XStr(L"  AIFF Header '") + FourCCToText(id) + L"'   Length: " + Num(headerSize) + L"  FormType '" +
         FourCCToText(form) + L"'")
            .p,
        fn);
  if ((headerSize & 1) != 0) Information(L"Warning: AIFF chunk has uneven databytes, is non-compliant AIFF.", fn);
  FormID = id;
  FormSize = headerSize;
  // The form type is kept as found and not checked here; the decoder passes it on to BuildFormat.
  FormType = form;

  // The FORM size includes the 4-byte form type already read. A stated size below 4 would wrap
  // around when subtracted, so it counts as an empty FORM and the walk does not start.
  uint64_t formLeft = headerSize < 4 ? 0 : headerSize - 4;
  uint64_t fileLeft = static_cast<uint64_t>(fileLength) - kFileHeaderSize;
  // A mismatch alone is no damage. The walk counts down both remainders separately, and the
  // smaller one limits each chunk.
  if (fileLeft != formLeft) {
    Information(L"Warning 'RiffSizeLeft != FileSizeLeft' must be extra data on end of file.", fn);
  }

  // Every pass reads a header and takes at least its 8 bytes off both counts: the walk
  // ends, whatever the sizes say.
  while (formLeft != 0 && fileLeft != 0) {
    const int64_t position = Tell();
    if (position < 0) {
      WalkError(L"Error reading File Position.", fn);
      return false;
    }
    uint8_t chunkHeader[kChunkHeaderSize];
    if (fileLeft < kChunkHeaderSize || !ReadExact(chunkHeader, sizeof chunkHeader)) {
      // A few stray bytes at the end are no error unless the FORM still promises more than a chunk
      // header: with 3 bytes left in both counts the walk just ends.
      if (formLeft > kChunkHeaderSize) WalkError(L"File error reading chunk.", fn);
      break;
    }
    // The subtraction stops at zero, because the FORM may have fewer than 8 bytes left while the
    // file still holds a whole header.
    formLeft = formLeft > kChunkHeaderSize ? formLeft - kChunkHeaderSize : 0;
    fileLeft -= kChunkHeaderSize;
    const uint32_t chunkID = GetCode(chunkHeader);
    uint64_t size = GetBE32(chunkHeader + 4);
    Debug((XStr(L"  Got Chunk '") + FourCCToText(chunkID) + L"'  Length: " + Num(size) + L"  RiffSizeLeft: " +
           Num(formLeft) + L"  ChunkPosition: " + Num(static_cast<uint64_t>(position)))
              .p,
          fn);
    // Running past the FORM is only a warning. With 100 bytes left in the FORM, a stated size of
    // 120 is cut to 100 and the chunk is marked Dirty below.
    if (size > formLeft) {
      Information(L"Warning Chunk is out of AIFF area (but still inside file).", fn);
      size = formLeft;
      Debug((XStr(L"Clamped chunk to: ") + Num(size)).p, fn);
    }
    // Also behind a FORM-area clamp: the FORM size may lie as well, and no chunk may
    // reach past the end of the file.
    if (size > fileLeft) {
      // A tag chunk cut off by the end of the file does not mark the file as damaged, so the
      // decoder still opens it and the tag writer still edits it. The spelling must match exactly
      // for this.
      if (FourCCEquals(chunkID, L"ID3 ", false))
        Information(L"Info Chunk is out of file.", fn);
      else
        WalkError(L"Error Chunk is out of file.", fn);
      size = fileLeft;
      Debug((XStr(L"Clamped chunk to: ") + Num(size)).p, fn);
    }
    STRIFFChunk* chunk = Chunks.AddNew(-1);
    if (!chunk) {
      WalkError(L"Error Allocating Memory.", fn);
      return false;
    }
    chunk->ID = chunkID;
    chunk->Size = size;
    chunk->Position = static_cast<uint64_t>(position);
    chunk->DataPosition = static_cast<uint64_t>(position) + kChunkHeaderSize;
    // A clamped chunk's header still states the old size: the next header pass of an
    // edit writes the size the table holds, so that the chunk does not swallow what the
    // edit puts behind it.
    chunk->Dirty = size != GetBE32(chunkHeader + 4);
    // An odd payload is followed by a pad byte that the size does not count. In a file cut right
    // behind such a payload the seek goes one byte past the end; the counts below then stop at
    // zero and end the walk.
    const uint64_t skip = size + (size & 1);
    if (!Seek(position + static_cast<int64_t>(kChunkHeaderSize + skip), 0)) {
      WalkError(L"Error Setting Position.", fn);
      break;
    }
    formLeft = formLeft > skip ? formLeft - skip : 0;
    fileLeft = fileLeft > skip ? fileLeft - skip : 0;
  }

  // The layout the sizes imply must be the layout of the file.
  const uint64_t scannedFormSize = FormSize;
  // CalcAllChunks overwrites the positions found in the file, so they are saved first for the
  // comparison below.
  std::vector<std::pair<uint64_t, uint64_t>> scanned;
  scanned.reserve(static_cast<size_t>(Chunks.Count()));
  for (int64_t i = 0; i < Chunks.Count(); ++i) {
    scanned.emplace_back(Chunks.GetAt(i)->Position, Chunks.GetAt(i)->DataPosition);
  }
  CalcAllChunks();
  // A computed FORM size is even, as pad bytes are counted, so an odd stated size could not match
  // and was already reported above. A difference is only noted, and FormSize keeps the computed
  // value.
  if ((scannedFormSize & 1) == 0 && FormSize != scannedFormSize) {
    Information(L"Error calculated total AIFF chunk size differs from file.", fn);
  }
  // Edits seek to the positions in the table. One that differs from the file would make them write
  // into another chunk, so it counts as damage.
  for (int64_t i = 0; i < Chunks.Count(); ++i) {
    const STRIFFChunk* chunk = Chunks.GetAt(i);
    if (chunk->Position != scanned[static_cast<size_t>(i)].first)
      WalkError(L"Error calculated sub-chunk ChunkPosition differs from file.", fn);
    if (chunk->DataPosition != scanned[static_cast<size_t>(i)].second)
      WalkError(L"Error calculated sub-chunk FileDataPosition differs from file.", fn);
  }
  Debug(L"<-<-", fn);
  return true;
}

// --- writing ---

bool clAIFFHandler::WriteCOMM(STRIFFChunk* entry, const tWAVEFORMATEX* format, uint64_t soundBytes) {
  if (entry == nullptr || format == nullptr) return false;
  const bool isFloat = format->wFormatTag == kWaveFormatIEEEFloat;
  // The buffer has room for the longer AIFF-C form; for integer samples only the first kCOMMSize
  // bytes are used.
  uint8_t payload[kCOMMFloatSize] = {};
  PutBE16(payload, format->nChannels);
  // COMM counts sample frames, not bytes: 176400 bytes at a block size of 4 are 44100 frames. A
  // block size of zero counts as 1 to avoid a division by zero.
  const uint64_t align = format->nBlockAlign == 0 ? 1 : format->nBlockAlign;
  PutBE32(payload + 2, static_cast<uint32_t>(soundBytes / align));
  PutBE16(payload + 6, format->wBitsPerSample);
  ToExtended80(static_cast<double>(format->nSamplesPerSec), payload + 8);
  if (isFloat) {
    PutCode(payload + 18, Code(L"fl32"));
    // The name is a counted string: one length byte and 21 characters. Together they take 22
    // bytes, an even number, so no pad byte is needed behind them.
    payload[22] = static_cast<uint8_t>(sizeof kFloatName - 1);
    std::memcpy(payload + 23, kFloatName, sizeof kFloatName - 1);
  }
  // Only the entry's payload is set. Its Size and the file stay as they are, and the caller has to
  // bring them in line.
  return entry->Data.Set(payload, isFloat ? kCOMMFloatSize : kCOMMSize);
}

// Replaces the COMM payload in the file once the sound length is known. The chunk header is not
// written again, so the payload must be as long as the one laid out before. The file position ends
// behind COMM, and a caller that goes on writing samples must seek first. WriteCOMM refuses a
// missing chunk, so comm is valid afterwards.
bool clAIFFHandler::RewriteCOMM(const tWAVEFORMATEX* format, uint64_t soundBytes) {
  STRIFFChunk* comm = FindChunk(L"COMM", false);
  if (!WriteCOMM(comm, format, soundBytes)) return false;
  return WriteChunkData(comm, comm->Data.data, comm->Data.size);
}

// Neither compares length with the entry's Size nor adds a pad byte; a caller that needs the pad
// includes it in the bytes, as AddNewChunkToFile does.
bool clAIFFHandler::WriteChunkData(STRIFFChunk* entry, const void* bytes, uint64_t length) {
  const wchar_t* const fn = L"WriteChunkData";
  if (entry == nullptr) return false;
  Debug((XStr(L"Writing Chunk Data '") + FourCCToText(entry->ID) + L"'  Length: " + Num(entry->Size) +
         L"  ChunkPosition: " + Num(entry->Position) + L"  ChunkDataPos: " + Num(entry->DataPosition))
            .p,
        fn);
  if (!Seek(static_cast<int64_t>(entry->DataPosition), 0)) {
    Error(L"Error Setting File Position.", fn);
    return false;
  }
  if (length != 0 && !WriteBytes(bytes, length)) {
    Error(L"Error writing to file, disk full?", fn);
    return false;
  }
  return true;
}

// Writes the offset and block-size fields that precede the samples in SSND, both zero, at the
// current file position. The result is the number of bytes written, 0 on failure.
uint32_t clAIFFHandler::WriteSTSoundData() {
  const wchar_t* const fn = L"WriteSTSoundData";
  Debug(L"Writing STSoundData ", fn);
  if (!Seek(0, 1)) {
    Error(L"Error Setting File Position.", fn);
    return 0;
  }
  const uint8_t zeros[8] = {};
  if (!WriteBytes(zeros, sizeof zeros)) {
    Error(L"Error writing to file, disk full?", fn);
    return 0;
  }
  return 8;
}

// Writes the headers marked Dirty at their laid-out positions. With onlyUpToSSND it stops behind
// the SSND header, for a file whose sound length is still unknown; otherwise it also writes the
// FORM header and fits the file's length to the table.
bool clAIFFHandler::WriteChunkHeaders(bool onlyUpToSSND) {
  const wchar_t* const fn = L"WriteChunkHeaders";
  Debug(L"->->", fn);
  CalcAllChunks();
  uint8_t header[kFileHeaderSize];
  PutCode(header, FormID);
  PutBE32(header + 4, 0);
  PutCode(header + 8, FormType);
  // Only an empty file needs the file header now, so that the chunks have something to follow. Its
  // FORM size stays 0 until a full pass writes the real one at the end.
  if (GetSize() == 0) {
    if (!Seek(0, 0)) {
      Error(L"Error Setting File Position to 0.", fn);
      return false;
    }
    if (!WriteBytes(header, sizeof header)) {
      Error(L"Error writing to file, disk full?", fn);
      return false;
    }
  }
  const int64_t count = Chunks.Count();
  for (int64_t i = 0; i < count; ++i) {
    STRIFFChunk* chunk = Chunks.GetAt(i);
    if (!chunk->Dirty) continue;
    chunk->Dirty = false;
    Debug((XStr(L"Writing Chunk Header '") + FourCCToText(chunk->ID) + L"'  Length: " + Num(chunk->Size) +
           L"  ChunkPosition: " + Num(chunk->Position) + L"  ChunkDataPos: " + Num(chunk->DataPosition))
              .p,
          fn);
    if (!Seek(static_cast<int64_t>(chunk->Position), 0)) {
      Error(L"Error Setting File Chunk Position, lack of disk space?", fn);
      return false;
    }
    uint8_t chunkHeader[kChunkHeaderSize];
    PutCode(chunkHeader, chunk->ID);
    PutBE32(chunkHeader + 4, static_cast<uint32_t>(chunk->Size));
    if (!WriteBytes(chunkHeader, sizeof chunkHeader)) {
      Error(L"Error writing to file, disk full?", fn);
      return false;
    }
    // Chunks behind SSND keep their Dirty flag: their positions depend on the sound length, so
    // their headers wait for the full pass.
    if (onlyUpToSSND && FourCCEquals(chunk->ID, L"SSND", false)) {
      Debug(L"<-<- Exit as only write to SSND chunk", fn);
      return true;
    }
  }
  if (!Seek(0, 0)) {
    Error(L"Error Setting File Position to 0.", fn);
    return false;
  }
  PutBE32(header + 4, static_cast<uint32_t>(FormSize));
  if (!WriteBytes(header, sizeof header)) {
    Error(L"Error writing to file, disk full?", fn);
    return false;
  }
  // The FORM size does not count its own 8 bytes, so the file has to end 8 bytes further on. Bytes
  // beyond that are cut off, and missing ones, such as the pad byte of an odd last chunk, are
  // filled with zeros.
  const int64_t target = static_cast<int64_t>(FormSize + 8);
  const int64_t length = GetSize();
  if (length > target) {
    if (!Truncate(target)) {
      Error(L"Error writing to file, disk full?", fn);
      return false;
    }
  } else if (length >= 0 && length < target) {
    if (!Seek(length, 0) || !WriteZeros(static_cast<uint64_t>(target - length))) {
      Error(L"Error writing to file, disk full?", fn);
      return false;
    }
  }
  Debug(L"<-<-", fn);
  return true;
}

// Expects an empty file, since WriteChunkHeaders writes the file header only when the size is 0.
// The order matters: the table must be complete and COMM must have its final size before a header
// is written, because both decide where SSND starts.
bool clAIFFHandler::InitializeNewAIFF(int fd, const tWAVEFORMATEX* format, const STNStdReport& report,
                                      const clRIFFTemplateList& templates) {
  const wchar_t* const fn = L"InitializeNewAIFF";
  Report = report;
  Debug(L"->->", fn);
  FormID = Code(L"FORM");
  FormType = Code(L"AIFF");
  Chunks.Clear();
  CalcAllChunks();
  Attach(fd);
  if (format == nullptr) return false;
  const bool isFloat = format->wFormatTag == kWaveFormatIEEEFloat;

  for (int64_t i = 0; i < templates.Count(); ++i) {
    const STRIFFTemplate* item = templates.GetAt(i);
    bool added;
    // A COMM template lends only its place in the order; its content is built from the format
    // further down. SSND starts with no payload, whatever the template holds.
    if (FourCCEquals(item->ID, L"COMM", true))
      added = AddChunkCode(item->ID, kCOMMSize, nullptr, -1);
    else if (FourCCEquals(item->ID, L"SSND", true) || item->Data.size == 0)
      added = AddChunkCode(item->ID, 0, nullptr, -1);
    else
      added = AddChunkCode(item->ID, static_cast<uint32_t>(item->Data.size), item->Data.data, -1);
    if (!added) return false;
  }
  // A missing COMM goes right in front of SSND, so that it is written before the samples. Without
  // an SSND the index is -1 and COMM is appended, with SSND following it below.
  if (FindChunk(L"COMM", false) == nullptr &&
      !AddChunk(L"COMM", isFloat ? kCOMMFloatSize : kCOMMSize, nullptr, FindSSNDIndex()))
    return false;
  if (FindChunk(L"SSND", false) == nullptr && !AddChunk(L"SSND", 0, nullptr, -1)) return false;

  STRIFFChunk* comm = FindChunk(L"COMM", false);
  // The frame count is 0 for now, as no samples exist yet; RewriteCOMM fills in the real one.
  WriteCOMM(comm, format, 0);
  // The payload decides the size: a COMM template of 18 bytes cannot hold a float
  // format's compression type.
  if (comm->Size != comm->Data.size) {
    comm->Size = comm->Data.size;
    CalcAllChunks();
  }
  // Plain AIFF has no compression type in COMM, so float samples need the AIFF-C form type. It
  // must be set before the file header is written below.
  if (isFloat) FormType = Code(L"AIFC");

  if (!WriteChunkHeaders(true)) return false;
  const int64_t ssndIndex = FindSSNDIndex();
  // Only payloads in front of SSND are written now, as later chunks have no final position yet. A
  // payload that does not have the size its header states is left out.
  for (int64_t i = 0; i < ssndIndex; ++i) {
    STRIFFChunk* chunk = Chunks.GetAt(i);
    if (chunk->Data.size != 0 && chunk->Data.size == chunk->Size &&
        !WriteChunkData(chunk, chunk->Data.data, chunk->Data.size))
      return false;
  }
  STRIFFChunk* ssnd = Chunks.GetAt(ssndIndex);
  // Samples start behind the offset and block-size fields. The added 8 lasts only until the next
  // CalcAllChunks, which derives DataPosition from the sizes again.
  ssnd->DataPosition += 8;
  if (!Seek(static_cast<int64_t>(ssnd->DataPosition), 0)) {
    Error(L"Error Setting File Position.", fn);
    return false;
  }
  Debug(L"<-<-", fn);
  return true;
}

// --- editing an existing file ---

bool clAIFFHandler::AddNewChunkToFile(const wchar_t* identifier, uint32_t size) {
  const wchar_t* const fn = L"AddNewChunkToFile";
  Debug(L"->->", fn);
  if (!AddChunk(identifier, size, nullptr, -1)) return false;
  STRIFFChunk* chunk = Chunks.GetAt(Chunks.Count() - 1);
  // The new chunk goes where the layout puts it, whatever a damaged scan left the
  // file position at.
  uint8_t header[kChunkHeaderSize];
  PutCode(header, chunk->ID);
  PutBE32(header + 4, size);
  if (!Seek(static_cast<int64_t>(chunk->Position), 0) || !WriteBytes(header, sizeof header)) {
    Error(L"Error writing to file, disk full?", fn);
    return false;
  }
  // The header is already in the file, so a later pass need not write it. The file's FORM size,
  // however, changes only with the next full WriteChunkHeaders.
  chunk->Dirty = false;
  // The buffer covers the pad byte too: a size of 5 gives 6 zeros, and the file ends on an even
  // position.
  std::vector<uint8_t> zeros(size + (size & 1u), 0);
  const bool ok = WriteChunkData(chunk, zeros.data(), zeros.size());
  if (ok) Debug(L"<-<-", fn);
  return ok;
}

bool clAIFFHandler::ResizeExistingChunkOnFile(int64_t index, uint32_t newSize) {
  const wchar_t* const fn = L"ResizeExistingChunkOnFile";
  Debug(L"->->", fn);
  if (index < 0 || index >= Chunks.Count()) return false;
  if (newSize == 0) return RemoveChunkFromFile(index);
  // An odd request is rounded up, so the table holds 6 for a size of 5 and no separate pad byte is
  // needed.
  const uint64_t size = static_cast<uint64_t>(newSize) + (newSize & 1u);
  STRIFFChunk* chunk = Chunks.GetAt(index);
  if (size == chunk->Size) {
    Debug(L"<-<-", fn);
    return false;
  }
  chunk->Size = size;
  for (int64_t i = index; i < Chunks.Count(); ++i) Chunks.GetAt(i)->Dirty = true;
  const bool ok = WriteChunkHeaders(false);
  if (ok) Debug(L"<-<-", fn);
  return ok;
}

bool clAIFFHandler::RemoveChunkFromFile(int64_t index) {
  const wchar_t* const fn = L"RemoveChunkFromFile";
  Debug(L"->->", fn);
  if (index < 0 || index >= Chunks.Count()) return false;
  const STRIFFChunk* chunk = Chunks.GetAt(index);
  const int64_t length = GetSize();
  // A chunk clamped at the end of a cut-off file has no pad byte there to take.
  const uint64_t end = std::min<uint64_t>(chunk->Position + FullLength(chunk->Size),
                                          length < 0 ? 0 : static_cast<uint64_t>(length));
  // The content behind the chunk moves down over it: an odd payload of 5 bytes takes 8 + 5 + 1 =
  // 14 bytes with it. This has to come before the table changes, because it uses the old
  // positions. If the file size cannot be read, end is 0 and the removal fails here.
  if (end <= chunk->Position ||
      !ShiftContents(static_cast<int64_t>(end), -static_cast<int64_t>(end - chunk->Position), false)) {
    Error(L"Error removing chunk from file.", fn);
    return false;
  }
  // Flags are set while index still names the removed chunk, so those behind it are covered. After
  // Delete, the chunk pointer must not be used; the full header pass then lays out the rest,
  // corrects the FORM size and trims the file.
  for (int64_t i = index; i < Chunks.Count(); ++i) Chunks.GetAt(i)->Dirty = true;
  Chunks.Delete(index);
  const bool ok = WriteChunkHeaders(false);
  if (ok) Debug(L"<-<-", fn);
  return ok;
}

// --- sample byte order ---

void AIFFSwapSamplesInPlace(uint8_t* bytes, uint64_t length, uint32_t width) {
  // The width is in bits and rounds up to whole bytes, so 20-bit samples take 3. Samples of one
  // byte have no order to change. Bytes behind the last whole sample stay as they are: 10 bytes at
  // size 3 give three swapped samples and one untouched byte.
  const uint32_t size = width >= 8 ? (width + 7) / 8 : 1;
  if (bytes == nullptr || size < 2 || length < size) return;
  const uint64_t count = length / size;
  for (uint64_t i = 0; i < count; ++i) std::reverse(bytes + i * size, bytes + (i + 1) * size);
}

// Drops the first readOffset bytes by moving the rest to the front, then swaps there, so the
// samples begin at the start of the block. The two ranges can overlap, hence memmove. An offset at
// or past the used length leaves the block unchanged.
void AIFFSwapSamples(clAudioBuffer& block, uint32_t readOffset, uint32_t width) {
  if (block.data == nullptr || readOffset >= block.used) return;
  const uint32_t length = block.used - readOffset;
  if (readOffset != 0) {
    std::memmove(block.data, block.data + readOffset, length);
    block.used = length;
  }
  AIFFSwapSamplesInPlace(block.data, length, width);
}

// Reversing the bytes undoes itself, so the routine that serves reading also serves writing.
void AIFFSwapBlockToBigEndian(clAudioBuffer& block) { AIFFSwapSamples(block, 0, block.format.GetBitsPerSample()); }

// Flipping the top bit converts between signed and unsigned 8-bit samples in either direction:
// silence is 0x00 signed and 0x80 unsigned.
void AIFFFlipSign8(uint8_t* bytes, uint64_t length) {
  if (bytes == nullptr) return;
  for (uint64_t i = 0; i < length; ++i) bytes[i] ^= 0x80;
}

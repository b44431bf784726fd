// Editing the chunks of an existing file in place: insert, replace and remove, with
// padding chunks ("JUNK", "PAD ") as slack so that the audio behind them rarely moves.
#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/riff/clChunkEditJournal.h"
#include "formats/riff/clRIFFHandler.h"
#include "foundation/containers/XMemBuffer.h"

namespace {

constexpr uint64_t kChunkHeaderSize = 8;
// Full length of the padding chunk added when contents have to move anyway, so that the
// next edit finds room; and the least that is worth adding.
constexpr uint32_t kDefaultPadding = 2048;
constexpr uint32_t kMinPadding = 256;
// Length of a chunk in the file: header, payload and the pad byte that an odd size brings without
// counting it. A size of 5 gives 8 + 5 + 1 = 14.
uint64_t FullLength(uint64_t size) { return kChunkHeaderSize + size + (size & 1); }

uint64_t RoundUpEven(uint64_t n) { return n + (n & 1); }

// The comparison ignores case, so a chunk named "junk" also counts as slack.
bool IsPadding(uint32_t code) {
  return clRIFFHandler::FourCCEquals(code, L"JUNK", true) || clRIFFHandler::FourCCEquals(code, L"PAD ", true);
}

// The result includes the 8 header bytes: 0 becomes 2048, 100 is raised to 256, and 301 is rounded
// up to 302.
int64_t PaddingLength(uint32_t padSize) {
  uint64_t length = padSize == 0 ? kDefaultPadding : padSize;
  if (length < kMinPadding) length = kMinPadding;
  return static_cast<int64_t>(RoundUpEven(length));
}

// Every kind but kPaddingJUNK yields "PAD ", kPaddingNone included, so callers must rule that one
// out first.
uint32_t PaddingCode(int paddingKind) {
  return clRIFFHandler::TextToFourCC(paddingKind == clRIFFHandler::kPaddingJUNK ? L"JUNK" : L"PAD ");
}

}  // namespace

// The file steps of an edit in progress and the table from before it.
class clRIFFEditJournal : public clChunkEditJournal {
 public:
  clRIFFChunkList chunks;
  uint64_t riffSize = 0;
  uint32_t riffID = 0;
  bool isRF64 = false;
};

// Edits nest, because inserting and replacing may call RemoveChunkFromFile. Only the outermost
// call takes the snapshot; an inner one just raises the depth.
void clRIFFHandler::BeginEdit() {
  if (Journal) {
    ++Journal->Depth;
    return;
  }
  Journal = new clRIFFEditJournal;
  // Copies are needed because the edit steps change size, code and dirty flag of the live entries
  // and delete some of them.
  Journal->chunks.AppendCopies(Chunks);
  Journal->riffSize = RiffSize;
  Journal->riffID = RiffID;
  Journal->isRF64 = IsRF64;
}

// An inner failure undoes nothing here. It only returns false, which the calling step must pass on
// so that the outermost EndEdit rolls back the whole edit.
bool clRIFFHandler::EndEdit(bool ok) {
  if (!Journal) return ok;
  if (--Journal->Depth > 0) return ok;
  if (!ok && UndoOnFailure) RollBackEdit();
  delete Journal;
  Journal = nullptr;
  return ok;
}

void clRIFFHandler::RollBackEdit() {
  clRIFFEditJournal* journal = Journal;
  // The undo itself must not be journalled.
  Journal = nullptr;
  journal->Undo(*this, Report);
  Chunks.Clear();
  Chunks.AppendCopies(journal->chunks);
  RiffSize = journal->riffSize;
  RiffID = journal->riffID;
  IsRF64 = journal->isRF64;
  // Put back so that EndEdit can still delete it.
  Journal = journal;
}

// This and the next three wrappers hand the current journal along with each file operation. Edit
// steps must change the file through them, or a rollback would not know of the change. The pointer
// is null during a rollback and once the outermost edit has ended.
bool clRIFFHandler::WriteBytes(const void* bytes, uint64_t count) {
  return clChunkEditJournal::Write(Journal, *this, bytes, count);
}

bool clRIFFHandler::WriteZeros(uint64_t count) { return clChunkEditJournal::WriteZeros(Journal, *this, count); }

bool clRIFFHandler::ShiftForEdit(int64_t offset, int64_t delta) {
  return clChunkEditJournal::Shift(Journal, *this, offset, delta, Report);
}

bool clRIFFHandler::TruncateForEdit(int64_t length) {
  return clChunkEditJournal::Truncate(Journal, *this, length, Report);
}

int clRIFFHandler::PaddingKindSetting(int64_t value) {
  return value == 1 ? kPaddingPAD : value == 2 ? kPaddingNone : kPaddingJUNK;
}

// The sizes are full chunk lengths, as PaddingLength takes them: 1024 leaves 1016 payload bytes.
uint32_t clRIFFHandler::PaddingSizeSetting(int64_t value) {
  switch (value) {
    case 1:
      return 1024;
    case 2:
      return 4096;
    case 3:
      return 8192;
    case 4:
      return 16384;
    default:
      // 0 lets the chunk handler take its default of 2048 bytes.
      return 0;
  }
}

// True means refused. The callers ask before BeginEdit, so a refusal leaves no journal open.
bool clRIFFHandler::RefuseCutShort(const wchar_t* fn) const {
  if (!CutShort) return false;
  const int64_t count = Chunks.Count();
  XStr message(L"Error the file is cut short inside its '");
  if (count > 0) message += FourCCToText(Chunks.GetAt(count - 1)->ID);
  message += L"' chunk, it is not edited in place.";
  Error(message.p, fn);
  return true;
}

bool clRIFFHandler::InsertChunkInFile(int64_t index, const void* bytes, uint64_t length, int paddingKind,
                                      uint32_t padSize) {
  if (RefuseCutShort(L"InsertChunkInFile")) return false;
  BeginEdit();
  return EndEdit(InsertChunkInFileStep(index, bytes, length, paddingKind, padSize));
}

bool clRIFFHandler::ReplaceChunkInFile(int64_t index, const void* bytes, uint64_t length, int paddingKind,
                                       uint32_t padSize) {
  if (RefuseCutShort(L"ReplaceChunkInFile")) return false;
  BeginEdit();
  return EndEdit(ReplaceChunkInFileStep(index, bytes, length, paddingKind, padSize));
}

bool clRIFFHandler::RemoveChunkFromFile(int64_t index, int paddingKind) {
  if (RefuseCutShort(L"RemoveChunkFromFile")) return false;
  BeginEdit();
  return EndEdit(RemoveChunkFromFileStep(index, paddingKind));
}

bool clRIFFHandler::BuildChunk(XMemBuffer& out, uint32_t code, const void* payload, uint32_t size, bool padOdd) {
  // With padOdd an odd payload gets one more byte in the buffer, while the size field written
  // below keeps the odd value.
  const uint64_t total = kChunkHeaderSize + size + ((padOdd && (size & 1)) ? 1 : 0);
  if (!out.Alloc(total, false, true)) return false;
  uint8_t* p = out.data;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(code >> (8 * i));
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(size >> (8 * i));
  if (payload && size > 0) std::memcpy(p + kChunkHeaderSize, payload, size);
  out.used = total;
  return true;
}

bool clRIFFHandler::WouldExceedRIFF(int64_t delta) {
  if (AllowRF64 || delta <= 0) return false;
  // An RF64 file keeps sizes above 4 GB in its ds64 record; one without that record has
  // only the 32-bit fields.
  if (DS64RecordIndex() >= 0) return false;
  // A resulting size of exactly 0xFFFFFFFE still passes.
  return RiffSize + static_cast<uint64_t>(delta) > 0xFFFFFFFEull;
}

// Common end of insert and replace. pad is the full length of the padding chunk whose room the
// caller has already made behind index, so 2048 gives a payload of 2040 bytes; 0 means no padding
// chunk.
bool clRIFFHandler::FinishChunkEdit(int64_t index, int64_t pad, int paddingKind, const wchar_t* fn) {
  if (pad >= static_cast<int64_t>(kChunkHeaderSize)) {
    XMemBuffer padding;
    if (!BuildChunk(padding, PaddingCode(paddingKind), nullptr, static_cast<uint32_t>(pad - kChunkHeaderSize), true)) {
      Error(L"Error Allocating Memory.", fn);
      return false;
    }
    if (!WriteThisCompleteChunk(index + 1, padding.data, padding.used, true)) return false;
  }
  MarkDirtyFrom(index);
  return WriteChunkHeaders(false);
}

// length covers the chunk's own header. Input too short to hold one counts as nothing to insert
// and succeeds.
bool clRIFFHandler::InsertChunkInFileStep(int64_t index, const void* bytes, uint64_t length, int paddingKind,
                                          uint32_t padSize) {
  const wchar_t* const fn = L"InsertChunkInFile";
  if (!bytes || length < kChunkHeaderSize) return true;
  const int64_t need = static_cast<int64_t>(RoundUpEven(length));
  if (index < 0 || index > Chunks.Count()) index = Chunks.Count();

  int64_t reclaimed = 0;
  bool needSpace = true;
  STRIFFChunk* at = Chunks.GetAt(index);
  if (at && IsPadding(at->ID)) {
    if (index == Chunks.Count() - 1) {
      // Trailing slack is worth nothing: drop it and append in its place.
      if (!RemoveChunkFromFile(index, kPaddingNone)) return false;
    } else if (at->Size >= static_cast<uint64_t>(need)) {
      // The new chunk takes the front of the padding and nothing moves. With 2040 payload bytes
      // and a need of 100, 1940 remain: 100 + 8 + 1940 fills the same 2048 bytes as before.
      at->Size -= static_cast<uint64_t>(need);
      needSpace = false;
    } else if (paddingKind != kPaddingNone) {
      // Too small to hold the chunk, the padding is given up and its full length is deducted from
      // the shift below.
      reclaimed = static_cast<int64_t>(FullLength(at->Size));
      Chunks.Delete(index);
    }
  }

  // Looked up again, since the steps above may have removed the entry. Null now means appending,
  // which needs neither a shift nor new padding.
  at = Chunks.GetAt(index);
  int64_t pad = 0;
  if (at && needSpace && paddingKind != kPaddingNone) pad = PaddingLength(padSize);
  if (at && needSpace) {
    const int64_t delta = need + pad - reclaimed;
    // Refuse before a byte moves: afterwards the headers could no longer be written.
    if (WouldExceedRIFF(delta)) {
      Error(L"4GB wave limit exceeded.", fn);
      return false;
    }
    // With a need of 100, new padding of 2048 and 50 bytes reclaimed, the following chunks move by
    // 2098.
    if (!ShiftForEdit(static_cast<int64_t>(at->Position), delta)) return false;
  } else if (!at && WouldExceedRIFF(need)) {
    Error(L"4GB wave limit exceeded.", fn);
    return false;
  }

  if (!WriteThisCompleteChunk(index, bytes, length, true)) return false;
  return FinishChunkEdit(index, pad, paddingKind, fn);
}

bool clRIFFHandler::ReplaceChunkInFileStep(int64_t index, const void* bytes, uint64_t length, int paddingKind,
                                           uint32_t padSize) {
  const wchar_t* const fn = L"ReplaceChunkInFile";
  if (index < 0 || index >= Chunks.Count()) return false;
  if (!bytes || length == 0) return RemoveChunkFromFile(index, paddingKind);
  if (length < kChunkHeaderSize) return false;

  bool dataAfter = false;
  for (int64_t i = index + 1; i < Chunks.Count(); ++i) {
    if (FourCCEquals(Chunks.GetAt(i)->ID, L"data", true)) dataAfter = true;
  }
  STRIFFChunk* chunk = Chunks.GetAt(index);
  // Both lengths are even, so the difference is too. An old size of 101 takes 110 bytes; a new
  // chunk of 120 gives 10.
  const int64_t delta = static_cast<int64_t>(RoundUpEven(length)) - static_cast<int64_t>(FullLength(chunk->Size));
  int64_t pad = 0;
  int64_t reclaimed = 0;

  if (delta != 0) {
    STRIFFChunk* next = Chunks.GetAt(index + 1);
    if (next && IsPadding(next->ID) && (delta < 0 || next->Size >= static_cast<uint64_t>(delta))) {
      // The padding behind takes up the difference; nothing moves.
      next->Size = static_cast<uint64_t>(static_cast<int64_t>(next->Size) - delta);
      next->Dirty = true;
    } else {
      if (next && IsPadding(next->ID) && paddingKind != kPaddingNone) {
        reclaimed = static_cast<int64_t>(FullLength(next->Size));
        Chunks.Delete(index + 1);
        // Makes the next line add fresh padding in place of the one just used up, even if no
        // "data" chunk follows.
        dataAfter = true;
      }
      if (dataAfter && paddingKind != kPaddingNone) pad = PaddingLength(padSize);
      next = Chunks.GetAt(index + 1);
      if (WouldExceedRIFF(delta + pad - reclaimed)) {
        Error(L"4GB wave limit exceeded.", fn);
        return false;
      }
      // The distance may be negative, which pulls the following chunks forward. With nothing
      // behind, the file is cut at the old chunk's start, so no tail of a longer one remains.
      if (next) {
        if (!ShiftForEdit(static_cast<int64_t>(next->Position), delta + pad - reclaimed)) return false;
      } else if (!TruncateForEdit(static_cast<int64_t>(chunk->Position))) {
        return false;
      }
    }
  }

  if (!WriteThisCompleteChunk(index, bytes, length, false)) return false;
  return FinishChunkEdit(index, pad, paddingKind, fn);
}

// Tries the cheapest way first: merge into padding behind, then turn the chunk itself into
// padding, and only then shift or cut the file.
bool clRIFFHandler::RemoveChunkFromFileStep(int64_t index, int paddingKind) {
  if (index < 0 || index >= Chunks.Count()) return false;
  STRIFFChunk* chunk = Chunks.GetAt(index);
  const uint64_t full = FullLength(chunk->Size);
  STRIFFChunk* next = Chunks.GetAt(index + 1);

  if (next && IsPadding(next->ID)) {
    // The padding now begins where the removed chunk did. Its own header length stays the same, so
    // the full length of the removed chunk becomes payload: 500 + 110 = 610.
    next->Size += full;
    next->Dirty = true;
    Chunks.Delete(index);
  } else if ((paddingKind == kPaddingJUNK || paddingKind == kPaddingPAD) && next) {
    // Its old payload stays in the file as padding bytes.
    chunk->ID = PaddingCode(paddingKind);
    chunk->Dirty = true;
  } else {
    // Reached for the last chunk, or when no padding is wanted.
    const int64_t fileLength = GetSize();
    if (fileLength < 0) return false;
    const uint64_t end = chunk->Position + full;
    if (end >= static_cast<uint64_t>(fileLength)) {
      // The chunk ends the file (perhaps without the pad byte of an odd size): cut at its
      // start, never into the chunk before it.
      if (!TruncateForEdit(static_cast<int64_t>(chunk->Position))) return false;
    } else if (!ShiftForEdit(static_cast<int64_t>(end), -static_cast<int64_t>(full))) {
      return false;
    }
    MarkDirtyFrom(index);
    Chunks.Delete(index);
  }
  return WriteChunkHeaders(false);
}

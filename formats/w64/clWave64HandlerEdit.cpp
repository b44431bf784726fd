// Editing the chunks of an existing Wave64 file in place: insert, replace and remove,
// with "junk" or "pad " chunks as slack so that the audio behind them rarely moves.
#include <algorithm>

#include "formats/riff/clChunkEditJournal.h"
#include "formats/w64/clWave64Handler.h"
#include "foundation/containers/XMemBuffer.h"

namespace {

constexpr int64_t kHeader = clWave64Handler::kChunkHeaderSize;
// Full length of the padding chunk added when contents have to move anyway, so that the
// next edit finds room; and the least that is worth adding.
constexpr int64_t kDefaultPadding = 2048;
constexpr int64_t kMinPadding = 256;

int64_t RoundUp8(int64_t n) { return (n + 7) / 8 * 8; }

int64_t Extent(int64_t size) { return kHeader + RoundUp8(size); }

int64_t PaddingLength(uint32_t padSize) {
  const int64_t length = padSize == 0 ? kDefaultPadding : std::max<int64_t>(padSize, kMinPadding);
  return RoundUp8(length);
}

}  // namespace

// The file steps of an edit in progress and the table from before it.
class clWave64EditJournal : public clChunkEditJournal {
 public:
  clWave64ChunkList chunks;
  int64_t riffSize = 0;
};

void clWave64Handler::BeginEdit() {
  if (Journal) {
    ++Journal->Depth;
    return;
  }
  auto* journal = new clWave64EditJournal;
  journal->chunks.AppendCopies(Chunks);
  journal->riffSize = RiffSize;
  Journal = journal;
}

bool clWave64Handler::EndEdit(bool ok) {
  if (!Journal) return ok;
  if (--Journal->Depth > 0) return ok;
  auto* journal = static_cast<clWave64EditJournal*>(Journal);
  // The undo itself must not be journalled.
  Journal = nullptr;
  if (!ok) {
    journal->Undo(*this, Report);
    Chunks.Clear();
    Chunks.AppendCopies(journal->chunks);
    RiffSize = journal->riffSize;
  }
  delete journal;
  return ok;
}

bool clWave64Handler::RefuseIncompleteTable(const wchar_t* fn) const {
  if (CutShort) {
    XStr message(L"Error the file is cut short inside its '");
    if (Chunks.Count() > 0) message += FourCCToText(GUIDToFourCC(Chunks.GetAt(Chunks.Count() - 1)->ID));
    message += L"' chunk, it is not edited in place.";
    Error(message.p, fn);
    return true;
  }
  if (WalkStopped) {
    Error(L"Error the chunk walk stopped before the end of the file, it is not edited in place.", fn);
    return true;
  }
  return false;
}

bool clWave64Handler::InsertChunkInFile(int64_t index, const void* bytes, int64_t length, int paddingKind,
                                        uint32_t padSize) {
  if (!bytes || length < kHeader) return true;
  if (RefuseIncompleteTable(L"InsertChunkInFile")) return false;
  BeginEdit();
  return EndEdit(InsertChunkInFileStep(index, bytes, length, paddingKind, padSize));
}

bool clWave64Handler::ReplaceChunkInFile(int64_t index, const void* bytes, int64_t length, int paddingKind,
                                         uint32_t padSize) {
  if (RefuseIncompleteTable(L"ReplaceChunkInFile")) return false;
  BeginEdit();
  return EndEdit(ReplaceChunkInFileStep(index, bytes, length, paddingKind, padSize));
}

bool clWave64Handler::RemoveChunkFromFile(int64_t index, int paddingKind) {
  if (RefuseIncompleteTable(L"RemoveChunkFromFile")) return false;
  BeginEdit();
  return EndEdit(RemoveChunkFromFileStep(index, paddingKind));
}

bool clWave64Handler::WritePaddingBehind(int64_t index, int64_t length, int paddingKind, const wchar_t* fn) {
  if (length >= kHeader) {
    XMemBuffer padding;
    const uint32_t id = TextToFourCC(paddingKind == kPaddingJUNK ? L"junk" : L"pad ");
    if (!BuildChunk(padding, id, nullptr, static_cast<uint64_t>(length - kHeader))) {
      Error(L"Error Allocating Memory.", fn);
      return false;
    }
    if (!WriteThisCompleteChunk(index + 1, padding.data, static_cast<int64_t>(padding.used), true)) return false;
  }
  MarkDirtyFrom(index);
  return WriteChunkHeaders(false);
}

bool clWave64Handler::InsertChunkInFileStep(int64_t index, const void* bytes, int64_t length, int paddingKind,
                                            uint32_t padSize) {
  const wchar_t* const fn = L"InsertChunkInFile";
  if (index < 0 || index > Chunks.Count()) index = Chunks.Count();
  const int64_t need = RoundUp8(length);
  int64_t reclaimed = 0;
  bool needSpace = true;
  STWave64Chunk* at = Chunks.GetAt(index);
  if (at && IsPadding(at->ID)) {
    if (index == Chunks.Count() - 1) {
      // Trailing slack is worth nothing: drop it and append in its place.
      if (!RemoveChunkFromFile(index, kPaddingNone)) return false;
    } else if (at->Size >= need) {
      // The new chunk takes the front of the padding; nothing moves.
      at->Size -= need;
      needSpace = false;
    } else if (paddingKind != kPaddingNone) {
      reclaimed = Extent(at->Size);
      Chunks.Delete(index);
    }
  }
  at = Chunks.GetAt(index);
  // Inserting at the end of the table never adds padding.
  const int64_t pad = at && needSpace && paddingKind != kPaddingNone ? PaddingLength(padSize) : 0;
  if (at && needSpace && !clChunkEditJournal::Shift(Journal, *this, at->Position, need + pad - reclaimed, Report))
    return false;
  if (!WriteThisCompleteChunk(index, bytes, length, true)) return false;
  return WritePaddingBehind(index, pad, paddingKind, fn);
}

bool clWave64Handler::ReplaceChunkInFileStep(int64_t index, const void* bytes, int64_t length, int paddingKind,
                                             uint32_t padSize) {
  const wchar_t* const fn = L"ReplaceChunkInFile";
  if (index < 0 || index >= Chunks.Count()) return false;
  if (!bytes || length == 0) return RemoveChunkFromFile(index, paddingKind);
  if (length < kHeader) return false;

  bool dataBehind = false;
  for (int64_t i = index + 1; i < Chunks.Count(); ++i)
    dataBehind = dataBehind || IsChunk(Chunks.GetAt(i)->ID, TextToFourCC(L"data"));
  STWave64Chunk* chunk = Chunks.GetAt(index);
  const int64_t delta = RoundUp8(length) - Extent(chunk->Size);
  int64_t pad = 0;
  if (delta != 0) {
    STWave64Chunk* next = Chunks.GetAt(index + 1);
    if (next && IsPadding(next->ID) && (delta < 0 || delta <= next->Size)) {
      // The padding behind takes up the difference; nothing moves.
      next->Size -= delta;
      next->Dirty = true;
    } else {
      int64_t reclaimed = 0;
      if (next && IsPadding(next->ID) && paddingKind != kPaddingNone) {
        reclaimed = Extent(next->Size);
        Chunks.Delete(index + 1);
        dataBehind = true;
      }
      if (dataBehind && paddingKind != kPaddingNone) pad = PaddingLength(padSize);
      next = Chunks.GetAt(index + 1);
      if (next) {
        if (!clChunkEditJournal::Shift(Journal, *this, next->Position, delta + pad - reclaimed, Report)) return false;
      } else if (!clChunkEditJournal::Truncate(Journal, *this, chunk->Position, Report)) {
        return false;
      }
    }
  }
  if (!WriteThisCompleteChunk(index, bytes, length, false)) return false;
  return WritePaddingBehind(index, pad, paddingKind, fn);
}

bool clWave64Handler::RemoveChunkFromFileStep(int64_t index, int paddingKind) {
  if (index < 0 || index >= Chunks.Count()) return false;
  STWave64Chunk* chunk = Chunks.GetAt(index);
  const int64_t extent = Extent(chunk->Size);
  STWave64Chunk* next = Chunks.GetAt(index + 1);
  if (next && IsPadding(next->ID)) {
    // The padding behind now starts where the removed chunk started.
    next->Size += extent;
    next->Dirty = true;
    Chunks.Delete(index);
  } else if ((paddingKind == kPaddingJUNK || paddingKind == kPaddingPAD) && next) {
    // Its old payload stays in the file as padding bytes.
    chunk->ID = ChunkGUIDs(TextToFourCC(paddingKind == kPaddingJUNK ? L"junk" : L"pad "));
    chunk->Dirty = true;
  } else {
    const int64_t fileLength = GetSize();
    if (fileLength < 0) return false;
    const int64_t end = chunk->Position + extent;
    if (end >= fileLength) {
      // The chunk ends the file (perhaps without its alignment bytes): cut at its start.
      if (!clChunkEditJournal::Truncate(Journal, *this, chunk->Position, Report)) return false;
    } else if (!clChunkEditJournal::Shift(Journal, *this, end, -extent, Report)) {
      return false;
    }
    MarkDirtyFrom(index);
    Chunks.Delete(index);
  }
  return WriteChunkHeaders(false);
}

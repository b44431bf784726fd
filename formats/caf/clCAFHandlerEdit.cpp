#include <cstring>

#include "engine/NStdReport.h"
#include "formats/caf/clCAFHandler.h"

// In-place edits of a CAF file. Each one writes its chunk at once: the table keeps no
// payloads. The tail of the file moves with XFile::ShiftContents.

bool clCAFHandler::WriteBytes(const void* bytes, uint64_t count) {
  const auto* next = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const uint32_t chunk = count > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(count);
    int32_t written = 0;
    if (!Write(next, chunk, kFromCurrent, &written) || written <= 0)
      return false;
    next += written;
    count -= static_cast<uint64_t>(written);
  }
  return true;
}

bool clCAFHandler::WriteChunkHeader(const STCAFChunk& entry) {
  uint8_t header[12];
  std::memcpy(header, &entry.Type, 4);
  const uint64_t size = static_cast<uint64_t>(entry.Size);
  for (int i = 0; i < 8; ++i)
    header[4 + i] = static_cast<uint8_t>(size >> (56 - 8 * i));
  return Seek(entry.Position, 0) && WriteBytes(header, sizeof header);
}

bool clCAFHandler::WriteChunk(const STCAFChunk& entry, const XMemBuffer& payload, uint64_t padding) {
  if (!WriteChunkHeader(entry) || !WriteBytes(payload.data, payload.used))
    return false;
  if (padding == 0)
    return true;
  XMemBuffer zeros;
  if (!zeros.Alloc(padding, false, true) || zeros.data == nullptr)
    return false;
  return WriteBytes(zeros.data, padding);
}

bool clCAFHandler::InsertChunkInFile(int64_t index, const wchar_t* type, const XMemBuffer& payload,
                                     uint32_t padding) {
  const wchar_t* const fn = L"InsertChunkInFile";
  if (index < 0 || index > Chunks.Count())
    index = Chunks.Count();
  if (payload.used == 0)
    return true;
  uint64_t pad = 0;
  if (index == Chunks.Count() && OpenEndedIndex >= 0 && OpenEndedIndex == Chunks.Count() - 1) {
    // The last chunk's header says it runs to the end of the file: a chunk appended
    // behind it would be read as part of it, so it gets its real size first.
    STCAFChunk* last = Chunks.GetAt(OpenEndedIndex);
    if (!WriteChunkHeader(*last)) {
      Error(L"Error writing chunk to file.", fn);
      return false;
    }
    OpenEndedIndex = -1;
  } else if (index < Chunks.Count()) {
    // Slack behind a chunk in front of others lets later edits grow it without moving
    // the audio again.
    pad = FourCCEquals(TextToFourCC(type), L"info", true) ? padding : 0;
    const int64_t at = Chunks.GetAt(index)->Position;
    if (!ShiftContents(at, static_cast<int64_t>(12 + payload.used + pad), true)) {
      Error(L"Error moving the file contents.", fn);
      return false;
    }
  }
  STCAFChunk* entry = Chunks.AddNew(index);
  if (entry == nullptr)
    return false;
  if (OpenEndedIndex >= index)
    ++OpenEndedIndex;
  entry->Type = TextToFourCC(type);
  entry->Size = static_cast<int64_t>(payload.used + pad);
  CalcAllChunks();
  if (!WriteChunk(*entry, payload, pad)) {
    Error(L"Error writing chunk to file.", fn);
    return false;
  }
  return true;
}

bool clCAFHandler::ReplaceChunkInFile(int64_t index, const XMemBuffer& payload, uint32_t padding) {
  const wchar_t* const fn = L"ReplaceChunkInFile";
  if (index < 0 || index >= Chunks.Count())
    return false;
  if (payload.used == 0)
    return RemoveChunkFromFile(index);
  STCAFChunk* entry = Chunks.GetAt(index);
  const bool info = FourCCEquals(entry->Type, L"info", true);
  const bool last = index == Chunks.Count() - 1;
  int64_t delta = static_cast<int64_t>(payload.used) - entry->Size;
  uint64_t pad = 0;
  if (delta == 0) {
    // Same size: rewritten where it is.
  } else if (delta < 0 && info) {
    // A shorter "info" keeps its size; the freed bytes become zero padding.
    pad = static_cast<uint64_t>(-delta);
  } else {
    if (delta > 0 && info && !last && padding != 0) {
      pad = padding;
      delta += padding;
    }
    if (!last) {
      if (!ShiftContents(Chunks.GetAt(index + 1)->Position, delta, true)) {
        Error(L"Error moving the file contents.", fn);
        return false;
      }
    } else if (!Truncate(entry->Position)) {
      Error(L"Error truncating file.", fn);
      return false;
    }
  }
  entry->Size = static_cast<int64_t>(payload.used + pad);
  CalcAllChunks();
  if (!WriteChunk(*entry, payload, pad)) {
    Error(L"Error writing chunk to file.", fn);
    return false;
  }
  return true;
}

bool clCAFHandler::RemoveChunkFromFile(int64_t index) {
  const wchar_t* const fn = L"RemoveChunkFromFile";
  NStdReport::TraceIn(Report, fn);
  if (index < 0 || index >= Chunks.Count())
    return false;
  const STCAFChunk* entry = Chunks.GetAt(index);
  const int64_t length = 12 + entry->Size;
  if (!ShiftContents(entry->Position + length, -length, false)) {
    Error(L"Error moving the file contents.", fn);
    return false;
  }
  Chunks.Delete(index);
  if (OpenEndedIndex == index)
    OpenEndedIndex = -1;
  else if (OpenEndedIndex > index)
    --OpenEndedIndex;
  CalcAllChunks();
  NStdReport::TraceOut(Report, fn);
  return true;
}

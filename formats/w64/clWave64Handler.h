#pragma once

#include <cstdint>

#include "engine/STNStdReport.h"
#include "formats/w64/clWave64ChunkList.h"
#include "formats/riff/clChunkFile.h"
#include "foundation/text/XStr.h"

class NTag;
class XMemBuffer;
class clRIFFTemplateList;
class clChunkEditJournal;
struct tWAVEFORMATEX;

// The chunk structure of Wave64 files: RIFF WAVE with a 128-bit GUID for every name, a
// 64-bit size that counts its chunk's own 24-byte header, and chunks aligned to 8 bytes
// behind a 40-byte file header. Like the RIFF handler it is itself the open file, keeps
// a table of the chunks in file order, recomputes every position from the sizes, writes
// only the headers marked dirty, and edits existing files in place with "junk" or "pad "
// chunks as slack. It moves chunk bytes; it does not decode audio. The tag chunk
// (SUMMARYLIST: UTF-16 texts under INFO-style identifiers) is coded by static members
// that work on memory only.
//
// A chunk is named in code by a 32-bit identifier, the four characters of its familiar
// name read little-endian ("fmt ", "data"); ChunkGUIDs gives the GUID the file holds.
// The descriptor is never owned: closing the handler leaves it to the caller.
class clWave64Handler : public clChunkFile {
 public:
  static constexpr int kPaddingJUNK = 0;
  static constexpr int kPaddingPAD = 1;
  static constexpr int kPaddingNone = 2;
  static constexpr int64_t kFileHeaderSize = 40;
  static constexpr int64_t kChunkHeaderSize = 24;
  // Data1 of the SUMMARYLIST GUID, the identifier of the tag chunk.
  static constexpr uint32_t kSummaryListID = 0x925F94BC;

  uint32_t RiffID;
  // The file size field: as scanned, then as recomputed by CalcAllChunks.
  int64_t RiffSize;
  uint32_t FormType;
  clWave64ChunkList Chunks;
  // The last scan reported damage inside the chunk walk (an error line): what it could
  // not find is explained by it.
  bool ScanFoundErrors = false;

  clWave64Handler();
  ~clWave64Handler();
  clWave64Handler(const clWave64Handler&) = delete;
  clWave64Handler& operator=(const clWave64Handler&) = delete;

  void Reset();
  // Back to the constructed state: RiffSize 0, empty table, file closed (the descriptor
  // is not the handler's to close), report handles cleared.
  void ResetAndClose();
  // Adopts an existing file's descriptor (not owned) and scans it.
  bool Initialize(int fd, const STNStdReport& report);
  // Builds the chunk table from the file; an empty file gives an empty table.
  bool ScanFile();
  // Lays out a new file from the templates and writes everything before the audio; the
  // file position is then at the start of the "data" payload.
  bool InitializeNewWAV(int fd, const tWAVEFORMATEX* format, const STNStdReport& report,
                        const clRIFFTemplateList& templates, bool reduceExtensible);
  // A new dirty entry at index (-1 appends) with a copy of the payload when one is given.
  bool AddChunk(const wchar_t* name, int64_t size, const void* payload, int64_t index = -1);
  STWave64Chunk* FindChunk(const wchar_t* name);
  int64_t GetChunkIndex(const wchar_t* name);
  int64_t GetDataChunkIndex();
  // Positions from the sizes: the first chunk at 40, each next one behind the previous
  // one's header, payload and alignment; RiffSize = where a next chunk would start.
  void CalcAllChunks();
  bool WriteChunkHeaders(bool onlyUpToData);
  bool WriteChunkData(STWave64Chunk* entry, const void* bytes, int64_t length);
  // Writes one complete chunk (24-byte header included, its first four bytes the
  // identifier) at its computed position, as a new entry at index (insert) or over the
  // entry there, followed by the zero bytes up to the next multiple of 8.
  bool WriteThisCompleteChunk(int64_t index, const void* bytes, int64_t length, bool insert);

  // --- editing an existing file in place ---
  // padSize: the full length of a padding chunk to add when contents have to move (0
  // means 2048, at least 256, rounded up to 8). A failed edit is undone.
  bool InsertChunkInFile(int64_t index, const void* bytes, int64_t length, int paddingKind, uint32_t padSize);
  bool ReplaceChunkInFile(int64_t index, const void* bytes, int64_t length, int paddingKind, uint32_t padSize);
  bool RemoveChunkFromFile(int64_t index, int paddingKind);
  // Edits nest; when the outermost one fails, every change made inside it is undone.
  void BeginEdit();
  bool EndEdit(bool ok);

  // --- identifiers ---
  static bool IsChunk(const STWave64GUID& guid, uint32_t id);
  static bool IsPadding(const STWave64GUID& guid);
  static bool FourCCEquals(uint32_t id, const wchar_t* text, bool ignoreCase);
  static XStr FourCCToText(uint32_t id);
  static uint32_t TextToFourCC(const wchar_t* text);
  // The GUID a chunk of that identifier has in the file.
  static STWave64GUID ChunkGUIDs(uint32_t id);
  // The identifier of a GUID: its first four bytes.
  static uint32_t GUIDToFourCC(const STWave64GUID& guid);
  // out = the 24-byte header (GUID of id, size) and the payload.
  static bool BuildChunk(XMemBuffer& out, uint32_t id, const void* payload, uint64_t size);

  // --- the tag chunk (memory only) ---
  // Tags to a SUMMARYLIST payload; empty when no tag maps to an item.
  static bool TagsToLIST(XMemBuffer& out, const NTag& tags, const STNStdReport& report, bool albumAsISRC,
                         bool trackAsTRCK);
  // A SUMMARYLIST payload to tags; true when the tag set then holds a tag.
  static bool InitFrom(const void* payload, uint64_t length, NTag& tags, const STNStdReport& report,
                       bool albumAsISRC);

 private:
  // A table that does not describe the whole file (the walk stopped at a damaged chunk,
  // or the file ends inside its last chunk) must not be edited: the edit would write
  // over the bytes it did not see, and cut the file at the end of the table. Error line
  // and true then.
  bool RefuseIncompleteTable(const wchar_t* fn) const;
  bool InsertChunkInFileStep(int64_t index, const void* bytes, int64_t length, int paddingKind, uint32_t padSize);
  bool ReplaceChunkInFileStep(int64_t index, const void* bytes, int64_t length, int paddingKind, uint32_t padSize);
  bool RemoveChunkFromFileStep(int64_t index, int paddingKind);
  bool WritePaddingBehind(int64_t index, int64_t length, int paddingKind, const wchar_t* fn);
  void MarkDirtyFrom(int64_t index);
  bool WriteBytes(const void* bytes, uint64_t count);
  bool WriteZeros(uint64_t count);
  bool WriteFileHeader(int64_t sizeField);
  void ScanError(const wchar_t* message, const wchar_t* function);

  // The open edit: a clWave64EditJournal (see the editing source).
  clChunkEditJournal* Journal = nullptr;
  // The file ends inside the last chunk of the table.
  bool CutShort = false;
  // The walk stopped before the end of the recorded size (a chunk header that could
  // not be read or that states less than its own header).
  bool WalkStopped = false;
};

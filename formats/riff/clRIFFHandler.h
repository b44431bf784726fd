#pragma once

#include <cstdint>

#include "engine/STNStdReport.h"
#include "formats/riff/clRIFFChunkList.h"
#include "formats/riff/clChunkFile.h"
#include "foundation/text/XStr.h"

class NTag;
class XMemBuffer;
class clRIFFEditJournal;
class clRIFFTemplateList;
class clWaveFormat;
struct tWAVEFORMATEX;

// The chunk structure of WAV files: plain RIFF/WAVE, RF64 (sizes above 4 GB kept in a
// "ds64" chunk, EBU Tech 3306) and broadcast wave ("bext"). The handler keeps a table of
// the file's chunks, recomputes their layout from the sizes, writes headers and payloads,
// turns a growing new file into RF64 when allowed, and edits existing files in place with
// JUNK or "PAD " chunks as slack. It moves chunk bytes; it neither decodes audio nor
// interprets tags (the LIST INFO and bext payload codecs are static members working on
// memory only).
//
// The descriptor is never owned: closing the handler leaves it to the caller. Every
// message goes to the copy of the caller's report handles.
class clRIFFHandler : public clChunkFile {
 public:
  // Padding kinds of the in-place edits: the identifier of the slack chunks they add or
  // create, or none at all (chunks are then removed outright and no padding is added).
  static constexpr int kPaddingJUNK = 0;
  static constexpr int kPaddingPAD = 1;
  static constexpr int kPaddingNone = 2;

  // Sizes of the fixed records this handler writes.
  static constexpr uint32_t kDS64PayloadSize = 28;
  static constexpr uint32_t kBEXTFixedSize = 602;

  uint32_t RiffID;
  // RIFF size: as scanned (header value, or the ds64 value of an RF64 file), replaced by
  // the computed one whenever the layout is recomputed.
  uint64_t RiffSize;
  uint32_t FormType;
  clRIFFChunkList Chunks;
  // A new file may become RF64 when it outgrows 4 GB.
  bool AllowRF64;
  bool IsRF64;
  uint64_t DS64RiffSize;
  uint64_t DS64DataSize;
  uint64_t DS64SampleCount;

  clRIFFHandler();
  ~clRIFFHandler();
  clRIFFHandler(const clRIFFHandler&) = delete;
  clRIFFHandler& operator=(const clRIFFHandler&) = delete;

  // --- the chunk-handler shape ---
  // Header identifiers to "RIFF"/"WAVE", layout recomputed.
  void Reset();
  // Back to the constructed state: identifiers, RiffSize 0, empty table, file closed (the
  // descriptor is not the handler's to close), report handles cleared.
  void ResetAndClose();
  // Adopts an existing file's descriptor (not owned) and scans it.
  bool Initialize(int fd, const STNStdReport& report);
  // Builds the chunk table from the file. Only headers and "ds64" are read. A file of 0
  // to 11 bytes is valid and gives no chunks.
  bool ScanFile();
  // Lays out a new file from the templates and writes everything before the audio; the
  // file position is then at the start of the "data" payload. format holds 18 + cbSize
  // bytes. With noExtensible an extensible record is written in its plain form when its
  // sub-format has one.
  bool InitializeNewWAV(int fd, const tWAVEFORMATEX* format, bool allowRF64, const STNStdReport& report,
                        const clRIFFTemplateList& templates, bool noExtensible);
  // A new dirty entry at index (-1 appends) with a copy of size payload bytes when a
  // payload is given. False when memory ran out.
  bool AddChunk(const wchar_t* identifier, uint32_t size, const void* payload, int64_t index = -1);
  // Positions from the sizes: the first chunk at 12, each next one behind the previous
  // one's header, payload and pad byte; RiffSize = 4 + all full lengths.
  void CalcAllChunks();
  // Writes the dirty chunk headers, then (unless stopped at "data") the file header, the
  // ds64 payload of an RF64 file, and cuts the file to RiffSize + 8.
  bool WriteChunkHeaders(bool onlyUpToData);
  bool WriteChunkData(STRIFFChunk* entry, const void* bytes, uint64_t length);
  // Writes one complete chunk (header included) at its computed position, as a new
  // entry at index (insert) or over the entry there. An odd length gets its pad byte.
  bool WriteThisCompleteChunk(int64_t index, const void* bytes, uint64_t length, bool insert);
  // The end of an insert or replace whose chunk at index is written: a padding chunk of
  // pad bytes behind it when pad holds at least a header, then the moved headers.
  bool FinishChunkEdit(int64_t index, int64_t pad, int paddingKind, const wchar_t* fn);

  // --- RIFF queries and writers ---
  // Without ignoreCase exact; with it the code equals the text all upper-case or all
  // lower-case (ASCII): "data" matches "data" and "DATA" but not "Data".
  static bool FourCCEquals(uint32_t code, const wchar_t* text, bool ignoreCase);
  // The four bytes as Windows-1252 text.
  static XStr FourCCToText(uint32_t code);
  // The code of the first four characters of text, each taken as an 8-bit value (a
  // shorter text leaves zero bytes).
  static uint32_t TextToFourCC(const wchar_t* text);

  STRIFFChunk* FindChunk(const wchar_t* text, bool ignoreCase);
  // Index of the first chunk matching text in any letter case, or -1.
  int64_t GetChunkIndex(const wchar_t* text);
  int64_t GetDataChunkIndex();
  bool FindChunkById(uint32_t code, int64_t& index);
  STRIFFChunk* FindChunkAndMarkDirty(const wchar_t* text, bool ignoreCase);
  void MarkDirtyFrom(int64_t index);
  bool NeedsRF64() const { return RiffSize > 0xFFFFFFFEull; }
  uint64_t GetDataSize();
  // Writers that cannot seek back to their header (ffmpeg and sox writing to a pipe, a
  // recorder that stopped before it could patch the sizes) leave a placeholder in the
  // "data" size field: 0xFFFFFFFF, sox's 0x7FFFF000, or 0. Each means that the audio
  // runs to the end of the source: the two large values when the source does not end
  // where they say (before it, or behind it while the RIFF size has no room for another
  // chunk), 0 when the RIFF size has no room for another chunk and bytes follow the
  // header. riffLeft is what the RIFF size leaves behind the chunk header (0 when nothing
  // can follow), bytesBehind what the source holds there, UINT64_MAX when its length is
  // unknown. The file scan and the stream reader both decide by this, so that a file and
  // the same file served over http read alike.
  static bool IsDataSizePlaceholder(uint32_t sizeField, uint64_t riffLeft, uint64_t bytesBehind);
  // In an RF64 file, the index of its size record: the first chunk matching "ds64".
  // -1 in a plain RIFF file or when there is none.
  int64_t DS64RecordIndex();
  // The first "fmt " chunk of at most 1 MB, read from the file.
  bool ReadFormat(clWaveFormat& format);
  // Writes header and payload over the first chunk with that code whose Size equals
  // length (allowLarger: is at least length); the rest of a larger chunk is zeroed.
  bool RewriteChunk(uint32_t code, const void* payload, uint64_t length, bool allowLarger);
  // Payloads held in memory of the chunks behind "data".
  bool WriteChunksAfterData();
  // Moves the chunks in front of "data" so that JUNK space for an n-byte chunk lies
  // first.
  bool MakeRoomAtFront(uint64_t n);

  // --- editing an existing file in place ---
  // bytes: a complete chunk (identifier, u32 size, payload). padSize: the full length of
  // a padding chunk to add when contents have to move (0 means 2048, at least 256).
  bool InsertChunkInFile(int64_t index, const void* bytes, uint64_t length, int paddingKind, uint32_t padSize);
  bool ReplaceChunkInFile(int64_t index, const void* bytes, uint64_t length, int paddingKind, uint32_t padSize);
  bool RemoveChunkFromFile(int64_t index, int paddingKind);
  // The padding kind and padding size of a tag writer's settings ("...LISTPadding",
  // "...LISTPaddingSize"): kind 0 JUNK, 1 PAD, 2 none; size 0 (the handler's default),
  // 1 1024, 2 4096, 3 8192, 4 16384 bytes. The Wave64 writer shares them.
  static int PaddingKindSetting(int64_t value);
  static uint32_t PaddingSizeSetting(int64_t value);
  // An in-place edit keeps a journal of what it wrote, opened, cut and truncated; when it
  // fails half way the file and the table are put back as they were. Edits nest (an
  // insert may first remove trailing padding, a tag write changes bext and then LIST):
  // only the outermost one rolls back, and then it undoes every edit made inside it, so
  // that a write of several chunks is all or nothing. EndEdit answers ok.
  void BeginEdit();
  bool EndEdit(bool ok);
  // False for an edit made on a copy that is thrown away when the edit fails: nothing is
  // undone then.
  bool UndoOnFailure = true;
  // out = code, u32 size, payload, and a zero byte when padOdd is set and size is odd.
  static bool BuildChunk(XMemBuffer& out, uint32_t code, const void* payload, uint32_t size, bool padOdd);

  // --- tag chunks (memory only) ---
  // The plain text fields of INFO-style tag lists (artist, title, ...: not album, ISRC
  // and track, whose identifiers depend on options): the tag name an identifier reads
  // as (null when it has none), and the identifier a tag name, in any ASCII case, is
  // written under (0 when it has none). The Wave64 tag chunk uses the same table.
  static const wchar_t* InfoFieldReadName(uint32_t id);
  static uint32_t InfoFieldWriteId(const wchar_t* name);
  // LIST payload of form "INFO" to tags. albumOption set: ISRC reads as "Album" and IPRD
  // as "Product".
  static bool InitFrom(const void* payload, uint64_t length, NTag& tags, const STNStdReport& report,
                       int albumOption);
  // Tags to a LIST INFO payload ("INFO" and the sub-chunks); empty when no tag maps.
  // trackOption: 0 ITRK, 1 TRCK, 2 itrk.
  static bool TagsToLIST(XMemBuffer& out, const NTag& tags, const STNStdReport& report, int albumOption,
                         int trackOption);
  // The text an INFO item holds for a tag value: several values (parted by carriage
  // returns) are joined as ID3v2.3 joins them, with "/" (";" for genres); a single-value
  // field keeps its text as it is.
  static XStr JoinedValue(const wchar_t* name, const XStr& value);
  // bext payload to tags; false for a payload shorter than its 602-byte fixed part.
  static bool InitFrom(const void* payload, uint64_t length, NTag& tags, const STNStdReport& report);
  static bool TagsToBEXT(XMemBuffer& out, const NTag& tags, const STNStdReport& report);
  // Drops the tags a bext chunk carries, so that they are not written again elsewhere.
  static bool RemoveTagsFromList(NTag& tags, const STNStdReport& report);
  // Up to maxLength bytes (to the first NUL) as Windows-1252, trimmed of blanks, added
  // when not empty.
  static void AddBEXTText(const wchar_t* name, const void* bytes, uint64_t maxLength, NTag& tags);

 private:
  // The steps of ScanFile.
  bool ReadRIFFHeader(uint32_t& headerSize);
  bool ScanChunks(int64_t fileLength, int64_t riffLeft);
  void DebugScannedChunk(uint32_t id, uint64_t size, int64_t riffLeft, int64_t position);
  uint64_t FitScannedChunkSize(uint64_t size, bool placeholder, int64_t riffLeft, uint64_t fileLeft);
  bool AddScannedChunk(uint32_t id, uint64_t size, int64_t position, bool placeholder);
  bool ReadDS64Record(int64_t& riffLeft);
  void CheckScannedLayout();

  void RollBackEdit();
  // Journalled forms of the file operations of an edit (plain outside an edit);
  // WriteBytes and WriteZeros as well.
  bool ShiftForEdit(int64_t offset, int64_t delta);
  bool TruncateForEdit(int64_t length);
  // A chunk written behind the end of a file cut short would lie inside its last chunk's
  // stated extent and read as part of it: such a file is not edited. Error line and
  // false then.
  bool RefuseCutShort(const wchar_t* fn) const;
  bool InsertChunkInFileStep(int64_t index, const void* bytes, uint64_t length, int paddingKind, uint32_t padSize);
  bool ReplaceChunkInFileStep(int64_t index, const void* bytes, uint64_t length, int paddingKind, uint32_t padSize);
  bool RemoveChunkFromFileStep(int64_t index, int paddingKind);

  clRIFFEditJournal* Journal = nullptr;
  // The scanned file ends inside its last chunk: that chunk's header states more bytes
  // than the file holds (a placeholder data size is not counted: it runs to the end).
  bool CutShort = false;

  void ResetIdentifiers();
  bool AddChunkCode(uint32_t code, uint32_t size, const void* payload, int64_t index);
  bool WriteBytes(const void* bytes, uint64_t count);
  bool WriteZeros(uint64_t count);
  bool WriteFileHeader(uint32_t sizeField);
  // The RIFF size after changing the full length of the chunks by delta would not fit a
  // plain RIFF header and the file may not become RF64.
  bool WouldExceedRIFF(int64_t delta);
};

// The tag side of the WAV file reader: reading the "id3 ", LIST INFO and bext chunks
// into one tag collection, keeping every other chunk as a hidden "_riff_" item, and
// writing, deleting and removing tag chunks in place in an existing file.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/NStdReport.h"
#include "formats/riff/clEmbeddedID3v2.h"
#include "formats/riff/clRIFFTemplateList.h"
#include "formats/riff/clWaveFileDecoder.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/containers/XStrList.h"

namespace {

const wchar_t* const kHive = L"HKCU";
const wchar_t* const kTaggingKey = L"Software\\Lindqvar\\Kavora\\Tagging";

int32_t TaggingSetting(const wchar_t* name) {
  return XRegistry::GetInt(name, kHive, kTaggingKey);
}

// Offset and size of the bext version field: the u16 behind the fixed text fields and
// the time reference.
constexpr uint64_t kBEXTVersionOffset = 346;
constexpr uint64_t kBEXTVersionEnd = 348;

// Which tag chunks a file without any receives (setting "WaveTagDefault").
enum : int32_t { kDefaultListAndID3 = 0, kDefaultListOnly = 1, kDefaultNone = 2, kDefaultID3Only = 3 };

bool ReadChunkPayload(XFile& file, const STRIFFChunk& chunk, XMemBuffer& payload, const STNStdReport& report) {
  if (!payload.Alloc(chunk.Size, false, false))
    return false;
  if (chunk.Size == 0)
    return true;
  return clWaveFileDecoder::ReadFileIntoMemory(payload.data, chunk.Size, chunk.DataPosition, file, report);
}

// The chunks whose contents the reader turns into tags or that the chunk handler
// rebuilds itself: a conversion must not carry them over as they stand.
bool IsRebuiltChunk(uint32_t id) {
  static const wchar_t* const kRebuilt[] = {L"ds64", L"fact", L"JUNK", L"PAD ", L"bext", L"id3 "};
  for (const wchar_t* name : kRebuilt)
    if (clRIFFHandler::FourCCEquals(id, name, true))
      return true;
  return false;
}

// Index of the first "JUNK" or "PAD " between "fmt " and "data", else of "data" (the
// chunk count when the file has no "data").
int64_t ListPositionBeforeData(clRIFFHandler& riff) {
  const int64_t count = riff.Chunks.Count();
  int64_t fmtIndex = -1;
  int64_t dataIndex = -1;
  for (int64_t i = 0; i < count; ++i) {
    const STRIFFChunk* chunk = riff.Chunks.GetAt(i);
    if (fmtIndex < 0 && clRIFFHandler::FourCCEquals(chunk->ID, L"fmt ", true))
      fmtIndex = i;
    if (dataIndex < 0 && clRIFFHandler::FourCCEquals(chunk->ID, L"data", true))
      dataIndex = i;
  }
  if (dataIndex < 0)
    return count;
  if (fmtIndex < 0 || fmtIndex > dataIndex)
    return dataIndex;
  for (int64_t i = fmtIndex + 1; i < dataIndex; ++i) {
    const STRIFFChunk* chunk = riff.Chunks.GetAt(i);
    if (clRIFFHandler::FourCCEquals(chunk->ID, L"JUNK", true) || clRIFFHandler::FourCCEquals(chunk->ID, L"PAD ", true))
      return i;
  }
  return dataIndex;
}

void DeleteNamesFrom(NTag& from, const NTag& names) {
  for (int64_t i = 0; i < names.Count(); ++i)
    from.DeleteTag(names.GetAt(i)->Name.p);
}

// A text of at most 20 data bytes for the debug list of hidden items.
XStr DataPreview(const XMemBuffer& data) {
  XStr text;
  const uint64_t n = data.size < 20 ? data.size : 20;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t c = data.data[i];
    text.AppendChar(c < 32 || c > 126 ? L'.' : static_cast<wchar_t>(c));
  }
  return text;
}

// A scan that found no "fmt " or no "data" chunk (sizes of 0 in an interrupted
// recording, say) leaves a table that does not describe the file: an edit through it
// would write over the audio and cut the file at the end of the table.
bool ChunkTableDescribesAudio(clRIFFHandler& riff, const STNStdReport& report, const wchar_t* fn) {
  if (riff.GetChunkIndex(L"fmt ") >= 0 && riff.GetChunkIndex(L"data") >= 0)
    return true;
  NStdReport::Error(L"Error the file has no 'fmt ' or 'data' chunk, its tags were not written.", report, fn);
  return false;
}

}  // namespace

bool clWaveFileDecoder::ReadTagChunks(XFile& file, clRIFFHandler& riff, NTag& tags, int64_t& listIndex,
                                      int64_t& id3Index, const STNStdReport& report,
                                      const STID3v2Overrides& overrides) {
  const wchar_t* const fn = L"ReadTagChunks";
  listIndex = -1;
  id3Index = -1;
  tags.Tags.DeleteAll();

  const int64_t count = riff.Chunks.Count();
  for (int64_t i = 0; i < count; ++i) {
    const STRIFFChunk* chunk = riff.Chunks.GetAt(i);
    if (chunk->Size != 0 && clRIFFHandler::FourCCEquals(chunk->ID, L"ID3 ", true)) {
      id3Index = i;
      // The table holds what of the chunk lies inside the file; its header may state more.
      std::vector<uint8_t> field;
      uint64_t declared = chunk->Size;
      if (clEmbeddedID3v2::ReadBytes(file.Fd, chunk->Position + 4, 4, field))
        declared = std::max<uint64_t>(declared, static_cast<uint64_t>(field[0]) | static_cast<uint64_t>(field[1]) << 8 |
                                                    static_cast<uint64_t>(field[2]) << 16 |
                                                    static_cast<uint64_t>(field[3]) << 24);
      NTag found;
      if (clEmbeddedID3v2::Read(file.Fd, chunk->DataPosition, declared, chunk->Size, overrides, false, found))
        tags.MergeFrom(found, false);
      else
        NStdReport::Debug(L"'id3 ' chunk holds no ID3v2 tag that fits it", report, fn, true);
    }
  }

  for (int64_t i = 0; i < count; ++i) {
    const STRIFFChunk* chunk = riff.Chunks.GetAt(i);
    if (chunk->Size == 0)
      continue;
    const bool isList = clRIFFHandler::FourCCEquals(chunk->ID, L"LIST", true);
    const bool isBext = !isList && clRIFFHandler::FourCCEquals(chunk->ID, L"bext", true);
    if (!isList && !isBext)
      continue;
    const int albumOption = isList ? TaggingSetting(L"WaveLISTAlbum") : 0;
    XMemBuffer payload;
    if (!ReadChunkPayload(file, *chunk, payload, report))
      continue;
    NTag found;
    const bool decoded = isList ? clRIFFHandler::InitFrom(payload.data, payload.size, found, report, albumOption)
                                : clRIFFHandler::InitFrom(payload.data, payload.size, found, report);
    if (!decoded)
      continue;
    if (isList)
      listIndex = i;
    tags.MergeFrom(found, false);
  }
  return true;
}

bool clWaveFileDecoder::CarryChunk(NTag& tags, int& number, uint64_t& carried, uint32_t id, uint64_t payloadSize,
                                   uint64_t dataPosition, XFile& file, const STNStdReport& report) {
  if (!clRIFFTemplateList::MayCarry(payloadSize, carried)) {
    NStdReport::Information(clRIFFTemplateList::LeftOutText(id, payloadSize).p, report, L"ReadIDTags");
    return false;
  }
  XMemBuffer item;
  if (!item.Alloc(4 + payloadSize, false, false))
    return false;
  const uint8_t bytes[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id >> 16),
                            static_cast<uint8_t>(id >> 24)};
  std::memcpy(item.data, bytes, 4);
  if (payloadSize != 0 && !ReadFileIntoMemory(item.data + 4, payloadSize, dataPosition, file, report))
    return false;
  ++number;
  tags.AddTagBuffer((XStr(L"_riff_") + XStr2Number::Int_Str(number)).p, item);
  return true;
}

void clWaveFileDecoder::DebugTagItems(const NTag& tags, const STNStdReport& report, const wchar_t* fn) {
  NStdReport::Debug((XStr2Number::Int64_Str(tags.Count()) + L" ID Tags:").p, report, fn, true);
  if (!NStdReport::IsOpen(report.hFileDebug))
    return;
  for (int64_t i = 0; i < tags.Count(); ++i) {
    const STInternalTag* tag = tags.GetAt(i);
    XStr line = tag->Name + L": ";
    if (tag->Value.IsEmpty())
      line += XStr(L"DATA Length: ") + XStr2Number::UInt64_Str(tag->Data.size) + L"   " + DataPreview(tag->Data);
    else
      line += tag->Value;
    NStdReport::Debug(line.p, report, fn, true, L"\t\t\t");
  }
}

const XMemBuffer* clWaveFileDecoder::ReadIDTags(XStr& summary) {
  const wchar_t* const fn = L"ReadIDTags";
  NStdReport::TraceIn(Report, fn);
  summary = L"";
  TagBlob.Free();
  if (!PullOutFMTnDATA())
    return nullptr;

  int64_t listIndex = -1;
  int64_t id3Index = -1;
  ReadTagChunks(File, RIFF, Tags, listIndex, id3Index, Report, Overrides);

  auto addSummary = [&summary](const XStr& part) {
    if (!summary.IsEmpty())
      summary += L" & ";
    summary += part;
  };
  if (listIndex >= 0)
    addSummary(XStr(L"LIST"));
  if (id3Index >= 0)
    addSummary(XStr(L"ID3"));
  if (const STRIFFChunk* bext = RIFF.FindChunk(L"bext", true)) {
    uint32_t version = 0;
    if (bext->Size >= kBEXTVersionEnd) {
      uint8_t bytes[2];
      if (File.Seek(static_cast<int64_t>(bext->DataPosition + kBEXTVersionOffset), 0) &&
          File.Read(bytes, 2) == 2)
        version = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8;
    }
    addSummary(XStr(L"BEXT v") + XStr2Number::UInt_Str(version));
  }

  // Every chunk the reader does not turn into tags travels as a hidden item, so that a
  // conversion can put it back in the same order relative to "fmt " and "data".
  int number = 0;
  uint64_t carried = 0;
  for (int64_t i = 0; i < RIFF.Chunks.Count(); ++i) {
    const STRIFFChunk* chunk = RIFF.Chunks.GetAt(i);
    if (i == listIndex || IsRebuiltChunk(chunk->ID))
      continue;
    const bool marker = clRIFFHandler::FourCCEquals(chunk->ID, L"fmt ", true) ||
                        clRIFFHandler::FourCCEquals(chunk->ID, L"data", true);
    CarryChunk(Tags, number, carried, chunk->ID, marker ? 0 : chunk->Size, chunk->DataPosition, File, Report);
  }
  DebugTagItems(Tags, Report, fn);

  if (!Tags.ToRawData(TagBlob))
    return nullptr;
  NStdReport::TraceOut(Report, fn);
  return &TagBlob;
}

namespace {

// Opens the file for update and adopts it in riff; isRIFF tells whether it scanned as a
// RIFF file. False (with an error line) only when it cannot be opened.
bool OpenForTagWrite(const wchar_t* path, XFile& file, clRIFFHandler& riff, bool& isRIFF,
                     const STNStdReport& report, const wchar_t* fn) {
  NStdReport::Debug((XStr(L"Opening file '") + (path ? path : L"") + L"' for write access: ").p, report, fn, true);
  if (path == nullptr || *path == 0 || !file.OpenUpdateMedia(path)) {
    NStdReport::Error(XPath::OpenErrorText(path).p, report, fn);
    return false;
  }
  NStdReport::Debug(L"Opened", report, fn, true);
  isRIFF = riff.Initialize(file.Fd, report);
  return true;
}

// A bext write is needed when the tags hold a bext field or chunks are to be deleted or
// removed; otherwise the file is not touched for it.
bool BEXTWriteNeeded(const NTag& tags, bool deleteNamed, bool removeAll, const STNStdReport& report) {
  if (deleteNamed || removeAll)
    return true;
  NTag copy(tags);
  XMemBuffer probe;
  clRIFFHandler::TagsToBEXT(probe, copy, report);
  return probe.size != 0;
}

// Index of the last chunk that holds an ID3v2 tag ("id3 " or "ID3 ", not empty); -1 when
// there is none.
int64_t LastID3ChunkIndex(clRIFFHandler& riff) {
  int64_t index = -1;
  for (int64_t i = 0; i < riff.Chunks.Count(); ++i) {
    const STRIFFChunk* chunk = riff.Chunks.GetAt(i);
    if (chunk->Size != 0 && clRIFFHandler::FourCCEquals(chunk->ID, L"ID3 ", true))
      index = i;
  }
  return index;
}

// The "id3 " chunk of a tag write: the new tag is made from the chunk's present tag with
// tags written over it (tags already hold every field the file had and keeps; the frames
// that map to no field stay as they are), and the fields named in deleted (may be null)
// then removed. It replaces the file's chunk, or is added at the end. A tag without a
// single frame is no tag: the chunk goes, or none is added.
bool WriteID3Chunk(clRIFFHandler& riff, const NTag& tags, const NTag* deleted, int paddingKind,
                   const STNStdReport& report, const STID3v2Overrides& overrides) {
  const wchar_t* const fn = L"IDTagWriter";
  const int32_t version = TaggingSetting(L"WaveID3v2Version");
  std::vector<const wchar_t*> options;
  if (version == 1)
    options.push_back(L"ID3v2WriteV22");
  else if (version == 2)
    options.push_back(L"ID3v2WriteV221");
  options.push_back(L"ID3v2EncodeUni");
  options.push_back(nullptr);
  // Indexes moved with the LIST edit: the chunk is found again.
  const int64_t index = LastID3ChunkIndex(riff);
  std::vector<uint8_t> present;
  if (index >= 0) {
    const STRIFFChunk* chunk = riff.Chunks.GetAt(index);
    if (!clEmbeddedID3v2::ReadBytes(riff.Fd, chunk->DataPosition, chunk->Size, present)) {
      NStdReport::Error(L"Error reading the 'id3 ' chunk, its tags were not written.", report, fn);
      return false;
    }
  }
  std::vector<uint8_t> tag;
  bool built = clEmbeddedID3v2::Render(tags, false, present.data(), present.size(), overrides, 2, options.data(), tag);
  // A present tag too damaged to build on: the new one is made from tags alone.
  if (!built && !present.empty())
    built = clEmbeddedID3v2::Render(tags, false, nullptr, 0, overrides, 2, options.data(), tag);
  if (built && deleted != nullptr && deleted->Count() > 0) {
    const std::vector<uint8_t> written(std::move(tag));
    built = clEmbeddedID3v2::Render(*deleted, true, written.data(), written.size(), overrides, 2, options.data(), tag);
  }
  if (!built) {
    NStdReport::Error(L"Error the ID3v2 tag for the 'id3 ' chunk could not be built.", report, fn);
    return false;
  }
  if (tag.empty())
    return index < 0 || riff.RemoveChunkFromFile(index, paddingKind);
  if (tag.size() > 0xFFFFFFFEull) {
    NStdReport::Error(L"Error the ID3v2 tag is too large for an 'id3 ' chunk.", report, fn);
    return false;
  }
  XMemBuffer chunk;
  if (!clRIFFHandler::BuildChunk(chunk, clRIFFHandler::TextToFourCC(L"id3 "), tag.data(),
                                 static_cast<uint32_t>(tag.size()), true))
    return false;
  if (index >= 0)
    return riff.ReplaceChunkInFile(index, chunk.data, chunk.size, clRIFFHandler::kPaddingNone, 0);
  return riff.InsertChunkInFile(riff.Chunks.Count(), chunk.data, chunk.size, clRIFFHandler::kPaddingNone, 0);
}

// The LIST (and "id3 ") side of a tag write, on a file already opened and scanned.
bool WriteListChunks(XFile& file, clRIFFHandler& riff, NTag& tags, bool deleteNamed, bool removeAll,
                     const STNStdReport& report, const STID3v2Overrides& overrides) {
  const wchar_t* const fn = L"IDTagWriter";
  if (!ChunkTableDescribesAudio(riff, report, fn))
    return false;

  NTag existing;
  int64_t listIndex = -1;
  int64_t id3Index = -1;
  clWaveFileDecoder::ReadTagChunks(file, riff, existing, listIndex, id3Index, report, overrides);
  // The fields of a bext chunk live there alone: read back from it, they must not be
  // copied into the LIST or the ID3v2 tag (which has a frame for each of them).
  if (riff.FindChunk(L"bext", true) != nullptr)
    clRIFFHandler::RemoveTagsFromList(existing, report);
  const int paddingKind = clRIFFHandler::PaddingKindSetting(TaggingSetting(L"WaveLISTPadding"));
  const uint32_t paddingSize = clRIFFHandler::PaddingSizeSetting(TaggingSetting(L"WaveLISTPaddingSize"));

  if (removeAll) {
    bool ok = true;
    if (listIndex >= 0)
      ok = riff.RemoveChunkFromFile(listIndex, paddingKind);
    if (ok && id3Index >= 0) {
      const int64_t index = riff.GetChunkIndex(L"id3 ");
      if (index >= 0)
        ok = riff.RemoveChunkFromFile(index, paddingKind);
    }
    return ok;
  }

  NTag deleted;
  if (deleteNamed) {
    deleted.CopyFrom(tags);
    DeleteNamesFrom(existing, tags);
    tags.Tags.DeleteAll();
  }
  tags.MergeFrom(existing, false);

  const int32_t tagDefault = TaggingSetting(L"WaveTagDefault");
  bool writeList = listIndex >= 0;
  bool writeID3 = id3Index >= 0;
  if (listIndex < 0 && id3Index < 0) {
    writeList = tagDefault == kDefaultListAndID3 || tagDefault == kDefaultListOnly;
    writeID3 = tagDefault == kDefaultListAndID3 || tagDefault == kDefaultID3Only;
  }

  if (writeList) {
    XMemBuffer payload;
    if (!clRIFFHandler::TagsToLIST(payload, tags, report, TaggingSetting(L"WaveLISTAlbum"),
                                   TaggingSetting(L"WaveLISTTrack")))
      return false;
    XMemBuffer chunk;
    if (!clRIFFHandler::BuildChunk(chunk, clRIFFHandler::TextToFourCC(L"LIST"), payload.data,
                                   static_cast<uint32_t>(payload.size), false))
      return false;
    if (listIndex >= 0) {
      if (!riff.ReplaceChunkInFile(listIndex, chunk.data, chunk.size, paddingKind, paddingSize))
        return false;
    } else if (payload.size != 0) {
      const int64_t index =
          TaggingSetting(L"WaveLISTPos") == 0 ? riff.Chunks.Count() : ListPositionBeforeData(riff);
      if (!riff.InsertChunkInFile(index, chunk.data, chunk.size, paddingKind, paddingSize))
        return false;
    }
  }

  if (writeID3 && !WriteID3Chunk(riff, tags, deleteNamed ? &deleted : nullptr, paddingKind, report, overrides))
    return false;
  return true;
}

// The bext side of a tag write, on a file already opened and scanned. The bext fields
// written (or removed) are dropped from tags so that they go nowhere else.
bool WriteBEXTChunk(XFile& file, clRIFFHandler& riff, NTag& tags, bool deleteNamed, bool removeAll,
                    const STNStdReport& report, const STID3v2Overrides& overrides) {
  const wchar_t* const fn = L"BEXTWriter";
  if (!ChunkTableDescribesAudio(riff, report, fn))
    return false;

  NTag existing;
  int64_t listIndex = -1;
  int64_t id3Index = -1;
  clWaveFileDecoder::ReadTagChunks(file, riff, existing, listIndex, id3Index, report, overrides);
  int64_t bextIndex = -1;
  for (int64_t i = 0; i < riff.Chunks.Count(); ++i) {
    const STRIFFChunk* chunk = riff.Chunks.GetAt(i);
    if (chunk->Size != 0 && clRIFFHandler::FourCCEquals(chunk->ID, L"bext", true))
      bextIndex = i;
  }

  if (removeAll) {
    const int64_t index = riff.GetChunkIndex(L"bext");
    if (index < 0)
      return true;
    const bool ok = riff.RemoveChunkFromFile(index, clRIFFHandler::kPaddingNone);
    if (ok)
      clRIFFHandler::RemoveTagsFromList(tags, report);
    return ok;
  }

  NTag merged(tags);
  if (deleteNamed) {
    DeleteNamesFrom(existing, merged);
    merged.Tags.DeleteAll();
  }
  merged.MergeFrom(existing, false);
  XMemBuffer payload;
  clRIFFHandler::TagsToBEXT(payload, merged, report);
  if (payload.size != 0) {
    XMemBuffer chunk;
    if (!clRIFFHandler::BuildChunk(chunk, clRIFFHandler::TextToFourCC(L"bext"), payload.data,
                                   static_cast<uint32_t>(payload.size), false))
      return false;
    // A new bext chunk goes first, but behind the ds64 record of an RF64 file: readers
    // look for that record right behind the file header.
    const int64_t first = riff.DS64RecordIndex() + 1;
    const bool written =
        bextIndex < 0 ? riff.InsertChunkInFile(first, chunk.data, chunk.size, clRIFFHandler::kPaddingNone, 0)
                      : riff.ReplaceChunkInFile(bextIndex, chunk.data, chunk.size, clRIFFHandler::kPaddingNone, 0);
    if (!written)
      return false;
    clRIFFHandler::RemoveTagsFromList(tags, report);
  } else if (bextIndex >= 0) {
    if (!riff.RemoveChunkFromFile(bextIndex, clRIFFHandler::kPaddingNone))
      return false;
  }
  return true;
}

// " (<reason>)" for an errno value, empty for 0.
XStr ErrnoText(int error) {
  if (error == 0)
    return XStr();
  XStr text(L" (");
  text += XStr(std::strerror(error), true);
  text += L")";
  return text;
}

// A tag write changes a file in several steps (chunks added, moved or cut, the header's
// sizes): a process killed between two of them, or a disk that also fails the undo of a
// failed step, would leave a file that is neither the old one nor the new one. So the
// steps are made on a copy beside the file, which takes the file's place in one rename
// once every step has succeeded; a failure throws the copy away.
bool EditOnCopy(XFile& original, const STNStdReport& report, const wchar_t* fn,
                const std::function<bool(XFile&, clRIFFHandler&)>& edit) {
  XFileRewrite copy;
  copy.CommitOnFinish = false;
  if (!copy.BeginCopy(original.Fd)) {
    XStr text(L"Error the file could not be copied for its new tags, it was left as it was");
    text += ErrnoText(errno);
    NStdReport::Error(text.p, report, fn);
    return false;
  }
  clRIFFHandler riff;
  riff.UndoOnFailure = false;
  if (!riff.Initialize(copy.Fd, report) || riff.ReadFailed) {
    NStdReport::Error(L"Error reading the copy of the file, its tags were not written.", report, fn);
    copy.Discard();
    return false;
  }
  riff.BeginEdit();
  const bool edited = edit(copy, riff);
  if (!riff.EndEdit(edited) || riff.ReadFailed) {
    NStdReport::Error(L"Error the tags were not written, the file was left as it was.", report, fn);
    copy.Discard();
    return false;
  }
  if (!copy.Commit()) {
    XStr text(L"Error writing to file, disk full? The file was left as it was");
    text += ErrnoText(errno);
    NStdReport::Error(text.p, report, fn);
    return false;
  }
  return true;
}

// Opens the file for a tag write. A file that is not RIFF is no error (nothing is
// written); one whose reading failed is.
bool OpenForEdit(const wchar_t* path, XFile& file, bool& isRIFF, const STNStdReport& report, const wchar_t* fn) {
  clRIFFHandler riff;
  if (!OpenForTagWrite(path, file, riff, isRIFF, report, fn))
    return false;
  if (riff.ReadFailed) {
    NStdReport::Error(L"Error reading the file, its tags were not written.", report, fn);
    return false;
  }
  return true;
}

// A whole tag write: the bext chunk, then LIST (and "id3 "), inside one edit of one copy.
bool WriteAllTagChunks(const wchar_t* path, NTag& tags, bool deleteNamed, bool removeAll,
                       const STNStdReport& report, const STID3v2Overrides& overrides) {
  const bool bextNeeded = BEXTWriteNeeded(tags, deleteNamed, removeAll, report);
  const wchar_t* const fn = bextNeeded ? L"BEXTWriter" : L"IDTagWriter";
  XFile file;
  bool isRIFF = false;
  if (!OpenForEdit(path, file, isRIFF, report, fn))
    return false;
  if (!isRIFF) {
    // Not a RIFF file: nothing is written and the write counts as done.
    if (bextNeeded)
      clRIFFHandler::RemoveTagsFromList(tags, report);
    return true;
  }
  return EditOnCopy(file, report, fn, [&](XFile& copy, clRIFFHandler& riff) {
    bool ok = true;
    if (bextNeeded) {
      // The LIST side starts from the file as the bext write left it, as a fresh scan sees it.
      ok = WriteBEXTChunk(copy, riff, tags, deleteNamed, removeAll, report, overrides) && riff.ScanFile();
    }
    return ok && WriteListChunks(copy, riff, tags, deleteNamed, removeAll, report, overrides);
  });
}

}  // namespace

bool clWaveFileDecoder::IDTagWriter(const wchar_t* path, NTag& tags, bool deleteNamed, bool removeAll,
                                    const STNStdReport& report, const STID3v2Overrides& overrides) {
  XFile file;
  bool isRIFF = false;
  if (!OpenForEdit(path, file, isRIFF, report, L"IDTagWriter"))
    return false;
  if (!isRIFF)
    return true;
  return EditOnCopy(file, report, L"IDTagWriter", [&](XFile& copy, clRIFFHandler& riff) {
    return WriteListChunks(copy, riff, tags, deleteNamed, removeAll, report, overrides);
  });
}

bool clWaveFileDecoder::BEXTWriter(const wchar_t* path, NTag& tags, bool deleteNamed, bool removeAll,
                                   const STNStdReport& report, const STID3v2Overrides& overrides) {
  if (!BEXTWriteNeeded(tags, deleteNamed, removeAll, report))
    return true;
  XFile file;
  bool isRIFF = false;
  if (!OpenForEdit(path, file, isRIFF, report, L"BEXTWriter"))
    return false;
  if (!isRIFF) {
    clRIFFHandler::RemoveTagsFromList(tags, report);
    return true;
  }
  return EditOnCopy(file, report, L"BEXTWriter", [&](XFile& copy, clRIFFHandler& riff) {
    return WriteBEXTChunk(copy, riff, tags, deleteNamed, removeAll, report, overrides);
  });
}

bool clWaveFileDecoder::WriteIDTags(const wchar_t* path, const void* blob, uint64_t size, const STNStdReport& report,
                                    const STID3v2Overrides& overrides) {
  const wchar_t* const fn = L"WriteIDTags";
  NStdReport::TraceIn(report, fn);
  if (path == nullptr || blob == nullptr || size == 0)
    return false;
  NTag tags;
  tags.FromRawData(blob, static_cast<int64_t>(size));
  if (tags.Count() == 0) {
    NStdReport::TraceOut(report, fn);
    return true;
  }
  const bool written = WriteAllTagChunks(path, tags, false, false, report, overrides);
  NStdReport::TraceOut(report, fn);
  return written;
}

bool clWaveFileDecoder::DeleteTags(const wchar_t* path, const XStrList& names, bool removeAll,
                                   const STNStdReport& report, const STID3v2Overrides& overrides) {
  NTag tags;
  for (int64_t i = 0; i < names.Count(); ++i)
    tags.AddTag(names.GetText(i), L"");
  return WriteAllTagChunks(path, tags, true, removeAll, report, overrides);
}

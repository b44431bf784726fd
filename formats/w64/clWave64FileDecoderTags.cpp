// The tag side of the Wave64 reader: reading the SUMMARYLIST chunks into one tag
// collection, keeping every other chunk as a hidden "_riff_" item, and writing,
// deleting and removing the tag chunk in place in an existing file.

#include "engine/NStdReport.h"
#include "formats/riff/clRIFFHandler.h"
#include "formats/riff/clWaveFileDecoder.h"
#include "formats/w64/clWave64FileDecoder.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/XRegistry.h"
#include "tags/NTag.h"

static_assert(clWave64Handler::kPaddingJUNK == clRIFFHandler::kPaddingJUNK &&
              clWave64Handler::kPaddingPAD == clRIFFHandler::kPaddingPAD &&
              clWave64Handler::kPaddingNone == clRIFFHandler::kPaddingNone);

namespace {

int64_t TaggingSetting(const wchar_t* name) {
  return XRegistry::GetDWORD(name, L"HKCU", L"Software\\Lindqvar\\Kavora\\Tagging");
}

// The chunks a conversion does not carry over as they stand: their contents are rebuilt
// by the writer ("fact", the padding) or are the tags themselves.
bool IsRebuiltChunk(const STWave64GUID& id) {
  for (const wchar_t* name : {L"ds64", L"fact", L"junk", L"pad "})
    if (clWave64Handler::IsChunk(id, clWave64Handler::TextToFourCC(name)))
      return true;
  // Every tag chunk: one without tags (emptied by a deletion) carried as a chunk would
  // land in a WAV file under a name made of the GUID's first bytes.
  return clWave64Handler::IsChunk(id, clWave64Handler::kSummaryListID);
}

// The tag chunk a write replaces: the one the tags were read from, else the last tag
// chunk of the file even when it gave no tags (emptied by a deletion), so that a write
// reuses it and a removal finds it instead of leaving it behind for good.
int64_t TagChunkToEdit(clWave64Handler& handler, int64_t tagIndex) {
  for (int64_t i = handler.Chunks.Count() - 1; tagIndex < 0 && i >= 0; --i)
    if (clWave64Handler::IsChunk(handler.Chunks.GetAt(i)->ID, clWave64Handler::kSummaryListID))
      tagIndex = i;
  return tagIndex;
}

// Where a new tag chunk goes in front of the audio: the first padding chunk between
// "fmt " and "data", else "data" itself; the end of the table without "data".
int64_t TagPositionBeforeData(clWave64Handler& handler) {
  const int64_t dataIndex = handler.GetDataChunkIndex();
  if (dataIndex < 0)
    return handler.Chunks.Count();
  const int64_t fmtIndex = handler.GetChunkIndex(L"fmt ");
  for (int64_t i = fmtIndex + 1; i < dataIndex; ++i) {
    if (clWave64Handler::IsPadding(handler.Chunks.GetAt(i)->ID))
      return i;
  }
  return dataIndex;
}

}  // namespace

bool clWave64FileDecoder::ReadTagChunks(XFile& file, clWave64Handler& handler, NTag& tags, int64_t& tagIndex,
                                        const STNStdReport& report) {
  tags.Tags.DeleteAll();
  tagIndex = -1;
  for (int64_t i = 0; i < handler.Chunks.Count(); ++i) {
    const STWave64Chunk* chunk = handler.Chunks.GetAt(i);
    if (chunk->Size == 0 || !clWave64Handler::IsChunk(chunk->ID, clWave64Handler::kSummaryListID))
      continue;
    const bool albumAsISRC = TaggingSetting(L"Wave64LISTAlbum") != 0;
    XMemBuffer payload;
    if (!payload.Alloc(static_cast<uint64_t>(chunk->Size), false, false) ||
        !clWaveFileDecoder::ReadFileIntoMemory(payload.data, static_cast<uint64_t>(chunk->Size),
                                               static_cast<uint64_t>(chunk->DataPosition), file, report))
      continue;
    NTag found;
    if (!clWave64Handler::InitFrom(payload.data, static_cast<uint64_t>(chunk->Size), found, report, albumAsISRC))
      continue;
    // The first chunk's values win when the chunks are merged: that is the chunk a write
    // must replace, or the values it writes would read as the older ones of that chunk.
    if (tagIndex < 0)
      tagIndex = i;
    tags.MergeFrom(found, false);
  }
  return true;
}

const XMemBuffer* clWave64FileDecoder::ReadIDTags(XStr& summary) {
  const wchar_t* const fn = L"ReadIDTags";
  NStdReport::TraceIn(Report, fn);
  TagBlob.Free();
  if (!PullOutFMTnDATA())
    return nullptr;
  int64_t tagIndex = -1;
  ReadTagChunks(File, Handler, Tags, tagIndex, Report);
  if (tagIndex >= 0)
    summary += summary.IsEmpty() ? L"SUMMARYLIST" : L" & SUMMARYLIST";

  // Every chunk the reader does not turn into tags travels as a hidden item, so that a
  // conversion can put it back in the same order relative to "fmt " and "data".
  int number = 0;
  uint64_t carried = 0;
  for (int64_t i = 0; i < Handler.Chunks.Count(); ++i) {
    const STWave64Chunk* chunk = Handler.Chunks.GetAt(i);
    if (IsRebuiltChunk(chunk->ID))
      continue;
    const uint32_t id = clWave64Handler::GUIDToFourCC(chunk->ID);
    const bool marker = clWave64Handler::IsChunk(chunk->ID, clWave64Handler::TextToFourCC(L"fmt ")) ||
                        clWave64Handler::IsChunk(chunk->ID, clWave64Handler::TextToFourCC(L"data"));
    clWaveFileDecoder::CarryChunk(Tags, number, carried, id, marker ? 0 : static_cast<uint64_t>(chunk->Size),
                                  static_cast<uint64_t>(chunk->DataPosition), File, Report);
  }
  clWaveFileDecoder::DebugTagItems(Tags, Report, fn);
  if (!Tags.ToRawData(TagBlob))
    return nullptr;
  NStdReport::TraceOut(Report, fn);
  return &TagBlob;
}

bool clWave64FileDecoder::IDTagWriter(const wchar_t* path, NTag& tags, bool removeItems, bool removeAll,
                                      const STNStdReport& report) {
  const wchar_t* const fn = L"IDTagWriter";
  NStdReport::Debug((XStr(L"Opening file '") + (path ? path : L"") + L"' for write access: ").p, report, fn, true);
  XFile file;
  if (path == nullptr || *path == 0 || !file.OpenUpdateMedia(path)) {
    NStdReport::Error(XPath::OpenErrorText(path).p, report, fn);
    return false;
  }
  NStdReport::Debug(L"Opened", report, fn, true);
  {
    // Not a Wave64 file: nothing is written and the write counts as done; but a file that
    // could not be read is no file of another kind.
    clWave64Handler probe;
    if (!probe.Initialize(file.Fd, report)) {
      if (probe.ReadFailed)
        NStdReport::Error(L"Error reading the file, its tags were not written.", report, fn);
      return !probe.ReadFailed;
    }
  }
  // A tag write changes the file in several steps (chunks moved, added or cut, the
  // header's size): a process killed between two of them would leave a file that is
  // neither the old one nor the new one. So the steps are made on a copy beside the file,
  // which takes the file's place in one rename once every step has succeeded.
  XFileRewrite copy;
  copy.CommitOnFinish = false;
  if (!copy.BeginCopy(file.Fd)) {
    NStdReport::Error(L"Error the file could not be copied for its new tags, it was left as it was.", report, fn);
    return false;
  }
  clWave64Handler handler;
  bool changed = false;
  bool ok = handler.Initialize(copy.Fd, report) && !handler.ReadFailed &&
            EditTagChunk(copy, handler, tags, removeItems, removeAll, report, changed) && !handler.ReadFailed;
  handler.ResetAndClose();
  if (!ok)
    NStdReport::Error(L"Error the tags were not written, the file was left as it was.", report, fn);
  if (!ok || !changed) {
    copy.Discard();
    return ok;
  }
  if (!copy.Commit()) {
    NStdReport::Error(L"Error writing to file, disk full? The file was left as it was.", report, fn);
    return false;
  }
  return true;
}

bool clWave64FileDecoder::EditTagChunk(XFile& file, clWave64Handler& handler, NTag& tags, bool removeItems,
                                       bool removeAll, const STNStdReport& report, bool& changed) {
  const wchar_t* const fn = L"IDTagWriter";
  changed = false;
  NTag existing;
  int64_t tagIndex = -1;
  ReadTagChunks(file, handler, existing, tagIndex, report);
  tagIndex = TagChunkToEdit(handler, tagIndex);
  const int paddingKind = clRIFFHandler::PaddingKindSetting(TaggingSetting(L"Wave64LISTPadding"));
  const uint32_t paddingSize = clRIFFHandler::PaddingSizeSetting(TaggingSetting(L"Wave64LISTPaddingSize"));
  if (removeAll) {
    changed = tagIndex >= 0;
    return tagIndex < 0 || handler.RemoveChunkFromFile(tagIndex, paddingKind);
  }

  if (removeItems) {
    for (int64_t i = 0; i < tags.Count(); ++i)
      existing.ExtractTag(tags.GetAt(i)->Name.p);
    tags.Tags.DeleteAll();
  }
  // Fields the write does not mention stay as the file has them.
  tags.MergeFrom(existing, false);
  if (tagIndex < 0 && TaggingSetting(L"Wave64TagDefault") > 1)
    return true;

  XMemBuffer payload;
  if (!clWave64Handler::TagsToLIST(payload, tags, report, TaggingSetting(L"Wave64LISTAlbum") != 0,
                                   TaggingSetting(L"Wave64LISTTrack") != 0))
    return false;
  XMemBuffer chunk;
  if (!clWave64Handler::BuildChunk(chunk, clWave64Handler::kSummaryListID, payload.data, payload.used)) {
    NStdReport::Error(L"Error Allocating Memory.", report, fn);
    return false;
  }
  const int64_t length = static_cast<int64_t>(chunk.used);
  if (tagIndex >= 0) {
    changed = true;
    return handler.ReplaceChunkInFile(tagIndex, chunk.data, length, paddingKind, paddingSize);
  }
  if (payload.used == 0)
    return true;
  const int64_t index =
      TaggingSetting(L"Wave64LISTPos") == 0 ? handler.Chunks.Count() : TagPositionBeforeData(handler);
  changed = true;
  return handler.InsertChunkInFile(index, chunk.data, length, paddingKind, paddingSize);
}

bool clWave64FileDecoder::WriteIDTags(const wchar_t* path, const void* blob, uint64_t size,
                                      const STNStdReport& report) {
  const wchar_t* const fn = L"WriteIDTags";
  NStdReport::TraceIn(report, fn);
  if (path == nullptr || blob == nullptr || size == 0)
    return false;
  NTag tags;
  tags.FromRawData(blob, static_cast<int64_t>(size));
  const bool written = tags.Count() == 0 || IDTagWriter(path, tags, false, false, report);
  NStdReport::TraceOut(report, fn);
  return written;
}

bool clWave64FileDecoder::DeleteTags(const wchar_t* path, const XStrList& names, bool removeAll,
                                     const STNStdReport& report) {
  NTag tags;
  for (int64_t i = 0; i < names.Count(); ++i)
    tags.AddTag(names.GetText(i), L"");
  return IDTagWriter(path, tags, true, removeAll, report);
}

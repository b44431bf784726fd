#include "formats/aiff/clAIFFFileDecoder.h"
#include "formats/riff/clEmbeddedID3v2.h"
#include "formats/riff/clFileSplice.h"
#include "formats/riff/clRIFFHandler.h"

#include <algorithm>
#include <vector>

#include "engine/NStdReport.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"

clAIFFFileDecoder::clAIFFFileDecoder() = default;

clAIFFFileDecoder::~clAIFFFileDecoder() {
  AIFF.ResetAndClose();
  File.Close();
}

bool clAIFFFileDecoder::Initialize(int fd, const STNStdReport& report, int64_t rangeStart, int64_t rangeEnd) {
  Report = report;
  RangeStart = rangeStart;
  RangeEnd = rangeEnd;
  CompressionName = L"no compression";
  CompressionType = clRIFFHandler::TextToFourCC(L"NONE");
  File.Attach(fd);
  // The scan's error line is the whole story: nothing is decoded from a damaged walk.
  return AIFF.Initialize(fd, report) && !AIFF.ScanFoundErrors;
}

void clAIFFFileDecoder::Close() {
  clWaveReaderCore::Close();
  AIFF.ResetAndClose();
  File.Close();
}

bool clAIFFFileDecoder::PullOutCOMMnSSND() {
  const wchar_t* const fn = L"PullOutCOMMnSSND";
  if (COMMBytes.size != 0)
    return true;
  Debug(L"Finding 'COMM' chunk.", fn);
  const STRIFFChunk* comm = AIFF.FindChunk(L"COMM", false);
  if (comm == nullptr) {
    Error(L"Error cannot find 'COMM' chunk.", fn);
    return false;
  }
  Debug(L"Finding 'SSND' chunk.", fn);
  const STRIFFChunk* ssnd = AIFF.FindChunk(L"SSND", false);
  if (ssnd == nullptr) {
    Error(L"Error cannot find 'SSND' chunk.", fn);
    return false;
  }
  // The offset and block-size fields are not read; an SSND shorter than them holds no
  // samples.
  DataStart = ssnd->DataPosition + 8;
  DataEnd = std::max(DataStart, ssnd->DataPosition + ssnd->Size);

  Debug(L"Assigning 'COMM' chunk to WFX", fn);
  if (comm->Size < kMinCOMMSize || comm->Size > kMaxCOMMSize) {
    Error(L"Error 'COMM' chunk is a bad size.", fn);
    return false;
  }
  if (!File.Seek(static_cast<int64_t>(comm->DataPosition), 0)) {
    Error(L"Error cannot Set File Position.", fn);
    return false;
  }
  if (!COMMBytes.Alloc(comm->Size, false, true) || !ReadFileFully(File, COMMBytes.data, comm->Size)) {
    COMMBytes.Free();
    Error(L"Error cannot read 'COMM' chunk from file.", fn);
    return false;
  }
  if (!BuildFormat(COMMBytes.data, COMMBytes.size, AIFF.FormType, fn)) {
    COMMBytes.Free();
    return false;
  }
  return true;
}

bool clAIFFFileDecoder::RiffChunksText(XStr& text) {
  text = L"";
  for (int64_t i = 0; i < AIFF.Chunks.Count(); ++i) {
    const STRIFFChunk* chunk = AIFF.Chunks.GetAt(i);
    if (i != 0)
      text += L",  ";
    text += L"'";
    text += clAIFFHandler::FourCCToText(chunk->ID);
    text += L"' ";
    text += XFormat::ByteSize(static_cast<int64_t>(chunk->Size), false);
  }
  return true;
}

// --- tags ---

bool clAIFFFileDecoder::InternalReadTags(XFile& file, clAIFFHandler& handler, NTag& tags, int64_t& index,
                                         const STNStdReport& report, const STID3v2Overrides& overrides) {
  tags.Tags.DeleteAll();
  index = -1;
  for (int64_t i = 0; i < handler.Chunks.Count(); ++i) {
    const STRIFFChunk* chunk = handler.Chunks.GetAt(i);
    if (chunk->Size == 0 || !clAIFFHandler::FourCCEquals(chunk->ID, L"ID3 ", true))
      continue;
    index = i;
    // The table holds what of the chunk lies inside the FORM and the file; its header may
    // state more.
    std::vector<uint8_t> field;
    uint64_t declared = chunk->Size;
    if (clEmbeddedID3v2::ReadBytes(file.Fd, chunk->Position + 4, 4, field))
      declared = std::max<uint64_t>(declared, clAIFFHandler::GetBE32(field.data()));
    NTag found;
    if (clEmbeddedID3v2::Read(file.Fd, chunk->DataPosition, declared, chunk->Size, overrides, false, found))
      tags.MergeFrom(found, false);
    else
      NStdReport::Debug(L"'ID3 ' chunk holds no ID3v2 tag that fits it", report, L"InternalReadTags", true);
  }
  return true;
}

const XMemBuffer* clAIFFFileDecoder::ReadIDTags(XStr& summary) {
  const wchar_t* const fn = L"ReadIDTags";
  NStdReport::TraceIn(Report, fn);
  TagBlob.Free();
  if (!PullOutCOMMnSSND())
    return nullptr;
  int64_t index = -1;
  InternalReadTags(File, AIFF, Tags, index, Report, Overrides);
  if (index >= 0) {
    if (!summary.IsEmpty())
      summary += L" & ";
    summary += L"iTunes ID3";
  }
  Debug((XStr2Number::Int64_Str(Tags.Tags.Count()) + L" ID Tags:").p, fn);
  if (!Tags.ToRawData(TagBlob))
    return nullptr;
  NStdReport::TraceOut(Report, fn);
  return &TagBlob;
}

namespace {

// Puts the chunk at index (-1: a new chunk behind the last one) in place of the old one
// in the file, or removes it when chunk is empty, with the FORM size to match. The edit
// is all or nothing (clFileSplice); every other chunk keeps its bytes, pad bytes included.
bool SpliceID3Chunk(XFile& file, clAIFFHandler& handler, int64_t index, const std::vector<uint8_t>& chunk,
                    const STNStdReport& report, const wchar_t* fn) {
  bool failed = false;
  const int64_t length = file.GetSize(&failed);
  if (failed || length < 0) {
    NStdReport::Error(L"Error reading the file size.", report, fn);
    return false;
  }
  const uint64_t fileSize = static_cast<uint64_t>(length);
  // The FORM size the table gives with the chunk replaced: each chunk's header, payload
  // and pad byte behind the 4-byte form type. Bytes behind the last chunk lie outside the
  // FORM and are left out of the edited file, as every edit of the handler does.
  const int64_t count = handler.Chunks.Count();
  uint64_t tableEnd = 12;
  if (count != 0) {
    const STRIFFChunk* last = handler.Chunks.GetAt(count - 1);
    tableEnd = last->DataPosition + last->Size + (last->Size & 1);
  }
  uint64_t formSize = 4;
  for (int64_t i = 0; i < count; ++i) {
    if (i == index)
      continue;
    const uint64_t size = handler.Chunks.GetAt(i)->Size;
    formSize += 8 + size + (size & 1);
  }
  formSize += chunk.size();
  // A file cut right behind the odd payload of its last chunk lacks that pad byte; the
  // FORM size says what the file holds unless the edit puts a chunk behind it.
  if (tableEnd > fileSize && index != count - 1 && index >= 0)
    formSize -= tableEnd - fileSize;
  if (formSize > 0xFFFFFFFFull) {
    NStdReport::Error(L"Error the ID3v2 tag makes the file too large for AIFF.", report, fn);
    return false;
  }

  uint64_t start;
  uint64_t end;
  std::vector<uint8_t> bytes;
  if (index >= 0) {
    const STRIFFChunk* old = handler.Chunks.GetAt(index);
    start = old->Position;
    end = std::min<uint64_t>(old->DataPosition + old->Size + (old->Size & 1), fileSize);
  } else {
    // Behind the last chunk and its pad byte; a file cut right behind an odd payload
    // gets that pad byte now, so that the new chunk lands where the layout says.
    uint64_t at = 12;
    if (handler.Chunks.Count() != 0) {
      const STRIFFChunk* last = handler.Chunks.GetAt(handler.Chunks.Count() - 1);
      at = last->DataPosition + last->Size + (last->Size & 1);
    }
    start = end = std::min(at, fileSize);
    bytes.assign(static_cast<size_t>(at - start), 0);
  }
  bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  uint8_t header[4];
  clAIFFHandler::PutBE32(header, static_cast<uint32_t>(formSize));
  clFileSplice::Patch patch;
  patch.Offset = 4;
  patch.Bytes = header;
  patch.Size = sizeof header;
  // The last chunk's header may state more than the FORM or the file holds (the scan
  // clamped it): it is written with the size the FORM now counts, as every header edit
  // of the handler does, so that the chunk does not reach into what follows the FORM.
  clFileSplice::Patch behind;
  uint8_t lastHeader[4];
  if (count != 0 && index != count - 1) {
    const STRIFFChunk* last = handler.Chunks.GetAt(count - 1);
    std::vector<uint8_t> field;
    if (last->Position > end && clEmbeddedID3v2::ReadBytes(file.Fd, last->Position + 4, 4, field) &&
        clAIFFHandler::GetBE32(field.data()) != last->Size) {
      clAIFFHandler::PutBE32(lastHeader, static_cast<uint32_t>(last->Size));
      behind.Offset = last->Position + 4 - end + start + bytes.size();
      behind.Bytes = lastHeader;
      behind.Size = sizeof lastHeader;
    }
  }
  if (!clFileSplice::Replace(file.Fd, start, end, bytes.data(), bytes.size(), patch, std::max(tableEnd, end),
                             behind)) {
    NStdReport::Error(L"Error writing the 'ID3 ' chunk, the file is unchanged.", report, fn);
    return false;
  }
  return true;
}

}  // namespace

bool clAIFFFileDecoder::IDTagWriter(const wchar_t* path, NTag& tags, bool removeItems, bool removeAll,
                                    const STNStdReport& report, const STID3v2Overrides& overrides) {
  const wchar_t* const fn = L"IDTagWriter";
  NStdReport::TraceIn(report, fn);
  NStdReport::Debug((XStr(L"Opening file '") + (path ? path : L"") + L"' for write access: ").p, report, fn, false);
  XFile file;
  if (path == nullptr || *path == 0 || !file.OpenUpdateMedia(path)) {
    NStdReport::Error(XPath::OpenErrorText(path).p, report, fn);
    return false;
  }
  NStdReport::Debug(L"Opened", report, fn, true);
  clAIFFHandler handler;
  if (!handler.Initialize(file.Fd, report)) {
    // Not an AIFF file: nothing is written and the write counts as done; but a file that
    // could not be read is no file of another kind.
    const bool readFailed = handler.ReadFailed;
    handler.ResetAndClose();
    if (readFailed)
      NStdReport::Error(L"Error reading the file, its tags were not written.", report, fn);
    return !readFailed;
  }
  // A chunk moved or removed on the strength of sizes that do not match the file could
  // land inside another chunk: a damaged file is left as it is (the scan said why).
  if (handler.ScanFoundErrors) {
    handler.ResetAndClose();
    return false;
  }
  NTag existing;
  int64_t index = -1;
  InternalReadTags(file, handler, existing, index, report, overrides);

  bool result = true;
  if (index < 0 && (removeItems || removeAll)) {
    // Nothing to delete.
  } else if (removeAll) {
    result = SpliceID3Chunk(file, handler, index, {}, report, fn);
  } else {
    // The tag there is now is the starting point: fields the tags do not name keep their
    // frames. Only the bytes of the tag are taken, and never more than the chunk holds.
    std::vector<uint8_t> oldTag;
    if (index >= 0) {
      const STRIFFChunk* chunk = handler.Chunks.GetAt(index);
      const uint64_t measured = clEmbeddedID3v2::MeasuredSize(file.Fd, chunk->DataPosition);
      const uint64_t take = std::min<uint64_t>(measured, chunk->Size);
      if (take != 0 && !clEmbeddedID3v2::ReadBytes(file.Fd, chunk->DataPosition, take, oldTag)) {
        NStdReport::Error(L"Error reading the 'ID3 ' chunk.", report, fn);
        handler.ResetAndClose();
        return false;
      }
    }
    static const wchar_t* const kOptions[] = {L"ID3v2EncodeUni", nullptr};
    std::vector<uint8_t> tag;
    if (!clEmbeddedID3v2::Render(tags, removeItems, oldTag.empty() ? nullptr : oldTag.data(), oldTag.size(),
                                 overrides, 2, kOptions, tag)) {
      NStdReport::Error(L"Error the ID3v2 tag for the 'ID3 ' chunk could not be built.", report, fn);
      result = false;
    } else if (tag.size() > 0xFFFFFFF0ull) {
      NStdReport::Error(L"Error the ID3v2 tag is too large for an 'ID3 ' chunk.", report, fn);
      result = false;
    } else if (!tag.empty() || index >= 0) {
      // A tag without a frame is no tag: the chunk goes, or none is added.
      std::vector<uint8_t> chunk;
      if (!tag.empty()) {
        chunk = {'I', 'D', '3', ' ', 0, 0, 0, 0};
        clAIFFHandler::PutBE32(chunk.data() + 4, static_cast<uint32_t>(tag.size()));
        chunk.insert(chunk.end(), tag.begin(), tag.end());
        if (tag.size() & 1)
          chunk.push_back(0);
      }
      result = SpliceID3Chunk(file, handler, index, chunk, report, fn);
    }
  }
  handler.ResetAndClose();
  if (result)
    NStdReport::TraceOut(report, fn);
  return result;
}

bool clAIFFFileDecoder::WriteIDTags(const wchar_t* path, const void* blob, uint64_t size, const STNStdReport& report,
                                    const STID3v2Overrides& overrides) {
  if (path == nullptr || blob == nullptr || size == 0)
    return false;
  NTag tags;
  tags.FromRawData(blob, static_cast<int64_t>(size));
  // Chunks a WAV source carries along as hidden items have no place in an AIFF file.
  tags.DeleteHiddenTags(NTag::KeepCDTOC | NTag::KeepAlbumArt | NTag::KeepCRC);
  if (tags.Tags.Count() == 0)
    return true;
  return IDTagWriter(path, tags, false, false, report, overrides);
}

bool clAIFFFileDecoder::DeleteTags(const wchar_t* path, const XStrList& names, bool removeAll,
                                   const STNStdReport& report, const STID3v2Overrides& overrides) {
  NTag tags;
  for (int64_t i = 0; i < names.Count(); ++i)
    tags.AddTag(names.GetAt(i)->p, L"");
  return IDTagWriter(path, tags, true, removeAll, report, overrides);
}

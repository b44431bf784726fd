#include "formats/aiff/clAIFFFileDecoder.h"
#include "formats/riff/clRIFFHandler.h"

#include <algorithm>

#include "engine/NStdReport.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"

namespace {

bool ReadFully(XFile& file, void* buffer, uint64_t size) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(size, 0x40000000));
    bool failed = false;
    const int32_t got = file.Read(p, piece, XFile::kFromCurrent, &failed);
    if (failed || got <= 0)
      return false;
    p += got;
    size -= static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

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
  if (!COMMBytes.Alloc(comm->Size, false, true) || !ReadFully(File, COMMBytes.data, comm->Size)) {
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

bool clAIFFFileDecoder::ReadRaw(void* buffer, uint32_t size) {
  return ReadFully(File, buffer, size);
}

bool clAIFFFileDecoder::SeekSource(uint64_t offset) {
  return offset <= static_cast<uint64_t>(INT64_MAX) && File.Seek(static_cast<int64_t>(offset), 0);
}

bool clAIFFFileDecoder::PositionForDecoding() {
  Debug(L"Setting Position in File", L"PrepareToDecodeAudio");
  if (!SeekSource(ReadPosition)) {
    Error(L"Error SetPosition returned false.", L"PrepareToDecodeAudio");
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
  (void)file;
  (void)overrides;
  tags.Tags.DeleteAll();
  index = -1;
  for (int64_t i = 0; i < handler.Chunks.Count(); ++i) {
    const STRIFFChunk* chunk = handler.Chunks.GetAt(i);
    if (chunk->Size != 0 && clAIFFHandler::FourCCEquals(chunk->ID, L"ID3 ", true)) {
      // The ID3v2 tag reader comes with the tag library; until then the chunk is only
      // located, so that the writers know where it is.
      index = i;
      NStdReport::Debug(L"'ID3 ' chunk found; no ID3v2 tag reader in this build", report, L"InternalReadTags", true);
    }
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
    Information(L"Warning: the tags of the 'ID3 ' chunk were not read, this build has no ID3v2 tag reader.", fn);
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
    handler.ResetAndClose();
    return true;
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
  if (index < 0) {
    if (!removeItems && !removeAll) {
      // The tag goes into a new "ID3 " chunk, written by the ID3v2 writer of the tag
      // library. Without it the tags would silently go missing: that is an error.
      NStdReport::Error(L"Error no 'ID3 ' chunk written, this build has no ID3v2 tag writer.", report, fn);
      result = false;
    }
  } else if (removeAll) {
    result = handler.RemoveChunkFromFile(index);
  } else {
    NStdReport::Error(L"Error the 'ID3 ' chunk cannot be updated, this build has no ID3v2 tag writer.", report, fn);
    result = false;
  }
  (void)tags;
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

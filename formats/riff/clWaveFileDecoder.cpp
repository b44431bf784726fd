/*
 * Links the chunk table of a local RIFF file to the shared reader core. Initialize has File and
 * RIFF work on one descriptor and scans the chunks; PullOutFMTnDATA later looks up the places the
 * core needs in that table. The header text functions read the same table, so they too depend on
 * Initialize.
 */
#include "formats/riff/clWaveFileDecoder.h"

#include <cstring>

#include "engine/NStdReport.h"
#include "foundation/text/XFormat.h"

clWaveFileDecoder::clWaveFileDecoder() = default;

clWaveFileDecoder::~clWaveFileDecoder() {
  // The descriptor belongs to the module: neither the reader's XFile nor the chunk
  // handler closes it.
  RIFF.ResetAndClose();
  File.Attach(-1);
}

bool clWaveFileDecoder::Initialize(int fd, const STNStdReport& report, int64_t rangeStart, int64_t rangeEnd) {
  AdoptFile(File, fd, report, rangeStart, rangeEnd);
  return RIFF.Initialize(fd, report);
}

bool clWaveFileDecoder::ReadFileIntoMemory(void* buffer, uint64_t size, uint64_t offset, XFile& file,
                                           const STNStdReport& report) {
  const wchar_t* const fn = L"ReadFileIntoMemory";
  // Seek takes a signed offset, so one above INT64_MAX would turn negative in the cast. Seeking
  // first also makes the read independent of where the last one left the file.
  if (offset > static_cast<uint64_t>(INT64_MAX) || !file.Seek(static_cast<int64_t>(offset), 0)) {
    NStdReport::Error(L"Error SetPosition returned false.", report, fn);
    return false;
  }
  if (!ReadFileFully(file, buffer, size)) {
    NStdReport::Error(L"Error cannot read chunk from file.", report, fn);
    return false;
  }
  return true;
}

bool clWaveFileDecoder::PullOutFMTnDATA() {
  // Filled format bytes mean the chunks were loaded before, so repeated calls, such as the one
  // from ReadIDTags, cost nothing.
  if (FmtBytes.size != 0)
    return true;
  const wchar_t* const fn = L"PullOutFMTnDATA";
  NStdReport::TraceIn(Report, fn);
  auto place = [this](const wchar_t* name) {
    STChunkPlace found;
    // A chunk that is missing leaves found at its defaults; LoadFormatChunks decides what that
    // means.
    if (const STRIFFChunk* chunk = RIFF.FindChunk(name, false)) {
      found.Found = true;
      found.DataPosition = chunk->DataPosition;
      found.Size = chunk->Size;
    }
    return found;
  };
  Debug(L"Finding 'fmt ' chunk.", fn);
  const STChunkPlace fmt = place(L"fmt ");
  Debug(L"Finding 'data' chunk.", fn);
  if (!LoadFormatChunks(fmt, place(L"data"), place(L"fact"), fn))
    return false;
  NStdReport::TraceOut(Report, fn);
  return true;
}

int64_t clWaveFileDecoder::FmtSizeForHeaderText() {
  const STRIFFChunk* fmt = RIFF.FindChunk(L"fmt ", false);
  // -1 keeps a missing chunk apart from one whose size is 0.
  return fmt == nullptr ? -1 : static_cast<int64_t>(fmt->Size);
}

bool clWaveFileDecoder::RiffChunksText(XStr& text) {
  text = L"";
  for (int64_t i = 0; i < RIFF.Chunks.Count(); ++i) {
    const STRIFFChunk* chunk = RIFF.Chunks.GetAt(i);
    if (chunk == nullptr)
      continue;
    if (i != 0)
      text += L",  ";
    text += L"'";
    text += clRIFFHandler::FourCCToText(chunk->ID);
    text += L"' ";
    text += XFormat::ByteSize(static_cast<int64_t>(chunk->Size), false);
  }
  return true;
}

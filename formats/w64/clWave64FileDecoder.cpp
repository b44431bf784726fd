/*
 * Finds the audio of a local Wave64 file through the chunk handler's table and passes its place to
 * the shared reader core. Initialize gives File and Handler the same borrowed descriptor and lets
 * the handler scan the chunks; PullOutFMTnDATA and the property methods then look chunks up in
 * that table, so they need Initialize first. Close and the destructor detach from the descriptor
 * without closing it.
 */
#include "formats/w64/clWave64FileDecoder.h"

#include "engine/NStdReport.h"
#include "formats/riff/clWaveFileDecoder.h"
#include "foundation/text/XFormat.h"

clWave64FileDecoder::clWave64FileDecoder() = default;

clWave64FileDecoder::~clWave64FileDecoder() {
  // The descriptor belongs to the module: neither the reader's XFile nor the chunk
  // handler closes it.
  Handler.ResetAndClose();
  File.Attach(-1);
}

bool clWave64FileDecoder::Initialize(int fd, const STNStdReport& report, int64_t rangeStart, int64_t rangeEnd) {
  AdoptFile(File, fd, report, rangeStart, rangeEnd);
  return Handler.Initialize(fd, report);
}

void clWave64FileDecoder::Close() {
  clWaveReaderCore::Close();
  Handler.ResetAndClose();
  File.Attach(-1);
}

bool clWave64FileDecoder::PullOutFMTnDATA() {
  // A filled FmtBytes marks the format as loaded, so repeated calls do no work.
  if (FmtBytes.size != 0)
    return true;
  const wchar_t* const fn = L"PullOutFMTnDATA";
  NStdReport::TraceIn(Report, fn);
  // Turns a table entry into the core's unsigned form; a chunk that is not there keeps Found
  // false, which is how an absent "fact" is passed on.
  auto place = [this](const wchar_t* name) {
    STChunkPlace found;
    if (const STWave64Chunk* chunk = Handler.FindChunk(name)) {
      found.Found = true;
      found.DataPosition = static_cast<uint64_t>(chunk->DataPosition);
      found.Size = static_cast<uint64_t>(chunk->Size);
    }
    return found;
  };
  Debug(L"Finding 'fmt ' chunk.", fn);
  const STChunkPlace fmt = place(L"fmt ");
  Debug(L"Finding 'data' chunk.", fn);
  const STChunkPlace data = place(L"data");
  // A walk that broke off has said so in its own error line; a second line for the
  // chunks it did not reach would only repeat it.
  if ((!fmt.Found || !data.Found) && Handler.ScanFoundErrors)
    return false;
  if (!LoadFormatChunks(fmt, data, place(L"fact"), fn))
    return false;
  NStdReport::TraceOut(Report, fn);
  return true;
}

int64_t clWave64FileDecoder::FmtSizeForHeaderText() {
  const STWave64Chunk* fmt = Handler.FindChunk(L"fmt ");
  // Takes the size from the chunk table, so it does not depend on the format having been loaded.
  return fmt == nullptr ? -1 : fmt->Size;
}

bool clWave64FileDecoder::RiffChunksText(XStr& text) {
  text = L"";
  for (int64_t i = 0; i < Handler.Chunks.Count(); ++i) {
    const STWave64Chunk* chunk = Handler.Chunks.GetAt(i);
    if (i != 0)
      text += L",  ";
    // This chunk is named in words because its GUID does not begin with a readable four-character
    // code.
    if (clWave64Handler::IsChunk(chunk->ID, clWave64Handler::kSummaryListID))
      text += L"SUMMARYLIST ";
    else
      text += XStr(L"'") + clWave64Handler::FourCCToText(clWave64Handler::GUIDToFourCC(chunk->ID)) + L"' ";
    text += XFormat::ByteSize(chunk->Size, false);
  }
  return true;
}

bool clWave64FileDecoder::SampleCountProperty(uint64_t& count) const {
  const uint16_t tag = SourceFormat.GetFormatTag();
  // A "fact" count wins for PCM too and stands for the whole file, not the range. With a count of
  // 0, PCM and float fall back to the core's count and other formats give no property.
  if (FactSamples != 0) {
    count = FactSamples;
    return true;
  }
  return (tag == kWaveFormatPCM || tag == kWaveFormatIEEEFloat) && clWaveReaderCore::SampleCountProperty(count);
}

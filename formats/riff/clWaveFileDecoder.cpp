#include "formats/riff/clWaveFileDecoder.h"

#include <cstring>

#include "engine/NStdReport.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"

namespace {

// A read of a regular file may still come back short (a signal, a network volume):
// keep reading until the count is in or the file ends.
bool ReadFully(XFile& file, void* buffer, uint64_t size) {
  auto* next = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const uint32_t want = size > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(size);
    bool failed = false;
    const int32_t got = file.Read(next, want, XFile::kFromCurrent, &failed);
    if (failed || got <= 0)
      return false;
    next += got;
    size -= static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

clWaveFileDecoder::clWaveFileDecoder() = default;

clWaveFileDecoder::~clWaveFileDecoder() {
  // The descriptor belongs to the module: neither the reader's XFile nor the chunk
  // handler closes it.
  RIFF.ResetAndClose();
  File.Attach(-1);
}

bool clWaveFileDecoder::Initialize(int fd, const STNStdReport& report, int64_t rangeStart, int64_t rangeEnd) {
  const wchar_t* const fn = L"Initialize";
  Report = report;
  NStdReport::TraceIn(Report, fn);
  RangeStart = rangeStart;
  RangeEnd = rangeEnd;
  File.Attach(fd);
  NStdReport::TraceOut(Report, fn);
  return RIFF.Initialize(fd, report);
}

bool clWaveFileDecoder::ReadFileIntoMemory(void* buffer, uint64_t size, uint64_t offset, XFile& file,
                                           const STNStdReport& report) {
  const wchar_t* const fn = L"ReadFileIntoMemory";
  if (offset > static_cast<uint64_t>(INT64_MAX) || !file.Seek(static_cast<int64_t>(offset), 0)) {
    NStdReport::Error(L"Error SetPosition returned false.", report, fn);
    return false;
  }
  if (!ReadFully(file, buffer, size)) {
    NStdReport::Error(L"Error cannot read chunk from file.", report, fn);
    return false;
  }
  return true;
}

bool clWaveFileDecoder::PullOutFMTnDATA() {
  if (FmtBytes.size != 0)
    return true;
  const wchar_t* const fn = L"PullOutFMTnDATA";
  NStdReport::TraceIn(Report, fn);

  Debug(L"Finding 'fmt ' chunk.", fn);
  const STRIFFChunk* fmt = RIFF.FindChunk(L"fmt ", false);
  if (fmt == nullptr) {
    Error(L"Error cannot find 'fmt ' chunk.", fn);
    return false;
  }
  const uint64_t fmtSize = fmt->Size;
  const uint64_t fmtPosition = fmt->DataPosition;
  Debug(L"Finding 'data' chunk.", fn);
  const STRIFFChunk* data = RIFF.FindChunk(L"data", false);
  if (data == nullptr) {
    Error(L"Error cannot find 'data' chunk.", fn);
    return false;
  }
  DataStart = data->DataPosition;
  DataEnd = DataStart + data->Size;

  Debug(L"Assigning 'fmt ' chunk to WFX", fn);
  if (fmtSize < kMinFmtSize || fmtSize > kMaxFmtSize) {
    Error(L"Error 'fmt ' chunk is a bad size.", fn);
    return false;
  }
  if (!File.Seek(static_cast<int64_t>(fmtPosition), 0)) {
    Error(L"Error cannot Set File Position.", fn);
    return false;
  }
  if (!FmtBytes.Alloc(fmtSize, false, true) || !ReadFully(File, FmtBytes.data, fmtSize)) {
    FmtBytes.Free();
    Error(L"Error cannot read 'fmt ' chunk from file.", fn);
    return false;
  }
  AssignFormatsFromFmt();

  const STRIFFChunk* fact = RIFF.FindChunk(L"fact", false);
  if (fact != nullptr && fact->Size >= 4) {
    if (!File.Seek(static_cast<int64_t>(fact->DataPosition), 0)) {
      Error(L"Error cannot Set File Position", fn);
    } else {
      uint8_t count[4];
      if (ReadFully(File, count, sizeof count)) {
        FactSamples = static_cast<uint32_t>(count[0]) | static_cast<uint32_t>(count[1]) << 8 |
                      static_cast<uint32_t>(count[2]) << 16 | static_cast<uint32_t>(count[3]) << 24;
        Debug((XStr(L"Read 'fact' chunk: ") + XStr2Number::UInt64_Str(FactSamples) + L" samples").p, fn);
      } else {
        Error(L"Error cannot read 'fact' chunk from file.", fn);
      }
    }
  }
  NStdReport::TraceOut(Report, fn);
  return true;
}

bool clWaveFileDecoder::ReadRaw(void* buffer, uint32_t size) {
  return ReadFully(File, buffer, size);
}

bool clWaveFileDecoder::SeekSource(uint64_t offset) {
  return offset <= static_cast<uint64_t>(INT64_MAX) && File.Seek(static_cast<int64_t>(offset), 0);
}

bool clWaveFileDecoder::PositionForDecoding() {
  Debug(L"Setting Position in File", L"PrepareToDecodeAudio");
  if (!SeekSource(ReadPosition)) {
    Error(L"Error SetPosition returned false.", L"PrepareToDecodeAudio");
    return false;
  }
  return true;
}

int64_t clWaveFileDecoder::FmtSizeForHeaderText() {
  const STRIFFChunk* fmt = RIFF.FindChunk(L"fmt ", false);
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

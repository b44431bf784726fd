/*
 * Walks an AIFF source strictly forward over HTTP, builds the format from COMM and stops at the
 * first sample of SSND. PullOutCOMMnSSND starts the walk unless both chunks are already known;
 * Walk fills COMMBytes, DataStart, DataEnd and UnknownLength. PositionForDecoding then reads ahead
 * to the start of the requested range, and ReadSourceAudio delivers the bytes from there. Nothing
 * is read twice, so COMM has to come before SSND in the stream.
 */
#include "formats/aiff/clAIFFStreamDecoder.h"

#include <algorithm>

#include "engine/NStdReport.h"
#include "formats/aiff/clAIFFHandler.h"
#include "formats/riff/clRIFFHandler.h"
#include "foundation/net/XFileHTTP.h"
#include "foundation/text/XStr2Number.h"

namespace {

// A source that states no size counts as this long.
constexpr uint64_t kUnknownSourceSize = 3000000000ull;

// Puts the first character in the low byte, so "FORM" gives 0x4D524F46. The sizes in the same
// headers are big-endian numbers and go through GetBE32 instead.
uint32_t GetCode(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

XStr Num(uint64_t value) {
  return XStr2Number::UInt64_Str(value);
}

}  // namespace

clAIFFStreamDecoder::clAIFFStreamDecoder() = default;

clAIFFStreamDecoder::~clAIFFStreamDecoder() = default;

bool clAIFFStreamDecoder::Initialize(XFileHTTP* stream, const STNStdReport& report, int64_t rangeStart,
                                     int64_t rangeEnd) {
  const wchar_t* const fn = L"Initialize";
  Keep(stream, report, rangeStart, rangeEnd);
  NStdReport::TraceIn(Report, fn);
  // A COMM of plain AIFF has no compression fields, so the uncompressed values are in place before
  // any chunk is read.
  CompressionName = L"no compression";
  CompressionType = clRIFFHandler::TextToFourCC(L"NONE");
  NStdReport::TraceOut(Report, fn);
  return true;
}

bool clAIFFStreamDecoder::ReadSourceAudio(void* buffer, uint32_t size, uint32_t& got) {
  // Without a stated length got may come back smaller than size, which PositionForDecoding takes
  // as the end of the audio.
  if (UnknownLength)
    return ReadToStreamEnd(buffer, size, got);
  got = size;
  return ReadRaw(buffer, size);
}

bool clAIFFStreamDecoder::PullOutCOMMnSSND() {
  if (COMMBytes.size != 0 && SSNDFound)
    return true;
  return WalkOnce();
}

bool clAIFFStreamDecoder::Walk() {
  const wchar_t* const fn = L"PullOutCOMMnSSND";
  if (Stream == nullptr) {
    Error(L"Error: File too small for AIFF.", fn);
    return false;
  }
  bool sizeFailed = false;
  int64_t size = Stream->GetSize(&sizeFailed);
  const uint64_t sourceSize = (sizeFailed || size <= 0) ? kUnknownSourceSize : static_cast<uint64_t>(size);

  uint8_t header[12];
  if (!ReadRaw(header, sizeof header)) {
    Error(L"Error: File too small for AIFF.", fn);
    return false;
  }
  const uint32_t id = GetCode(header);
  const uint32_t formSize = clAIFFHandler::GetBE32(header + 4);
  const uint32_t formType = GetCode(header + 8);
  if (!clAIFFHandler::FourCCEquals(id, L"FORM", true)) {
    Error((XStr(L"Error first chunk unknown: ") + clAIFFHandler::FourCCToText(id)).p, fn);
    return false;
  }
  if (DebugOn())
    Debug((XStr(L"  AIFF Header '") + clAIFFHandler::FourCCToText(id) + L"'   Length: " + Num(formSize) +
           L"  FormType '" + clAIFFHandler::FourCCToText(formType) + L"'")
              .p,
          fn);
  if ((formSize & 1) != 0)
    Information(L"Warning: AIFF chunk has uneven databytes, is non-compliant AIFF.", fn);
  // The FORM size counts the form type, which has been read already: a size of 1004 leaves 1000,
  // and so does a source of 1012 bytes less the 12-byte header.
  uint64_t formLeft = formSize < 4 ? 0 : formSize - 4;
  uint64_t sourceLeft = sourceSize - 12;
  if (sourceSize != kUnknownSourceSize && sourceLeft != formLeft)
    Information(L"Warning 'RiffSizeLeft != FileSizeLeft' must be extra data on end of file.", fn);
  // A file of headers alone ends the walk without an error; SSNDFound stays false, and
  // PositionForDecoding refuses it.
  if (sourceSize == 12 || formSize < 5)
    return true;

  uint64_t position = 12;
  for (;;) {
    uint8_t chunkHeader[8];
    if (!ReadRaw(chunkHeader, sizeof chunkHeader)) {
      // Running out of bytes is an error only while the FORM still promises more than a bare chunk
      // header.
      if (formLeft > 8)
        Error(L"File error reading chunk.", fn);
      return true;
    }
    formLeft = formLeft > 8 ? formLeft - 8 : 0;
    sourceLeft = sourceLeft > 8 ? sourceLeft - 8 : 0;
    position += 8;
    const uint32_t chunkID = GetCode(chunkHeader);
    const uint32_t sizeField = clAIFFHandler::GetBE32(chunkHeader + 4);
    uint64_t chunkSize = sizeField;
    if (DebugOn())
      Debug((XStr(L"  Got Chunk '") + clAIFFHandler::FourCCToText(chunkID) + L"'  Length: " + Num(chunkSize) +
             L"  RiffSizeLeft: " + Num(formLeft) + L"  ChunkPosition: " + Num(position - 8))
                .p,
            fn);
    // A size that runs past the FORM is cut to what is left: with 100 bytes left, a stated 500
    // becomes 100.
    if (chunkSize > formLeft) {
      Information(L"Warning Chunk is out of AIFF area (but still inside file).", fn);
      chunkSize = formLeft;
      Debug((XStr(L"Clamped chunk to: ") + Num(chunkSize)).p, fn);
    } else if (chunkSize > sourceLeft) {
      Error(L"Error Chunk is out of file.", fn);
      chunkSize = sourceLeft;
      Debug((XStr(L"Clamped chunk to: ") + Num(chunkSize)).p, fn);
    }

    if (clAIFFHandler::FourCCEquals(chunkID, L"COMM", true)) {
      Debug(L"Assigning 'COMM' chunk to WFX", fn);
      if (chunkSize < kMinCOMMSize || chunkSize > kMaxCOMMSize) {
        Error(L"Error 'COMM' chunk is a bad size.", fn);
        return false;
      }
      if (!COMMBytes.Alloc(chunkSize, false, true) || !ReadRaw(COMMBytes.data, static_cast<uint32_t>(chunkSize))) {
        // A COMMBytes that is not empty counts as a COMM found, so every failure has to empty it
        // again.
        COMMBytes.Free();
        Error(L"Error cannot read 'COMM' chunk from file.", fn);
        return false;
      }
      if (!BuildFormat(COMMBytes.data, COMMBytes.size, formType, fn)) {
        COMMBytes.Free();
        return false;
      }
    } else if (clAIFFHandler::FourCCEquals(chunkID, L"SSND", true)) {
      uint8_t fields[8];
      if (!ReadRaw(fields, sizeof fields)) {
        Error(L"Error reading data from file.", fn);
        return false;
      }
      SSNDFound = true;
      // The chunk size includes the two 4-byte fields just read: with a payload at 54 and a size
      // of 1008, the samples run from 62 to 1062.
      DataStart = position + 8;
      // An SSND shorter than its two fields holds no samples.
      DataEnd = std::max(DataStart, position + chunkSize);
      // The test uses the size as stated in the header, because chunkSize may have become zero
      // through the clamping above. UnknownLength makes ReadSourceAudio read up to the end of the
      // stream.
      if (sizeField == 0 && !Stream->Seekable) {
        DataEnd = DataStart + kUnknownLengthSpan;
        UnknownLength = true;
      }
      // Returning here leaves the stream at the first sample. A COMM behind the audio could be
      // reached only by reading the samples away.
      if (COMMBytes.size != 0)
        return true;
      Error(L"Error wave file has no COMM format chunk.", fn);
      return false;
    } else if (!SkipChunk(chunkSize, fn)) {
      return false;
    }
    position += chunkSize;
    // Chunks start at even offsets, so a chunk of 5 bytes takes 6 from both remaining counts.
    const uint64_t skip = chunkSize + (chunkSize & 1);
    SkipPadByte(chunkSize, position);
    if (skip >= sourceLeft || skip >= formLeft)
      return true;
    formLeft -= skip;
    sourceLeft -= skip;
  }
}

bool clAIFFStreamDecoder::PositionForDecoding() {
  const wchar_t* const fn = L"PrepareToDecodeAudio";
  // A stream that ended before its audio would otherwise "convert" into an empty file.
  if (!SSNDFound) {
    Error(L"Error cannot find 'SSND' chunk.", fn);
    return false;
  }
  // The walk left the stream at the first sample; a range that starts later is reached
  // by reading forward.
  uint64_t skip = ReadPosition > DataStart ? ReadPosition - DataStart : 0;
  uint8_t scratch[65536];
  // A skip of 150000 bytes is read as 65536, 65536 and 18928.
  while (skip > 0 && Remaining > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(skip, sizeof scratch));
    uint32_t got = 0;
    if (!ReadSourceAudio(scratch, piece, got)) {
      Error(L"Error reading data from file.", fn);
      return false;
    }
    // A short read means the stream has ended inside the skipped part: no audio remains to
    // deliver, and the loop stops.
    if (got < piece)
      Remaining = 0;
    skip -= piece;
  }
  return true;
}

const XMemBuffer* clAIFFStreamDecoder::ReadIDTags(XStr& summary) {
  return NoTags(summary);
}

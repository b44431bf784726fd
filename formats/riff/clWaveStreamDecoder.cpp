/*
 * Walks the chunks of a RIFF/WAVE stream that is read forward only and leaves it at the first
 * audio byte, so that the shared reader core can decode from there. Initialize just keeps the
 * stream and the range; PullOutFMTnDATA starts the walk, which fills FmtBytes, DataStart and
 * DataEnd and sets DataFound. PositionForDecoding then drops the audio in front of the range, so
 * it must come after the walk. When neither the stream nor the "data" header gives a length,
 * UnknownLength makes ReadAudio take the end of the stream as the end of the audio.
 */
#include "formats/riff/clWaveStreamDecoder.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "engine/AudioFileKind.h"
#include "engine/NStdReport.h"
#include "formats/riff/clRIFFHandler.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/net/XFileHTTP.h"

namespace {

// The file size assumed for a stream that states none: the walk then only stops at the
// RIFF size or the end of the stream.
constexpr int64_t kUnknownStreamLeft = 2999999988;

// Each byte is widened before its shift, as a byte of 0x80 or more shifted by 24 would not fit a
// signed int. The bytes 52 49 46 46 ("RIFF") give 0x46464952.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

XStr Num(uint64_t value) {
  return XStr2Number::UInt64_Str(value);
}

}  // namespace

clWaveStreamDecoder::clWaveStreamDecoder() = default;

clWaveStreamDecoder::~clWaveStreamDecoder() = default;

// Answers true even for a null stream; Walk is where that case fails with an error line.
bool clWaveStreamDecoder::Initialize(XFileHTTP* stream, const STNStdReport& report, int64_t rangeStart,
                                     int64_t rangeEnd) {
  const wchar_t* const fn = L"Initialize";
  Keep(stream, report, rangeStart, rangeEnd);
  NStdReport::TraceIn(Report, fn);
  NStdReport::TraceOut(Report, fn);
  return true;
}

bool clWaveStreamDecoder::ReadAudio(void* buffer, uint32_t size, uint32_t& got) {
  if (UnknownLength)
    return ReadToStreamEnd(buffer, size, got);
  return clWaveReaderCore::ReadAudio(buffer, size, got);
}

bool clWaveStreamDecoder::SkipAudio(uint64_t count) {
  // Drops the audio in pieces of at most 64 KB: 150000 bytes go as 65536, 65536 and 18928.
  uint8_t scratch[65536];
  while (count > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, sizeof scratch));
    uint32_t got = 0;
    if (!ReadAudio(scratch, piece, got))
      return false;
    // A short count without a failure means the audio ended before the range began. That is an
    // empty range, not an error, so the caller goes on with nothing left to deliver.
    if (got < piece) {
      Remaining = 0;
      return true;
    }
    count -= piece;
  }
  return true;
}

bool clWaveStreamDecoder::PullOutFMTnDATA() {
  // Both are needed: a walk can read "fmt " and still end before it reaches "data".
  if (FmtBytes.size != 0 && DataFound)
    return true;
  return WalkOnce();
}

bool clWaveStreamDecoder::Walk() {
  const wchar_t* const fn = L"PullOutFMTnDATA";
  if (Stream == nullptr) {
    Error(L"Error: File too small for RIFF.", fn);
    return false;
  }
  bool sizeUnknown = false;
  int64_t streamSize = Stream->GetSize(&sizeUnknown);
  // From here on 0 stands for "no size stated", and the tests of streamSize below rely on it.
  if (sizeUnknown || streamSize < 0)
    streamSize = 0;

  uint8_t header[12];
  if (!ReadRaw(header, sizeof header)) {
    Error(L"Error: File too small for RIFF.", fn);
    return false;
  }
  const uint32_t outer = Le32(header);
  const uint32_t riffSize = Le32(header + 4);
  const uint32_t form = Le32(header + 8);
  if (!clRIFFHandler::FourCCEquals(outer, L"RIFF", true)) {
    Error((XStr(L"Error RIFF chunk unknown '") + clRIFFHandler::FourCCToText(outer) + L"'").p, fn);
    // (RF64 is WAV data too: a reader that cannot take it has said so above.)
    const wchar_t* kind = AudioFileKind::OfBytes(header, sizeof header);
    if (kind != nullptr && std::wcsncmp(kind, L"RF64", 4) != 0)
      Error((XStr(L"Error the file holds ") + kind + L" data, not WAV data.").p, fn);
    return false;
  }
  if (!clRIFFHandler::FourCCEquals(form, L"WAVE", true)) {
    Error((XStr(L"Error RIFF form chunk unknown '") + clRIFFHandler::FourCCToText(form) + L"'").p, fn);
    return false;
  }
  if (DebugOn())
    Debug((XStr(L"  RIFF Header '") + clRIFFHandler::FourCCToText(outer) + L"'  Length: " + Num(riffSize) +
           L"  FormType '" + clRIFFHandler::FourCCToText(form) + L"'")
              .p,
          fn);
  // 0xFFFFFFFF is odd as well but is let through without the warning.
  if ((riffSize & 1) != 0 && riffSize != 0xFFFFFFFFu)
    Information(L"Warning: RIFF chunk has uneven databytes, is non-compliant RIFF.", fn);
  // The RIFF size counts the 4 bytes of the form type, so below 5 there is no room for a chunk.
  // The walk still succeeds; PositionForDecoding reports the absent audio.
  if (streamSize == 12 || riffSize < 5)
    return true;

  uint64_t position = 12;
  // Two budgets run side by side, what the RIFF size allows and what the stream holds. With a RIFF
  // size of 1036, 1032 bytes are left here; a 16-byte "fmt " takes 8 + 16 and leaves 1008, and the
  // "data" header leaves 1000 for the audio.
  int64_t riffSizeLeft = static_cast<int64_t>(riffSize) - 4;
  int64_t fileSizeLeft = streamSize != 0 ? streamSize - 12 : kUnknownStreamLeft;
  for (;;) {
    uint8_t chunkHeader[8];
    if (!ReadRaw(chunkHeader, sizeof chunkHeader)) {
      // A stream that stops where the RIFF size is used up has simply ended; the error line is for
      // one that still promised more than a chunk header.
      if (riffSizeLeft > 8)
        Error(L"File error reading chunk.", fn);
      return true;
    }
    const uint32_t id = Le32(chunkHeader);
    const uint32_t sizeField = Le32(chunkHeader + 4);
    uint64_t size = sizeField;
    if (DebugOn())
      Debug((XStr(L"  Got Chunk '") + clRIFFHandler::FourCCToText(id) + L"'  Length: " + Num(size) +
             L"  RiffSizeLeft: " + XStr2Number::Int64_Str(riffSizeLeft - 8) + L"  ChunkPosition: " + Num(position))
                .p,
            fn);
    // Both values are what remains after this chunk's header, held at 0 so that a negative rest
    // cannot turn into a huge unsigned size.
    const uint64_t riffLeft = static_cast<uint64_t>(std::max<int64_t>(0, riffSizeLeft - 8));
    const uint64_t fileLeft = static_cast<uint64_t>(std::max<int64_t>(0, fileSizeLeft - 8));
    // A stream that cannot seek has no header to come back to: a 0 size there always
    // means audio to the end, whatever the RIFF size says.
    const bool placeholder =
        clRIFFHandler::FourCCEquals(id, L"data", true) &&
        clRIFFHandler::IsDataSizePlaceholder(sizeField, Stream->Seekable ? riffLeft : 0,
                                             streamSize != 0 ? fileLeft : UINT64_MAX);
    if (placeholder) {
      Information(L"Warning 'data' chunk size is a placeholder, the audio runs to the end of the file.", fn);
      size = fileLeft;
    } else if (riffLeft < size) {
      Information(L"Warning Chunk is out of RIFF area (but still inside file).", fn);
      // Passing the RIFF size is tolerated, passing the end of the stream is not: the size is cut
      // to the bytes that can still come.
      if (size > fileLeft)
        size = fileLeft;
    } else if (fileLeft < size) {
      Error(L"Error Chunk is out of file.", fn);
      size = fileLeft;
    }
    position += 8;

    if (clRIFFHandler::FourCCEquals(id, L"fmt ", true)) {
      Debug(L"Assigning 'fmt ' chunk to WFX", fn);
      if (size < kMinFmtSize || size > kMaxFmtSize) {
        Error(L"Error 'fmt ' chunk is a bad size.", fn);
        return false;
      }
      // The size check above keeps the cast to 32 bits lossless. On failure the buffer is freed,
      // because a non-zero FmtBytes.size means that a format was read.
      if (!FmtBytes.Alloc(size, false, true) || !ReadRaw(FmtBytes.data, static_cast<uint32_t>(size))) {
        FmtBytes.Free();
        Error(L"Error cannot read 'fmt ' chunk from file.", fn);
        return false;
      }
      AssignFormatsFromFmt();
      position += size;
    } else if (clRIFFHandler::FourCCEquals(id, L"data", true)) {
      DataFound = true;
      DataStart = position;
      DataEnd = position + size;
      // With a stated stream size the placeholder was already replaced by the bytes left, so
      // DataEnd is real. Without one, DataEnd is only a far limit and ReadAudio finds the true
      // end.
      if (placeholder && streamSize == 0) {
        UnknownLength = true;
        DataEnd = DataStart + kUnknownLengthSpan;
      }
      if (FmtBytes.size != 0)
        return true;
      // A "fmt " behind the audio would be of no use, since the stream cannot go back to "data"
      // after reading on.
      Error(L"Error wave file has no format chunk.", fn);
      return false;
    } else {
      if (!SkipChunk(size, fn))
        return false;
      position += size;
    }

    // Chunks are padded to an even length, so a payload of 5 bytes takes 6 from both budgets.
    // Using up either budget ends the walk without an error.
    const uint64_t skip = size + (size & 1);
    SkipPadByte(size, position);
    if (skip >= fileLeft || skip >= riffLeft)
      return true;
    riffSizeLeft = static_cast<int64_t>(riffLeft - skip);
    fileSizeLeft = static_cast<int64_t>(fileLeft - skip);
  }
}

// A range starting at byte 176444 of a stream whose audio starts at 44 makes SkipAudio drop 176400
// bytes. An empty range reads nothing.
bool clWaveStreamDecoder::PositionForDecoding() {
  const wchar_t* const fn = L"PrepareToDecodeAudio";
  // A stream that ended before its audio would otherwise "convert" into an empty file.
  if (!DataFound) {
    Error(L"Error cannot find 'data' chunk.", fn);
    return false;
  }
  // The walk left the stream at the first audio byte; a range that starts later is
  // reached by reading forward.
  if (Remaining > 0 && ReadPosition > DataStart && !SkipAudio(ReadPosition - DataStart)) {
    Error(L"Error reading data from file.", fn);
    return false;
  }
  return true;
}

bool clWaveStreamDecoder::SampleCountProperty(uint64_t& count) const {
  // A stream counts plain PCM and float frames only: its "fact" chunk is not read.
  const uint16_t tag = SourceFormat.GetFormatTag();
  return (tag == kWaveFormatPCM || tag == kWaveFormatIEEEFloat) && clWaveReaderCore::SampleCountProperty(count);
}

int64_t clWaveStreamDecoder::FmtSizeForHeaderText() {
  return FmtBytes.size == 0 ? -1 : static_cast<int64_t>(FmtBytes.size);
}

const XMemBuffer* clWaveStreamDecoder::ReadIDTags(XStr& summary) {
  return NoTags(summary);
}

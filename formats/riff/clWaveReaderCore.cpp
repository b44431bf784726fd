/*
 * Reads the format, data and fact chunks of a wave source and hands its audio out as decoded
 * blocks. LoadFormatChunks fixes the payload bounds and two formats, one as stored and one as
 * delivered. The range methods turn frame numbers into byte offsets that lengths, seeks and reads
 * share. PrepareToDecodeAudio picks the route: MPEG payloads go to SubDecoder, other payloads
 * through Converter, and it must succeed before DecodeBlock is called. ReadPosition and Remaining
 * are the cursor both routes advance through ReadDataBlock. RunOpenSteps runs these stages as the
 * request flags ask.
 */
#include "formats/riff/clWaveReaderCore.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/ModuleRecords.h"
#include "engine/NStdReport.h"
#include "engine/pcm/clPCMSamples.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"

namespace {

// Byte offsets come from file headers and ranges from callers: every product is taken
// in 128 bits and clamped, so that no header value wraps an offset around.
uint64_t ClampOffset(__int128 value, uint64_t low, uint64_t high) {
  if (value < static_cast<__int128>(low))
    return low;
  if (value > static_cast<__int128>(high))
    return high;
  return static_cast<uint64_t>(value);
}

// Saturates instead of converting: a count above the signed maximum would otherwise come out
// negative as a length or size.
int64_t ToInt64(uint64_t value) {
  return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                            : static_cast<int64_t>(value);
}

// The same text goes to the property list and to the debug log, so the log shows what the caller
// will receive.
void AddProperty(NTag& properties, const wchar_t* name, const XStr& value, const wchar_t* debugPrefix,
                 const STNStdReport& report) {
  properties.AddTag(name, value.p);
  NStdReport::Debug(value.p, report, L"FillAudioProps", true, debugPrefix);
}

}  // namespace

clWaveReaderCore::clWaveReaderCore() : Report(STNStdReport::Silent()) {}

clWaveReaderCore::~clWaveReaderCore() = default;

void clWaveReaderCore::Debug(const wchar_t* message, const wchar_t* function) const {
  NStdReport::Debug(message, Report, function, true);
}

void clWaveReaderCore::Error(const wchar_t* message, const wchar_t* function) const {
  NStdReport::Error(message, Report, function);
}

void clWaveReaderCore::Information(const wchar_t* message, const wchar_t* function) const {
  NStdReport::Information(message, Report, function);
}

// Callers ask this before they build long messages, so that the string work is skipped when no
// debug file is open.
bool clWaveReaderCore::DebugOn() const {
  return NStdReport::IsOpen(Report.hFileDebug);
}

namespace {

// The unit the payload is read in. MPEG frames do not line up with the block alignment
// their format record states (ffmpeg writes 1152 for MP3): the MP3 decoder takes the
// payload byte for byte, and cutting it to whole "blocks" would drop the last frame.
uint64_t PayloadAlign(const clWaveFormat& format) {
  const uint16_t stored = format.GetStoredFormatTag();
  if (stored == kWaveFormatMPEGLayer3 || stored == kWaveFormatMPEG)
    return 1;
  // A block align of 0 counts as 1, because callers divide by this value.
  return format.GetBlockAlign() == 0 ? 1 : format.GetBlockAlign();
}

}  // namespace

// RangeStart counts frames from the start of the payload. With DataStart 44, a block align of 4
// and RangeStart 10 the result is 44 + 40 = 84.
uint64_t clWaveReaderCore::RangeStartByte() const {
  const uint64_t align = SourceFormat.GetBlockAlign() == 0 ? 1 : SourceFormat.GetBlockAlign();
  const __int128 start = static_cast<__int128>(DataStart) + static_cast<__int128>(RangeStart) * align;
  // A start before the payload (a negative frame) counts as its first byte.
  return ClampOffset(start, DataStart, std::max(DataStart, DataEnd));
}

// The result is exclusive: the first byte after the range. -1 stands for the end of the payload;
// other negative values clamp to DataStart and give an empty range.
uint64_t clWaveReaderCore::RangeEndByte() const {
  const uint64_t align = SourceFormat.GetBlockAlign() == 0 ? 1 : SourceFormat.GetBlockAlign();
  // A DataEnd below DataStart is treated as an empty payload, which also keeps the subtraction
  // below from wrapping.
  const uint64_t end = std::max(DataStart, DataEnd);
  __int128 value;
  if (RangeEnd == -1) {
    const uint64_t payload = end - DataStart;
    const uint64_t whole = PayloadAlign(SourceFormat);
    // Only whole units count: a payload of 1003 bytes with a unit of 4 ends after 1000.
    value = static_cast<__int128>(DataStart) + (payload - payload % whole);
  } else {
    value = static_cast<__int128>(DataStart) + static_cast<__int128>(RangeEnd) * align;
  }
  return ClampOffset(value, DataStart, end);
}

// A range that ends before it starts has no bytes; the comparison keeps the unsigned difference
// from wrapping.
uint64_t clWaveReaderCore::AudioBytes() const {
  const uint64_t start = RangeStartByte();
  const uint64_t end = RangeEndByte();
  return end > start ? end - start : 0;
}

// For PCM and float the byte count and block align already give the exact length, so the fact
// count is consulted for the other formats only.
bool clWaveReaderCore::FactGivesLength() const {
  const uint16_t tag = SourceFormat.GetFormatTag();
  return tag != kWaveFormatPCM && tag != kWaveFormatIEEEFloat;
}

int64_t clWaveReaderCore::LengthMs() const {
  // The fact count describes the whole payload, so it is of no use once a partial range is set;
  // then the length is worked out from the bytes in the range.
  if (FactGivesLength() && FactSamples != 0 && RangeStart == 0 && RangeEnd == -1) {
    const uint64_t rate = SourceFormat.GetSampleRate() == 0 ? 1 : SourceFormat.GetSampleRate();
    // Multiplying before dividing keeps the milliseconds, and 128 bits keep the product from
    // overflowing: 66150 samples at 44100 Hz give 1500 ms.
    return ToInt64(static_cast<uint64_t>(static_cast<unsigned __int128>(FactSamples) * 1000 / rate));
  }
  return SourceFormat.BytesToMs(ToInt64(AudioBytes()));
}

// Uses the source format, not the output format, since the offset counts payload bytes as they are
// stored in the file.
int64_t clWaveReaderCore::PositionMs(uint64_t bytesFromStart) const {
  return SourceFormat.BytesToMs(ToInt64(bytesFromStart));
}

void clWaveReaderCore::AdoptFile(XFile& file, int fd, const STNStdReport& report, int64_t rangeStart,
                                 int64_t rangeEnd) {
  // The report is stored first because the trace calls around the rest of the method write to it.
  // No chunk is read here; only the range and the file handle are taken over.
  Report = report;
  NStdReport::TraceIn(Report, L"Initialize");
  RangeStart = rangeStart;
  RangeEnd = rangeEnd;
  file.Attach(fd);
  NStdReport::TraceOut(Report, L"Initialize");
}

// FmtBytes must hold the whole 'fmt ' chunk. SourceFormat keeps describing the stored payload, for
// offsets and lengths, while OutputFormat describes what DecodeBlock delivers.
void clWaveReaderCore::AssignFormatsFromFmt() {
  SourceFormat.AssignSized(FmtBytes.data, FmtBytes.size);
  OutputFormat = SourceFormat;
  const uint16_t tag = OutputFormat.GetFormatTag();
  if (tag == kWaveFormatPCM || tag == kWaveFormatIEEEFloat) {
    // A sample of 12 or 20 bits is stored left-justified in 2 or 3 bytes: read as the
    // whole container it is the same value with zero low bits, in a depth the sample
    // conversion knows. Recomputing the block align drops a wider container's padding,
    // which PackContainers removes from the blocks.
    const uint32_t wholeBytes = (static_cast<uint32_t>(SourceFormat.GetBitsPerSample()) + 7u) / 8u;
    // 12 bits give (12 + 7) / 8 = 2 bytes, so 16 bits; 20 bits give 24. The cap matters for absurd
    // headers: 65535 bits would round up to 65536, which wraps to 0 in 16 bits.
    OutputFormat.SetBitsPerSample(static_cast<uint16_t>(std::min<uint32_t>(wholeBytes * 8u, 0xFFFFu)), true);
  } else {
    // What an MPEG or other payload decodes to is only known once it is decoded; until
    // then it is announced as integer PCM of at least 16 bits.
    if (OutputFormat.IsExtensible())
      OutputFormat.SetFormat(kWaveFormatPCM);
    else
      OutputFormat.SetFormatTag(kWaveFormatPCM);
    if (OutputFormat.GetBitsPerSample() <= 7)
      OutputFormat.SetBitsPerSample(16, false);
    OutputFormat.RecalcBlockAlign();
  }
  OutputFormat.NormaliseCbSize();
}

void clWaveReaderCore::CopyOutputFormat(STkVAudioInfo& info) const {
  // A plain format fills only the front of the extensible structure; clearing it first keeps stale
  // bytes of the caller out of the rest.
  std::memset(&info.WFXEx, 0, sizeof info.WFXEx);
  const size_t bytes = OutputFormat.IsExtensible() ? sizeof(tWAVEFORMATEXTENSIBLE) : sizeof(tWAVEFORMATEX);
  std::memcpy(&info.WFXEx, OutputFormat.Get(), bytes);
}

// Runs after the formats are assigned and decides whether PackContainers has work to do. Formats
// other than PCM and float pass once their sample rate is not 0; whether they can be decoded is
// left to the converter or sub-decoder.
bool clWaveReaderCore::CheckDecodableFormat(const wchar_t* fn) {
  // Zero means that no packing is needed. Both fields are reset first so that an early return
  // cannot leave the sizes of an earlier call behind.
  ContainerBytes = 0;
  PackedSampleBytes = 0;
  if (SourceFormat.GetSampleRate() == 0) {
    // Every block would be 0 ms long and dropped downstream: an empty file, not audio.
    Error(L"Error the 'fmt ' chunk gives a sample rate of 0.", fn);
    return false;
  }
  const uint16_t tag = SourceFormat.GetFormatTag();
  if (tag != kWaveFormatPCM && tag != kWaveFormatIEEEFloat)
    return true;
  const uint32_t channels = SourceFormat.GetChannels();
  // Taken from OutputFormat, whose depth is already rounded up to whole bytes; a stored depth of
  // 12 bits would give 1 byte here instead of 2.
  const uint32_t sampleBytes = OutputFormat.GetBitsPerSample() / 8u;
  const uint32_t align = SourceFormat.GetBlockAlign();
  // The channel test comes first since it guards the divisions. Two channels with a block align of
  // 6 give 3 bytes per sample, enough for 24 bits; a block align of 5 fails the remainder test.
  const bool wholeContainers = channels != 0 && align % channels == 0 && align / channels >= sampleBytes;
  if (clPCMSamples::TypeFor(tag, OutputFormat.GetBitsPerSample(), false) == clPCMSamples::NoLayout ||
      !wholeContainers || sampleBytes == 0) {
    // Passing such a payload on would cut every sample or misplace the frames.
    Error((XStr(L"Error cannot decode ") + SourceFormat.FormatTagText() + L" of " +
           XStr2Number::UInt_Str(SourceFormat.GetBitsPerSample()) + L" bits per sample, block align " +
           XStr2Number::UInt_Str(align) + L".")
              .p,
          fn);
    return false;
  }
  // 24-bit stereo with a block align of 8 has 4-byte containers for 3-byte samples: ContainerBytes
  // becomes 4 and PackedSampleBytes 3.
  if (align / channels > sampleBytes) {
    ContainerBytes = align / channels;
    PackedSampleBytes = sampleBytes;
  }
  return true;
}

void clWaveReaderCore::PackContainers() {
  if (ContainerBytes == 0 || RawBlock.data == nullptr)
    return;
  // Little-endian: the sample is the low bytes of its container. The packed sample
  // never lies behind the one it is taken from, so the block is packed in place.
  const uint64_t containers = RawBlock.used / ContainerBytes;
  uint8_t* to = RawBlock.data;
  const uint8_t* from = RawBlock.data;
  for (uint64_t i = 0; i < containers; ++i) {
    // Source and target can overlap, hence memmove: with 4-byte containers and 3-byte samples the
    // second sample moves from bytes 4-6 to bytes 3-5.
    std::memmove(to, from, PackedSampleBytes);
    to += PackedSampleBytes;
    from += ContainerBytes;
  }
  // A block of 4096 bytes in 4-byte containers shrinks to 1024 * 3 = 3072. Bytes of an incomplete
  // last container are left out of the count.
  RawBlock.used = static_cast<uint32_t>(containers * PackedSampleBytes);
}

bool clWaveReaderCore::FillAudioInfo(STkVAudioInfo& info) {
  const wchar_t* const fn = L"FillAudioInfo";
  NStdReport::TraceIn(Report, fn);
  if (!PullOutFMTnDATA())
    return false;
  CopyOutputFormat(info);
  const uint64_t bps = static_cast<uint64_t>(SourceFormat.GetAvgBytesPerSec()) * 8;
  // The rate is multiplied in 64 bits and capped, since a large byte rate from the header times 8
  // does not fit a signed 32-bit field.
  info.bps = static_cast<int32_t>(std::min<uint64_t>(bps, std::numeric_limits<int32_t>::max()));
  info.Lengthmsec = ReportedLengthMs();
  // FileSize receives the audio bytes inside the chosen range, without headers or other chunks.
  info.FileSize = ToInt64(AudioBytes());
  if (DebugOn()) {
    XStr message(L"Audio Length: ");
    message += XStr2Number::Int64_Str(info.Lengthmsec);
    message += L" mili-seconds  ";
    message += XStr2Number::Int64_Str(info.FileSize);
    message += L" bytes  ";
    message += XStr2Number::Int_Str(info.bps / 1000);
    message += L" kbps";
    Debug(message.p, fn);
  }
  NStdReport::TraceOut(Report, fn);
  return true;
}

// The order matters: the format is checked before a decoder is chosen, and the source is
// positioned before the sub-decoder starts, because starting it already reads payload.
bool clWaveReaderCore::PrepareToDecodeAudio(STkVAudioInfo& info) {
  const wchar_t* const fn = L"PrepareToDecodeAudio";
  NStdReport::TraceIn(Report, fn);
  if (!PullOutFMTnDATA())
    return false;
  if (!CheckDecodableFormat(fn))
    return false;
  RawBlock.format = SourceFormat;

  const uint16_t stored = SourceFormat.GetStoredFormatTag();
  if (stored == kWaveFormatMPEGLayer3 || stored == kWaveFormatMPEG) {
    Debug(L"Loading MP3 Sub-Decoder", fn);
    // The name is a fixed one, not that of the source: InitializeExternalDecoder opens the
    // sub-decoder with no file name and the payload reaches it as packets.
    if (!clkVDecoder::LoadForFile(L"abc.mp3", SubDecoder, Report)) {
      Error(L"Error loading MP3 Sub-Decoder", fn);
      return false;
    }
    UseSubDecoder = true;
  }

  if (!UseSubDecoder) {
    // PCM and float blocks reach the converter packed, in whole bytes.
    const uint16_t tag = SourceFormat.GetFormatTag();
    // PackContainers has removed the padding by the time Converter sees a block, so the block must
    // carry the packed format. Other payloads keep the source format set above.
    if (tag == kWaveFormatPCM || tag == kWaveFormatIEEEFloat)
      RawBlock.format = OutputFormat;
    Debug(L"Calling ACMDecoder.CreateNewConverter", fn);
    if (!Converter.SetDecodedFormat(RawBlock.format, true)) {
      Error((XStr(L"Error Cannot Create Wave Decoder (") + SourceFormat.FormatTagText() + L")?").p, fn);
      return false;
    }
    if (DebugOn()) {
      Debug((XStr(L"Compressed WFX (on file): ") + SourceFormat.Dump()).p, fn);
      Debug((XStr(L"Uncompressed WFX (sent to kv): ") + OutputFormat.Dump()).p, fn);
    }
  }

  ReadPosition = RangeStartByte();
  const uint64_t end = RangeEndByte();
  Remaining = end > ReadPosition ? end - ReadPosition : 0;
  if (!PositionForDecoding())
    return false;

  if (UseSubDecoder && !InitializeExternalDecoder())
    return false;

  // Done last because the first decoded MPEG block replaces OutputFormat with the format the
  // sub-decoder reports.
  CopyOutputFormat(info);
  NStdReport::TraceOut(Report, fn);
  return true;
}

// Fills RawBlock with the next piece of payload and moves the cursor. Reaching the end is a
// success with RawBlock.used at 0; false means that memory or reading failed.
bool clWaveReaderCore::ReadDataBlock() {
  const wchar_t* const fn = L"ReadDataBlock";
  const uint64_t align = PayloadAlign(SourceFormat);
  // Less than one unit cannot be decoded, so such a tail ends the audio.
  if (Remaining < align)
    Remaining = 0;
  // The upper limit is cut to a multiple of the unit, so that a frame is not split between two
  // full-sized reads.
  const uint64_t size = std::min<uint64_t>(Remaining, kMaxRawBlock - kMaxRawBlock % align);
  if (size == 0) {
    // Nothing read must also mean nothing delivered: the previous block stays out.
    RawBlock.used = 0;
    return true;
  }
  if (!RawBlock.Reserve(size, false, false) || RawBlock.data == nullptr) {
    Error(L"Error allocating decoding buffer.", fn);
    return false;
  }
  uint32_t got = 0;
  if (!ReadAudio(RawBlock.data, static_cast<uint32_t>(size), got)) {
    RawBlock.used = 0;
    Error(L"Error reading data from file.", fn);
    return false;
  }
  if (got < size) {
    // The source ended, and with it the audio: the last whole frame is the end, the
    // bytes of a frame the writer did not finish are dropped.
    got -= static_cast<uint32_t>(got % align);
    Remaining = 0;
  } else {
    Remaining -= size;
  }
  RawBlock.used = static_cast<uint32_t>(std::min<uint64_t>(RawBlock.capacity, got));
  ReadPosition += got;
  return true;
}

// Decodes up to the first output, so that the real output format is known before
// PrepareToDecodeAudio reports it. That output stays in PendingData for the first DecodeBlock
// call.
bool clWaveReaderCore::InitializeExternalDecoder() {
  const wchar_t* const fn = L"InitializeExternalDecoder";
  NStdReport::TraceIn(Report, fn);
  Debug(L"Creating External Decoder", fn);
  if (!SubDecoder.CreateInstance(Report)) {
    Error(L"Error creating external Decoder.", fn);
    return false;
  }
  Debug(L"Opening External Decoder", fn);
  STDecoderOpen open{};
  open.FileName = nullptr;
  open.Flags = STDecoderOpen::ExternalPackets;
  if (!SubDecoder.Open(&open)) {
    Error(L"Error opening external Decoder.", fn);
    return false;
  }
  Debug(L"Decoding until first data with External Decoder", fn);
  if (!ExternalDecodeData())
    return false;
  NStdReport::TraceOut(Report, fn);
  return true;
}

// Feeds raw blocks until the sub-decoder returns audio, since a packet may yield none. After the
// payload ends it goes on with empty packets while the decoder holds audio back. Returning true
// with PendingData null means that nothing more came out.
bool clWaveReaderCore::ExternalDecodeData() {
  while (Remaining > 0 || SubDecoderHolds) {
    // Must be noted before ReadDataBlock, which can bring Remaining down to 0: the call that
    // delivers the last payload bytes does not count as draining.
    const bool draining = Remaining == 0;
    if (!ReadDataBlock())
      return false;
    STAudioBlock packet{};
    packet.Data = RawBlock.used != 0 ? RawBlock.data : nullptr;
    packet.DataLen = RawBlock.used;
    packet.LastBlock = Remaining == 0 ? 1 : 0;
    SubDecoderHolds = false;
    if (!SubDecoder.DecodeBlock(&packet)) {
      Error(L"Error decoding audio with external Decoder.", L"ExternalDecodeData");
      return false;
    }
    const bool output = packet.Data != nullptr && packet.DataLen != 0;
    // A call with no bytes that brings nothing ends the asking, whatever the answer says.
    SubDecoderHolds = Remaining == 0 && packet.LastBlock == 0 && (output || !draining);
    if (output) {
      // Only the pointer is kept, not a copy, so DecodeBlock hands it out before it asks the
      // sub-decoder for more.
      PendingData = packet.Data;
      PendingLength = packet.DataLen;
      OutputFormat.AssignSized(&packet.Info.WFXEx, sizeof packet.Info.WFXEx);
      return true;
    }
  }
  return true;
}

bool clWaveReaderCore::DecodeBlock(STAudioBlock& block) {
  const uint64_t start = RangeStartByte();
  // Taken before anything is read, so the position marks the start of the block rather than its
  // end.
  block.Position = PositionMs(ReadPosition > start ? ReadPosition - start : 0);
  // All three must be exhausted: unread payload, a block decoded ahead, and audio held in the
  // sub-decoder. Here only Position and LastBlock are written; the data fields stay as the caller
  // passed them.
  if (Remaining == 0 && PendingData == nullptr && !SubDecoderHolds) {
    block.LastBlock = 1;
    return true;
  }

  if (UseSubDecoder) {
    if (PendingData != nullptr) {
      // This block was decoded during preparation, so the cursor is already past it. Its own
      // duration is taken off again, and the result is held at 0 or above.
      block.Position = std::max<int64_t>(0, block.Position - OutputFormat.BytesToMs(PendingLength));
    } else if (!ExternalDecodeData()) {
      return false;
    }
    block.Data = PendingData;
    block.DataLen = PendingLength;
    PendingData = nullptr;
    PendingLength = 0;
  } else {
    if (!ReadDataBlock())
      return false;
    // Has to come between reading and converting, because the converter was set up for packed
    // samples.
    PackContainers();
    if (!Converter.ConvertDecoded(RawBlock, true, true)) {
      Error(L"Error cannot decode data, audio file corrupt?", L"DecodeBlock");
      return false;
    }
    block.Data = Converter.output.used != 0 ? Converter.output.data : nullptr;
    block.DataLen = Converter.output.used;
  }

  CopyOutputFormat(block.Info);
  const uint64_t bps = static_cast<uint64_t>(SourceFormat.GetAvgBytesPerSec()) * 8;
  block.Info.bps = static_cast<int32_t>(std::min<uint64_t>(bps, std::numeric_limits<int32_t>::max()));
  // DataLen counts decoded bytes, so the duration comes from OutputFormat, while the bit rate
  // above describes the stored payload.
  block.Info.Lengthmsec = OutputFormat.BytesToMs(block.DataLen);
  // The flag is set together with the final data, so a caller need not make one more call to learn
  // that the audio has ended.
  block.LastBlock = Remaining == 0 && !SubDecoderHolds ? 1 : 0;
  return true;
}

// The frame counts from the start of the chosen range, not of the payload. With a range start at
// byte 44 and a block align of 4, frame 100 lands on byte 444.
bool clWaveReaderCore::SetPosition(int64_t frame) {
  if (!CanSetPosition())
    return false;
  const uint64_t align = SourceFormat.GetBlockAlign() == 0 ? 1 : SourceFormat.GetBlockAlign();
  const uint64_t start = RangeStartByte();
  // An inverted range becomes an empty one at its start, which keeps the bounds passed to
  // ClampOffset in order.
  const uint64_t end = std::max(start, RangeEndByte());
  const uint64_t offset = ClampOffset(static_cast<__int128>(start) + static_cast<__int128>(frame) * align, start, end);
  ReadPosition = offset;
  // A frame beyond the range clamps to its end and leaves 0 bytes.
  Remaining = end - offset;
  SubDecoderHolds = false;
  if (!SeekSource(offset)) {
    Error(L"Error SetPosition returned false.", L"SetPosition");
    return false;
  }
  return true;
}

// Each failed step stops the sequence and returns false. The tag and property pointers put into
// the request refer to buffers this call does not copy, so they last only as long as those
// buffers.
bool clWaveReaderCore::RunOpenSteps(STDecoderOpen& request, const wchar_t* fn) {
  const uint32_t flags = request.Flags;
  XStr summary;
  // Properties include the tag summary, so the tags are read for them too, but they are handed to
  // the caller only if ReadIDTags itself was requested.
  if ((flags & (STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps)) != 0) {
    const XMemBuffer* tags = ReadIDTags(summary);
    if (tags == nullptr)
      return false;
    if ((flags & STDecoderOpen::ReadIDTags) != 0) {
      request.Tags = tags->data;
      request.TagsSize = static_cast<uint32_t>(tags->size);
    }
  }
  if ((flags & STDecoderOpen::FillAudioProps) != 0) {
    const XMemBuffer* properties = FillAudioProps(summary.p);
    if (properties == nullptr)
      return false;
    request.Properties = properties->data;
    request.PropertiesSize = static_cast<uint32_t>(properties->size);
  }
  // Preparing also fills the audio information: PrepareToDecodeAudio writes only the wave format,
  // and the bit rate, length and size come from FillAudioInfo.
  if ((flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo)) != 0) {
    Debug(L"Writing Audio Information", fn);
    if (!FillAudioInfo(request.AudioInfo))
      return false;
    Debug(L"Written Audio Information", fn);
  }
  if ((flags & STDecoderOpen::PrepareToDecodeAudio) != 0) {
    Debug(L"Preparing to Decode", fn);
    if (!PrepareToDecodeAudio(request.AudioInfo))
      return false;
    Debug(L"Prepared Decoding", fn);
  }
  return true;
}

void clWaveReaderCore::Close() {
  const wchar_t* const fn = L"Close";
  NStdReport::TraceIn(Report, fn);
  if (UseSubDecoder && SubDecoder.IsCreated())
    SubDecoder.Close(nullptr);
  // The pending block came from the sub-decoder, so its pointer is dropped once that decoder is
  // closed.
  PendingData = nullptr;
  PendingLength = 0;
  SubDecoderHolds = false;
  NStdReport::TraceOut(Report, fn);
}

// Counts frames, not single channel values: 4000 bytes of 16-bit stereo with a block align of 4
// are 1000. For other formats a fact count of 0 means unknown, and false makes the caller leave
// the property out.
bool clWaveReaderCore::SampleCountProperty(uint64_t& count) const {
  const uint16_t tag = SourceFormat.GetFormatTag();
  if (tag == kWaveFormatPCM || tag == kWaveFormatIEEEFloat) {
    const uint64_t align = SourceFormat.GetBlockAlign() == 0 ? 1 : SourceFormat.GetBlockAlign();
    count = AudioBytes() / align;
    return true;
  }
  count = FactSamples;
  return FactSamples != 0;
}

// 'fmt ' and 'data' are required, while 'fact' is optional: trouble reading it is reported but
// does not fail the load, and FactSamples then keeps its value.
bool clWaveReaderCore::LoadFormatChunks(const STChunkPlace& fmt, const STChunkPlace& data, const STChunkPlace& fact,
                                        const wchar_t* fn) {
  if (!fmt.Found) {
    Error(L"Error cannot find 'fmt ' chunk.", fn);
    return false;
  }
  if (!data.Found) {
    Error(L"Error cannot find 'data' chunk.", fn);
    return false;
  }
  DataStart = data.DataPosition;
  DataEnd = DataStart + data.Size;

  Debug(L"Assigning 'fmt ' chunk to WFX", fn);
  // Checked before the allocation, so a header cannot demand a huge buffer and the size fits the
  // 32-bit read length below.
  if (fmt.Size < kMinFmtSize || fmt.Size > kMaxFmtSize) {
    Error(L"Error 'fmt ' chunk is a bad size.", fn);
    return false;
  }
  if (!SeekSource(fmt.DataPosition)) {
    Error(L"Error cannot Set File Position.", fn);
    return false;
  }
  if (!FmtBytes.Alloc(fmt.Size, false, true) || !ReadRaw(FmtBytes.data, static_cast<uint32_t>(fmt.Size))) {
    FmtBytes.Free();
    Error(L"Error cannot read 'fmt ' chunk from file.", fn);
    return false;
  }
  AssignFormatsFromFmt();

  if (fact.Found && fact.Size >= 4) {
    uint8_t count[4];
    if (!SeekSource(fact.DataPosition)) {
      Error(L"Error cannot Set File Position", fn);
    } else if (ReadRaw(count, sizeof count)) {
      // The count is stored little-endian and put together byte by byte, independent of the byte
      // order and alignment of the host: 44 AC 00 00 gives 0xAC44 = 44100.
      FactSamples = static_cast<uint32_t>(count[0]) | static_cast<uint32_t>(count[1]) << 8 |
                    static_cast<uint32_t>(count[2]) << 16 | static_cast<uint32_t>(count[3]) << 24;
      Debug((XStr(L"Read 'fact' chunk: ") + XStr2Number::UInt64_Str(FactSamples) + L" samples").p, fn);
    } else {
      Error(L"Error cannot read 'fact' chunk from file.", fn);
    }
  }
  return true;
}

// Returns the PropertyBlob member, not a copy, or null on failure. The next call frees it, which
// ends the use of an earlier result. Properties without a value are left out rather than written
// empty.
const XMemBuffer* clWaveReaderCore::FillAudioProps(const wchar_t* tagSummary) {
  const wchar_t* const fn = L"FillAudioProps";
  NStdReport::TraceIn(Report, fn);
  PropertyBlob.Free();
  if (!PullOutFMTnDATA())
    return nullptr;

  const XStr summary(tagSummary ? tagSummary : L"");
  NTag properties;
  AddProperty(properties, L"Audio Quality", SourceFormat.AudioQualityText(), L"\tAudio Quality: ", Report);
  AddProperty(properties, L"Encoder Settings", SourceFormat.FormatTagText(), L"\tEncoder Settings: ", Report);

  XStr header;
  if (OutputFormat.IsExtensible()) {
    header = L"Wave Format Extensible";
  } else {
    const int64_t fmtSize = FmtSizeForHeaderText();
    // The exact sizes 16 and 14 are tested before the limit of 18, so only the other sizes below
    // 18, such as 15 or 17, are called invalid.
    if (fmtSize == 16)
      header = L"Wave Format PCM";
    else if (fmtSize == 14)
      header = L"Wave Format";
    else if (fmtSize < 18)
      header = L"Invalid";
    else
      header = L"Wave Format Extended";
  }
  AddProperty(properties, L"Wave Header", header, L"\tWave Header: ", Report);
  AddProperty(properties, L"Channel Mapping", SourceFormat.ChannelMappingText(), L"\tChannel Mapping: ", Report);

  uint64_t sampleCount = 0;
  if (SampleCountProperty(sampleCount))
    AddProperty(properties, L"Sample Count", XFormat::UInt64Grouped(sampleCount), L"\tSample Count: ", Report);

  XStr chunks;
  if (RiffChunksText(chunks))
    AddProperty(properties, L"Riff Chunks", chunks, L"\tRiff Chunks: ", Report);

  if (!summary.IsEmpty())
    AddProperty(properties, L"ID Tag", summary, L"\tID Tag: ", Report);

  XStr contains;
  // Puts the separator before every entry but the first, which gives a list like \"Album Art,
  // CRC\" with no trailing comma.
  auto addContained = [&contains](const wchar_t* what) {
    if (!contains.IsEmpty())
      contains += L", ";
    contains += what;
  };
  XStr artType;
  XStr artDescription;
  if (Tags.GetAlbumArt(1, artType, artDescription) != nullptr)
    addContained(L"Album Art");
  if (Tags.FindTag(L"_cdtoc") != nullptr)
    addContained(L"CD TOC");
  if (Tags.FindTag(L"_CRC") != nullptr)
    addContained(L"CRC");
  if (Tags.FindTag(L"replaygain_track_gain") != nullptr || Tags.FindTag(L"replaygain_album_gain") != nullptr)
    addContained(L"ReplayGain");
  if (!summary.IsEmpty())
    addContained((XStr(L"ID Tag [") + summary + L"]").p);
  if (!contains.IsEmpty())
    AddProperty(properties, L"Contains", contains, L"\tContains: ", Report);

  const uint16_t tag = SourceFormat.GetFormatTag();
  // Decided by the format tag alone; the audio data is not examined.
  const bool gapless = tag == kWaveFormatPCM || tag == kWaveFormatADPCM || tag == kWaveFormatIEEEFloat;
  AddProperty(properties, L"Gapless", XStr(gapless ? L"Yes" : L"No"), L"\tGapless: ", Report);

  if (!properties.ToRawData(PropertyBlob))
    return nullptr;
  NStdReport::TraceOut(Report, fn);
  return &PropertyBlob;
}

/*
 * Decodes Monkey's Audio files to PCM through libav's demuxer and decoder, after checking the file
 * header itself. Open reads tags, header and format and prepares the buffers. DecodeBlock then
 * pulls samples through ReadFrames, which has DecodeNextFrame unpack one whole compressed frame at
 * a time into FrameData. Two positions are kept, both in sample frames from the file's start:
 * Position, the next one to deliver, and ReaderPosition, where the reader stands after copying or
 * skipping. SetPosition works only after an Open that asked for audio. Close reports the errors
 * passed over and releases everything.
 */
#include "decoders/clDecoder_APE.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/packet.h>
#include <libavutil/error.h>
}

#include "decoders/LibavFunctions.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "decoders/LibavCodec.h"
#include "decoders/LibavFormatInput.h"
#include "engine/ModuleShims.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"
#include "tags/TagAPEv2.h"
#include "tags/TagID3v1.h"

namespace {

const clDecoderBase::STListedType kDecodes[] = {
    {L".ape", L"Monkeys Audio"},
};

const wchar_t* const kStreamingDecodes[] = {
    L"audio/ape",           L"application/ape",           L"audio/x-ape",
    L"application/x-ape",   L"audio/monkeysaudio",        L"application/monkeysaudio",
    L"audio/x-monkeysaudio", L"application/x-monkeysaudio", L"audio/monkeys-audio",
    L"application/monkeys-audio", L"audio/x-monkeys-audio", L"application/x-monkeys-audio",
};

// Open reads this setting as ApeIgnoreErrors and takes any value but 0 as the second choice.
// DecodeBlock then passes over damaged frames instead of stopping.
const STDecoderOption kOptions[] = {
    {L"Corrupt APE File",
     L"CodecOptions\\ApeIgnoreErrors",
     {L"Stop Decoding on Error", L"Continue Decoding (show error as information)"}},
};

// One pair of error code and report text, looked up by ErrorMessage.
struct STErrorText {
  int Code;
  const wchar_t* Text;
};

// The module's own error codes and the results of Header.Read share this numbering, so Open can
// pass either to ErrorText. A code without an entry here reads "Undefined".
const STErrorText kErrorTexts[] = {
    {1000, L"I/O read error"},
    {1001, L"I/O write error"},
    {1002, L"Invalid Input File"},
    {1003, L"Invalid Output File"},
    {1004, L"Input file file too large"},
    {1005, L"Input file unsupported bit depth"},
    {1006, L"Input file unsupported sample rate"},
    {1007, L"Input file unsupported channel count"},
    {1008, L"Input file too small"},
    {1009, L"Invalid checksum"},
    {1010, L"Decompressing frame"},
    {1011, L"Initializing unmac"},
    {1012, L"Invalid function parameter"},
    {1013, L"Unsupported file type"},
    {1014, L"Unsupported older compression version"},
    {1015, L"Unable to open file, is in use in another program"},
    {2000, L"Insufficient memory"},
    {3000, L"Loading MAC.dll"},
    {3001, L"Loading MACinfo.dll"},
    {3002, L"Loading UnMAC.dll"},
    // The encoder module's answer where no compressor is linked in.
    {3003, L"Monkey's Audio compressor is not available on this system"},
    {4000, L"User stopped processing"},
    {4001, L"Skipped"},
    {5000, L"Bad parameter"},
    {6000, L"APE compress too much data"},
};

// The most sample frames one frame of a file may hold: the encoder's largest frame
// (insane compression) with room to spare. A header or a frame that claims more is
// damaged, and nothing is allocated for it.
constexpr uint32_t kMaxBlocksPerFrame = 73728 * 64;

// The start of the file that is read for the header: the header itself, after an ID3v2
// tag of at most this size.
constexpr uint64_t kMaxLeadingTag = 16 << 20;

// Reads four bytes as a little-endian number, independent of the host's byte order and of
// alignment. The bytes 00 20 01 00 give 0x12000, which is 73728. The caller must make sure that
// four bytes are there.
uint32_t LE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// Built once, on the first call, and kept until the program ends, so the returned reference stays
// valid for callers that hold it.
const clDecoderBase::STDescription& clDecoder_APE::Description() {
  static const STDescription description = [] {
    STDescription d;
    d.Types = ModuleTypeLists(kDecodes, kStreamingDecodes);
    d.Description = L"Monkeys Audio Decoder";
    d.PropertyElements = L"Audio Quality\rEncoder\rEncoder Settings\rSample Count\rGapless\rID Tag\rContains";
    d.Options = DecoderOptionList(kOptions);
    return d;
  }();
  return description;
}

clDecoder_APE::clDecoder_APE(const STNStdReport& report) : clDescribedDecoder(report) {}

// Packet is a raw libav pointer that no member destructor frees, so an object dropped without
// Close still has to go through CloseAll.
clDecoder_APE::~clDecoder_APE() {
  CloseAll();
}

// A linear search over the table. Neither 0 nor the end-of-data answer -1 has an entry, so both
// give "Undefined".
const wchar_t* clDecoder_APE::ErrorMessage(int code) {
  for (const auto& e : kErrorTexts)
    if (e.Code == code)
      return e.Text;
  return L"Undefined";
}

XStr clDecoder_APE::ErrorText(int code) {
  return XStr(L"Error: ") + ErrorMessage(code);
}

// Turns the header's version number, in thousandths, into text: 3990 becomes 399 hundredths and
// reads "v3.99", while 3800 reads "v3.8" and 4000 reads "v4".
XStr clDecoder_APE::EncoderText(int version) {
  // Hundredths, rounded; trailing zeros of the decimals go.
  const int hundredths = (version + 5) / 10;
  XStr text = XStr(L"Monkey's Audio v") + XStr2Number::Int_Str(hundredths / 100);
  const int decimals = hundredths % 100;
  // The tens digit is written even when it is 0, so that 401 hundredths reads "4.01" and not
  // "4.1". Only a zero in the last place is left out.
  if (decimals != 0) {
    text += L".";
    text += XStr2Number::Int_Str(decimals / 10);
    if (decimals % 10 != 0)
      text += XStr2Number::Int_Str(decimals % 10);
  }
  return text;
}

// Only the exact level values have a name. Any other gives an empty text, on which FillProperties
// leaves out the "Encoder Settings" line.
XStr clDecoder_APE::LevelText(int level) {
  switch (level) {
    case 1000:
      return XStr(L"Fast Compression");
    case 2000:
      return XStr(L"Normal Compression");
    case 3000:
      return XStr(L"High Compression");
    case 4000:
      return XStr(L"Extra High Compression");
    case 5000:
      return XStr(L"Insane Compression");
    default:
      return XStr(L"");
  }
}

// False after an Open that asked for tags alone, since the demuxer and the codec are made only for
// the audio flags. DecodeBlock and SetPosition refuse to work then.
bool clDecoder_APE::HaveDecoder() const {
  return Codec != nullptr && Codec->IsOpen() && Input != nullptr && Input->IsOpen();
}

// Can be called at any time, also twice or on a half-finished Open. The demuxer was opened over a
// pointer to Source, so Input has to go before Source is closed. Length, header, error count and
// decode range are left as they are.
void clDecoder_APE::CloseAll() {
  if (Packet != nullptr)
    av_packet_free(&Packet);
  Packet = nullptr;
  Codec.reset();
  Input.reset();
  Source.Close();
  FrameData.Free();
  FrameOffset = 0;
  ReaderPosition = 0;
  DropBefore = 0;
  DataEnded = false;
}

// Each step runs only for the request flags that need it, and the order matters: tags before
// properties, because the properties name the tag kind, and header before both properties and
// audio information. The decode range is not reset here, so a range set beforehand applies to this
// file.
int clDecoder_APE::Open(STDecoderOpen* request) {
  const wchar_t* const fn = L"Open";
  CloseAll();
  ErrorCount = 0;
  Position = 0;
  CollectedErrors.RemoveAll();
  Tags.Tags.DeleteAll();
  TagKind = L"";
  LengthFrames = -1;
  IgnoreErrors = DecoderOptionList::ReadCodecOption(L"ApeIgnoreErrors") != 0;
  if (!AcceptRequest(request))
    return 0;
  if (!OpenSource(Source, request->FileName))
    return 0;
  // Tags are looked for in local files only, as the readers work on the file descriptor.
  const bool local = !Source.IsURLSource;

  // Properties need the tags too, for "ID Tag" and "Contains". The APE tag is read first, so its
  // fields win over those of ID3v1.
  if ((request->Flags & (STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps)) != 0 && local) {
    TagAPEv2 ape(Source.Fd);
    TagID3v1 id3(Source.Fd);
    BaseTag* const readers[] = {&ape, &id3};
    ReadIDTagsFrom(readers, 2);
    // The tag readers move the file position, and the header below is read from wherever the
    // source stands.
    Source.Seek(0, XFile::kFromStart);
  }

  const uint32_t audioFlags =
      STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo | STDecoderOpen::FillAudioProps;
  if ((request->Flags & audioFlags) != 0) {
    Debug(L"Creating Monkey Object", fn);
    // The header first, from the source's start: its sizes are checked against the file
    // before the demuxer allocates anything for them. A stream is read forward, so the
    // bytes go to the demuxer afterwards through a fresh request.
    bool sizeFailed = false;
    const int64_t fileSize = Source.GetSize(&sizeFailed);
    std::vector<uint8_t> start(ApeHeader::kHeaderBytes + 10);
    int32_t got = Source.Read(start.data(), static_cast<uint32_t>(start.size()));
    // A failed read leaves an empty buffer, which Header.Read is then given to judge.
    start.resize(got > 0 ? static_cast<size_t>(got) : 0);
    const uint64_t leading = ApeHeader::ID3v2Size(start.data(), start.size());
    // With a leading ID3v2 tag the header lies beyond the bytes read so far, so the tag and the
    // header are read together. A tag over 16 MiB is not followed, and Header.Read sees just the
    // first bytes.
    if (leading > 0 && leading <= kMaxLeadingTag) {
      std::vector<uint8_t> more(static_cast<size_t>(leading) + ApeHeader::kHeaderBytes);
      if (Source.Seekable) {
        Source.Seek(0, XFile::kFromStart);
        got = Source.Read(more.data(), static_cast<uint32_t>(more.size()));
      } else {
        // A source that cannot go back keeps the bytes it already gave: they are copied to the
        // front and only the remainder is read. A failed read counts as 0 further bytes.
        std::memcpy(more.data(), start.data(), start.size());
        const int32_t rest = Source.Read(more.data() + start.size(), static_cast<uint32_t>(more.size() - start.size()));
        got = static_cast<int32_t>(start.size()) + std::max<int32_t>(rest, 0);
      }
      more.resize(got > 0 ? static_cast<size_t>(got) : 0);
      start.swap(more);
    }
    // A size of -1 tells the header check that the file's length is not known.
    const int headerResult = Header.Read(start.data(), start.size(), sizeFailed ? -1 : fileSize);
    if (headerResult == ApeHeader::kOk && Header.BlocksPerFrame > kMaxBlocksPerFrame) {
      Error(ErrorText(ApeHeader::kInvalidInputFile).p, fn);
      CloseAll();
      return 0;
    }
    if (headerResult != ApeHeader::kOk) {
      Error(ErrorText(headerResult).p, fn);
      CloseAll();
      return 0;
    }
    const bool rewound = Source.Seekable ? Source.Seek(0, XFile::kFromStart) : Source.RequestFrom(0);
    if (!rewound) {
      Error(ErrorText(kErrorIORead).p, fn);
      CloseAll();
      return 0;
    }
    Input = std::make_unique<LibavFormatInput>();
    Codec = std::make_unique<LibavCodec>();
    LibavCodec::SilenceLog();
    std::string why;
    if (!Input->Open(&Source, "ape", why)) {
      Debug(XStr(L"The demuxer refuses the file: ") + XStr::FromUTF8(why.c_str()), fn);
      Error(ErrorText(ApeHeader::kInvalidInputFile).p, fn);
      CloseAll();
      return 0;
    }
    const AVCodecParameters* parameters = Input->Parameters();
    LibavCodec::Parameters codecParameters;
    codecParameters.SampleRate = parameters->sample_rate;
    codecParameters.Channels = parameters->ch_layout.nb_channels;
    codecParameters.BitsPerCodedSample = parameters->bits_per_coded_sample;
    // A frame whose checksum does not match fails instead of handing out what it made.
    codecParameters.Options.emplace_back("err_detect", "crccheck+explode");
    // Header sizes the output format and the frame buffers, while the codec works from the
    // demuxer's figures. If the two disagreed, decoded samples would not fit the layout promised
    // to the caller, so the file is refused. The comparison comes first, and on a mismatch the
    // codec is not opened at all.
    if (parameters->ch_layout.nb_channels != Header.Channels ||
        parameters->sample_rate != static_cast<int>(Header.SampleRate) ||
        parameters->bits_per_coded_sample != Header.BitsPerSample ||
        !Codec->Open("ape", parameters->extradata, static_cast<size_t>(std::max(parameters->extradata_size, 0)),
                     codecParameters)) {
      Debug(XStr(L"The decoder refuses the file: ") + XStr::FromUTF8(Codec->LastError().c_str()), fn);
      Error(ErrorText(ApeHeader::kInvalidInputFile).p, fn);
      CloseAll();
      return 0;
    }
    Packet = av_packet_alloc();
    if (Packet == nullptr) {
      Error(ErrorText(kErrorInsufficientMemory).p, fn);
      CloseAll();
      return 0;
    }
    LengthFrames = Header.TotalBlocks;
    OutputFormat.SetPCM(static_cast<uint16_t>(Header.Channels), Header.SampleRate,
                        static_cast<uint16_t>(Header.BitsPerSample));
    Debug(L"Created", fn);
  }

  if ((request->Flags & STDecoderOpen::FillAudioProps) != 0) {
    FillProperties();
    HandOverProperties(request);
  }
  if ((request->Flags & STDecoderOpen::ReadIDTags) != 0)
    HandOverTags(request);
  if ((request->Flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo)) != 0) {
    // The length reported is that of the decode range. With 1,000,000 frames and a range starting
    // at 200,000 without an end, it is 800,000; a start beyond the end gives 0.
    const int64_t end = EndFrame();
    const int64_t frames = end < RangeStart ? 0 : end - RangeStart;
    // The bit rate reported is that of the decoded PCM, not of the compressed file: 44100 Hz,
    // 16-bit stereo gives 176400 * 8 = 1,411,200. It is computed in 64 bits and capped, because
    // the field holds 32.
    const uint64_t pcmRate = static_cast<uint64_t>(OutputFormat.GetAvgBytesPerSec()) * 8;
    bool sizeFailed = false;
    const int64_t size = Source.GetSize(&sizeFailed);
    FillAudioInfo(request->AudioInfo, frames,
                  static_cast<int32_t>(std::min<uint64_t>(pcmRate, std::numeric_limits<int32_t>::max())),
                  sizeFailed ? 0 : size);
  }
  if ((request->Flags & STDecoderOpen::PrepareToDecodeAudio) != 0) {
    if (!CreateDecodeBuffer())
      return 0;
    // SetPosition counts from the range's start, so 0 means RangeStart. Without a range the
    // demuxer already stands at the first frame and no seek is needed.
    if (RangeStart > 0 && !SetPosition(0)) {
      Error(ErrorText(kErrorDecompressingFrame).p, fn);
      return 0;
    }
  }
  return 1;
}

// Relies on Header, LengthFrames and TagKind, which Open has filled by then. The lines added with
// false are kept out of the debug log.
void clDecoder_APE::FillProperties() {
  BeginProperties();
  AddProperty(L"Audio Quality", L"Perfect (Lossless)", false);
  AddProperty(L"Encoder", EncoderText(Header.Version).p);
  const XStr level = LevelText(Header.CompressionLevel);
  if (!level.IsEmpty())
    AddProperty(L"Encoder Settings", level.p);
  AddProperty(L"Sample Count", XFormat::IntGrouped(LengthFrames).p);
  if (!TagKind.IsEmpty())
    AddProperty(L"ID Tag", TagKind.p);
  const XStr contains = ContainsText(nullptr);
  if (!contains.IsEmpty())
    AddProperty(L"Contains", contains.p);
  AddProperty(L"Gapless", L"Yes", false);
  FinishProperties();
}

// The frame at which decoding stops, exclusive. For a file of 1000 frames, a RangeEnd of -1 or
// 1500 gives 1000 and one of 400 gives 400. An unknown length counts as 0.
int64_t clDecoder_APE::EndFrame() const {
  const int64_t total = std::max<int64_t>(LengthFrames, 0);
  if (RangeEnd == -1 || RangeEnd > total)
    return total;
  return RangeEnd;
}

// Goes through bytes: 44100 frames of 16-bit stereo are 176400 bytes, one second at 44100 Hz, so
// 1000 ms.
int64_t clDecoder_APE::FramesToMs(int64_t frames) const {
  if (frames <= 0)
    return 0;
  return OutputFormat.BytesToMs(frames * OutputFormat.GetBlockAlign());
}

// Fills FrameData with the next compressed frame and answers 0, -1 at the end of the data, or an
// error code. After an error ReaderPosition stands behind the part that was lost, which lets
// DecodeBlock carry on from there when errors are ignored.
int clDecoder_APE::DecodeNextFrame() {
  FrameData.used = 0;
  FrameOffset = 0;
  const uint32_t align = OutputFormat.GetBlockAlign();
  for (;;) {
    if (DataEnded)
      return -1;
    const int read = Input->ReadPacket(Packet);
    if (read == AVERROR_EOF) {
      DataEnded = true;
      return -1;
    }
    if (read < 0) {
      // The demuxer moves on to the next frame after one it cannot read; a source that
      // no longer reads ends the data.
      if (read == AVERROR(EIO) && Source.IsEOF())
        DataEnded = true;
      // The length of an unreadable frame is unknown, so a full one is assumed: from 73728, with
      // 73728 blocks per frame, the reader moves to 147456, but not past the file's end.
      ReaderPosition = std::min<int64_t>(ReaderPosition + Header.BlocksPerFrame, LengthFrames);
      return kErrorIORead;
    }
    // Every frame starts with its length in sample frames, put there by the demuxer.
    const int64_t frameStart = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : ReaderPosition;
    const uint32_t blocks = Packet->size >= 4 ? LE32(Packet->data) : 0;
    const int64_t frameEnd = frameStart + blocks;
    // The length comes from the file and sets the size of the allocation below, so it may not
    // exceed what the header allows for one frame.
    if (blocks == 0 || blocks > Header.BlocksPerFrame || frameStart < 0) {
      // Moves on by at least one sample frame, even when the packet claims a length of 0, so that
      // a caller ignoring errors does not meet the same position again.
      ReaderPosition = std::min<int64_t>(std::max(frameEnd, ReaderPosition + 1), LengthFrames);
      return kErrorDecompressingFrame;
    }
    // After a seek, a frame that ends at or before the target is passed over without being
    // decoded.
    if (frameEnd <= DropBefore)
      continue;
    if (!FrameData.Alloc(static_cast<uint64_t>(blocks) * align)) {
      ReaderPosition = frameEnd;
      return kErrorInsufficientMemory;
    }
    int failure = 0;
    if (!Codec->SendPacket(Packet->data, static_cast<size_t>(Packet->size))) {
      failure = Codec->LastErrorCode() == AVERROR_INVALIDDATA ? kErrorInvalidChecksum : kErrorDecompressingFrame;
    }
    uint64_t used = 0;
    // One packet may come out in several pieces, so they are appended until the codec asks for
    // more input.
    while (failure == 0) {
      const LibavCodec::Result result = Codec->ReceiveFrame();
      if (result == LibavCodec::Result::NeedsInput || result == LibavCodec::Result::End)
        break;
      if (result == LibavCodec::Result::Failed) {
        failure =
            Codec->LastErrorCode() == AVERROR_INVALIDDATA ? kErrorInvalidChecksum : kErrorDecompressingFrame;
        break;
      }
      const bool eight = Header.BitsPerSample == 8;
      const LibavCodec::SampleType type = Header.BitsPerSample == 24 ? LibavCodec::SampleType::Int24
                                                                        : LibavCodec::SampleType::Int16;
      const size_t bytes = Codec->FrameBytes(type);
      // The codec layer counts 8-bit samples as 16-bit ones, so only half as many bytes reach
      // FrameData.
      const size_t outBytes = eight ? bytes / 2 : bytes;
      // Checked before anything is written: a piece that would run past the space allocated for
      // this frame makes the frame fail.
      if (Codec->FrameChannels() != Header.Channels || FrameData.size - used < outBytes) {
        failure = kErrorDecompressingFrame;
        break;
      }
      if (eight) {
        // WAV keeps 8-bit samples unsigned; the codec layer hands them over as 16 bits.
        std::vector<int16_t> wide(bytes / 2);
        Codec->Interleave(type, wide.data(), bytes);
        // The upper byte is moved from signed to unsigned: -32768 becomes 0, 0 becomes 128 and
        // 32512 becomes 255.
        for (size_t i = 0; i < wide.size(); ++i)
          FrameData.data[used + i] = static_cast<uint8_t>((wide[i] >> 8) + 128);
      } else {
        Codec->Interleave(type, FrameData.data + used, FrameData.size - used);
      }
      used += outBytes;
    }
    // A frame that decodes without an error but gives fewer samples than it announced also counts
    // as damaged. Otherwise all later samples would shift against their positions.
    if (failure == 0 && used != static_cast<uint64_t>(blocks) * align)
      failure = kErrorDecompressingFrame;
    if (failure != 0) {
      // The decoder starts the next frame afresh; this one is dropped whole.
      Codec->Flush();
      FrameData.used = 0;
      ReaderPosition = std::min<int64_t>(std::max(frameEnd, ReaderPosition), LengthFrames);
      return failure;
    }
    FrameData.used = used;
    ReaderPosition = frameStart;
    if (DropBefore > frameStart) {
      // The target lies inside this frame, so the samples before it are stepped over. With a
      // target of 100000 and a frame starting at 73728, that is 26272 sample frames, or 105088
      // bytes in 16-bit stereo.
      FrameOffset = static_cast<uint64_t>(DropBefore - frameStart) * align;
      ReaderPosition = DropBefore;
    }
    // The target is reached, so the frames that follow are taken from their first sample.
    DropBefore = 0;
    return 0;
  }
}

// Copies want sample frames to out, crossing compressed frames as needed. When it stops early, got
// still tells how many were copied before the failure, and the caller can use those.
int clDecoder_APE::ReadFrames(uint8_t* out, int64_t want, int64_t& got) {
  got = 0;
  const uint32_t align = OutputFormat.GetBlockAlign();
  while (got < want) {
    const uint64_t available = (FrameData.used - FrameOffset) / align;
    if (available == 0) {
      const int code = DecodeNextFrame();
      if (code != 0)
        return code;
      continue;
    }
    const uint64_t take = std::min<uint64_t>(available, static_cast<uint64_t>(want - got));
    std::memcpy(out + static_cast<uint64_t>(got) * align, FrameData.data + FrameOffset, take * align);
    FrameOffset += take * align;
    got += static_cast<int64_t>(take);
    ReaderPosition += static_cast<int64_t>(take);
  }
  return 0;
}

// Delivers up to one decode buffer of PCM, cut off at the end of the range. With errors ignored,
// the loop tries again behind the damage until it has samples or reaches the end.
int clDecoder_APE::DecodeBlock(STAudioBlock* block, double) {
  const wchar_t* const fn = L"DecodeBlock";
  if (!HaveDecoder() || block == nullptr)
    return 0;
  DecodeBuffer.used = 0;
  const uint32_t align = OutputFormat.GetBlockAlign();
  const int64_t end = EndFrame();
  int64_t got = 0;
  for (;;) {
    // Block times count from the start of the range, not of the file. This is set again on each
    // pass, since skipping damage moves Position.
    block->Position = FramesToMs(Position - RangeStart);
    // Reached when decoding is already at the end, for instance after damage that ran up to it.
    // The block is then marked as the last one and its data fields are not set.
    if (Position >= end) {
      block->LastBlock = 1;
      std::memcpy(&block->Info.WFXEx, OutputFormat.Get(), sizeof(tWAVEFORMATEX));
      return 1;
    }
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(DecodeBuffer.size / align), end - Position);
    if (want <= 0)
      return 0;
    const int code = ReadFrames(DecodeBuffer.data, want, got);
    if (code == 0 && got == want) {
      Position += got;
      break;
    }
    // Data that ends early answers -1, which has no text of its own, so the line reads "Error:
    // Undefined".
    const XStr text = ErrorText(code > 0 ? code : 0);
    if (!IgnoreErrors) {
      Error(text.p, fn);
      Error(L"Error cannot decode data, audio file corrupt?", fn);
      return 0;
    }
    // The same text is collected only once, while ErrorCount goes up for each failure, so the
    // count reported at Close can exceed the number of texts listed.
    CollectError(text.p);
    ++ErrorCount;
    // What the reader could not give is skipped: a damaged frame as a whole, or the
    // rest of a file that ended early.
    if (code == -1 || DataEnded)
      ReaderPosition = std::max(ReaderPosition, end);
    // Samples copied before the damage are still delivered, and Position jumps over the gap
    // without silence in its place. If 7578 frames up to 73728 were copied and the next frame,
    // ending at 147456, is damaged, the block holds 7578 frames and Position becomes 147456.
    if (got > 0) {
      Position = std::min(std::max(ReaderPosition, Position + got), end);
      break;
    }
    // Nothing was copied, so the loop goes round again. Moving by at least one sample frame makes
    // sure that it ends.
    Position = std::max(ReaderPosition, Position + 1);
  }
  DecodeBuffer.used = static_cast<uint64_t>(got) * align;
  block->Data = DecodeBuffer.data;
  block->DataLen = static_cast<uint32_t>(DecodeBuffer.used);
  std::memcpy(&block->Info.WFXEx, OutputFormat.Get(), sizeof(tWAVEFORMATEX));
  const uint64_t pcmRate = static_cast<uint64_t>(OutputFormat.GetAvgBytesPerSec()) * 8;
  block->Info.bps = static_cast<int32_t>(std::min<uint64_t>(pcmRate, std::numeric_limits<int32_t>::max()));
  block->Info.Lengthmsec = OutputFormat.BytesToMs(block->DataLen);
  block->LastBlock = Position >= end ? 1 : 0;
  return 1;
}

// Takes a frame counted from RangeStart. Negative values mean the range's start, and values past
// the file's end stop at its length. Samples left in FrameData and in the codec belong to the old
// position and are dropped first.
int clDecoder_APE::SetPosition(int64_t frame) {
  if (!HaveDecoder())
    return 0;
  int64_t target = RangeStart + std::max<int64_t>(frame, 0);
  target = std::min(target, LengthFrames);
  FrameData.used = 0;
  FrameOffset = 0;
  Codec->Flush();
  DataEnded = false;
  // The demuxer goes to the frame that holds the target; the samples before the target
  // are decoded and dropped, so the next block starts exactly there.
  if (target < LengthFrames) {
    // Not done for a target at the very end, where no frame holds it; the next DecodeBlock then
    // answers with the closing block.
    const int sought = Input->SeekBackwardTo(target);
    if (sought < 0) {
      Debug(XStr(L"The demuxer could not seek: ") + XStr::FromUTF8(LibavFormatInput::ErrorText(sought).c_str()),
            L"SetPosition");
      return 0;
    }
  }
  DropBefore = target;
  ReaderPosition = target;
  Position = target;
  return 1;
}

// The error count and texts outlive CloseAll and are reported first. The tag and property blobs
// handed out by Open are not released here.
int clDecoder_APE::Close(STEncoderBegin*) {
  ReportDecodingErrors(ErrorCount);
  CloseAll();
  return 1;
}

// Unlike the inherited version, this one answers 1 in every case, and a missing file gives only a
// debug line.
int clDecoder_APE::DeleteATag(const wchar_t* path, const wchar_t* names) {
  // A path that names no file has no tag to delete: the call still succeeds.
  if (!TagFileExists(path, true))
    return 1;
  // A removal that failed is not reported: the call succeeds whatever the tag's state.
  DeleteFromAPETag(path, names);
  return 1;
}

// The format the module reads.
constexpr STFormatDescription kFormats_APE[] = {
    {L"Monkey's Audio", STFormatDescription::Lossless, L".ape"},
    {nullptr, 0, nullptr},
};

// A const object at namespace scope is private to its source file by default; extern makes the
// record visible to the rest of the program.
extern const STDecoderModule kDecoderModule_APE = MakeDecoderModule<clDecoder_APE>(L"Monkey's Audio", kFormats_APE);

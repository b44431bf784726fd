/*
 * Turns PCM blocks into Apple Lossless frames in an M4A file and, on request, decodes the finished
 * file to compare checksums. BeginConversion settles the channel map and opens codec, stream and
 * writer; EncodeBlock reorders channels where needed, hashes the audio and cuts it into codec
 * frames, carrying a remainder over in InputBuffer. EndConversion finishes the writer, closes the
 * stream, trims the sample-to-chunk table and verifies, in that order, because the last two reopen
 * the file by its path.
 */
#include "encoders/clEncoder_ALAC.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "encoders/EncoderConventions.h"
#include "encoders/M4AWriter.h"
#include "engine/ModuleShims.h"
#include "engine/NStdReport.h"
#include "engine/clkVDecoder.h"
#include "engine/pcm/SpeakerLayouts.h"
#include "engine/pcm/WaveFormatRecords.h"
#include "foundation/files/XFile.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/text/XNativePath.h"
#include "mp4/clM4AHandler.h"

namespace {

// The layouts of Apple Lossless streams by channel count (1 to 8), as WAVE masks in
// the order libavcodec takes the channels. Eight channels are C Lc Rc L R Ls Rs LFE;
// their Lc/Rc slots carry the side pair of a 7.1 source, which has no other place, and
// the M4A decoder gives them back as the side pair.
constexpr uint32_t kALACLayouts[ALACEncoder::kMaxChannels] = {0x4, 0x3, 0x7, 0x107, 0x37, 0x3F, 0x13F, 0x63F};

constexpr const wchar_t* kVerifying = L"Apple Lossless: Verifying Written File...";

// Estimated output: this share of the PCM.
constexpr int64_t kEstimateNumerator = 474;
constexpr int64_t kEstimateDenominator = 711;

// The verification opens the file with every step of the decoder's Open: prepare to
// decode, audio information, tags and audio properties.
constexpr uint32_t kVerifyOpenFlags = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo |
                                      STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;
// A decoder that keeps answering blocks without audio and without an end has lost its
// way; the verification gives up after this many in a row.
constexpr int kVerifyEmptyBlockLimit = 10000;

// The reserved, unused second entry of the sample-to-chunk table.
constexpr uint32_t kStscEntryBytes = 12;
// The whole box as reserved: 8 bytes of header, 4 of version and flags, 4 of entry count and two
// entries of 12. Without the second entry 28 remain.
constexpr uint32_t kStscReservedSize = 40;

XStr WriteError(const XStr& path) {
  return XStr(L"Error Writing To File (disk full?): ") + path;
}

// Numbers in M4A boxes are big-endian: the bytes 00 00 00 28 (hex) read as 40.
uint32_t BE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// One box found inside a range of the file.
struct STBox {
  // Positions count from the start of the file, so one box's DataPos can start the search inside
  // it and HeaderPos can be sought directly.
  int64_t HeaderPos = 0;
  int64_t DataPos = 0;
  int64_t DataLength = 0;
  uint64_t Size = 0;
  bool Is64Bit = false;
};

// The first box of that type among the boxes of [start, start + length).
bool FindBox(int fd, int64_t start, int64_t length, const char* type, STBox& box) {
  clM4AHandler handler;
  if (!handler.ScanAtoms(fd, STNStdReport::Silent(), start, length))
    return false;
  const STM4AAtom* atom = handler.FindAtom(type, false, 0);
  if (atom == nullptr || atom->DataLength > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return false;
  box.HeaderPos = handler.GetAtomHeaderPos(atom);
  box.DataPos = handler.GetAtomDataPos(atom);
  box.DataLength = static_cast<int64_t>(atom->DataLength);
  box.Size = atom->Size;
  box.Is64Bit = atom->Is64Bit;
  return true;
}

// Takes delta bytes off the 32-bit size in the box header at position.
bool ShrinkBox(XFile& file, int64_t position, uint32_t delta) {
  // Size and type are read together and written back with only the size lowered: with delta 12, 40
  // becomes 28. The size must be a plain 32-bit one of at least delta, or the subtraction wraps.
  uint8_t header[8];
  bool failed = false;
  if (!file.Seek(position, 0) || file.Read(header, sizeof header, XFile::kFromCurrent, &failed) != 8 || failed)
    return false;
  PutBE32(header, BE32(header) - delta);
  return file.Seek(position, 0) && file.Write(header, sizeof header, XFile::kFromCurrent);
}

}  // namespace

clEncoder_ALAC::clEncoder_ALAC(const STNStdReport& report) : Report(report) {}

clEncoder_ALAC::~clEncoder_ALAC() {
  CloseOutput();
}

// The writer goes first because it was opened on Stream. Both pointers are cleared, so a repeated
// call does nothing and callers need not look at what is open.
void clEncoder_ALAC::CloseOutput() {
  if (Writer != nullptr)
    M4AWriter_Discard(Writer);
  Writer = nullptr;
  if (Stream != nullptr)
    fclose(Stream);
  Stream = nullptr;
}

int64_t clEncoder_ALAC::EstimateSize(int64_t lengthMs, const tWAVEFORMATEX* format) {
  if (format == nullptr || lengthMs <= 0)
    return 0;
  clWaveFormat pcm(format);
  pcm.SetFormat(kWaveFormatPCM);
  // One minute of 16-bit stereo at 44100 Hz is 60000 * 176400 / 1000 = 10584000 bytes of PCM and
  // gives an estimate of 7056000. The 128-bit products cannot overflow, and the result is capped
  // at the int64_t maximum.
  const __int128 pcmBytes = static_cast<__int128>(lengthMs) * pcm.GetAvgBytesPerSec() / 1000;
  const __int128 bytes = pcmBytes * kEstimateNumerator / kEstimateDenominator;
  return bytes > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                     : static_cast<int64_t>(bytes);
}

int clEncoder_ALAC::Get(const wchar_t* key, STModuleValue* value) {
  using namespace EncoderConventions;
  if (value == nullptr)
    return 0;
  // The settings this encoder reads: the converter warns of any other option it was given.
  if (EncoderConventions::KeyIs(key, EncoderConventions::kSettingNames))
    return EncoderConventions::AnswerSettingNames(value, L"v");
  if (KeyIs(key, kExtension)) {
    ExtensionText = L".m4a";
    return AnswerExtension(value, ExtensionText.p);
  }
  if (KeyIs(key, kEstimatedFileSize))
    return AnswerEstimate(value, EstimateSize(value->InValue, static_cast<const tWAVEFORMATEX*>(value->Data)));
  return 0;
}

int clEncoder_ALAC::Set(const wchar_t*, STModuleValue*) {
  return 0;
}

// Returns 1 with everything ready for EncodeBlock, or 0 after a refusal. The format checks and the
// codec's start come before fopen, which would otherwise have emptied an existing file for a
// source that is then refused.
int clEncoder_ALAC::BeginConversion(STEncoderBegin* begin) {
  const wchar_t* const fn = L"BeginConversion";
  CloseOutput();
  Codec.reset();
  EncodedFrames = 0;
  Buffered = 0;
  if (EncoderConventions::RejectMemoryOutput(Report, begin))
    return 0;
  OutputPath = begin->OutFile;
  const XListElementValue settings(begin->EncoderSettings != nullptr ? begin->EncoderSettings : L"", 1);
  Verify = settings.Exists(L"v", true);
  EncoderConventions::TraceConverting(Report, *begin);
  SourceFormat.AssignSized(&begin->AudioInfo->WFXEx, sizeof begin->AudioInfo->WFXEx);

  const uint32_t bits = SourceFormat.GetBitsPerSample();
  const uint32_t channels = SourceFormat.GetChannels();
  if (bits != 16 && bits != 24) {
    NStdReport::Error(L"Error Apple Lossless accepts only 16 / 24 bit.", Report, fn);
    return 0;
  }
  if (channels == 0 || channels > ALACEncoder::kMaxChannels) {
    NStdReport::Error(L"Error Apple Lossless does not accept this channel configuration.", Report, fn);
    return 0;
  }
  if (SourceFormat.GetFormatTag() != kWaveFormatPCM) {
    NStdReport::Error(L"Error Apple Lossless accepts only PCM audio source.", Report, fn);
    return 0;
  }
  // A source that names its speakers keeps each one in its place (or the nearest place
  // the format has); one that names none is taken to be in the format's own layout.
  ChannelMap.clear();
  SourceChannels = channels;
  uint32_t fileChannels = channels;
  const uint32_t named = SpeakerLayouts::NamedMask(SourceFormat.GetChannelMask(), static_cast<int>(channels));
  // Mono and stereo are not remapped, nor is a source that already matches. Six channels named
  // 0x3F equal the sixth table entry and pass as they are; six named 0x60F, with side instead of
  // back speakers, go through Nearest. A result of 0 leaves ChannelMap empty and the channels in
  // source order.
  if (channels > 2 && named != 0 && named != kALACLayouts[channels - 1]) {
    int map[SpeakerLayouts::kMaxChannels];
    const uint32_t layout =
        SpeakerLayouts::Nearest(named, kALACLayouts, ALACEncoder::kMaxChannels, ALACEncoder::kMaxChannels, map);
    if (layout != 0) {
      fileChannels = static_cast<uint32_t>(SpeakerLayouts::Count(layout));
      ChannelMap.assign(map, map + fileChannels);
    }
  }
  SourceFormat.ReduceExtensible();
  const uint32_t bytesPerFrame = fileChannels * bits / 8;

  Codec = std::make_unique<ALACEncoder>();
  InputFormat = AudioFormatDescription{};
  InputFormat.mBytesPerPacket = bytesPerFrame;
  InputFormat.mBytesPerFrame = bytesPerFrame;
  InputFormat.mChannelsPerFrame = fileChannels;
  OutputFormat = AudioFormatDescription{};
  OutputFormat.mSampleRate = SourceFormat.GetSampleRate();
  OutputFormat.mFormatFlags =
      bits == 16 ? ALACEncoder::kFormatFlag16BitSourceData : ALACEncoder::kFormatFlag24BitSourceData;
  OutputFormat.mChannelsPerFrame = fileChannels;
  if (Codec->InitializeEncoder(OutputFormat) != ALACEncoder::kNoErr) {
    NStdReport::Error(L"Unable to initiatlize ALAC encoder.", Report, fn);
    NStdReport::Information(XStr::FromUTF8(Codec->LastError().c_str()).p, Report, fn);
    Codec.reset();
    return 0;
  }
  ALACSpecificConfig config;
  Codec->GetConfig(config);
  FrameLength = config.frameLength;
  // Bytes of one full codec frame in the file's layout, by which EncodeBlock cuts: 4096 sample
  // frames of 16-bit stereo make 4096 * 4 = 16384.
  FrameBytes = FrameLength * bytesPerFrame;

  // The e in the mode sets close-on-exec, so a program started while the file is open does not
  // inherit its descriptor.
  Stream = fopen(XNativePath::Encode(OutputPath.p).c_str(), "wbe");
  if (Stream == nullptr) {
    NStdReport::Error((XStr(L"Error unable to open File '") + OutputPath + L"' for writing.").p, Report, fn);
    return 0;
  }
  Writer = M4AWriter_Open(Stream, fileChannels, bits, SourceFormat.GetSampleRate(), ALACEncoder::kDefaultFrameLength);
  if (Writer == nullptr) {
    NStdReport::Error(WriteError(OutputPath).p, Report, fn);
    CloseOutput();
    return 0;
  }
  uint8_t cookie[ALACEncoder::kConfigBytes + ALACEncoder::kChannelLayoutBoxBytes];
  uint32_t cookieSize = Codec->GetMagicCookieSize(fileChannels);
  Codec->GetMagicCookie(cookie, &cookieSize);
  M4AWriter_SetCookie(Writer, cookie, cookieSize);

  try {
    InputBuffer.resize(FrameBytes);
  } catch (const std::bad_alloc&) {
    NStdReport::Error(L"Error creating audio buffer", Report, fn);
    CloseOutput();
    return 0;
  }
  try {
    OutputBuffer.resize(Codec->MaxOutputBytes());
  } catch (const std::bad_alloc&) {
    NStdReport::Error(L"Error creating output buffer", Report, fn);
    CloseOutput();
    return 0;
  }
  if (Verify)
    XMD5::Init(InputMD5);
  return 1;
}

// Takes at most FrameBytes. The room check needs the encoded size, so it follows the encoder, and
// it must pass before anything is written. A frame left empty by the cut to whole sample frames
// counts as success.
bool clEncoder_ALAC::EncodeFrame(const uint8_t* frame, uint32_t bytes) {
  const wchar_t* const fn = L"EncodeBlock";
  const uint32_t align = InputFormat.mBytesPerFrame;
  // An incomplete sample frame can only end the stream; it is not audio.
  bytes -= bytes % align;
  if (bytes == 0)
    return true;
  auto encoded = static_cast<int32_t>(bytes);
  if (Codec->Encode(InputFormat, OutputFormat, frame, OutputBuffer.data(), &encoded) != ALACEncoder::kNoErr) {
    NStdReport::Error(L"Error encoding Apple Lossless frame", Report, fn);
    return false;
  }
  const uint32_t sampleFrames = bytes / align;
  // Sizes, offsets and the duration of the file are 32-bit numbers.
  if (!M4AWriter_Room(Writer, static_cast<uint32_t>(encoded), sampleFrames)) {
    NStdReport::Error((XStr(L"Error Apple Lossless file would grow beyond 4 GB: ") + OutputPath).p, Report, fn);
    return false;
  }
  // EndConversion gives this total to M4AWriter_Finish and takes zero to mean a file without
  // audio.
  EncodedFrames += sampleFrames;
  if (!M4AWriter_WriteFrame(Writer, OutputBuffer.data(), static_cast<uint32_t>(encoded), sampleFrames)) {
    NStdReport::Error(WriteError(OutputPath).p, Report, fn);
    return false;
  }
  return true;
}

// Rebuilds the block in Placed, sample frame by sample frame. Four source channels in five file
// channels at 16 bit turn 4000 bytes into 5000, hence the 64-bit size and its check. EncodeBlock
// passes one variable as both length and placed, which works because length is taken by value.
bool clEncoder_ALAC::PlaceChannels(const uint8_t* data, uint32_t length, uint32_t& placed) {
  const uint32_t width = InputFormat.mBytesPerFrame / InputFormat.mChannelsPerFrame;
  const uint32_t sourceFrameBytes = SourceChannels * width;
  const uint32_t frames = length / sourceFrameBytes;
  const uint64_t bytes = static_cast<uint64_t>(frames) * InputFormat.mBytesPerFrame;
  if (bytes > std::numeric_limits<uint32_t>::max()) {
    NStdReport::Error(L"Error creating audio buffer", Report, L"EncodeBlock");
    return false;
  }
  placed = static_cast<uint32_t>(bytes);
  try {
    // The buffer grows but does not shrink here, so the valid length is placed, not Placed.size().
    if (Placed.size() < bytes)
      Placed.resize(bytes);
  } catch (const std::bad_alloc&) {
    NStdReport::Error(L"Error creating audio buffer", Report, L"EncodeBlock");
    return false;
  }
  uint8_t* out = Placed.data();
  for (uint32_t f = 0; f < frames; ++f, data += sourceFrameBytes) {
    for (const int from : ChannelMap) {
      if (from < 0)
        std::memset(out, 0, width);
      else
        std::memcpy(out, data + static_cast<size_t>(from) * width, width);
      out += width;
    }
  }
  return true;
}

int clEncoder_ALAC::EncodeBlock(STAudioBlock* block) {
  if (block == nullptr || Writer == nullptr || Codec == nullptr)
    return 0;
  const auto* data = static_cast<const uint8_t*>(block->Data);
  uint32_t length = data != nullptr ? block->DataLen : 0;
  if (!ChannelMap.empty() && length > 0) {
    // What is encoded (and verified) is the audio in the file's layout.
    if (!PlaceChannels(data, length, length))
      return 0;
    data = Placed.data();
  }
  const bool last = block->LastBlock != 0;
  if (Verify && length > 0)
    XMD5::Update(InputMD5, data, length);

  // With frames of 16384 bytes and blocks of 10000, the first block is only buffered; 6384 bytes
  // of the second complete a frame, and its other 3616 wait for the next block. On the last block
  // the loop runs until nothing is left, so a block without data still flushes the buffer.
  uint32_t used = 0;
  for (;;) {
    const uint32_t fresh = length - used;
    if (Buffered == 0 && fresh == 0)
      break;
    // Only the stream's end makes a frame shorter than the codec's frame length.
    if (!last && static_cast<uint64_t>(Buffered) + fresh < FrameBytes) {
      if (fresh > 0)
        std::memcpy(InputBuffer.data() + Buffered, data + used, fresh);
      Buffered += fresh;
      break;
    }
    const uint8_t* frame;
    uint32_t bytes;
    // A started frame is completed in InputBuffer; with nothing buffered the encoder reads
    // straight from the block, which saves the copy. Buffered is below FrameBytes here, so the
    // subtraction cannot wrap.
    if (Buffered > 0) {
      const uint32_t take = std::min(FrameBytes - Buffered, fresh);
      if (take > 0)
        std::memcpy(InputBuffer.data() + Buffered, data + used, take);
      used += take;
      frame = InputBuffer.data();
      bytes = Buffered + take;
    } else {
      bytes = std::min(FrameBytes, fresh);
      frame = data + used;
      used += bytes;
    }
    Buffered = 0;
    if (!EncodeFrame(frame, bytes))
      return 0;
  }
  // The check itself runs in EndConversion; the last block only carries back the text for it.
  // ActionText is a member so that the pointer stays valid after the return.
  if (last && Verify) {
    ActionText = kVerifying;
    block->FileName = ActionText.p;
  }
  return 1;
}

// Checks the whole path of boxes before it writes anything. Chunk offsets are not adjusted, so the
// audio data must lie before the movie box; audio behind it would move by 12 bytes while its
// offsets stayed.
bool clEncoder_ALAC::TrimSampleToChunk(const XStr& path) {
  XFile file;
  if (!file.Open(path.p, XFile::kRead | XFile::kWrite, XFile::kOpenExisting))
    return true;
  const int fd = file.Fd;
  STBox moov, trak, mdia, minf, stbl, stsc;
  if (!FindBox(fd, 0, -1, "moov", moov) || !FindBox(fd, moov.DataPos, moov.DataLength, "trak", trak) ||
      !FindBox(fd, trak.DataPos, trak.DataLength, "mdia", mdia) ||
      !FindBox(fd, mdia.DataPos, mdia.DataLength, "minf", minf) ||
      !FindBox(fd, minf.DataPos, minf.DataLength, "stbl", stbl) ||
      !FindBox(fd, stbl.DataPos, stbl.DataLength, "stsc", stsc))
    return true;
  // A 64-bit box keeps its real size in eight more bytes behind the type, which ShrinkBox does not
  // touch.
  for (const STBox* box : {&moov, &trak, &mdia, &minf, &stbl, &stsc})
    if (box->Is64Bit)
      return true;
  // Sixteen bytes cover size, type, version with flags and, at offset 12, the entry count. A count
  // of 1 in a box of 40 bytes means that the second entry is unused.
  uint8_t head[16];
  bool failed = false;
  if (!file.Seek(stsc.HeaderPos, 0) || file.Read(head, sizeof head, XFile::kFromCurrent, &failed) != 16 || failed)
    return true;
  if (BE32(head) != kStscReservedSize || stsc.Size != kStscReservedSize || BE32(head + 12) != 1)
    return true;
  if (!ShrinkBox(file, stsc.HeaderPos, kStscEntryBytes) ||
      !file.ShiftContents(stsc.HeaderPos + kStscReservedSize, -static_cast<int64_t>(kStscEntryBytes), false))
    return false;
  // Each enclosing box held the removed entry and loses the same 12 bytes. Their headers lie
  // before the sample-to-chunk box, so the positions found earlier still hold after the shift.
  for (const STBox* box : {&stbl, &minf, &mdia, &trak, &moov})
    if (!ShrinkBox(file, box->HeaderPos, kStscEntryBytes))
      return false;
  return true;
}

// Passes only when the decoder reaches its end and returns exactly the bytes EncodeBlock hashed,
// in the same sample width and channel order. A failed Open skips the loop but still reaches
// DestroyInstance.
bool clEncoder_ALAC::VerifyFile(const XStr& path, const uint8_t (&digest)[16], const STNStdReport& report) {
  // The M4A decoder is found by the extension alone, whatever the output is called.
  clkVDecoder decoder;
  if (!clkVDecoder::LoadForFile(L"c:\\a.m4a", decoder, report))
    return false;
  STDecoderOpen open{};
  open.FileName = path.p;
  open.Flags = kVerifyOpenFlags;
  bool decoded = decoder.Open(&open) != 0;
  XMD5 md5;
  XMD5::Init(md5);
  int empty = 0;
  while (decoded) {
    STAudioBlock block{};
    if (!decoder.DecodeBlock(&block)) {
      decoded = false;
      break;
    }
    // Audio in the last block is hashed before the end is looked at. Audio also resets the count,
    // so only an unbroken run of empty blocks makes the check give up.
    if (block.Data != nullptr && block.DataLen > 0) {
      XMD5::Update(md5, block.Data, block.DataLen);
      empty = 0;
    } else if (block.LastBlock == 0 && ++empty > kVerifyEmptyBlockLimit) {
      decoded = false;
    }
    if (block.LastBlock != 0)
      break;
  }
  decoder.DestroyInstance();
  uint8_t result[16];
  XMD5::Final(result, md5);
  return decoded && std::memcmp(result, digest, sizeof result) == 0;
}

int clEncoder_ALAC::EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted) {
  const wchar_t* const fn = L"EndConversion";
  EncoderConventions::SetTagWriteRequest(tagsWanted, true);
  // After a conversion that has already failed the file is still finished, but missing audio or a
  // failed finish is not reported and the verification is left out.
  const bool failedConversion = begin != nullptr && begin->Failed != 0;
  const bool hadWriter = Writer != nullptr;
  bool result = hadWriter;
  if (hadWriter) {
    M4AWriter* writer = Writer;
    Writer = nullptr;
    // A file without its movie box is no M4A file: the failure to finish it fails the
    // conversion, so that the engine does not take it for a good one.
    if (EncodedFrames == 0) {
      M4AWriter_Discard(writer);
      if (!failedConversion)
        NStdReport::Error((XStr(L"Error Apple Lossless file has no audio '") + OutputPath + L"'.").p, Report, fn);
      result = false;
    } else if (M4AWriter_Finish(writer, EncodedFrames) != 0) {
      if (!failedConversion)
        NStdReport::Error(WriteError(OutputPath).p, Report, fn);
      result = false;
    }
  }
  // fclose writes out what is still buffered, so a full disk may show only here. The error is
  // reported only if no earlier step has failed.
  if (Stream != nullptr) {
    const bool closed = fclose(Stream) == 0;
    Stream = nullptr;
    if (!closed && result) {
      NStdReport::Error(WriteError(OutputPath).p, Report, fn);
      result = false;
    }
  }
  Codec.reset();
  if (result && !TrimSampleToChunk(OutputPath)) {
    NStdReport::Error(WriteError(OutputPath).p, Report, fn);
    result = false;
  }
  // Runs after the trim, so the file is decoded in its trimmed form. The digest can be closed here
  // because no more blocks follow.
  if (result && Verify && !failedConversion) {
    uint8_t digest[16];
    XMD5::Final(digest, InputMD5);
    if (VerifyFile(OutputPath, digest, Report)) {
      NStdReport::Information(L"Audio File Passed Verification", Report, fn);
    } else {
      NStdReport::Error((XStr(L"Error audio file failed verification '") + OutputPath + L"'.").p, Report, fn);
      result = false;
    }
  }
  return result ? 1 : 0;
}

// The format the module writes.
constexpr STFormatDescription kFormat_ALAC = {L"m4a [Apple Lossless]", STFormatDescription::Lossless, L".m4a"};

extern const STEncoderModule kEncoderModule_ALAC = MakeEncoderModule<clEncoder_ALAC>(&kFormat_ALAC);

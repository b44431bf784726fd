/*
 * Decodes Ogg Opus audio through opusfile into 16-bit or float blocks, and rewrites or deletes the
 * tags of Opus files. Open has to succeed with audio preparation requested before DecodeBlock can
 * deliver anything: it opens Source, lets Reader parse it, and fixes DecodeFormat (what opusfile
 * gives, at 48000 Hz) and OutputFormat (what the host gets). DecodeBlock gathers packets in
 * DecodeBuffer, puts the channels in WAVE order and, when Resampling is set, passes them through
 * Resampler. Drained and Ended carry the end of the stream from one call to the next, and
 * SetPosition clears both. Tag writing works on a path of its own and needs no open stream.
 */
#include "decoders/clDecoder_Opus.h"

#include <opusfile.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "decoders/OpusFileReader.h"
#include "decoders/VorbisChannelOrder.h"
#include "dsp/ssrc/clSSRC.h"
#include "engine/ModuleShims.h"
#include "engine/pcm/clAudioBuffer.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"
#include "tags/ogg/clOpusUpdate.h"
#include "tags/TagValueText.h"
#include "tags/vorbis/OGGVC.h"
#include "tags/vorbis/VorbisCommentList.h"

namespace {

const clDecoderBase::STListedType kDecodes[] = {
    {L".opus", L"Opus"},
};

const wchar_t* const kStreamingDecodes[] = {
    L"audio/opus",
    L"audio/x-opus",
};

// Open takes any non-zero setting as the second choice (float samples, 48000 Hz), so the order of
// the texts matters.
const STDecoderOption kOptions[] = {
    {L"Output", L"CodecOptions\\OpusDecodeTo", {L"16 bit", L"32 bit IEEE Float"}},
    {L"Sample Rate", L"CodecOptions\\OpusDecode48K", {L"Original sample rate", L"48000Hz"}},
};

// Built once, on the first call, and then shared by Get and ListTypes.
const clDecoderBase::STDescription& Description() {
  static const clDecoderBase::STDescription description = [] {
    clDecoderBase::STDescription d;
    d.Types = ModuleTypeLists(kDecodes, kStreamingDecodes);
    d.Description = L"Opus Decoder";
    // The module names no properties at all.
    d.DefaultPropertyElements = nullptr;
    d.Options = DecoderOptionList(kOptions);
    return d;
  }();
  return description;
}

// Tag 3 is IEEE float, and DecodeBlock picks the opusfile read by this tag. Mono and stereo keep
// the plain header; more channels get the extensible one, but only if the channel-order table has
// a speaker mask for that count.
void SetFormat(clWaveFormat& format, int channels, uint32_t rate, bool floatSamples) {
  format.SetPCM(static_cast<uint16_t>(channels), rate, floatSamples ? 32 : 16);
  if (floatSamples)
    format.SetFormat(3);
  if (channels > 2 && VorbisChannelOrder::Mask(channels) != 0) {
    format.MakeExtensible();
    format.SetChannelMask(VorbisChannelOrder::Mask(channels));
  }
}

}  // namespace

// Reader is built on Source, which the class declares first and which therefore already exists
// here.
clDecoder_Opus::clDecoder_Opus(const STNStdReport& report)
    : clDecoderBase(report), Reader(std::make_unique<OpusFileReader>(Source)), Resampler(std::make_unique<clSSRC>()) {}

clDecoder_Opus::~clDecoder_Opus() {
  CloseAll();
}

// The reader goes before the file it reads from.
void clDecoder_Opus::CloseAll() {
  Reader->Free();
  Source.Close();
}

// The 128-bit product keeps a large frame count from overflowing when multiplied by 1000. At 48000
// Hz, 24 frames are half a millisecond and give (24000 + 24000) / 48000 = 1, while 23 frames give
// 0. An unknown rate of 0 gives 0 instead of a division by zero.
int64_t clDecoder_Opus::FramesToMs(int64_t frames, uint32_t rate) {
  if (rate == 0)
    return 0;
  return static_cast<int64_t>((static_cast<__int128>(frames) * 1000 + rate / 2) / rate);
}

int clDecoder_Opus::Get(const wchar_t* key, STModuleValue* value) {
  return GetCommon(key, value, Description());
}

int clDecoder_Opus::ListTypes(const wchar_t* key, STModuleValue* value) {
  return clDecoderBase::ListTypes(key, value, Description());
}

int clDecoder_Opus::Set(const wchar_t* key, STModuleValue* value) {
  // An encoder that keeps more than 16 bits (float WAV, FLAC of 24 bits...) asks for
  // them: opusfile's float samples are the codec's own, its 16-bit ones a rounding.
  if (KeyIs(key, L"Decode As")) {
    // The request is only ever switched on here, and it takes effect at the next Open, where the
    // sample format is chosen. The answer is 0 even when it was accepted.
    if (value != nullptr && value->Text1 != nullptr && XStr::CompareStatic(value->Text1, L"Highest Quality") == 0)
      HighQualityRequest = true;
    return 0;
  }
  if (!KeyIs(key, L"IDTags") || value == nullptr || value->Text1 == nullptr)
    return 0;
  clOpusUpdate update(value->Text1, value->Data, value->Data != nullptr ? value->Choice : 0);
  if (update.Update())
    return 1;
  // The rewrite goes through a copy: a failure leaves the file as it was.
  Error(L"Error writing the Opus tags, the file was left as it was.", L"WriteIDTags");
  return 0;
}

int clDecoder_Opus::DeleteATag(const wchar_t* path, const wchar_t* names) {
  clOpusUpdate update(path, names);
  if (update.Update())
    return 1;
  Error(L"Error deleting the Opus tags, the file was left as it was.", L"DeleteATag");
  return 0;
}

// Needs DecodeFormat and OutputRate to be set already. True means the output rate can be
// delivered, with or without conversion; false leaves Resampling off, so the caller can fall back
// to 48000 Hz.
bool clDecoder_Opus::PrepareResampler() {
  Resampling = false;
  if (OutputRate == kOpusRate)
    return true;
  if (Resampler->Init(DecodeFormat, OutputRate)) {
    Resampling = true;
    return true;
  }
  return false;
}

int clDecoder_Opus::Open(STDecoderOpen* request) {
  const wchar_t* const fn = L"Open";
  TraceIn(fn);
  CloseAll();
  Tags.Tags.DeleteAll();
  TagKind = L"";
  OutputPosition = 0;
  Ended = false;
  Drained = false;
  Resampling = false;
  if (request == nullptr || (request->Flags & STDecoderOpen::ExternalPackets) != 0)
    return 0;
  const wchar_t* name = request->FileName;
  Debug(XStr(L"Opening file '") + (name != nullptr ? name : L"") + L"' for read access: ", fn);
  if (name == nullptr || *name == 0 || !Source.OpenReadMedia(name)) {
    Error(XPath::OpenErrorText(name).p, fn);
    return 0;
  }
  Debug(L"Opened", fn);
  if (!Reader->Open()) {
    Source.Close();
    return 0;
  }
  Channels = Reader->ChannelCount();
  const OpusHead* head = Reader->Head();
  if (Channels <= 0 || Channels > 255 || head == nullptr) {
    CloseAll();
    return 0;
  }
  // Either the user's setting or an earlier "Decode As" request is enough for float output.
  FloatOutput = DecoderOptionList::ReadCodecOption(L"OpusDecodeTo") != 0 || HighQualityRequest;
  StreamEnd = OggStreamEnd::Read(Source);
  const bool force48k = DecoderOptionList::ReadCodecOption(L"OpusDecode48K") != 0;
  // A header that does not record the input rate (0) means the stream is heard at the
  // codec's own rate.
  OutputRate = force48k || head->input_sample_rate == 0 ? kOpusRate : head->input_sample_rate;
  // Has to come before PrepareResampler, which hands this format to the converter as its input.
  SetFormat(DecodeFormat, Channels, kOpusRate, FloatOutput);
  const uint32_t flags = request->Flags;
  if ((flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo)) != 0 && !PrepareResampler()) {
    // Not every rate pair can be converted; the audio then comes at the codec's rate.
    Information((XStr(L"The sample rate ") + XStr2Number::Int64_Str(OutputRate) +
                 L" Hz cannot be restored; decoding at 48000 Hz.")
                    .p,
                fn);
    OutputRate = kOpusRate;
  }
  // Set only now, because the fallback above may have changed OutputRate.
  SetFormat(OutputFormat, Channels, OutputRate, FloatOutput);

  // The properties need the tags read as well: FillProperties names the tag kind found here.
  if ((flags & (STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps)) != 0) {
    const OpusTags* tags = Reader->Tags();
    if (tags != nullptr) {
      VorbisCommentList view{tags->user_comments, tags->comment_lengths, tags->comments, tags->vendor};
      const int mended = OGGVC::ReadComments(Tags, view);
      if (mended > 0)
        Information(TagValueText::MendedWarning(mended).p, fn);
    }
    if (Tags.Count() > 0)
      TagKind = L"Vorbis Comment";
  }
  if ((flags & STDecoderOpen::FillAudioProps) != 0) {
    FillProperties();
    HandOverProperties(request);
  }
  if ((flags & STDecoderOpen::ReadIDTags) != 0) {
    TagsBlob.Free();
    HandOverTags(request);
  }
  if ((flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo)) != 0)
    FillInfo(request->AudioInfo);
  if ((flags & STDecoderOpen::PrepareToDecodeAudio) != 0) {
    Debug(L"Creating Decode Buffer: ", fn);
    // Room for kBufferFrames frames: 16-bit stereo takes 2 x 2 x 24000 = 96000 bytes, float stereo
    // twice that.
    const uint64_t bytes = static_cast<uint64_t>(DecodeFormat.GetBytesPerSample()) * Channels * kBufferFrames;
    if (!DecodeBuffer.Alloc(bytes)) {
      Error(L"Error allocating memory.", fn);
      return 0;
    }
    Debug(L"Created", fn);
  }
  TraceOut(fn);
  return 1;
}

void clDecoder_Opus::FillProperties() {
  BeginProperties();
  // Counted in 48000 Hz frames, whatever the output rate; a negative total is shown as 0.
  AddProperty(L"Sample Count", XFormat::IntGrouped(std::max<int64_t>(0, Reader->Total())).p);
  const OpusTags* tags = Reader->Tags();
  if (tags != nullptr && tags->vendor != nullptr)
    AddProperty(L"Encoder", XStr::FromUTF8(tags->vendor).p);
  if (!TagKind.IsEmpty())
    AddProperty(L"ID Tag", TagKind.p);
  AddProperty(L"Gapless", L"Yes");
  const XStr mapping = ChannelMappingText(Channels);
  if (!mapping.IsEmpty())
    AddProperty(L"Channel Mapping", mapping.p);
  FinishProperties();
}

void clDecoder_Opus::FillInfo(STkVAudioInfo& info) {
  const wchar_t* const fn = L"FillAudioInfo";
  TraceIn(fn);
  // Clearing the whole extensible record first leaves its tail zero when only the shorter plain
  // header is copied.
  std::memset(&info.WFXEx, 0, sizeof info.WFXEx);
  std::memcpy(&info.WFXEx, OutputFormat.Get(),
              OutputFormat.IsExtensible() ? sizeof(tWAVEFORMATEXTENSIBLE) : sizeof(tWAVEFORMATEX));
  info.FileSize = Source.GetSize();
  // The total counts frames at the codec's rate, so OutputRate must not be used here: 480000
  // frames are 10000 ms even when the output is 44100 Hz.
  info.Lengthmsec = FramesToMs(std::max<int64_t>(0, Reader->Total()), kOpusRate);
  info.bps = Reader->Bitrate();
  TraceOut(fn);
}

// Each pass fills DecodeBuffer, converts it if needed and returns once there is something to
// deliver or the stream has ended. The block's data points into DecodeBuffer or the converter's
// output, so the host must use it before the next call.
int clDecoder_Opus::DecodeBlock(STAudioBlock* block, double) {
  if (block == nullptr || !Reader->IsOpen() || DecodeBuffer.size == 0)
    return 0;
  const uint32_t outputAlign = OutputFormat.GetBlockAlign();
  const uint32_t sampleBytes = DecodeFormat.GetBytesPerSample();
  block->Position = FramesToMs(OutputPosition, OutputRate);
  // Room and sample counts are in single values, not frames. Stereo has room for 48000 values and
  // the longest packet needs 11520, so 20 ms packets of 1920 values are taken until 20 of them
  // (38400) leave only 9600: a block of 400 ms.
  const int room = static_cast<int>(DecodeBuffer.size / sampleBytes);
  const int packetRoom = kMaxPacketFrames * Channels;
  while (true) {
    int samples = 0;
    bool error = false;
    // Packet after packet, while the longest one would still fit.
    while (!Ended && !Drained && (samples == 0 || room - samples >= packetRoom)) {
      int got = 0;
      if (DecodeFormat.GetFormatTag() == 1)
        got = Reader->Read16(reinterpret_cast<int16_t*>(DecodeBuffer.data) + samples, room - samples, error);
      else if (DecodeFormat.GetFormatTag() == 3)
        got = Reader->ReadFloat(reinterpret_cast<float*>(DecodeBuffer.data) + samples, room - samples, error);
      else
        return 0;
      if (error)
        return 0;
      // Samples gathered before the end still go out as an ordinary block; the next call reads
      // nothing and becomes the last one.
      if (got == 0) {
        Drained = true;
        break;
      }
      samples += got;
    }
    const uint64_t bytes = std::min<uint64_t>(static_cast<uint64_t>(samples) * sampleBytes, DecodeBuffer.size);
    DecodeBuffer.used = bytes;
    // Must happen before the samples are converted or handed over, since the channel mask in both
    // formats describes WAVE order.
    VorbisChannelOrder::Reorder(DecodeBuffer.data, bytes / DecodeFormat.GetBlockAlign(), Channels,
                                static_cast<int>(sampleBytes));
    const bool last = samples == 0;
    if (!Resampling) {
      block->Data = DecodeBuffer.data;
      block->DataLen = static_cast<uint32_t>(bytes);
    } else if (Ended && last) {
      // Everything the converter held went out with the block that ended the stream.
      block->Data = DecodeBuffer.data;
      block->DataLen = 0;
    } else {
      const clAudioBuffer input(DecodeBuffer.data, static_cast<uint32_t>(bytes), DecodeFormat, true);
      if (!Resampler->Process(input, false, last)) {
        Error(L"Error resampling the decoded audio.", L"DecodeBlock");
        return 0;
      }
      block->Data = Resampler->output.data;
      block->DataLen = Resampler->output.used;
    }
    // True only for the first block that ends the stream. Later calls keep answering with empty
    // last blocks but do not repeat the cut-short report.
    const bool ending = last && !Ended;
    Ended = Ended || last;
    block->Info.Lengthmsec = FramesToMs(block->DataLen / outputAlign, OutputRate);
    block->LastBlock = last ? 1 : 0;
    // The converter may take input without giving output yet; the loop then decodes more instead
    // of returning an empty block.
    if (last || block->DataLen != 0) {
      std::memcpy(&block->Info.WFXEx, OutputFormat.Get(),
                  OutputFormat.IsExtensible() ? sizeof(tWAVEFORMATEXTENSIBLE) : sizeof(tWAVEFORMATEX));
      block->Info.bps = Reader->BitrateInstant();
      OutputPosition += block->DataLen / outputAlign;
      // The end of the file's only link is the end of the file: one cut short says so.
      if (ending && Reader->LinkCount() == 1)
        OggStreamEnd::ReportCutShort(StreamEnd, Report, L"DecodeBlock");
      return 1;
    }
  }
}

// The frame is counted at the output rate, and a negative one means the start. If the seek fails,
// the position and the end flags stay as they were.
int clDecoder_Opus::SetPosition(int64_t frame) {
  if (!Reader->IsOpen())
    return 0;
  int64_t target = std::max<int64_t>(0, frame);
  if (Resampling) {
    // opusfile seeks in 48000 Hz frames: with 44100 Hz output, frame 44100 becomes (44100 x 48000
    // + 22050) / 44100 = 48000.
    target = static_cast<int64_t>((static_cast<__int128>(target) * kOpusRate + OutputRate / 2) / OutputRate);
    // Sets the converter up again, so that audio from before the jump does not run into what
    // follows.
    PrepareResampler();
  }
  if (!Reader->Seek(target))
    return 0;
  OutputPosition = std::max<int64_t>(0, frame);
  // Without clearing both flags, a seek back after the end would yield only empty last blocks.
  Ended = false;
  Drained = false;
  return 1;
}

int clDecoder_Opus::Close(STEncoderBegin*) {
  const wchar_t* const fn = L"Close";
  TraceIn(fn);
  CloseAll();
  TraceOut(fn);
  return 1;
}

// The format the module reads.
constexpr STFormatDescription kFormats_Opus[] = {
    {L"Opus", STFormatDescription::Lossy, L".opus", 48000},
    {nullptr, 0, nullptr},
};

extern const STDecoderModule kDecoderModule_Opus = MakeDecoderModule<clDecoder_Opus>(L"Opus", kFormats_Opus);

#include "decoders/clFDKAACDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "decoders/AACBitReader.h"
#include "decoders/LibavCodec.h"

namespace {

// libavcodec's profile numbers of AAC (FF_PROFILE_AAC_*): the audio object type less one,
// with HE-AAC v2 apart.
constexpr int kProfileHE = 4;
constexpr int kProfileHEv2 = 28;

// An ADIF stream has no framing: its raw data blocks are decoded from one packet holding
// the whole stream, so that each block's end is found by the decoder. Streams larger than
// this are refused.
constexpr uint32_t kMaxADIFBytes = 64u << 20;

}  // namespace

clFDKAACDecoder::clFDKAACDecoder() = default;

clFDKAACDecoder::~clFDKAACDecoder() { Close(); }

uint32_t clFDKAACDecoder::RateFromIndex(uint32_t index) {
  static const uint32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  return index < 12 ? kRates[index] : 0;
}

uint32_t clFDKAACDecoder::RateFromConfig(const uint8_t* config, uint32_t size) {
  if (config == nullptr || size < 2) return 0;
  AACBitReader bits(config, size);
  bits.Read(5);
  const uint32_t index = bits.Read(4);
  if (index == 15) return size >= 5 ? bits.Read(24) : 0;
  return RateFromIndex(index);
}

void clFDKAACDecoder::Close() {
  if (Codec) Codec->Close();
  Codec.reset();
  Kind = Transport::None;
  Input.clear();
  Input.shrink_to_fit();
  InputStart = InputUsed = 0;
  OutputSamples.clear();
  OutputSamples.shrink_to_fit();
  SampleRate = Channels = FrameSize = ObjectType = CoreSampleRate = ChannelConfig = FrameBytes = ChannelMask = 0;
  ConfigSpeakers = 0;
  FilledTotal = DecodedTotal = ConcealedFrames = 0;
  LastFrameSize = 0;
  ADIFHeaderDone = false;
  InputEnded = false;
  ADIFSent = false;
  ADIFBytes = 0;
  ADIFFrames = 0;
  Config.clear();
}

bool clFDKAACDecoder::OpenKind(Transport kind) {
  Close();
  Codec = std::make_unique<LibavCodec>();
  Input.assign(kInputBytes, 0);
  OutputSamples.assign(kOutputBytes / 2, 0);
  Kind = kind;
  return true;
}

bool clFDKAACDecoder::OpenRaw() { return OpenKind(Transport::Raw); }

bool clFDKAACDecoder::OpenADTS() {
  // ADTS carries its configuration in every frame header; libavcodec reads it there.
  return OpenKind(Transport::ADTS) && OpenCodec(nullptr, 0);
}

bool clFDKAACDecoder::OpenADIF() { return OpenKind(Transport::ADIF); }

bool clFDKAACDecoder::OpenCodec(const uint8_t* config, uint32_t size) {
  if (!Codec) return false;
  return Codec->Open("aac", config, size);
}

bool clFDKAACDecoder::ConfigRaw(const uint8_t* config, uint32_t size) {
  if (Kind != Transport::Raw || config == nullptr || size == 0) return false;
  AACBitReader bits(config, size);
  uint32_t aot = bits.Read(5);
  if (aot == 31) aot = 32 + bits.Read(6);
  const uint32_t index = bits.Read(4);
  CoreSampleRate = index == 15 ? bits.Read(24) : RateFromIndex(index);
  ChannelConfig = bits.Read(4);
  if (bits.Overrun()) return false;
  ConfigSpeakers = ChannelConfig == 0 ? ProgramConfigSpeakers(bits, aot) : 0;
  Config.assign(config, config + size);
  return OpenCodec(config, size);
}

uint32_t clFDKAACDecoder::ProgramConfigSpeakers(AACBitReader& bits, uint32_t objectType) {
  // Spectral band replication and parametric stereo name their rate and the core's
  // object type before the core's own configuration.
  if (objectType == 5 || objectType == 29) {
    if (bits.Read(4) == 15) bits.Skip(24);
    objectType = bits.Read(5);
    if (objectType == 31) objectType = 32 + bits.Read(6);
  }
  // The general audio object types, whose configuration holds the program configuration
  // element after three flags (and the core coder's delay).
  static const uint32_t kGeneralAudio[] = {1, 2, 3, 4, 6, 7, 17, 19, 20, 21, 22, 23};
  if (std::find(std::begin(kGeneralAudio), std::end(kGeneralAudio), objectType) == std::end(kGeneralAudio)) return 0;
  bits.Skip(1);                          // frame length flag
  if (bits.Read(1) != 0) bits.Skip(14);  // depends on core coder: its delay
  bits.Skip(1);                          // extension flag
  uint32_t profile = 0;
  uint32_t rateIndex = 0;
  uint32_t speakers = 0;
  if (!AACBitReader::CopyProgramConfig(bits, nullptr, &profile, &rateIndex, &speakers)) return 0;
  return speakers;
}

uint32_t clFDKAACDecoder::Fill(const uint8_t* data, uint32_t size) {
  if (Kind == Transport::None || data == nullptr || size == 0) return 0;
  if (InputStart > 0) {
    std::memmove(Input.data(), Input.data() + InputStart, InputUsed - InputStart);
    InputUsed -= InputStart;
    InputStart = 0;
  }
  uint32_t room = static_cast<uint32_t>(Input.size()) - InputUsed;
  if (Kind == Transport::ADIF && room < size && InputUsed + size <= kMaxADIFBytes) {
    Input.resize(std::min<size_t>(std::max<size_t>(Input.size() * 2, InputUsed + size), kMaxADIFBytes));
    room = static_cast<uint32_t>(Input.size()) - InputUsed;
  }
  // An MP4 sample is one access unit: the buffer takes it whole or not at all.
  if (Kind == Transport::Raw && (InputUsed > 0 || size > room)) return 0;
  const uint32_t taken = std::min(room, size);
  std::memcpy(Input.data() + InputUsed, data, taken);
  InputUsed += taken;
  FilledTotal += taken;
  return taken;
}

void clFDKAACDecoder::Drop(uint32_t bytes) {
  bytes = std::min(bytes, InputUsed - InputStart);
  InputStart += bytes;
  DecodedTotal += bytes;
  if (InputStart == InputUsed) InputStart = InputUsed = 0;
}

int clFDKAACDecoder::NextADTSFrame(uint32_t* size) {
  for (;;) {
    const uint8_t* p = Input.data() + InputStart;
    const uint32_t valid = InputUsed - InputStart;
    // Resynchronise on the next sync word; bytes before it are skipped.
    uint32_t at = 0;
    while (at + 1 < valid && !(p[at] == 0xFF && (p[at + 1] & 0xF6) == 0xF0)) ++at;
    if (at > 0) {
      Drop(at);
      continue;
    }
    if (valid < 7) return 0;
    const uint32_t length = (static_cast<uint32_t>(p[3] & 3) << 11) | (static_cast<uint32_t>(p[4]) << 3) | (p[5] >> 5);
    const uint32_t header = (p[1] & 1) != 0 ? 7 : 9;
    // A frame shorter than its own header is no frame: a sync word inside the audio data.
    if (length <= header) {
      Drop(1);
      continue;
    }
    if (length > valid) return 0;
    const uint32_t profile = p[2] >> 6;
    ObjectType = profile + 1;
    CoreSampleRate = RateFromIndex((p[2] >> 2) & 0x0F);
    ChannelConfig = ((p[2] & 1) << 2) | (p[3] >> 6);
    *size = length;
    return 1;
  }
}

bool clFDKAACDecoder::ParseADIFHeader() {
  // "ADIF", the copyright fields, the bit stream type and rate, then program configuration
  // elements; the raw data blocks start at the next byte.
  const uint8_t* p = Input.data() + InputStart;
  const uint32_t valid = InputUsed - InputStart;
  if (valid < 4 || std::memcmp(p, "ADIF", 4) != 0) return false;
  AACBitReader bits(p, valid);
  bits.Read(32);
  if (bits.Read(1) != 0) bits.Skip(72);
  bits.Skip(2);
  const uint32_t variable = bits.Read(1);
  bits.Skip(23);
  const uint32_t elements = bits.Read(4) + 1;
  // libavcodec takes the stream as an MP4 one whose configuration holds the first program
  // configuration element: object type, rate index, channel configuration 0, three flag
  // bits (frame length, core coder, extension), the element.
  AACBitWriter config;
  for (uint32_t e = 0; e < elements; ++e) {
    if (variable == 0) bits.Skip(20);
    uint32_t objectType = 0;
    uint32_t rateIndex = 0;
    if (e == 0) {
      // The element's own fields come first; the configuration's head is written once
      // they are known.
      AACBitReader peek = bits;
      peek.Skip(4);
      objectType = peek.Read(2);
      rateIndex = peek.Read(4);
      config.Write(objectType + 1, 5);
      config.Write(rateIndex, 4);
      config.Write(0, 4);
      config.Write(0, 3);
      if (!AACBitReader::CopyProgramConfig(bits, &config, &objectType, &rateIndex)) return false;
      ObjectType = objectType + 1;
      CoreSampleRate = RateFromIndex(rateIndex);
      ChannelConfig = 0;
    } else if (!AACBitReader::CopyProgramConfig(bits, nullptr, &objectType, &rateIndex)) {
      return false;
    }
  }
  bits.AlignToByte();
  if (bits.Overrun()) return false;
  const std::vector<uint8_t>& bytes = config.Bytes();
  if (!OpenCodec(bytes.data(), static_cast<uint32_t>(bytes.size()))) return false;
  Config = bytes;
  Drop(static_cast<uint32_t>(bits.Position() / 8));
  ADIFHeaderDone = true;
  return true;
}

void clFDKAACDecoder::EndOfInput() { InputEnded = true; }

int clFDKAACDecoder::Conceal() {
  // Silence in the shape of the last good frame; with none decoded yet there is no shape
  // to give, and the frame is an error.
  if (Channels == 0 || LastFrameSize == 0 || static_cast<uint64_t>(Channels) * LastFrameSize > OutputSamples.size())
    return kFailed;
  FrameSize = LastFrameSize;
  std::fill(OutputSamples.begin(), OutputSamples.begin() + static_cast<long>(Channels * FrameSize), 0);
  if (FloatSamples)
    std::fill(OutputFloats.begin(), OutputFloats.end(), 0.0f);
  ++ConcealedFrames;
  return kDecoded;
}

bool clFDKAACDecoder::FrameFits() const {
  const int channels = Codec->FrameChannels();
  const int frames = Codec->FrameSamples();
  return channels > 0 && frames > 0 &&
         static_cast<uint64_t>(channels) * static_cast<uint64_t>(frames) <= OutputSamples.size();
}

void clFDKAACDecoder::TakeFrame() {
  Codec->Interleave(LibavCodec::SampleType::Int16, OutputSamples.data(), OutputSamples.size() * 2);
  if (FloatSamples) {
    OutputFloats.resize(OutputSamples.size());
    Codec->Interleave(LibavCodec::SampleType::Float32, OutputFloats.data(), OutputFloats.size() * sizeof(float));
  }
  Channels = static_cast<uint32_t>(Codec->FrameChannels());
  ChannelMask = Codec->FrameChannelMask();
  // A layout libavcodec does not name is the one the configuration's program
  // configuration element describes, its channels in the order of the speaker bits.
  if (ChannelMask == 0 && static_cast<uint32_t>(std::popcount(ConfigSpeakers)) == Channels) ChannelMask = ConfigSpeakers;
  FrameSize = static_cast<uint32_t>(Codec->FrameSamples());
  LastFrameSize = FrameSize;
  SampleRate = static_cast<uint32_t>(Codec->FrameSampleRate());
  const int profile = Codec->Profile();
  if (profile == kProfileHE || profile == kProfileHEv2) {
    ObjectType = 5;
  } else if (profile >= 0 && profile < 4) {
    ObjectType = static_cast<uint32_t>(profile) + 1;
  }
}

int clFDKAACDecoder::DecodePacket(const uint8_t* data, uint32_t size, uint32_t* used) {
  *used = size;
  if (!Codec || !Codec->IsOpen()) return kFailed;
  bool sent = Codec->SendPacket(data, size);
  LibavCodec::Result r = sent ? Codec->ReceiveFrame() : LibavCodec::Result::Failed;
  if (r == LibavCodec::Result::Frame) {
    if (!FrameFits()) return kFailed;
    TakeFrame();
    // A packet decodes to one frame; anything further it held is not audio of ours.
    while (Codec->ReceiveFrame() == LibavCodec::Result::Frame) {
    }
    return kDecoded;
  }
  if (r == LibavCodec::Result::NeedsInput) {
    // Some packets (a configuration-only frame) give no audio; nothing to conceal.
    return kNotEnoughBits;
  }
  // The decoder refused the frame: out of memory is an error, anything else damage.
  if (Codec->LastErrorCode() == -12) return kFailed;
  return Conceal();
}

int clFDKAACDecoder::DecodeFrame() {
  switch (Kind) {
    case Transport::None:
      return kFailed;
    case Transport::Raw: {
      const uint32_t size = InputUsed - InputStart;
      if (size == 0) return kNotEnoughBits;
      if (!Codec->IsOpen()) return kFailed;
      uint32_t used = 0;
      const int r = DecodePacket(Input.data() + InputStart, size, &used);
      Drop(size);
      if (r == kDecoded) FrameBytes = size;
      // A packet that decoded without an error but gave no audio (a stream's first one
      // holding only a fill element, as libfaac writes it) is no frame and no damage.
      return r;
    }
    case Transport::ADTS: {
      uint32_t size = 0;
      if (NextADTSFrame(&size) == 0) return kNotEnoughBits;
      uint32_t used = 0;
      const int r = DecodePacket(Input.data() + InputStart, size, &used);
      Drop(size);
      if (r == kDecoded) FrameBytes = size;
      return r == kNotEnoughBits ? Conceal() : r;
    }
    case Transport::ADIF: {
      if (!ADIFHeaderDone) {
        if (!InputEnded) return kNotEnoughBits;
        if (!ParseADIFHeader()) return kFailed;
      }
      if (!InputEnded) return kNotEnoughBits;
      if (!ADIFSent) {
        // The raw data blocks have no lengths: the decoder gets the whole stream as one
        // packet and finds each block's end itself.
        ADIFSent = true;
        const uint32_t size = InputUsed - InputStart;
        if (size == 0) return kNotEnoughBits;
        if (!Codec->SendPacket(Input.data() + InputStart, size)) {
          Drop(size);
          return kFailed;
        }
        ADIFBytes = size;
        Drop(size);
      }
      const LibavCodec::Result r = Codec->ReceiveFrame();
      if (r == LibavCodec::Result::Frame) {
        if (!FrameFits()) return kFailed;
        TakeFrame();
        ++ADIFFrames;
        FrameBytes = static_cast<uint32_t>(ADIFBytes / ADIFFrames);
        return kDecoded;
      }
      // The packet is used up, or its rest is damaged: the stream ends there.
      return r == LibavCodec::Result::NeedsInput ? kNotEnoughBits : kFailed;
    }
  }
  return kFailed;
}

uint32_t clFDKAACDecoder::FillAndDecode(const uint8_t* data, uint32_t size) {
  const uint32_t taken = Fill(data, size);
  if (taken == 0) return 0;
  return DecodeFrame() == kDecoded ? taken : 0;
}

void clFDKAACDecoder::Flush() {
  // libavcodec's own flush clears the overlap buffers but keeps the last window shape, so
  // the next frame would differ from the same frame decoded by a new decoder; a decoder
  // made anew from the same configuration starts exactly as the stream's start does.
  if (Codec && Codec->IsOpen() && Kind != Transport::ADIF) {
    if (!OpenCodec(Config.empty() ? nullptr : Config.data(), static_cast<uint32_t>(Config.size()))) Codec->Close();
  }
  DecodedTotal += InputUsed - InputStart;
  InputStart = InputUsed = 0;
}

bool clFDKAACDecoder::HasSBR() const {
  if (ObjectType == 5) return true;
  return CoreSampleRate != 0 && SampleRate != 0 && CoreSampleRate != SampleRate;
}

bool clFDKAACDecoder::HasPS() const {
  if (Codec && Codec->Profile() == kProfileHEv2) return true;
  return ChannelConfig == 1 && Channels > 1;
}

void clFDKAACDecoder::CopyOut(void* destination, uint32_t first, uint32_t frames, uint32_t bits,
                              uint32_t outChannels) const {
  if (destination == nullptr || Channels == 0) return;
  if (first >= FrameSize) return;
  frames = std::min(frames, FrameSize - first);
  const uint32_t channels = outChannels == 0 ? Channels : outChannels;
  const int16_t* source = OutputSamples.data() + static_cast<size_t>(first) * Channels;
  auto* out = static_cast<uint8_t*>(destination);
  for (uint32_t f = 0; f < frames; ++f) {
    const int16_t* frame = source + static_cast<size_t>(f) * Channels;
    for (uint32_t c = 0; c < channels; ++c) {
      const int16_t s = frame[std::min(c, Channels - 1)];
      const auto u = static_cast<uint16_t>(s);
      switch (bits) {
        case 8:
          *out++ = static_cast<uint8_t>((u >> 8) ^ 0x80);
          break;
        case 24:
          *out++ = 0;
          *out++ = static_cast<uint8_t>(u);
          *out++ = static_cast<uint8_t>(u >> 8);
          break;
        case 32:
          *out++ = 0;
          *out++ = 0;
          *out++ = static_cast<uint8_t>(u);
          *out++ = static_cast<uint8_t>(u >> 8);
          break;
        default:
          *out++ = static_cast<uint8_t>(u);
          *out++ = static_cast<uint8_t>(u >> 8);
          break;
      }
    }
  }
}

void clFDKAACDecoder::CopyOutFloat(void* destination, uint32_t first, uint32_t frames, uint32_t outChannels) const {
  if (destination == nullptr || Channels == 0 || first >= FrameSize)
    return;
  if (OutputFloats.size() < static_cast<size_t>(FrameSize) * Channels)
    return;
  frames = std::min(frames, FrameSize - first);
  const uint32_t channels = outChannels == 0 ? Channels : outChannels;
  const float* source = OutputFloats.data() + static_cast<size_t>(first) * Channels;
  auto* out = static_cast<float*>(destination);
  for (uint32_t f = 0; f < frames; ++f) {
    const float* frame = source + static_cast<size_t>(f) * Channels;
    for (uint32_t c = 0; c < channels; ++c)
      *out++ = frame[std::min(c, Channels - 1)];
  }
}

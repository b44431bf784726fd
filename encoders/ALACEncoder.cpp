#include "encoders/ALACEncoder.h"

#include <cmath>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "decoders/LibavCodec.h"
#include "decoders/LibavFunctions.h"

namespace {

// libavcodec hands its configuration out as the whole "alac" box: size, type, version
// and flags, then the 24 configuration bytes.
constexpr int kExtradataConfigOffset = 12;

// The channel layouts of the ALAC elements, by channel count, as libavcodec's encoder
// takes them: its native order is the WAVE order of the same speakers.
constexpr uint64_t kLayoutMasks[ALACEncoder::kMaxChannels + 1] = {
    0,
    AV_CH_LAYOUT_MONO,
    AV_CH_LAYOUT_STEREO,
    AV_CH_LAYOUT_SURROUND,
    AV_CH_LAYOUT_4POINT0,
    AV_CH_LAYOUT_5POINT0_BACK,
    AV_CH_LAYOUT_5POINT1_BACK,
    AV_CH_LAYOUT_6POINT1_BACK,
    AV_CH_LAYOUT_7POINT1_WIDE_BACK,
};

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

}  // namespace

struct ALACEncoder::State {
  AVCodecContext* Context = nullptr;
  AVFrame* Frame = nullptr;
  AVPacket* Packet = nullptr;
  uint32_t Channels = 0;
  uint32_t Bits = 0;
  int64_t NextPts = 0;

  void Free() {
    if (Packet != nullptr)
      av_packet_free(&Packet);
    if (Frame != nullptr)
      av_frame_free(&Frame);
    if (Context != nullptr)
      avcodec_free_context(&Context);
  }
};

ALACEncoder::ALACEncoder() : S(std::make_unique<State>()) {}

ALACEncoder::~ALACEncoder() {
  // Nothing of libav exists unless the tables were loaded.
  if (LibavFunctions::Loaded())
    S->Free();
}

uint32_t ALACEncoder::ChannelLayoutTag(uint32_t channels) {
  // Core Audio's layout tags: (layout number << 16) | channel count.
  switch (channels) {
    case 1: return (100u << 16) | 1;  // mono
    case 2: return (101u << 16) | 2;  // stereo
    case 3: return (113u << 16) | 3;  // MPEG 3.0 B: C L R
    case 4: return (116u << 16) | 4;  // MPEG 4.0 B: C L R Cs
    case 5: return (120u << 16) | 5;  // MPEG 5.0 D: C L R Ls Rs
    case 6: return (124u << 16) | 6;  // MPEG 5.1 D: C L R Ls Rs LFE
    case 7: return (142u << 16) | 7;  // AAC 6.1: C L R Ls Rs Cs LFE
    case 8: return (127u << 16) | 8;  // MPEG 7.1 B: C Lc Rc L R Ls Rs LFE
    default: return 0;
  }
}

int32_t ALACEncoder::InitializeEncoder(const AudioFormatDescription& output) {
  Error.clear();
  if (S->Context != nullptr) {
    Error = "the encoder is already initialised";
    return kParamError;
  }
  const uint32_t channels = output.mChannelsPerFrame;
  const uint32_t bits = output.mFormatFlags == kFormatFlag16BitSourceData   ? 16
                        : output.mFormatFlags == kFormatFlag24BitSourceData ? 24
                                                                            : 0;
  const double rate = output.mSampleRate;
  if (channels == 0 || channels > kMaxChannels || bits == 0 || !(rate >= 1.0) ||
      rate > static_cast<double>(std::numeric_limits<int32_t>::max()) || rate != std::floor(rate)) {
    Error = "unsupported output format";
    return kParamError;
  }
  std::string missing;
  if (!LibavFunctions::Load(&missing)) {
    Error = missing;
    return kParamError;
  }
  LibavCodec::SilenceLog();
  const AVCodec* codec = avcodec_find_encoder_by_name("alac");
  if (codec == nullptr) {
    Error = "libavcodec has no \"alac\" encoder";
    return kParamError;
  }
  S->Context = avcodec_alloc_context3(codec);
  S->Frame = av_frame_alloc();
  S->Packet = av_packet_alloc();
  if (S->Context == nullptr || S->Frame == nullptr || S->Packet == nullptr) {
    S->Free();
    Error = "out of memory";
    return kMemFullError;
  }
  AVCodecContext* context = S->Context;
  context->sample_rate = static_cast<int>(rate);
  context->time_base = AVRational{1, context->sample_rate};
  context->ch_layout.order = AV_CHANNEL_ORDER_NATIVE;
  context->ch_layout.nb_channels = static_cast<int>(channels);
  context->ch_layout.u.mask = kLayoutMasks[channels];
  context->sample_fmt = bits == 16 ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S32P;
  context->bits_per_raw_sample = static_cast<int>(bits);
  int code = avcodec_open2(context, codec, nullptr);
  if (code < 0) {
    Error = "libavcodec refused the format: " + LibavCodec::ErrorText(code);
    S->Free();
    return kParamError;
  }
  if (context->extradata == nullptr || context->extradata_size < kExtradataConfigOffset + int{kConfigBytes} ||
      context->frame_size <= 0) {
    Error = "libavcodec gave no codec configuration";
    S->Free();
    return kParamError;
  }
  const uint8_t* config = context->extradata + kExtradataConfigOffset;
  Config.frameLength = BE32(config);
  Config.compatibleVersion = config[4];
  Config.bitDepth = config[5];
  Config.pb = config[6];
  Config.mb = config[7];
  Config.kb = config[8];
  Config.numChannels = config[9];
  Config.maxRun = static_cast<uint16_t>(config[10] << 8 | config[11]);
  // Nothing is encoded yet: the file's writer states the rate it measures, and a
  // maximum frame size of 0 means "unknown", which every decoder accepts.
  Config.maxFrameBytes = 0;
  Config.avgBitRate = 0;
  Config.sampleRate = BE32(config + 20);
  if (Config.frameLength != static_cast<uint32_t>(context->frame_size) || Config.numChannels != channels ||
      Config.bitDepth != bits) {
    Error = "libavcodec's codec configuration does not match the format";
    S->Free();
    return kParamError;
  }

  AVFrame* frame = S->Frame;
  frame->format = context->sample_fmt;
  frame->ch_layout = context->ch_layout;
  frame->sample_rate = context->sample_rate;
  frame->nb_samples = context->frame_size;
  code = av_frame_get_buffer(frame, 0);
  if (code < 0) {
    Error = "out of memory";
    S->Free();
    return kMemFullError;
  }
  S->Channels = channels;
  S->Bits = bits;
  S->NextPts = 0;
  return kNoErr;
}

uint32_t ALACEncoder::MaxOutputBytes() const {
  if (S->Context == nullptr)
    return 0;
  // A verbatim frame: every sample at its full width (in 32 bits at most), plus the
  // element headers and the frame's end tag.
  return Config.frameLength * S->Channels * 4 + 16 * S->Channels + 64;
}

int32_t ALACEncoder::Encode(const AudioFormatDescription& input, const AudioFormatDescription& output,
                            const uint8_t* in, uint8_t* out, int32_t* ioNumBytes) {
  Error.clear();
  if (S->Context == nullptr || ioNumBytes == nullptr || in == nullptr || out == nullptr) {
    Error = "the encoder is not ready";
    return kParamError;
  }
  const uint32_t channels = S->Channels;
  const uint32_t width = S->Bits / 8;
  const uint32_t bytesPerFrame = input.mBytesPerFrame;
  if (output.mChannelsPerFrame != channels || input.mChannelsPerFrame != channels ||
      bytesPerFrame != channels * width || *ioNumBytes <= 0 ||
      static_cast<uint32_t>(*ioNumBytes) % bytesPerFrame != 0) {
    Error = "the PCM does not match the encoder's format";
    return kParamError;
  }
  const uint32_t frames = static_cast<uint32_t>(*ioNumBytes) / bytesPerFrame;
  if (frames > Config.frameLength) {
    Error = "more PCM than one frame";
    return kParamError;
  }

  AVFrame* frame = S->Frame;
  // A frame the encoder still holds is copied first; the copy has the whole frame's room.
  frame->nb_samples = static_cast<int>(Config.frameLength);
  if (av_frame_make_writable(frame) < 0) {
    Error = "out of memory";
    return kMemFullError;
  }
  frame->nb_samples = static_cast<int>(frames);
  frame->pts = S->NextPts;
  if (width == 2) {
    for (uint32_t c = 0; c < channels; ++c) {
      auto* plane = reinterpret_cast<int16_t*>(frame->extended_data[c]);
      const uint8_t* s = in + c * 2;
      for (uint32_t f = 0; f < frames; ++f, s += bytesPerFrame)
        plane[f] = static_cast<int16_t>(static_cast<uint16_t>(s[0] | s[1] << 8));
    }
  } else {
    // 24-bit samples go in the top bits of 32, as libavcodec keeps them.
    for (uint32_t c = 0; c < channels; ++c) {
      auto* plane = reinterpret_cast<int32_t*>(frame->extended_data[c]);
      const uint8_t* s = in + c * 3;
      for (uint32_t f = 0; f < frames; ++f, s += bytesPerFrame)
        plane[f] = static_cast<int32_t>(static_cast<uint32_t>(s[0]) << 8 | static_cast<uint32_t>(s[1]) << 16 |
                                        static_cast<uint32_t>(s[2]) << 24);
    }
  }

  int code = avcodec_send_frame(S->Context, frame);
  if (code < 0) {
    Error = "libavcodec refused the frame: " + LibavCodec::ErrorText(code);
    return kParamError;
  }
  S->NextPts += frames;
  // The encoder keeps no frames back: every frame gives its packet at once.
  code = avcodec_receive_packet(S->Context, S->Packet);
  if (code < 0) {
    Error = "libavcodec gave no packet: " + LibavCodec::ErrorText(code);
    return kParamError;
  }
  const int size = S->Packet->size;
  const bool fits = size > 0 && static_cast<uint32_t>(size) <= MaxOutputBytes();
  if (fits)
    std::memcpy(out, S->Packet->data, static_cast<size_t>(size));
  av_packet_unref(S->Packet);
  if (!fits) {
    Error = "libavcodec gave a packet larger than a frame can be";
    return kParamError;
  }
  *ioNumBytes = size;
  return kNoErr;
}

void ALACEncoder::GetConfig(ALACSpecificConfig& config) const {
  config = Config;
}

uint32_t ALACEncoder::GetMagicCookieSize(uint32_t channels) const {
  return channels > 2 ? kConfigBytes + kChannelLayoutBoxBytes : kConfigBytes;
}

void ALACEncoder::GetMagicCookie(void* out, uint32_t* ioSize) const {
  if (ioSize == nullptr)
    return;
  const uint32_t size = GetMagicCookieSize(Config.numChannels);
  if (out == nullptr || S->Context == nullptr || *ioSize < size) {
    *ioSize = 0;
    return;
  }
  auto* p = static_cast<uint8_t*>(out);
  std::memset(p, 0, size);
  PutBE32(p, Config.frameLength);
  p[4] = Config.compatibleVersion;
  p[5] = Config.bitDepth;
  p[6] = Config.pb;
  p[7] = Config.mb;
  p[8] = Config.kb;
  p[9] = Config.numChannels;
  p[10] = static_cast<uint8_t>(Config.maxRun >> 8);
  p[11] = static_cast<uint8_t>(Config.maxRun);
  PutBE32(p + 12, Config.maxFrameBytes);
  PutBE32(p + 16, Config.avgBitRate);
  PutBE32(p + 20, Config.sampleRate);
  if (size > kConfigBytes) {
    // The "chan" box: size, type, version and flags, then the layout (tag, bitmap,
    // number of channel descriptions).
    uint8_t* chan = p + kConfigBytes;
    PutBE32(chan, kChannelLayoutBoxBytes);
    std::memcpy(chan + 4, "chan", 4);
    PutBE32(chan + 12, ChannelLayoutTag(Config.numChannels));
  }
  *ioSize = size;
}

/*
 * Turns compressed packets into interleaved PCM through libavcodec, and cuts a raw byte stream
 * into packets for it. The decoder runs as a cycle: open it by name, send a packet, receive frames
 * until more input is asked for, and read each frame out before the next receive, as one frame is
 * held at a time. At the end of the stream a null packet drains what the decoder still buffers.
 * The frame queries and the conversion depend on a flag that says whether the held frame is valid.
 * Both classes load the libav libraries before their first call into them, and both can be
 * reopened, which closes what was open.
 */
#include "decoders/LibavCodec.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "decoders/LibavFunctions.h"

// Owns the three libav objects through raw pointers, so Close has to free them; destroying the
// State alone would leak them. HaveFrame is true only from a successful ReceiveFrame until the
// next ReceiveFrame, Flush or Close.
struct LibavCodec::State {
  AVCodecContext* Context = nullptr;
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
  bool HaveFrame = false;
};

namespace {

// libavcodec reads configuration bytes with its optimised bit readers, which may look up
// to AV_INPUT_BUFFER_PADDING_SIZE bytes past the end: every buffer handed over is padded.
uint8_t* PaddedCopy(const uint8_t* data, size_t size) {
  // Comes from libav's own allocator because the codec context takes ownership and frees it with
  // av_freep. The zero fill also clears the padding behind the copied bytes.
  auto* copy = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (copy != nullptr && size > 0) std::memcpy(copy, data, size);
  return copy;
}

// Output writers: one sample in the interleaved layout, from an integer of `bits`
// significant bits (left-aligned in its container, as libavcodec keeps them) or from a
// float of full scale 1.0.
inline int32_t ScaleInt(int64_t v, int fromBits, int toBits) {
  // Narrowing shifts right, which drops the low bits and rounds towards minus infinity: 0x12345678
  // from 32 to 16 bits gives 0x1234. Widening multiplies in 64 bits, so negative values keep their
  // sign: -1 from 16 to 24 bits gives -256.
  if (fromBits == toBits) return static_cast<int32_t>(v);
  if (fromBits > toBits) return static_cast<int32_t>(v >> (fromBits - toBits));
  return static_cast<int32_t>(v * (int64_t{1} << (toBits - fromBits)));
}

inline int32_t FloatToInt(double v, int toBits) {
  // Rounded to nearest and clipped, as libswresample converts float to integers, so that
  // our samples match ffmpeg's own decode.
  const double scale = static_cast<double>(int64_t{1} << (toBits - 1));
  const double max = scale - 1.0;
  double x = v * scale;
  if (std::isnan(x)) return 0;
  if (x >= max) return static_cast<int32_t>(max);
  if (x <= -scale) return static_cast<int32_t>(-scale);
  return static_cast<int32_t>(std::lrint(x));
}

// Scales only; the caller clips and rounds. Multiplying by a power of two loses no precision, so
// float arithmetic is enough here.
inline float FloatToInt16Fast(float v) { return v * 32768.0f; }

// libav's 8-bit samples are unsigned with silence at 128, so they are shifted to the signed range:
// 0 becomes -128, 128 becomes 0 and 255 becomes 127. The other integer types are signed already.
template <typename Src>
inline int64_t AsInt(Src v) {
  if constexpr (std::is_same_v<Src, uint8_t>) {
    return static_cast<int64_t>(v) - 128;
  } else {
    return static_cast<int64_t>(v);
  }
}

// Borrows the frame for the length of one conversion and owns nothing. Samples counts per channel,
// not over all channels.
struct FrameView {
  const AVFrame* F;
  int Channels;
  int Samples;
  bool Planar;
};

// Walks every sample of a frame in output order and hands it to `put(index, value)`.
template <typename Src, typename Put>
void Walk(const FrameView& v, const int* order, Put put) {
  // order[c] names the source channel for output channel c; null keeps the source order. The put
  // callback receives the position in the interleaved output, counted in samples.
  const int channels = v.Channels;
  if (v.Planar) {
    // Goes plane by plane, stepping the output index by the channel count: in stereo, output
    // channel 1 fills 1, 3, 5 and so on. extended_data is used because it has a pointer for every
    // plane even when there are more channels than the frame's fixed data array holds.
    for (int c = 0; c < channels; ++c) {
      const int from = order != nullptr ? order[c] : c;
      const Src* plane = reinterpret_cast<const Src*>(v.F->extended_data[from]);
      size_t index = static_cast<size_t>(c);
      for (int i = 0; i < v.Samples; ++i, index += static_cast<size_t>(channels)) put(index, plane[i]);
    }
  } else {
    const Src* all = reinterpret_cast<const Src*>(v.F->extended_data[0]);
    size_t index = 0;
    for (int i = 0; i < v.Samples; ++i) {
      const Src* row = all + static_cast<size_t>(i) * static_cast<size_t>(channels);
      for (int c = 0; c < channels; ++c, ++index) put(index, row[order != nullptr ? order[c] : c]);
    }
  }
}

// Src is the frame's container type, and kBits is the width of that container rather than the
// significant bits. This works because libavcodec left-aligns shorter samples: a 24-bit sample
// stored as 0x12345600 in 32 bits scales to 0x123456 for Int24.
template <typename Src>
void Convert(const FrameView& v, LibavCodec::SampleType type, void* out, const int* order) {
  constexpr bool kFloat = std::is_floating_point_v<Src>;
  constexpr int kBits = static_cast<int>(sizeof(Src) * 8);
  switch (type) {
    case LibavCodec::SampleType::Int16: {
      auto* o = static_cast<int16_t*>(out);
      if constexpr (std::is_same_v<Src, float>) {
        Walk<Src>(v, order, [o](size_t i, Src s) {
          const float x = FloatToInt16Fast(s);
          // lrintf of a value already inside the range; NaN turns to 0.
          int32_t r = x >= 32767.0f ? 32767 : (x <= -32768.0f ? -32768 : (x == x ? static_cast<int32_t>(std::lrintf(x)) : 0));
          o[i] = static_cast<int16_t>(r);
        });
      } else if constexpr (kFloat) {
        Walk<Src>(v, order, [o](size_t i, Src s) { o[i] = static_cast<int16_t>(FloatToInt(s, 16)); });
      } else {
        Walk<Src>(v, order, [o](size_t i, Src s) { o[i] = static_cast<int16_t>(ScaleInt(AsInt(s), kBits, 16)); });
      }
      break;
    }
    case LibavCodec::SampleType::Int24: {
      auto* o = static_cast<uint8_t*>(out);
      // Three bytes per sample, lowest first, with no alignment needed. Going through uint32_t
      // keeps the two's complement pattern, so -2 is written as FE FF FF.
      Walk<Src>(v, order, [o](size_t i, Src s) {
        int32_t x;
        if constexpr (kFloat) {
          x = FloatToInt(s, 24);
        } else {
          x = ScaleInt(AsInt(s), kBits, 24);
        }
        const auto u = static_cast<uint32_t>(x);
        uint8_t* p = o + i * 3;
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(u >> 8);
        p[2] = static_cast<uint8_t>(u >> 16);
      });
      break;
    }
    // Both use a 32-bit container. Int24In32 holds the value in the low 24 bits with the sign
    // extended, so full scale is 8388607, whereas Int32 uses the whole range.
    case LibavCodec::SampleType::Int24In32:
    case LibavCodec::SampleType::Int32: {
      const int bits = type == LibavCodec::SampleType::Int32 ? 32 : 24;
      auto* o = static_cast<int32_t*>(out);
      Walk<Src>(v, order, [o, bits](size_t i, Src s) {
        if constexpr (kFloat) {
          o[i] = FloatToInt(s, bits);
        } else {
          o[i] = ScaleInt(AsInt(s), kBits, bits);
        }
      });
      break;
    }
    // Integers are divided by half their range: for 16 bits, -32768 gives -1.0 and 16384 gives
    // 0.5. The divisor is unsigned because 2^63, needed for 64-bit samples, does not fit int64_t.
    // Float sources are not clipped, so peaks beyond 1.0 survive.
    case LibavCodec::SampleType::Float32: {
      auto* o = static_cast<float*>(out);
      Walk<Src>(v, order, [o](size_t i, Src s) {
        if constexpr (kFloat) {
          o[i] = static_cast<float>(s);
        } else {
          o[i] = static_cast<float>(static_cast<double>(AsInt(s)) / static_cast<double>(uint64_t{1} << (kBits - 1)));
        }
      });
      break;
    }
  }
}

size_t BytesPerSample(LibavCodec::SampleType type) {
  switch (type) {
    case LibavCodec::SampleType::Int16:
      return 2;
    case LibavCodec::SampleType::Int24:
      return 3;
    default:
      return 4;
  }
}

}  // namespace

LibavCodec::LibavCodec() : S(std::make_unique<State>()) {}

LibavCodec::~LibavCodec() { Close(); }

// The log level is global to the process, so this quietens libavutil for other users of the same
// library too. The load check comes before the once flag, so a failed load does not use it up and
// a later call can still set the level.
void LibavCodec::SilenceLog() {
  if (!LibavFunctions::Load(nullptr)) return;
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Also works without the libraries: the number itself is then the text, as it is for a code
// av_strerror does not know.
std::string LibavCodec::ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (!LibavFunctions::Loaded() || av_strerror(code, text, sizeof(text)) < 0) return "libav error " + std::to_string(code);
  return text;
}

// Code 0 marks an error found here rather than reported by libav, and then the text stands without
// a libav explanation.
void LibavCodec::SetError(int code, const char* what) {
  ErrorCode = code;
  Error = what;
  if (code != 0) Error += ": " + ErrorText(code);
}

bool LibavCodec::Open(const char* name, const uint8_t* extra, size_t extraSize, const Parameters& parameters) {
  Close();
  ErrorCode = 0;
  Error.clear();
  std::string missing;
  if (!LibavFunctions::Load(&missing)) {
    ErrorCode = AVERROR_DECODER_NOT_FOUND;
    Error = missing;
    return false;
  }
  SilenceLog();
  const AVCodec* codec = avcodec_find_decoder_by_name(name);
  if (codec == nullptr) {
    SetError(AVERROR_DECODER_NOT_FOUND, (std::string("no decoder \"") + name + "\"").c_str());
    return false;
  }
  // Keeps the size plus padding within int, the type libavcodec uses for it.
  if (extraSize > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
    SetError(AVERROR_INVALIDDATA, "codec configuration too large");
    return false;
  }
  S->Context = avcodec_alloc_context3(codec);
  S->Packet = av_packet_alloc();
  S->Frame = av_frame_alloc();
  if (S->Context == nullptr || S->Packet == nullptr || S->Frame == nullptr) {
    Close();
    SetError(AVERROR(ENOMEM), "cannot set up the decoder");
    return false;
  }
  // From here the context owns the copy, so the Close on a later failure frees it as well.
  if (extraSize > 0) {
    S->Context->extradata = PaddedCopy(extra, extraSize);
    if (S->Context->extradata == nullptr) {
      Close();
      SetError(AVERROR(ENOMEM), "cannot set up the decoder");
      return false;
    }
    S->Context->extradata_size = static_cast<int>(extraSize);
  }
  // A parameter of 0 or less means unknown and leaves the context's default. These must be set
  // before avcodec_open2, as decoders read them while initialising.
  if (parameters.SampleRate > 0) S->Context->sample_rate = parameters.SampleRate;
  if (parameters.Channels > 0) av_channel_layout_default(&S->Context->ch_layout, parameters.Channels);
  if (parameters.BitsPerCodedSample > 0) S->Context->bits_per_coded_sample = parameters.BitsPerCodedSample;
  if (parameters.BlockAlign > 0) S->Context->block_align = parameters.BlockAlign;
  AVDictionary* options = nullptr;
  for (const auto& [key, value] : parameters.Options) av_dict_set(&options, key.c_str(), value.c_str(), 0);
  // avcodec_open2 leaves in the dictionary the options nobody recognised. They are freed here
  // without an error, so a misspelt option does not make Open fail.
  const int rc = avcodec_open2(S->Context, codec, &options);
  av_dict_free(&options);
  if (rc < 0) {
    Close();
    SetError(rc, "the decoder refuses the stream's configuration");
    return false;
  }
  return true;
}

// The libav free functions set the pointers to null, so a second Close finds nothing to free. The
// error fields stay untouched, which lets Open close first and report afterwards.
void LibavCodec::Close() {
  if (!S) return;
  if (S->Frame != nullptr) av_frame_free(&S->Frame);
  if (S->Packet != nullptr) av_packet_free(&S->Packet);
  if (S->Context != nullptr) avcodec_free_context(&S->Context);
  S->HaveFrame = false;
}

bool LibavCodec::IsOpen() const { return S->Context != nullptr; }

bool LibavCodec::SendPacket(const uint8_t* data, size_t size) {
  if (S->Context == nullptr) {
    SetError(0, "the decoder is not open");
    return false;
  }
  if (size > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
    SetError(AVERROR_INVALIDDATA, "packet too large");
    return false;
  }
  // The decoder may read past the packet's end; give it a padded copy of its own.
  int rc = av_new_packet(S->Packet, static_cast<int>(size));
  if (rc < 0) {
    SetError(rc, "cannot hold the packet");
    return false;
  }
  if (size > 0) std::memcpy(S->Packet->data, data, size);
  // A full decoder answers EAGAIN, which counts as a failure here, so callers should receive
  // frames until NeedsInput before sending more.
  rc = avcodec_send_packet(S->Context, S->Packet);
  // The decoder holds its own reference to what it accepted, so this one is released whether or
  // not the send succeeded.
  av_packet_unref(S->Packet);
  if (rc < 0) {
    SetError(rc, "the decoder refuses the packet");
    return false;
  }
  return true;
}

bool LibavCodec::SendEnd() {
  if (S->Context == nullptr) return false;
  // The null packet starts draining; ReceiveFrame then delivers the remaining frames until End.
  // AVERROR_EOF means draining had already begun, so repeating the call succeeds. Further packets
  // need a Flush first.
  const int rc = avcodec_send_packet(S->Context, nullptr);
  if (rc < 0 && rc != AVERROR_EOF) {
    SetError(rc, "the decoder cannot be drained");
    return false;
  }
  return true;
}

LibavCodec::Result LibavCodec::ReceiveFrame() {
  // Cleared before anything else because avcodec_receive_frame drops the old frame's contents even
  // when it delivers no new one.
  S->HaveFrame = false;
  if (S->Context == nullptr) {
    SetError(0, "the decoder is not open");
    return Result::Failed;
  }
  const int rc = avcodec_receive_frame(S->Context, S->Frame);
  if (rc == AVERROR(EAGAIN)) return Result::NeedsInput;
  if (rc == AVERROR_EOF) return Result::End;
  if (rc < 0) {
    SetError(rc, "the decoder fails");
    return Result::Failed;
  }
  S->HaveFrame = true;
  return Result::Frame;
}

// Discards buffered input and output but keeps the configuration, as needed after a seek or to
// decode again after draining.
void LibavCodec::Flush() {
  if (S->Context != nullptr) avcodec_flush_buffers(S->Context);
  S->HaveFrame = false;
}

int LibavCodec::FrameSamples() const { return S->HaveFrame ? S->Frame->nb_samples : 0; }

int LibavCodec::FrameChannels() const { return S->HaveFrame ? S->Frame->ch_layout.nb_channels : 0; }

uint32_t LibavCodec::FrameChannelMask() const {
  if (!S->HaveFrame || S->Frame->ch_layout.order != AV_CHANNEL_ORDER_NATIVE) return 0;
  // libavcodec's native order is the order of the speaker bits, and its first 18 bits
  // are WAVE's; anything above them has no WAVE name.
  const uint64_t mask = S->Frame->ch_layout.u.mask;
  // The bit count must equal the channel count, so that every channel has a speaker: mask 0x3 fits
  // two channels. 0 tells the caller that no usable mask exists.
  if (mask > 0x3FFFF || std::popcount(mask) != S->Frame->ch_layout.nb_channels) return 0;
  return static_cast<uint32_t>(mask);
}

int LibavCodec::FrameSampleRate() const { return S->HaveFrame ? S->Frame->sample_rate : 0; }

bool LibavCodec::FrameIsFloat() const {
  if (!S->HaveFrame) return false;
  // Reducing to the packed format first lets one comparison cover the planar variants too.
  const auto f = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(S->Frame->format));
  return f == AV_SAMPLE_FMT_FLT || f == AV_SAMPLE_FMT_DBL;
}

int LibavCodec::FrameContainerBits() const {
  if (!S->HaveFrame) return 0;
  return av_get_bytes_per_sample(static_cast<AVSampleFormat>(S->Frame->format)) * 8;
}

int LibavCodec::FrameSignificantBits() const {
  const int container = FrameContainerBits();
  const int raw = S->Context != nullptr ? S->Context->bits_per_raw_sample : 0;
  // The raw width is used only when it is plausible: 24-bit audio in 32-bit containers reports 24,
  // while a missing or too large value, or a float frame, falls back to the container width.
  if (raw > 0 && raw <= container && !FrameIsFloat()) return raw;
  return container;
}

size_t LibavCodec::FrameBytes(SampleType type) const {
  if (!S->HaveFrame || S->Frame->nb_samples <= 0 || S->Frame->ch_layout.nb_channels <= 0) return 0;
  return static_cast<size_t>(S->Frame->nb_samples) * static_cast<size_t>(S->Frame->ch_layout.nb_channels) *
         BytesPerSample(type);
}

// All or nothing: returns the bytes written, or 0 with the output untouched. When order is given
// it must have an entry for each channel of the frame.
size_t LibavCodec::Interleave(SampleType type, void* out, size_t capacity, const int* order) const {
  const size_t bytes = FrameBytes(type);
  if (bytes == 0 || bytes > capacity || out == nullptr) return 0;
  const auto format = static_cast<AVSampleFormat>(S->Frame->format);
  FrameView view{S->Frame, S->Frame->ch_layout.nb_channels, S->Frame->nb_samples, av_sample_fmt_is_planar(format) != 0};
  if (order != nullptr) {
    // Checked before any conversion because Walk uses the entries as indexes without checking.
    // Repeats are allowed and copy one source channel to several outputs.
    for (int c = 0; c < view.Channels; ++c) {
      if (order[c] < 0 || order[c] >= view.Channels) return 0;
    }
  }
  // The packed format selects the sample type alone; whether the data is planar already stands in
  // the view.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      Convert<uint8_t>(view, type, out, order);
      break;
    case AV_SAMPLE_FMT_S16:
      Convert<int16_t>(view, type, out, order);
      break;
    case AV_SAMPLE_FMT_S32:
      Convert<int32_t>(view, type, out, order);
      break;
    case AV_SAMPLE_FMT_S64:
      Convert<int64_t>(view, type, out, order);
      break;
    case AV_SAMPLE_FMT_FLT:
      Convert<float>(view, type, out, order);
      break;
    case AV_SAMPLE_FMT_DBL:
      Convert<double>(view, type, out, order);
      break;
    default:
      return 0;
  }
  return bytes;
}

int LibavCodec::Profile() const { return S->Context != nullptr ? S->Context->profile : -99; }

// Read from the context rather than a frame, so a value can be available before the first frame is
// decoded, and decoding may change it.
int LibavCodec::CodecSampleRate() const { return S->Context != nullptr ? S->Context->sample_rate : 0; }

int LibavCodec::CodecChannels() const { return S->Context != nullptr ? S->Context->ch_layout.nb_channels : 0; }

// ---------------------------------------------------------------------------------------

struct LibavParser::State {
  AVCodecParserContext* Parser = nullptr;
  AVCodecContext* Context = nullptr;
  // The parser may read up to the padding past the end of what it is given.
  std::vector<uint8_t> Padded;
};

LibavParser::LibavParser() : S(std::make_unique<State>()) {}

LibavParser::~LibavParser() { Close(); }

bool LibavParser::Open(const char* name) {
  Close();
  if (!LibavFunctions::Load(nullptr)) return false;
  LibavCodec::SilenceLog();
  const AVCodec* codec = avcodec_find_decoder_by_name(name);
  if (codec == nullptr) return false;
  // The parser is found by the decoder's codec id, so Open fails when either is absent. The
  // context is never opened as a decoder; the parser only needs it to exchange stream parameters.
  S->Parser = av_parser_init(codec->id);
  S->Context = avcodec_alloc_context3(codec);
  if (S->Parser == nullptr || S->Context == nullptr) {
    Close();
    return false;
  }
  return true;
}

void LibavParser::Close() {
  // av_parser_close takes the pointer by value, so it has to be set to null by hand, unlike the
  // context below.
  if (S->Parser != nullptr) av_parser_close(S->Parser);
  S->Parser = nullptr;
  if (S->Context != nullptr) avcodec_free_context(&S->Context);
}

// Returns how many input bytes were used; the caller advances by that and calls again, with or
// without a packet. A packet may point into Padded or the parser's own buffer, so it must be used
// or copied before the next Parse or Close. Calling with size 0 signals the end and brings out the
// last buffered packet.
size_t LibavParser::Parse(const uint8_t* data, size_t size, const uint8_t** packet, size_t* packetSize) {
  *packet = nullptr;
  *packetSize = 0;
  // Reports everything as used, so a caller's loop over the input still ends.
  if (S->Parser == nullptr) return size;
  // At most 1 MiB per call, which bounds the copy and fits the int parameter; 3 MiB of input takes
  // at least three calls.
  const size_t chunk = size > (1u << 20) ? (1u << 20) : size;
  S->Padded.assign(chunk + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  if (chunk > 0) std::memcpy(S->Padded.data(), data, chunk);
  uint8_t* out = nullptr;
  int outSize = 0;
  const int used = av_parser_parse2(S->Parser, S->Context, &out, &outSize, chunk > 0 ? S->Padded.data() : nullptr,
                                    static_cast<int>(chunk), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (outSize > 0 && out != nullptr) {
    *packet = out;
    *packetSize = static_cast<size_t>(outSize);
  }
  // On an error the whole chunk is skipped, so the caller still moves forward instead of offering
  // the same bytes again.
  return used < 0 ? chunk : static_cast<size_t>(used);
}

#pragma once
// The Apple Lossless codec as the encoder module sees it: a format description in, the
// codec's configuration ("magic cookie") and one encoded packet per frame of PCM out.
// The frames are encoded by libavcodec's "alac" encoder, opened on first use through
// the lazy libav tables, so libavcodec's headers stay inside the .cpp.
//
// Channels come in WAVE order (the order of the PCM the engine hands over): libavcodec
// writes them into the ALAC elements (C, L/R, Ls/Rs, LFE, ...) itself, and every ALAC
// decoder, ours included, hands them back in WAVE order.

#include <cstdint>
#include <memory>
#include <string>

// A stream format as the ALAC codec describes it (40 bytes, the layout of its
// AudioFormatDescription).
struct AudioFormatDescription {
  double mSampleRate;
  uint32_t mFormatID;
  uint32_t mFormatFlags;
  uint32_t mBytesPerPacket;
  uint32_t mFramesPerPacket;
  uint32_t mBytesPerFrame;
  uint32_t mChannelsPerFrame;
  uint32_t mBitsPerChannel;
  uint32_t mReserved;
};
static_assert(sizeof(AudioFormatDescription) == 40, "the codec's format description is 40 bytes");

// The codec configuration carried in the file: 24 bytes, big-endian, in this order.
struct ALACSpecificConfig {
  uint32_t frameLength = 0;
  uint8_t compatibleVersion = 0;
  uint8_t bitDepth = 0;
  uint8_t pb = 0;
  uint8_t mb = 0;
  uint8_t kb = 0;
  uint8_t numChannels = 0;
  uint16_t maxRun = 0;
  uint32_t maxFrameBytes = 0;
  uint32_t avgBitRate = 0;
  uint32_t sampleRate = 0;
};

class ALACEncoder {
 public:
  static constexpr uint32_t kDefaultFrameLength = 4096;
  static constexpr uint32_t kMaxChannels = 8;
  // Output format flags: the bit depth of the source.
  static constexpr uint32_t kFormatFlag16BitSourceData = 1;
  static constexpr uint32_t kFormatFlag24BitSourceData = 3;
  // Result codes.
  static constexpr int32_t kNoErr = 0;
  static constexpr int32_t kParamError = -50;
  static constexpr int32_t kMemFullError = -108;
  // The configuration's bytes, and the "chan" box that follows it for 3 to 8 channels.
  static constexpr uint32_t kConfigBytes = 24;
  static constexpr uint32_t kChannelLayoutBoxBytes = 24;

  ALACEncoder();
  ~ALACEncoder();
  ALACEncoder(const ALACEncoder&) = delete;
  ALACEncoder& operator=(const ALACEncoder&) = delete;

  // Prepares the codec for the output format: its sample rate, its channels (1 to 8) and
  // the source depth in its format flags. kNoErr, or an error code with LastError() set.
  int32_t InitializeEncoder(const AudioFormatDescription& output);

  // Encodes one frame of interleaved PCM (1 to the frame length sample frames, 16-bit or
  // packed 24-bit little-endian as the output flags say; the input description gives the
  // bytes per frame). *ioNumBytes: the input's bytes in, the packet's bytes out. out must
  // hold MaxOutputBytes().
  int32_t Encode(const AudioFormatDescription& input, const AudioFormatDescription& output, const uint8_t* in,
                 uint8_t* out, int32_t* ioNumBytes);

  // The configuration as it stands after initialisation (frame length 4096).
  void GetConfig(ALACSpecificConfig& config) const;
  // The cookie's size for a channel count: the configuration, plus the channel layout
  // box for more than two channels.
  uint32_t GetMagicCookieSize(uint32_t channels) const;
  // Writes the cookie (at most *ioSize bytes); *ioSize becomes the bytes written, 0 when
  // the room is short or the codec is not initialised. Its maximum-frame-bytes and
  // average-bit-rate fields are 0: nothing has been encoded yet.
  void GetMagicCookie(void* out, uint32_t* ioSize) const;
  // The largest packet one frame can give.
  uint32_t MaxOutputBytes() const;

  // Why the last call failed.
  const std::string& LastError() const { return Error; }

  // The ALAC channel layout tag of a channel count (C L R for three, ...); 0 above 8.
  static uint32_t ChannelLayoutTag(uint32_t channels);

 private:
  struct State;
  std::unique_ptr<State> S;
  ALACSpecificConfig Config;
  std::string Error;
};

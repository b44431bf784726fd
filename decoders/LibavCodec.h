#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A small layer over one libavcodec decoder, shared by the modules whose codec library
// is libavcodec (AAC, Apple Lossless, Monkey's Audio). It opens a decoder by name with its
// codec configuration, takes packets, hands back frames, and turns a frame of any sample
// layout (planar or packed; 8 to 64-bit integers, float or double) into interleaved 16,
// 24 or 32-bit integers or 32-bit floats. libavcodec's own headers stay inside the .cpp.
class LibavCodec {
 public:
  // What ReceiveFrame found.
  enum class Result {
    Frame,       // a frame is ready: read it with the Frame... accessors and Interleave
    NeedsInput,  // send the next packet first
    End,         // the decoder is drained (after SendEnd)
    Failed       // the decoder refused the data; LastError() tells why
  };

  // Interleaved output layouts.
  enum class SampleType {
    Int16,      // int16_t
    Int24,      // three bytes a sample, little-endian
    Int24In32,  // int32_t holding a 24-bit value (-8388608 .. 8388607)
    Int32,      // int32_t, full scale
    Float32     // float, -1.0 .. 1.0
  };

  // Values a codec needs besides its configuration bytes; 0 leaves one unset.
  struct Parameters {
    int SampleRate = 0;
    int Channels = 0;
    int BitsPerCodedSample = 0;
    int BlockAlign = 0;
    // Private and generic options by name ("err_detect" = "crccheck", ...).
    std::vector<std::pair<std::string, std::string>> Options;
  };

  LibavCodec();
  ~LibavCodec();
  LibavCodec(const LibavCodec&) = delete;
  LibavCodec& operator=(const LibavCodec&) = delete;

  // Opens decoder `name` ("aac", "alac", "ape") with `extra` as its configuration
  // (AudioSpecificConfig, magic cookie, ...). False with LastError() set when libavcodec
  // has no such decoder or refuses the configuration.
  bool Open(const char* name, const uint8_t* extra, size_t extraSize, const Parameters& parameters);
  bool Open(const char* name, const uint8_t* extra = nullptr, size_t extraSize = 0) {
    return Open(name, extra, extraSize, Parameters());
  }
  void Close();
  bool IsOpen() const;

  // Hands one packet to the decoder. False when it is refused (LastError() says why).
  // Callers receive frames until NeedsInput before they send the next packet: a decoder
  // whose frames are still waiting refuses it.
  bool SendPacket(const uint8_t* data, size_t size);
  // Tells the decoder no packets follow, so that ReceiveFrame drains what it holds.
  bool SendEnd();
  Result ReceiveFrame();
  // Forgets buffered packets and frames (after a seek); the decoder stays open.
  void Flush();

  // The frame last received.
  int FrameSamples() const;
  int FrameChannels() const;
  // The WAVE speaker mask of the frame's channels, in the order Interleave gives them; 0
  // when the decoder names no speaker for some channel (a layout it cannot name).
  uint32_t FrameChannelMask() const;
  int FrameSampleRate() const;
  // True for float and double samples.
  bool FrameIsFloat() const;
  // Bits of the frame's sample type (8, 16, 32, 64).
  int FrameContainerBits() const;
  // Bits the codec says are significant (24 for 24-bit ALAC in 32-bit samples); the
  // container's bits when it says nothing.
  int FrameSignificantBits() const;
  // Bytes Interleave writes for the last frame in `type`.
  size_t FrameBytes(SampleType type) const;

  // Writes the last frame interleaved into `out` (at most `capacity` bytes) and returns
  // the bytes written; 0 when the frame does not fit or there is none. `order`, when
  // given, holds FrameChannels() entries: output channel i takes source channel order[i].
  // libavcodec keeps integer samples left-aligned in their container (24-bit ALAC in the
  // top bits of 32), so integers are shifted to the output's width; floats are scaled,
  // rounded to nearest and clipped to full scale, as libswresample does.
  size_t Interleave(SampleType type, void* out, size_t capacity, const int* order = nullptr) const;

  // The codec context after opening or decoding: profile (libavcodec's FF_PROFILE_*
  // numbers), sample rate and channels as the decoder now reports them.
  int Profile() const;
  int CodecSampleRate() const;
  int CodecChannels() const;
  // libavcodec's own error code of the last failure (a negative AVERROR), 0 if none.
  int LastErrorCode() const { return ErrorCode; }
  const std::string& LastError() const { return Error; }

  // The text libavutil gives a negative AVERROR code.
  static std::string ErrorText(int code);
  // Keeps libav's log quiet: a damaged file is reported by the module, not on stderr.
  static void SilenceLog();

 private:
  struct State;
  std::unique_ptr<State> S;
  int ErrorCode = 0;
  std::string Error;
  void SetError(int code, const char* what);
};

// libavcodec's packet splitter for codecs carried in self-framed streams (ADTS AAC, ...).
class LibavParser {
 public:
  LibavParser();
  ~LibavParser();
  LibavParser(const LibavParser&) = delete;
  LibavParser& operator=(const LibavParser&) = delete;

  // Opens the parser for decoder `name`; the decoder gives the parser its context.
  bool Open(const char* name);
  void Close();
  // Feeds bytes (size 0 drains the last packet). Returns the bytes taken; `packet` and
  // `packetSize` point at a complete packet when one ends (packetSize 0 otherwise). The
  // packet lives until the next call.
  size_t Parse(const uint8_t* data, size_t size, const uint8_t** packet, size_t* packetSize);

 private:
  struct State;
  std::unique_ptr<State> S;
};

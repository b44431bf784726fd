#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class AACBitReader;
class LibavCodec;

// The owner of one AAC decoder handle, shared by the AAC path of the M4A module and the
// raw AAC stream decoder. Its shape is that of a bitstream decoder with an input buffer:
// the caller fills bytes in, decodes one frame at a time into a 16-bit interleaved output
// buffer (WAVE channel order), asks for the stream's information, and copies frames out
// at its own bit depth. Underneath it is libavcodec's AAC decoder; this class does the
// framing libavcodec leaves to a demuxer (one access unit per packet for MP4 samples,
// ADTS frames cut by their headers, the raw data blocks of an ADIF stream) and conceals
// a damaged frame with one frame of silence, as the decoders this interface comes from
// do.
class clFDKAACDecoder {
 public:
  // DecodeFrame's answers.
  static constexpr int kDecoded = 0;
  static constexpr int kNotEnoughBits = 1;
  static constexpr int kFailed = 2;

  // 32768 samples of 16 bits: the largest AAC frame (2048 frames of 8 channels) fits
  // twice.
  static constexpr uint32_t kOutputBytes = 0x10000;
  // Bytes the decoder holds before it has decoded them: an ADTS frame is at most 8191
  // bytes, so two always fit.
  static constexpr uint32_t kInputBytes = 0x4000;

  enum class Transport { None, Raw, ADTS, ADIF };

  clFDKAACDecoder();
  ~clFDKAACDecoder();
  clFDKAACDecoder(const clFDKAACDecoder&) = delete;
  clFDKAACDecoder& operator=(const clFDKAACDecoder&) = delete;

  // Each closes what is open and prepares a decoder for one framing; true when the
  // decoder exists and the buffers were allocated. A raw decoder decodes only after
  // ConfigRaw.
  bool OpenRaw();
  bool OpenADTS();
  bool OpenADIF();
  // The AudioSpecificConfig of a raw (MP4) stream; true when the decoder takes it.
  bool ConfigRaw(const uint8_t* config, uint32_t size);
  // Takes as many bytes as the input buffer has room for; the count taken (0 for no
  // bytes, no decoder or no room).
  uint32_t Fill(const uint8_t* data, uint32_t size);
  // Decodes the next frame into the output buffer: kDecoded (also for a damaged frame
  // replaced by silence), kNotEnoughBits, or kFailed.
  int DecodeFrame();
  // Fill, then DecodeFrame when something was taken; the bytes taken, or 0 when nothing
  // was taken or no frame was decoded.
  uint32_t FillAndDecode(const uint8_t* data, uint32_t size);
  // No more bytes follow. An ADIF stream is decoded only from then on: its raw data
  // blocks carry no lengths, so the decoder is handed the whole stream at once.
  void EndOfInput();
  // Forgets buffered input and the decoder's history (after a seek).
  void Flush();
  void Close();
  bool IsOpen() const { return Kind != Transport::None; }

  // The last decoded frame's stream: output rate and channels, frames per channel,
  // audio object type (2 LC, 5 HE ...).
  uint32_t SampleRate = 0;
  uint32_t Channels = 0;
  uint32_t FrameSize = 0;
  uint32_t ObjectType = 0;
  // The WAVE speaker mask of the output channels; 0 when the stream's layout has no
  // WAVE name.
  uint32_t ChannelMask = 0;
  // The core rate and channel configuration the stream's header or configuration gives.
  uint32_t CoreSampleRate = 0;
  uint32_t ChannelConfig = 0;
  // Compressed bytes of the last decoded frame.
  uint32_t FrameBytes = 0;
  // Bytes handed to the decoder since it was made, and bytes it has decoded (or skipped).
  uint64_t FilledTotal = 0;
  uint64_t DecodedTotal = 0;
  // Frames of silence put in place of damaged ones since the decoder was made.
  uint64_t ConcealedFrames = 0;

  bool HasSBR() const;
  bool HasPS() const;
  bool AllConsumed() const { return DecodedTotal >= FilledTotal; }
  // Bytes still waiting in the input buffer.
  uint32_t Buffered() const { return InputUsed - InputStart; }

  // Keep each decoded frame as the decoder's own float samples too, for CopyOutFloat
  // (set before decoding).
  bool FloatSamples = false;

  // Frames [first, first + frames) of the output buffer, at bits 8, 16, 24 or 32 (the
  // 16-bit value in the top bits, the rest 0). outChannels, when not 0, is the channel
  // count of the destination: a frame with another count is mapped onto it (a missing
  // channel repeats the last one the frame has). Copies nothing beyond the output.
  void CopyOut(void* destination, uint32_t first, uint32_t frames, uint32_t bits, uint32_t outChannels = 0) const;
  // The same frames as 32-bit floats (FloatSamples set), mapped onto outChannels alike.
  void CopyOutFloat(void* destination, uint32_t first, uint32_t frames, uint32_t outChannels = 0) const;
  const int16_t* Output() const { return OutputSamples.data(); }

  // The sampling-frequency table of AAC headers (indices 0 to 11; 0 otherwise).
  static uint32_t RateFromIndex(uint32_t index);
  // The output rate an AudioSpecificConfig names (index 15: the explicit 24-bit rate when
  // the configuration is long enough); 0 when it names none.
  static uint32_t RateFromConfig(const uint8_t* config, uint32_t size);

 private:
  bool OpenKind(Transport kind);
  // The speakers of the program configuration element of an AudioSpecificConfig whose
  // channel configuration is 0, read from just after that field; 0 when it names none.
  static uint32_t ProgramConfigSpeakers(AACBitReader& bits, uint32_t objectType);
  bool OpenCodec(const uint8_t* config, uint32_t size);
  // Cuts the next ADTS frame out of the input buffer: 1 a frame at InputStart of *size
  // bytes, 0 more bytes needed.
  int NextADTSFrame(uint32_t* size);
  bool ParseADIFHeader();
  int DecodePacket(const uint8_t* data, uint32_t size, uint32_t* used);
  bool FrameFits() const;
  // The frame just received into the output buffer and the stream information.
  void TakeFrame();
  int Conceal();
  void Drop(uint32_t bytes);

  Transport Kind = Transport::None;
  std::unique_ptr<LibavCodec> Codec;
  std::vector<uint8_t> Input;
  uint32_t InputStart = 0;
  uint32_t InputUsed = 0;
  std::vector<int16_t> OutputSamples;
  std::vector<float> OutputFloats;
  // The stream's last output format, for silence in place of a damaged frame.
  uint32_t LastFrameSize = 0;
  bool ADIFHeaderDone = false;
  bool InputEnded = false;
  bool ADIFSent = false;
  uint64_t ADIFBytes = 0;
  uint64_t ADIFFrames = 0;
  std::vector<uint8_t> Config;
  uint32_t ConfigSpeakers = 0;
};

#pragma once

#include <cstdint>
#include <memory>

#include "decoders/ApeHeader.h"
#include "decoders/clDecoderBase.h"
#include "engine/ModuleRecords.h"
#include "foundation/net/XFileHTTP.h"

class LibavCodec;
class LibavFormatInput;
struct AVPacket;

// The body of the built-in decoder module "Monkey's Audio": ".ape" files and streams
// through libavformat's "ape" demuxer and libavcodec's "ape" decoder, with every frame's
// CRC checked so that a damaged frame is reported instead of decoding to noise. APEv2 and
// ID3v1 tags are read, APEv2 tags written and removed.
class clDecoder_APE : public clDescribedDecoder<clDecoder_APE> {
 public:
  // The error numbers of the codec library whose texts this module reports.
  static constexpr int kErrorIORead = 1000;
  static constexpr int kErrorInvalidChecksum = 1009;
  static constexpr int kErrorDecompressingFrame = 1010;
  static constexpr int kErrorInsufficientMemory = 2000;

  explicit clDecoder_APE(const STNStdReport& report);
  ~clDecoder_APE() override;

  // Get's fixed answers and the type lists.
  static const STDescription& Description();
  int Open(STDecoderOpen* request);
  int Close(STEncoderBegin* begin);
  int DecodeBlock(STAudioBlock* block, double reserved);
  int SetPosition(int64_t frame);
  int DeleteATag(const wchar_t* path, const wchar_t* names);

  // "Error: " and the text of one of the codec library's error numbers ("Undefined" for
  // numbers it does not know).
  // The text of a Monkey's Audio error code ("Undefined" for an unknown one), shared with
  // the encoder module.
  static const wchar_t* ErrorMessage(int code);
  static XStr ErrorText(int code);
  // "Monkey's Audio v3.99" for version 3990: the version in thousandths, at most two
  // decimals, no trailing zeros.
  static XStr EncoderText(int version);
  // "Extra High Compression" for 4000; empty for levels without a name.
  static XStr LevelText(int level);

  // Decoding errors passed over since Open.
  int32_t ErrorCount = 0;
  XFileHTTP Source;
  ApeHeader Header;
  // Whether a decoder is open over the source.
  bool HaveDecoder() const;

 private:
  friend class clDescribedDecoder<clDecoder_APE>;

  void CloseAll();
  void FillProperties();
  int64_t EndFrame() const;
  int64_t FramesToMs(int64_t frames) const;
  // Up to want sample frames into out, from the frame in hand and the ones after it.
  // Answers 0, or the error number that stopped it (-1: the data ended early); got says
  // how many arrived. ReaderPosition follows what was read and skipped.
  int ReadFrames(uint8_t* out, int64_t want, int64_t& got);
  // Decodes the next whole frame of the file into FrameData. 0, -1 at the end of the
  // data, or an error number (the frame is then dropped and skipped).
  int DecodeNextFrame();

  std::unique_ptr<LibavFormatInput> Input;
  std::unique_ptr<LibavCodec> Codec;
  AVPacket* Packet = nullptr;
  // The decoded frame in hand, interleaved in the output format, and how much of it has
  // been handed out.
  XMemBuffer FrameData;
  uint64_t FrameOffset = 0;
  // The sample frame the reader delivers next.
  int64_t ReaderPosition = 0;
  // After a seek: samples before this one are dropped from the frames decoded.
  int64_t DropBefore = 0;
  bool DataEnded = false;
};

extern const STDecoderModule kDecoderModule_APE;

#pragma once

#include <cstdint>
#include <memory>

#include "decoders/OggStreamEnd.h"
#include "decoders/clDecoderBase.h"
#include "engine/ModuleRecords.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/files/XFile.h"

class OpusFileReader;
class clSSRC;

// The body of the built-in decoder module "Opus": Ogg Opus files through opusfile,
// 16-bit or 32-bit float output at 48000 Hz or, through the sample-rate converter, at
// the rate the stream's header records; Vorbis comments read from the OpusTags packet
// and written or removed by rewriting it. Also the sub-decoder of "Ogg Vorbis" for
// ".ogg" files that hold Opus.
class clDecoder_Opus : public clDecoderBase {
 public:
  // Frames of the decode buffer: 500 ms at 48000 Hz. Each opusfile read gives one packet
  // (usually 20 ms, 120 ms at most); a block takes packets while one of the longest still
  // fits, so that the host's work per block is spread over hundreds of milliseconds.
  static constexpr int kBufferFrames = 24000;
  static constexpr int kMaxPacketFrames = 5760;
  static constexpr uint32_t kOpusRate = 48000;

  explicit clDecoder_Opus(const STNStdReport& report);
  ~clDecoder_Opus() override;

  int Get(const wchar_t* key, STModuleValue* value);
  static int ListTypes(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Open(STDecoderOpen* request);
  int Close(STEncoderBegin* begin);
  int DecodeBlock(STAudioBlock* block, double reserved);
  int SetPosition(int64_t frame);
  int DeleteATag(const wchar_t* path, const wchar_t* names);

  // Rounds value x 1000 / rate to whole milliseconds, halves up.
  static int64_t FramesToMs(int64_t frames, uint32_t rate);

  XFile Source;
  clWaveFormat DecodeFormat;

 private:
  void CloseAll();
  void FillProperties();
  void FillInfo(STkVAudioInfo& info);
  bool PrepareResampler();

  std::unique_ptr<OpusFileReader> Reader;
  std::unique_ptr<clSSRC> Resampler;
  bool Resampling = false;
  bool Ended = false;
  // opusfile has given its last samples; the next block ends the stream.
  bool Drained = false;
  bool FloatOutput = false;
  // Set("Decode As") asked for the highest quality: float samples, whatever the setting.
  bool HighQualityRequest = false;
  int Channels = 0;
  uint32_t OutputRate = kOpusRate;
  // Output frames delivered since the start.
  int64_t OutputPosition = 0;
  OggStreamEnd::STResult StreamEnd;
};

extern const STDecoderModule kDecoderModule_Opus;

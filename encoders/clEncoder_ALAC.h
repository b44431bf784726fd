#pragma once
// The encoder module "Apple Lossless": 16 or 24-bit PCM of up to eight channels encoded
// frame by frame (4096 sample frames each) into an M4A file of our own writer. After the
// file is closed its sample-to-chunk table loses the entry it reserved and did not need,
// and on request ("-v") the file is decoded again through the M4A decoder and the MD5 of
// that audio compared with the MD5 of what came in. Tags are written by the engine.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "encoders/ALACEncoder.h"
#include "engine/ModuleRecords.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/text/XMD5.h"
#include "foundation/text/XStr.h"

struct M4AWriter;

class clEncoder_ALAC {
 public:
  explicit clEncoder_ALAC(const STNStdReport& report);
  ~clEncoder_ALAC();
  clEncoder_ALAC(const clEncoder_ALAC&) = delete;
  clEncoder_ALAC& operator=(const clEncoder_ALAC&) = delete;

  int Get(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Reserved1() { return 0; }
  const wchar_t* Reserved2() { return L""; }
  int BeginConversion(STEncoderBegin* begin);
  int EncodeBlock(STAudioBlock* block);
  int EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted);

  // Bytes of an encode of lengthMs of the format: about two thirds of the PCM.
  static int64_t EstimateSize(int64_t lengthMs, const tWAVEFORMATEX* format);

  // The file's sample-to-chunk table keeps one entry when one was enough: the unused
  // second entry the writer reserved goes, and the boxes around it shrink. False only
  // when the file could not be changed as it had to be; a file that does not have the
  // expected shape stays as it is.
  static bool TrimSampleToChunk(const XStr& path);

  // Decodes the file through the decoder the registry gives ".m4a" files; true when the
  // MD5 of its audio equals digest.
  static bool VerifyFile(const XStr& path, const uint8_t (&digest)[16], const STNStdReport& report);

 private:
  bool EncodeFrame(const uint8_t* frame, uint32_t bytes);
  // The block's sample frames with the channels placed as the file carries them.
  bool PlaceChannels(const uint8_t* data, uint32_t length, uint32_t& placed);
  void CloseOutput();

  STNStdReport Report;
  XStr OutputPath;
  clWaveFormat SourceFormat;
  bool Verify = false;
  XMD5 InputMD5;
  std::unique_ptr<ALACEncoder> Codec;
  AudioFormatDescription InputFormat{};
  AudioFormatDescription OutputFormat{};
  FILE* Stream = nullptr;
  M4AWriter* Writer = nullptr;
  uint32_t FrameLength = 0;
  uint32_t FrameBytes = 0;
  std::vector<uint8_t> InputBuffer;
  uint32_t Buffered = 0;
  std::vector<uint8_t> OutputBuffer;
  uint32_t EncodedFrames = 0;
  // Apple Lossless has one layout per channel count: a source of another layout is
  // encoded in the nearest one (maybe with more channels, the extra ones silent).
  // ChannelMap[i] is the source channel of file channel i, -1 for silence; empty when
  // the source is encoded as it comes.
  std::vector<int> ChannelMap;
  uint32_t SourceChannels = 0;
  std::vector<uint8_t> Placed;
  XStr ActionText;
  XStr ExtensionText;
};

extern const STEncoderModule kEncoderModule_ALAC;

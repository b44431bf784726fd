#pragma once
// The encoder module "Ogg Vorbis": libvorbisenc at a nominal bit rate or a quality,
// optionally down-mixed or resampled first, fed 1024 frames at a time, with every Ogg
// page written to the file as libogg completes it. The comment header stays empty: the
// engine writes the tags into the finished file.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ModuleRecords.h"
#include "engine/pcm/clAudioFIFO.h"
#include "engine/pcm/clWaveFormat.h"
#include "engine/pcmconvert/clPCMConverter.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XStr.h"

class clEncoder_Vorbis {
 public:
  explicit clEncoder_Vorbis(const STNStdReport& report);
  ~clEncoder_Vorbis();
  clEncoder_Vorbis(const clEncoder_Vorbis&) = delete;
  clEncoder_Vorbis& operator=(const clEncoder_Vorbis&) = delete;

  int Get(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Reserved1() { return 0; }
  const wchar_t* Reserved2() { return L""; }
  int BeginConversion(STEncoderBegin* begin);
  int EncodeBlock(STAudioBlock* block);
  int EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted);

  // kbit/s of a quality in the size table; 0 for a quality that is no row of it.
  static int32_t QualityRate(double quality);
  // Bytes of an encode of lengthMs under the settings text.
  static int64_t EstimateSize(const wchar_t* settings, int64_t lengthMs);

 private:
  struct STLib;

  bool EncodePending(bool flush);
  bool WritePages();
  bool WritePage(const void* header, long headerBytes, const void* body, long bodyBytes);
  void Release();

  STNStdReport Report;
  XFile Output;
  XStr OutputPath;
  clWaveFormat SourceFormat;
  clWaveFormat TargetFormat;
  clPCMConverter Converter;
  clAudioFIFO FIFO;
  std::unique_ptr<STLib> Lib;
  bool InfoReady = false;
  bool StreamReady = false;
  bool AudioPushed = false;
  bool ConverterReady = false;
  // For each channel of the stream, in Vorbis order, the channel of the WAVE-ordered
  // audio it takes.
  std::vector<uint32_t> VorbisSource;
  XStr ExtensionText;
};

extern const STEncoderModule kEncoderModule_Vorbis;

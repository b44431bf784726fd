#pragma once

#include <cstdint>

#include "engine/ModuleRecords.h"
#include "engine/clkVEncoder.h"
#include "engine/pcmconvert/clPCMConverter.h"
#include "engine/pcm/clWaveFormat.h"
#include "formats/riff/clRIFFHandler.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XStr.h"

class XListElementValue;

// The body of the built-in encoder module "Wave": writes WAV (and, past 4 GB when the
// setting allows it, RF64) files. PCM and float output is converted from the incoming
// blocks by a clPCMConverter; "compression=ACM" writes the payload format given as a hex
// record; "compression=WAVEMP3" writes MPEG Layer 3 made by the "mp3 (Lame)" encoder
// into memory. Chunks carried over from the source as hidden "_riff_" tag items keep
// their order around "fmt " and "data". Text tags are not written here: the engine
// writes them afterwards through the Wave decoder's Set("IDTags").
class clEncoder_Wave : public XFile {
 public:
  explicit clEncoder_Wave(const STNStdReport& report);
  ~clEncoder_Wave();

  int Get(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Reserved1() { return 0; }
  const wchar_t* Reserved2() { return L""; }
  int BeginConversion(STEncoderBegin* begin);
  int EncodeBlock(STAudioBlock* block);
  int EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted);

  // Audio bytes a conversion of that length would write (headers not counted); 0 when
  // it cannot be told.
  int64_t GetEstimatedFileSize(int64_t durationMs, const wchar_t* commandLine, const clWaveFormat& source);
  // The MP3 encoder's bit rate in kbps for its command line (used for the MPEG format
  // record, whose average rate must be known before any audio is encoded).
  static int32_t EstimateMp3Bitrate(const wchar_t* mp3CommandLine);

  XStr OutputPath;
  bool Opened = false;
  STNStdReport Report;
  clRIFFHandler RIFF;
  uint64_t DataBytes = 0;
  uint64_t InputFrames = 0;
  uint64_t DataStartPosition = 0;
  bool PadWritten = false;
  clWaveFormat InputFormat;
  clWaveFormat OutputFormat;
  clPCMConverter Converter;
  XStr ConverterOptions;
  bool Mp3Mode = false;
  bool Mp3Started = false;
  XStr Mp3CommandLine;
  clkVEncoder Mp3Encoder;

 private:
  // "channels", "freq" and "bits" of a PCM or float output applied to format.
  static void ApplyPCMSettings(clWaveFormat& format, const XListElementValue& settings, bool inputIsFloat);
  bool SetUpMp3(STEncoderBegin& begin, const XListElementValue& settings);
  void ReportConverterFailure();

  bool AllowRF64 = false;
  // Audio bytes written since the disk was last asked to start writing the file out.
  static constexpr uint64_t kWriteBackStep = 4u << 20;
  uint64_t BytesSinceWriteBack = 0;
};

extern const STEncoderModule kEncoderModule_Wave;

#pragma once
// The encoder module "Monkey's Audio": hands PCM to the Monkey's Audio compressor, which
// writes the ".ape" file through MonkeyFileIO_Encoder. The engine writes the tags into
// the finished file.

#include <cstdint>
#include <memory>

#include "encoders/MonkeyFileIO_Encoder.h"
#include "engine/ModuleRecords.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/text/XStr.h"

class clEncoder_APE {
 public:
  explicit clEncoder_APE(const STNStdReport& report);
  ~clEncoder_APE();
  clEncoder_APE(const clEncoder_APE&) = delete;
  clEncoder_APE& operator=(const clEncoder_APE&) = delete;

  int Get(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Reserved1() { return 0; }
  const wchar_t* Reserved2() { return L""; }
  int BeginConversion(STEncoderBegin* begin);
  int EncodeBlock(STAudioBlock* block);
  int EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted);

  // The compression level of a "c" value (2000 for any value not in the table), its
  // mode name and its size factor per 711 bytes of PCM.
  static int Level(const XStr& value);
  static const wchar_t* ModeName(int level);
  static int SizeFactor(int level);
  // The text of a compressor error code ("Undefined" for one it does not know).
  static const wchar_t* ErrorText(int code);
  static int64_t EstimateSize(const wchar_t* settings, int64_t lengthMs, const tWAVEFORMATEX* format);

 private:
  void Fail(int code, const wchar_t* function);

  STNStdReport Report;
  MonkeyFileIO_Encoder File;
  clWaveFormat SourceFormat;
  XStr OutputPath;
  std::unique_ptr<APE::IAPECompress> Compressor;
  bool Started = false;
  XStr ExtensionText;
};

extern const STEncoderModule kEncoderModule_APE;

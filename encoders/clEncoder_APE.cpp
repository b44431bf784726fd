/*
 * Compresses PCM into a Monkey's Audio file through the library's compressor, which writes into
 * File itself. BeginConversion checks the format, creates the file and starts the compressor at
 * the level set by option c; EncodeBlock passes the bytes on and EndConversion finishes the
 * stream. A non-null Compressor marks a running conversion, and it is released before File is
 * closed because it holds File's address. The estimate and the encode both read the level through
 * Level, so they agree on the mode.
 */
#include "encoders/clEncoder_APE.h"

#include <limits>

#include "decoders/clDecoder_APE.h"
#include "encoders/EncoderConventions.h"
#include "engine/ModuleShims.h"
#include "engine/NStdReport.h"
#include "engine/pcm/WaveFormatRecords.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/text/XStr2Number.h"

namespace {

struct STMode {
  int Level;
  const wchar_t* Name;
  // Estimated output in 711ths of the PCM: 474 is two thirds, 456 about 64 percent.
  int SizeFactor;
};
constexpr STMode kModes[] = {
    {1000, L"Fast", 474}, {2000, L"Normal", 464}, {3000, L"High", 462}, {4000, L"Extra High", 458}, {5000, L"Insane", 456},
};

}  // namespace

clEncoder_APE::clEncoder_APE(const STNStdReport& report) : Report(report) {}

clEncoder_APE::~clEncoder_APE() {
  Compressor.reset();
  File.Close();
}

// Only levels in the table pass: "3000" gives 3000, while an empty text or "2500" falls back to
// 2000, the Normal mode. ModeName and SizeFactor fall back to the same row.
int clEncoder_APE::Level(const XStr& value) {
  if (value.IsEmpty())
    return 2000;
  const int64_t level = XStr2Number::Str_Int64(value);
  for (const STMode& mode : kModes)
    if (mode.Level == level)
      return mode.Level;
  return 2000;
}

const wchar_t* clEncoder_APE::ModeName(int level) {
  for (const STMode& mode : kModes)
    if (mode.Level == level)
      return mode.Name;
  return L"Normal";
}

int clEncoder_APE::SizeFactor(int level) {
  for (const STMode& mode : kModes)
    if (mode.Level == level)
      return mode.SizeFactor;
  return 464;
}

const wchar_t* clEncoder_APE::ErrorText(int code) {
  // Ties the shared table to the library when compiling: a changed error number stops the build
  // instead of giving wrong texts.
  static_assert(APE::kErrorCompressorUnavailable == 3003, "the shared error table names 3003");
  return clDecoder_APE::ErrorMessage(code);
}

int64_t clEncoder_APE::EstimateSize(const wchar_t* settings, int64_t lengthMs, const tWAVEFORMATEX* format) {
  if (format == nullptr || lengthMs <= 0)
    return 0;
  clWaveFormat pcm(format);
  pcm.SetFormat(kWaveFormatPCM);
  const XListElementValue list(settings != nullptr ? settings : L"", 1);
  const __int128 pcmBytes = static_cast<__int128>(lengthMs) * pcm.GetAvgBytesPerSec() / 1000;
  // One minute of 16-bit stereo at 44100 Hz is 10584000 bytes of PCM; at the Normal level 10584000
  // * 464 / 711 gives 6907139.
  const __int128 bytes = pcmBytes * SizeFactor(Level(EncoderConventions::Element(list, L"c"))) / 711;
  return bytes > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                     : static_cast<int64_t>(bytes);
}

int clEncoder_APE::Get(const wchar_t* key, STModuleValue* value) {
  using namespace EncoderConventions;
  if (value == nullptr)
    return 0;
  // The settings this encoder reads: the converter warns of any other option it was given.
  if (EncoderConventions::KeyIs(key, EncoderConventions::kSettingNames))
    return EncoderConventions::AnswerSettingNames(value, L"c");
  if (KeyIs(key, kExtension)) {
    // Kept in a member so that the pointer handed on outlives this call.
    ExtensionText = L".ape";
    return AnswerExtension(value, ExtensionText.p);
  }
  if (KeyIs(key, kEstimatedFileSize))
    return AnswerEstimate(value, EstimateSize(SettingsText(value), value->InValue,
                                              static_cast<const tWAVEFORMATEX*>(value->Data)));
  return 0;
}

int clEncoder_APE::Set(const wchar_t*, STModuleValue*) {
  return 0;
}

void clEncoder_APE::Fail(int code, const wchar_t* function) {
  NStdReport::Error((XStr(L"Error: ") + ErrorText(code)).p, Report, function);
}

int clEncoder_APE::BeginConversion(STEncoderBegin* begin) {
  const wchar_t* const fn = L"BeginConversion";
  Compressor.reset();
  Started = false;
  File.Close();
  if (EncoderConventions::RejectMemoryOutput(Report, begin))
    return 0;
  EncoderConventions::TraceConverting(Report, *begin);
  SourceFormat.AssignSized(&begin->AudioInfo->WFXEx, sizeof begin->AudioInfo->WFXEx);
  // Faults are collected, so a source wrong in several ways gets an error line for each before the
  // refusal.
  bool good = true;
  const uint16_t channels = SourceFormat.GetChannels();
  if (channels < 1 || channels > 32) {
    NStdReport::Error(L"Error Monkey accepts only upto 32 channels.", Report, fn);
    good = false;
  }
  if (SourceFormat.GetFormatTag() != kWaveFormatPCM) {
    NStdReport::Error(L"Error Monkey accepts only PCM audio source.", Report, fn);
    good = false;
  }
  const uint16_t bits = SourceFormat.GetBitsPerSample();
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    NStdReport::Error(L"Error Monkey accepts 32, 24, 16 & 8 bit audio.", Report, fn);
    good = false;
  }
  SourceFormat.ReduceExtensible();
  if (!good)
    return 0;

  OutputPath = begin->OutFile;
  if (File.Create(OutputPath.p) == -1) {
    NStdReport::Error((XStr(L"Error unable to open File '") + OutputPath + L"' for writing.").p, Report, fn);
    return 0;
  }
  const XListElementValue settings(begin->EncoderSettings != nullptr ? begin->EncoderSettings : L"", 1);
  const int level = Level(EncoderConventions::Element(settings, L"c"));
  NStdReport::Debug((XStr(L"Monkey Audio Compression Mode: ") + ModeName(level)).p, Report, fn, true);

  int error = 0;
  Compressor.reset(APE::CreateIAPECompress(&error));
  if (Compressor == nullptr || error != 0) {
    // A null compressor without an error code is reported as lack of memory, since code 0 would
    // name no error.
    Fail(Compressor == nullptr && error == 0 ? APE::kErrorInsufficientMemory : error, fn);
    Compressor.reset();
    // Nothing was written: the empty file this conversion made must not pass for output.
    File.Delete();
    return 0;
  }
  // The first -1 tells the library that the audio length is unknown; the last, with no header
  // data, leaves the WAV header to be made when decoding. File must stay open and in place until
  // the compressor is gone.
  error = Compressor->StartEx(&File, SourceFormat.Get(), -1, level, nullptr, -1);
  if (error != 0) {
    Fail(error, fn);
    Compressor.reset();
    File.Delete();
    return 0;
  }
  Started = true;
  return 1;
}

int clEncoder_APE::EncodeBlock(STAudioBlock* block) {
  if (block == nullptr)
    return 0;
  // An empty block is no error, so a last block without audio passes.
  if (block->Data == nullptr || block->DataLen == 0)
    return 1;
  if (Compressor == nullptr)
    return 0;
  const int error = Compressor->AddData(block->Data, block->DataLen);
  if (error != 0) {
    Fail(error, L"EncodeBlock");
    return 0;
  }
  return 1;
}

int clEncoder_APE::EndConversion(STEncoderBegin*, uint32_t* tagsWanted) {
  EncoderConventions::SetTagWriteRequest(tagsWanted, true);
  if (Compressor == nullptr)
    return 0;
  // No trailing data of a source file is passed on. This must come before the release and the
  // close, as the library still writes its remaining frames here.
  Compressor->Finish(nullptr, 0, 0);
  Compressor.reset();
  Started = false;
  File.Close();
  return 1;
}

// The format the module writes.
constexpr STFormatDescription kFormat_APE = {L"Monkey's Audio", STFormatDescription::Lossless, L".ape"};

extern const STEncoderModule kEncoderModule_APE = MakeEncoderModule<clEncoder_APE>(&kFormat_APE);

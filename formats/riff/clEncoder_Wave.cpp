#include "formats/riff/clEncoder_Wave.h"

#include <fcntl.h>

#include <cstring>
#include <limits>

#include "engine/ModuleRegistry.h"
#include "engine/ModuleShims.h"
#include "engine/NStdReport.h"
#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clChannelMixer.h"
#include "formats/riff/clRIFFTemplateList.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"

namespace {

const wchar_t* const kHive = L"HKCU";
const wchar_t* const kCodecOptionsKey = L"Software\\Lindqvar\\Kavora\\CodecOptions";
const wchar_t* const kMemoryTarget = L"[memory]";
const wchar_t* const kMp3EncoderName = L"mp3 (Lame)";

// A plain RIFF size field ends at this file offset.
constexpr uint64_t kRIFFLimit = 0xFFFFFFFFull;

bool KeyIs(const wchar_t* key, const wchar_t* name) {
  return XStr::CompareStatic(key, name) == 0;
}

XStr Element(const XListElementValue& settings, const wchar_t* name) {
  XStr value;
  settings.GetValue(name, value, true);
  return value;
}

enum class Compression { PCM, ACM, WaveMp3 };

Compression CompressionOf(const XListElementValue& settings) {
  const XStr value = Element(settings, L"compression");
  if (value.Comparei(L"ACM") == 0)
    return Compression::ACM;
  if (value.Comparei(L"WAVEMP3") == 0)
    return Compression::WaveMp3;
  return Compression::PCM;
}

// The "acm" element: a format record as hex text; null unless it holds at least the
// 18-byte WAVEFORMATEX header.
bool ACMFormat(const XListElementValue& settings, clWaveFormat& format) {
  const XStr hex = Element(settings, L"acm");
  const XMemBuffer bytes = XStr2Number::HexStrToBytes(hex.p);
  if (bytes.data == nullptr || bytes.size < sizeof(tWAVEFORMATEX))
    return false;
  format.AssignSized(bytes.data, bytes.size);
  return true;
}

// The MP3 encoder's own command line: "{qt}" stands for a double quote inside the
// element, and the MPEG record needs a constant bit rate.
XStr Mp3CommandLineOf(const XListElementValue& settings) {
  XStr line = Element(settings, L"wavemp3");
  line.Replace(L"{qt}", L"\"");
  line += L" -cbr_only";
  return line;
}

// The "bits" element of a PCM output: empty or 0 keeps the source's depth, "float" asks
// for 32-bit IEEE float, and a number must be a depth the sample writer produces. Any
// other depth would give a "fmt " that does not describe the bytes in "data", and a
// number too large for the 16-bit field would wrap round to another one.
bool BitsElementValid(const XStr& bits) {
  if (bits.IsEmpty() || bits.Comparei(L"float") == 0)
    return true;
  const int length = bits.Length();
  if (length > 9)
    return false;
  for (int i = 0; i < length; ++i) {
    if (bits.p[i] < L'0' || bits.p[i] > L'9')
      return false;
  }
  const int64_t number = XStr2Number::Str_Int64(bits);
  return number == 0 || number == 8 || number == 16 || number == 24 || number == 32;
}

uint32_t ReadSetting(const wchar_t* name) {
  return static_cast<uint32_t>(XRegistry::GetDWORD(name, kHive, kCodecOptionsKey));
}

// The u32 fields of a "fact" payload and of the MPEG record, little-endian.
void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

clEncoder_Wave::clEncoder_Wave(const STNStdReport& report) : Report(report) {}

clEncoder_Wave::~clEncoder_Wave() {
  RIFF.ResetAndClose();
  XFile::Close();
}

void clEncoder_Wave::ApplyPCMSettings(clWaveFormat& format, const XListElementValue& settings, bool inputIsFloat) {
  if (format.IsExtensible())
    format.SetFormat(kWaveFormatPCM);
  else
    format.SetFormatTag(kWaveFormatPCM);
  format.NormaliseCbSize();

  const int64_t channels = XStr2Number::Str_Int64(Element(settings, L"channels"));
  if (channels != 0)
    format.SetChannels(static_cast<uint16_t>(channels));
  const int64_t rate = XStr2Number::Str_Int64(Element(settings, L"freq"));
  if (rate != 0)
    format.SetSampleRate(static_cast<uint32_t>(rate));

  const XStr bits = Element(settings, L"bits");
  bool isFloat = false;
  if (bits.Comparei(L"float") == 0) {
    format.SetBitsPerSample(32);
    isFloat = true;
  } else {
    const int64_t number = XStr2Number::Str_Int64(bits);
    if (number != 0)
      format.SetBitsPerSample(static_cast<uint16_t>(number));
    else
      isFloat = inputIsFloat;
  }
  if (isFloat) {
    if (format.IsExtensible())
      format.SetFormat(kWaveFormatIEEEFloat);
    else
      format.SetFormatTag(kWaveFormatIEEEFloat);
  }
  format.RecalcBlockAlign();
}

int32_t clEncoder_Wave::EstimateMp3Bitrate(const wchar_t* mp3CommandLine) {
  static const int32_t kConstantRates[] = {8,   16,  24,  32,  40,  48,  56,  64,  80,
                                           96,  112, 128, 144, 160, 192, 224, 256, 320};
  static const int32_t kVariableRates[] = {240, 230, 220, 205, 190, 180, 170, 165, 160, 145,
                                           130, 125, 120, 110, 100, 90,  80,  75,  70};
  const XListElementValue settings(mp3CommandLine ? mp3CommandLine : L"", 1);
  if (settings.Exists(L"cbr_only") || settings.Exists(L"b")) {
    const int64_t rate = XStr2Number::Str_Int64(Element(settings, L"b"));
    if (settings.Exists(L"abr") || !settings.Exists(L"freeformat")) {
      for (int32_t allowed : kConstantRates)
        if (rate == allowed)
          return allowed;
      return 160;
    }
    return rate >= 320 && rate <= 640 ? static_cast<int32_t>(rate) : 384;
  }
  int64_t index = 8;
  if (settings.Exists(L"V")) {
    index = static_cast<int64_t>(XStr2Number::Str_Double(Element(settings, L"V")) * 2);
    if (index < 0 || index > 18)
      index = 8;
  }
  return kVariableRates[index];
}

int64_t clEncoder_Wave::GetEstimatedFileSize(int64_t durationMs, const wchar_t* commandLine,
                                             const clWaveFormat& source) {
  const XListElementValue settings(commandLine ? commandLine : L"", 1);
  const Compression compression = CompressionOf(settings);
  if (durationMs < 0)
    return 0;
  if (compression == Compression::WaveMp3) {
    clkVEncoder encoder;
    if (!ModuleRegistry::LoadEncoder(kMp3EncoderName, encoder, Report))
      return 0;
    const XStr line = Mp3CommandLineOf(settings);
    STModuleValue value{};
    value.InValue = durationMs;
    value.Text1 = line.p;
    value.Data = const_cast<tWAVEFORMATEX*>(source.Get());
    if (!encoder.Get(L"GetEstimatedFileSize", &value))
      return 0;
    return value.OutValue;
  }
  clWaveFormat target(source);
  if (compression == Compression::ACM) {
    if (!ACMFormat(settings, target))
      return 0;
  } else {
    ApplyPCMSettings(target, settings, source.GetFormatTag() == kWaveFormatIEEEFloat);
  }
  const __int128 bytes = static_cast<__int128>(durationMs) * target.GetAvgBytesPerSec() / 1000;
  return bytes > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                     : static_cast<int64_t>(bytes);
}

int clEncoder_Wave::Get(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr || value == nullptr)
    return 0;
  // The settings this encoder reads: the converter warns of any other option it was given.
  if (KeyIs(key, L"SettingNames")) {
    value->Text1 = L"channels freq bits compression acm wavemp3 b cbr_only abr freeformat V";
    return 1;
  }
  if (KeyIs(key, L"Extension")) {
    value->Text1 = L".wav";
    return 1;
  }
  if (KeyIs(key, L"Options")) {
    if (value->Index == 0) {
      static const wchar_t* const kChoices[] = {L"When source has Extensible", L"Never"};
      if (value->Choice < 0 || value->Choice > 1)
        return 0;
      value->Text1 = L"Write Extensible Header";
      value->Text2 = L"CodecOptions\\WaveEncNoExtensible";
      value->Text3 = kChoices[value->Choice];
      return 1;
    }
    if (value->Index == 1) {
      static const wchar_t* const kChoices[] = {L"No", L"Yes: RIFF64 will be used for files larger than 4GB"};
      if (value->Choice < 0 || value->Choice > 1)
        return 0;
      value->Text1 = L"Enable RIFF64 Support";
      value->Text2 = L"CodecOptions\\WaveSupportRIFF64";
      value->Text3 = kChoices[value->Choice];
      return 1;
    }
    return 0;
  }
  if (KeyIs(key, L"NeedHQAudio")) {
    const XListElementValue settings(value->Text1 ? value->Text1 : L"", 1);
    const XStr bits = Element(settings, L"bits");
    return bits.Comparei(L"float") == 0 || bits == L"24" || bits == L"32";
  }
  if (KeyIs(key, L"GetEstimatedFileSize")) {
    if (value->Data == nullptr)
      return 0;
    const clWaveFormat source(static_cast<const tWAVEFORMATEX*>(value->Data));
    value->OutValue = GetEstimatedFileSize(value->InValue, value->Text1, source);
    return value->OutValue != 0;
  }
  if (KeyIs(key, L"NoMultiCPU")) {
    const XListElementValue settings(value->Text1 ? value->Text1 : L"", 1);
    return CompressionOf(settings) == Compression::PCM;
  }
  return 0;
}

int clEncoder_Wave::Set(const wchar_t*, STModuleValue*) {
  return 0;
}

void clEncoder_Wave::ReportConverterFailure() {
  const XStr message = XStr(L"Wave Encoder: Error Converting from '") + InputFormat.Dump() + L"' to '" +
                       OutputFormat.Dump() + L"'";
  NStdReport::Error(message.p, Report, L"BeginConversion");
}

bool clEncoder_Wave::SetUpMp3(STEncoderBegin& begin, const XListElementValue& settings) {
  Mp3Mode = true;
  if (!ModuleRegistry::LoadEncoder(kMp3EncoderName, Mp3Encoder, Report)) {
    NStdReport::Error(L"Error loading mp3 encoder.", Report, L"Mp3CreateEncoder");
    return false;
  }
  Mp3CommandLine = Mp3CommandLineOf(settings);
  // The MP3 encoder writes into memory; it gets its own copy of the record so that the
  // host's output path stays what the host set.
  STEncoderBegin mp3Begin = begin;
  mp3Begin.OutFile = kMemoryTarget;
  mp3Begin.EncoderSettings = Mp3CommandLine.p;
  if (!Mp3Encoder.BeginConversion(&mp3Begin))
    return false;

  // MPEGLAYER3WAVEFORMAT: the 18-byte header, then ID 1 (MPEG), flags 2 (no padding),
  // block size 256, one frame per block, no codec delay.
  uint8_t record[30] = {};
  const tWAVEFORMATEX& input = *InputFormat.Get();
  PutLe16(record, kWaveFormatMPEGLayer3);
  PutLe16(record + 2, input.nChannels);
  PutLe32(record + 4, input.nSamplesPerSec);
  PutLe32(record + 8, static_cast<uint32_t>(EstimateMp3Bitrate(Mp3CommandLine.p)) * 125u);
  PutLe16(record + 12, 1);
  PutLe16(record + 14, 0);
  PutLe16(record + 16, 12);
  PutLe16(record + 18, 1);
  PutLe32(record + 20, 2);
  PutLe16(record + 24, 256);
  PutLe16(record + 26, 1);
  PutLe16(record + 28, 0);
  OutputFormat.AssignSized(record, sizeof record);
  Mp3Started = true;
  return true;
}

int clEncoder_Wave::BeginConversion(STEncoderBegin* begin) {
  const wchar_t* const fn = L"BeginConversion";
  RIFF.ResetAndClose();
  XFile::Close();
  Opened = false;
  Mp3Mode = false;
  DataBytes = 0;
  BytesSinceWriteBack = 0;
  InputFrames = 0;
  DataStartPosition = 0;
  PadWritten = false;

  if (begin == nullptr || begin->OutFile == nullptr || begin->AudioInfo == nullptr ||
      XStr::CompareStatic(begin->OutFile, kMemoryTarget) == 0) {
    NStdReport::Error(L"Error unable to encode.", Report, fn);
    return 0;
  }
  const wchar_t* commandLine = begin->EncoderSettings ? begin->EncoderSettings : L"";
  NStdReport::Debug((XStr(L"Converting to '") + begin->OutFile + L"' encoder settings '" + commandLine + L"'").p,
                    Report, fn, true);
  const XListElementValue settings(commandLine, 1);
  // Refused before the output is created, so that a bad setting leaves no file behind.
  if (CompressionOf(settings) == Compression::PCM) {
    const XStr bits = Element(settings, L"bits");
    if (!BitsElementValid(bits)) {
      NStdReport::Error((XStr(L"Error unsupported bits per sample '") + bits +
                         L"', the Wave encoder writes 8, 16, 24, 32 or float.")
                            .p,
                        Report, fn);
      return 0;
    }
  }
  OutputPath = begin->OutFile;
  if (!XFile::Open(begin->OutFile, kWrite, kCreateAlways)) {
    NStdReport::Error((XStr(L"Error unable to open File '") + begin->OutFile + L"' for writing.").p, Report, fn);
    return 0;
  }

  // The chunks of the source, in order, as the reader handed them over.
  clRIFFTemplateList templates;
  if (begin->Tags != nullptr && begin->TagsSize != 0) {
    NTag tags;
    tags.FromRawData(begin->Tags, begin->TagsSize);
    // The reader keeps within the same limits; a blob from elsewhere (a tag file on the
    // standard-input road) is held to them here.
    uint64_t carried = 0;
    for (int n = 1;; ++n) {
      const STInternalTag* item = tags.FindTag((XStr(L"_riff_") + XStr2Number::Int_Str(n)).p);
      if (item == nullptr || item->Data.size < 4)
        break;
      const uint8_t* bytes = item->Data.data;
      const uint32_t code = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
      const uint64_t length = item->Data.size - 4;
      if (!clRIFFTemplateList::MayCarry(length, carried)) {
        NStdReport::Information(clRIFFTemplateList::LeftOutText(code, length).p, Report, fn);
        continue;
      }
      templates.Add(code, length != 0 ? bytes + 4 : nullptr, length, false);
    }
  }
  // A missing "fmt " belongs in front of the audio, wherever the carried chunks put it.
  if (templates.Find(L"fmt ", true) < 0)
    templates.Add(clRIFFHandler::TextToFourCC(L"fmt "), nullptr, 0, true);
  if (templates.Find(L"data", true) < 0)
    templates.Add(clRIFFHandler::TextToFourCC(L"data"), nullptr, 0, false);

  InputFormat.AssignSized(&begin->AudioInfo->WFXEx, sizeof begin->AudioInfo->WFXEx);
  OutputFormat = InputFormat;

  bool settingsOk = true;
  switch (CompressionOf(settings)) {
    case Compression::ACM:
      if (!ACMFormat(settings, OutputFormat)) {
        NStdReport::Error(L"Error ACM command settings not specified.", Report, L"ACMSplitSettings");
        settingsOk = false;
      }
      break;
    case Compression::WaveMp3:
      settingsOk = SetUpMp3(*begin, settings);
      break;
    case Compression::PCM:
      ApplyPCMSettings(OutputFormat, settings, InputFormat.GetFormatTag() == kWaveFormatIEEEFloat);
      break;
  }

  const uint16_t outputTag = OutputFormat.GetFormatTag();
  const bool remixed = OutputFormat.GetChannels() != InputFormat.GetChannels();
  if (OutputFormat.IsExtensible()) {
    if (OutputFormat.GetBitsPerSample() != InputFormat.GetBitsPerSample())
      OutputFormat.SetValidBitsPerSample(OutputFormat.GetBitsPerSample());
    if ((outputTag != kWaveFormatPCM && outputTag != kWaveFormatIEEEFloat) ||
        (remixed && OutputFormat.GetChannels() <= 2))
      OutputFormat.ReduceExtensible();
  }
  // The source's mask describes the source's speakers; after a remix the channels are
  // those of the mixer's layout, and the mask must say which (a third channel of 2.1 is
  // the sub-woofer, not a centre).
  if (remixed && OutputFormat.GetChannels() > 2 && (outputTag == kWaveFormatPCM || outputTag == kWaveFormatIEEEFloat))
    clChannelMixer::LabelAsLayout(OutputFormat);

  const wchar_t* options = ConverterOptions.IsEmpty() ? nullptr : ConverterOptions.p;
  if (!Converter.Begin(InputFormat, Mp3Mode ? InputFormat : OutputFormat, options, true)) {
    ReportConverterFailure();
    return 0;
  }

  if (settingsOk) {
    const bool noExtensible = ReadSetting(L"WaveEncNoExtensible") != 0;
    AllowRF64 = ReadSetting(L"WaveSupportRIFF64") != 0;
    const uint16_t tag = OutputFormat.GetFormatTag();
    if (tag != kWaveFormatPCM && tag != kWaveFormatIEEEFloat) {
      const uint8_t zero[4] = {};
      templates.Add(clRIFFHandler::TextToFourCC(L"fact"), zero, sizeof zero, true);
    }
    if (NStdReport::IsOpen(Report.hFileDebug))
      NStdReport::Debug((XStr(L"Wave output WaveFormat: ") + OutputFormat.Dump()).p, Report, fn, true);
    if (RIFF.InitializeNewWAV(Fd, OutputFormat.Get(), AllowRF64, Report, templates, noExtensible)) {
      Opened = true;
      const int64_t position = Tell();
      DataStartPosition = position > 0 ? static_cast<uint64_t>(position) : 0;
    }
  }
  return Opened ? 1 : 0;
}

int clEncoder_Wave::EncodeBlock(STAudioBlock* block) {
  const wchar_t* const fn = L"EncodeBlock";
  if (block == nullptr)
    return 0;
  if ((block->Data == nullptr || block->DataLen == 0) && !block->LastBlock)
    return 1;
  if (!Opened) {
    NStdReport::Error(L"Error unable to encode.", Report, fn);
    return 0;
  }

  const uint32_t inputLength = block->Data != nullptr ? block->DataLen : 0;
  const uint32_t inputBits = block->Info.WFXEx.Format.wBitsPerSample;
  const uint32_t inputChannels = block->Info.WFXEx.Format.nChannels;
  const bool last = block->LastBlock != 0;

  bool result = true;
  const void* bytes = nullptr;
  uint32_t length = 0;
  uint32_t rate = 0;
  if (Mp3Mode) {
    if (!Mp3Encoder.EncodeBlock(block))
      result = false;
    bytes = block->Data;
    length = block->Data != nullptr ? block->DataLen : 0;
    rate = block->Info.WFXEx.Format.nSamplesPerSec;
  } else {
    const clAudioBuffer source(block->Data, inputLength, InputFormat, true);
    const wchar_t* options = ConverterOptions.IsEmpty() ? nullptr : ConverterOptions.p;
    if (!Converter.Convert(source, OutputFormat, true, last, options, true)) {
      // Audio the encoder cannot take must fail the conversion, never vanish from it.
      const XStr message = XStr(L"Wave Encoder: Error Converting from '") + InputFormat.Dump() + L"' to '" +
                           OutputFormat.Dump() + L"'";
      NStdReport::Error(message.p, Report, fn);
      return 0;
    }
    bytes = Converter.output.data;
    length = Converter.output.data != nullptr ? Converter.output.used : 0;
    rate = Converter.output.format.GetSampleRate();
  }

  if (bytes != nullptr && length != 0 && rate != 0 && result) {
    if (!AllowRF64 && DataStartPosition + DataBytes + length > kRIFFLimit) {
      NStdReport::Error(L"Error 4GB wave limit reached, consider enabling RIFF64 support.", Report, fn);
      return 0;
    }
    if (!XFile::Write(bytes, length)) {
      NStdReport::Error((XStr(L"Error writing to file '") + OutputPath + L"', disk full?").p, Report, fn);
      return 0;
    }
    DataBytes += length;
    // Start the disk writing what is done every few MB, while the conversion goes on: the
    // sync that has to come before the finished file takes its name then waits only for
    // the last stretch. Only a hint, whose failure changes nothing; that sync reports errors.
    BytesSinceWriteBack += length;
    if (BytesSinceWriteBack >= kWriteBackStep) {
      BytesSinceWriteBack = 0;
      ::sync_file_range(Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
  }

  const uint64_t frameBytes = static_cast<uint64_t>(inputBits / 8) * inputChannels;
  InputFrames += inputLength / (frameBytes == 0 ? 1 : frameBytes);

  if (last && (DataBytes & 1) != 0 && !PadWritten) {
    const uint8_t pad = 0;
    if (XFile::Write(&pad, 1))
      PadWritten = true;
  }
  return result ? 1 : 0;
}

int clEncoder_Wave::EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted) {
  const wchar_t* const fn = L"EndConversion";
  if (tagsWanted != nullptr)
    *tagsWanted = 1;

  if (Mp3Mode && Mp3Started) {
    STEncoderBegin mp3Begin{};
    if (begin != nullptr)
      mp3Begin = *begin;
    mp3Begin.OutFile = kMemoryTarget;
    mp3Begin.EncoderSettings = Mp3CommandLine.p;
    uint32_t ignored = 0;
    Mp3Encoder.EndConversion(&mp3Begin, &ignored);
    Mp3Started = false;
  }

  bool result = false;
  if (Opened) {
    // A conversion that ended without its flagged last block still owes the pad byte
    // behind an odd payload: the chunk layout counts it.
    if ((DataBytes & 1) != 0 && !PadWritten) {
      const uint8_t pad = 0;
      if (Seek(static_cast<int64_t>(DataStartPosition + DataBytes), 0) && XFile::Write(&pad, 1))
        PadWritten = true;
    }
    STRIFFChunk* data = RIFF.FindChunkAndMarkDirty(L"data", false);
    if (data != nullptr)
      data->Size = DataBytes;
    if (RIFF.WriteChunkHeaders(false)) {
      result = RIFF.WriteChunksAfterData();
      STRIFFChunk* fact = RIFF.FindChunk(L"fact", true);
      if (fact != nullptr && fact->Size >= 4) {
        const uint32_t inputRate = InputFormat.GetSampleRate();
        const uint32_t outputRate = OutputFormat.GetSampleRate();
        if (inputRate != 0 && outputRate != 0 && inputRate != outputRate)
          InputFrames = static_cast<uint64_t>(static_cast<unsigned __int128>(InputFrames) * outputRate / inputRate);
        uint8_t count[4];
        PutLe32(count, InputFrames > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(InputFrames));
        if (!RIFF.WriteChunkData(fact, count, sizeof count))
          result = false;
      }
    }
  }
  if (Opened && !result)
    NStdReport::Debug(L"The file's chunk headers could not be completed", Report, fn, true);
  RIFF.ResetAndClose();
  XFile::Close();
  Opened = false;
  return result ? 1 : 0;
}

// The format the module writes.
constexpr STFormatDescription kFormat_Wave = {L"Wave", STFormatDescription::Lossless, L".wav"};

extern const STEncoderModule kEncoderModule_Wave = MakeEncoderModule<clEncoder_Wave>(&kFormat_Wave);

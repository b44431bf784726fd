/*
 * Writes the blocks of a conversion into a new AIFF file. BeginConversion checks the settings,
 * opens the output, sets up the converter and has the handler start the file; EncodeBlock converts
 * each block, changes its byte order in Work and writes it; EndConversion puts the final sizes
 * into the headers. Opened becomes true only after the last step of BeginConversion, and without
 * it no block is taken and no header is updated. SoundBytes carries the running sample size from
 * the blocks to the final headers.
 */
#include "formats/aiff/clEncoder_AIFF.h"

#include <cstring>
#include <limits>

#include "engine/ModuleShims.h"
#include "engine/NStdReport.h"
#include "engine/pcm/WaveFormatRecords.h"
#include "engine/pcm/clAudioBuffer.h"
#include "formats/riff/clRIFFTemplateList.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/text/XStr2Number.h"

namespace {

// BeginConversion refuses this target name, since the output is opened by path.
const wchar_t* const kMemoryTarget = L"[memory]";

// The FORM size is a 32-bit field: FORM size = 4 + COMM (8 + 44 at most) + SSND header,
// offset and block-size fields (16) + samples + pad byte must stay below 2^32.
constexpr uint64_t kMaxSoundBytes = 0xFFFFFFFFull - 4 - 52 - 16 - 1;

bool KeyIs(const wchar_t* key, const wchar_t* name) {
  return XStr::CompareStatic(key, name) == 0;
}

XStr Element(const XListElementValue& settings, const wchar_t* name) {
  XStr value;
  settings.GetValue(name, value, true);
  return value;
}

// A "bits" value must be a depth AIFF samples are written in: any other would give a
// COMM that does not describe the bytes in SSND.
bool BitsValid(const XStr& bits) {
  // No "bits" setting is valid: the depth then follows the source.
  if (bits.IsEmpty())
    return true;
  // Nine digits fit easily into the 64-bit number parsed below.
  if (bits.Length() > 9)
    return false;
  for (int i = 0; i < bits.Length(); ++i)
    if (bits.p[i] < L'0' || bits.p[i] > L'9')
      return false;
  const int64_t number = XStr2Number::Str_Int64(bits);
  return number == 8 || number == 16 || number == 24 || number == 32;
}

}  // namespace

clEncoder_AIFF::clEncoder_AIFF(const STNStdReport& report) : Report(report) {}

clEncoder_AIFF::~clEncoder_AIFF() {
  // The handler works on the descriptor of Output, so it is reset before the file is closed.
  AIFF.ResetAndClose();
  Output.Close();
}

int64_t clEncoder_AIFF::EstimateFileSize(int64_t durationMs, const wchar_t* commandLine,
                                         const tWAVEFORMATEX* source) {
  if (source == nullptr || durationMs < 0)
    return 0;
  clWaveFormat format(source);
  format.SetFormat(kWaveFormatPCM);
  const XListElementValue settings(commandLine ? commandLine : L"", 1);
  // Here and below, only a value that fits its field replaces that of the source; anything else is
  // passed over, as this is just an estimate.
  const int64_t channels = XStr2Number::Str_Int64(Element(settings, L"channels"));
  if (channels > 0 && channels <= 0xFFFF)
    format.SetChannels(static_cast<uint16_t>(channels));
  const int64_t rate = XStr2Number::Str_Int64(Element(settings, L"freq"));
  if (rate > 0 && rate <= 0xFFFFFFFFll)
    format.SetSampleRate(static_cast<uint32_t>(rate));
  const int64_t bits = XStr2Number::Str_Int64(Element(settings, L"bits"));
  if (bits > 0 && bits <= 0xFFFF)
    format.SetBitsPerSample(static_cast<uint16_t>(bits));
  // Milliseconds times bytes per second can exceed 64 bits, so the product is formed in 128 bits
  // and the result is capped. For example, 10000 ms at 176400 bytes per second gives 1764000.
  const __int128 bytes = static_cast<__int128>(durationMs) * format.GetAvgBytesPerSec() / 1000;
  return bytes > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                     : static_cast<int64_t>(bytes);
}

int clEncoder_AIFF::Get(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr || value == nullptr)
    return 0;
  NStdReport::Debug(key, Report, L"Get", true);
  // The settings this encoder reads: the converter warns of any other option it was given.
  if (KeyIs(key, L"SettingNames")) {
    // These are the names BeginConversion and EstimateFileSize look up; a setting added there has
    // to be added here too.
    value->Text1 = L"channels freq bits";
    return 1;
  }
  if (KeyIs(key, L"Extension")) {
    value->Text1 = L".aif";
    return 1;
  }
  if (KeyIs(key, L"GetEstimatedFileSize")) {
    value->OutValue =
        EstimateFileSize(value->InValue, value->Text1, static_cast<const tWAVEFORMATEX*>(value->Data));
    // An estimate of zero means that it could not be told, so the key then counts as unanswered.
    return value->OutValue != 0;
  }
  return 0;
}

int clEncoder_AIFF::Set(const wchar_t* key, STModuleValue*) {
  // No key is accepted here; the settings arrive with BeginConversion.
  if (key != nullptr)
    NStdReport::Debug(key, Report, L"Set", true);
  return 0;
}

int clEncoder_AIFF::BeginConversion(STEncoderBegin* begin) {
  const wchar_t* const fn = L"BeginConversion";
  NStdReport::TraceIn(Report, fn);
  // Whatever an earlier conversion left open is closed first, so one object can run several
  // conversions in turn.
  AIFF.ResetAndClose();
  Output.Close();
  Opened = false;
  SoundBytes = 0;
  if (begin == nullptr || begin->OutFile == nullptr || begin->AudioInfo == nullptr ||
      XStr::CompareStatic(begin->OutFile, kMemoryTarget) == 0) {
    NStdReport::Error(L"Error unable to encode.", Report, fn);
    return 0;
  }
  const wchar_t* commandLine = begin->EncoderSettings ? begin->EncoderSettings : L"";
  NStdReport::Debug((XStr(L"Converting to '") + begin->OutFile + L"' encoder settings '" + commandLine + L"'").p,
                    Report, fn, true);
  const XListElementValue settings(commandLine, 1);
  const XStr bits = Element(settings, L"bits");
  // Refused before the output is created, so that a bad setting leaves no file behind.
  if (!BitsValid(bits)) {
    NStdReport::Error(
        (XStr(L"Error unsupported bits per sample '") + bits + L"', the AIFF encoder writes 8, 16, 24 or 32.").p,
        Report, fn);
    return 0;
  }

  SourceFormat.AssignSized(&begin->AudioInfo->WFXEx, sizeof begin->AudioInfo->WFXEx);
  // An extensible record keeps the real sample kind in its sub-format, while the tag test below
  // looks for plain float or PCM.
  SourceFormat.ReduceExtensible();

  OutputPath = begin->OutFile;
  if (!Output.Open(begin->OutFile, XFile::kWrite, XFile::kCreateAlways)) {
    NStdReport::Error(L"Error failed to create output file.", Report, fn);
    return 0;
  }

  // The source supplies the defaults, and each setting given replaces one of them.
  uint32_t rate = SourceFormat.GetSampleRate();
  uint32_t channels = SourceFormat.GetChannels();
  uint32_t depth = SourceFormat.GetBitsPerSample();
  const XStr freq = Element(settings, L"freq");
  const XStr channelText = Element(settings, L"channels");
  if (!freq.IsEmpty())
    rate = static_cast<uint32_t>(XStr2Number::Str_Int64(freq));
  if (!bits.IsEmpty())
    depth = static_cast<uint32_t>(XStr2Number::Str_Int64(bits));
  if (!channelText.IsEmpty())
    channels = static_cast<uint32_t>(XStr2Number::Str_Int64(channelText));

  // Float stays float, and AIFF-C float is written as "fl32" only; a "bits" value asks
  // for integer samples of that depth.
  uint16_t tag = SourceFormat.GetFormatTag() == kWaveFormatIEEEFloat ? kWaveFormatIEEEFloat : kWaveFormatPCM;
  // This has to come before the float depth is fixed: a float source with "bits" 24 becomes 24-bit
  // PCM, and without "bits" it stays float at 32 bits, even when the source has 64.
  if (!bits.IsEmpty())
    tag = kWaveFormatPCM;
  if (tag == kWaveFormatIEEEFloat)
    depth = 32;
  TargetFormat.SetPCM(static_cast<uint16_t>(channels), rate, static_cast<uint16_t>(depth));
  TargetFormat.SetFormat(tag);
  TargetFormat.RecalcBlockAlign();

  // The channel count is tested before its cut to 16 bits, so 65537 is refused instead of passing
  // as 1.
  if (channels == 0 || channels > 0xFFFF || rate == 0 || !Converter.Begin(SourceFormat, TargetFormat, nullptr, true)) {
    NStdReport::Error(L"Error failed to initialize sample rate converter.", Report, fn);
    return 0;
  }

  clRIFFTemplateList templates;
  if (!AIFF.InitializeNewAIFF(Output.Fd, TargetFormat.Get(), Report, templates))
    return 0;
  // The eight bytes are the offset and block-size fields of SSND; the samples follow directly
  // behind them.
  if (AIFF.WriteSTSoundData() != 8)
    return 0;
  Opened = true;
  NStdReport::TraceOut(Report, fn);
  return 1;
}

int clEncoder_AIFF::EncodeBlock(STAudioBlock* block) {
  const wchar_t* const fn = L"EncodeBlock";
  LastWriteOK = false;
  if (block == nullptr)
    return 0;
  if (!Opened) {
    NStdReport::Error(L"Error unable to encode.", Report, fn);
    return 0;
  }
  const uint32_t inputLength = block->Data != nullptr ? block->DataLen : 0;
  const bool last = block->LastBlock != 0;
  // An empty block is skipped unless it is the last: that one must still reach the converter,
  // which is told through "last" to finish.
  if (inputLength == 0 && !last)
    return 1;
  const clAudioBuffer source(block->Data, inputLength, SourceFormat, true);
  if (!Converter.Convert(source, TargetFormat, true, last, nullptr, true)) {
    // Audio the encoder cannot take must fail the conversion, never vanish from it.
    NStdReport::Error((XStr(L"Error converting '") + SourceFormat.Dump() + L"' to '" + TargetFormat.Dump() + L"'").p,
                      Report, fn);
    return 0;
  }
  const uint32_t length = Converter.output.data != nullptr ? Converter.output.used : 0;
  // A conversion that yields no bytes for this block is no failure.
  if (length == 0)
    return 1;
  // The limit is 4294967222 sample bytes. It is tested before the write, so a block that would
  // cross it is not written in part.
  if (SoundBytes + length > kMaxSoundBytes) {
    NStdReport::Error(L"Error 4GB AIFF limit reached.", Report, fn);
    return 0;
  }
  // The converter may hand back the caller's own block: the byte order is changed in a
  // copy.
  if (!Work.Set(Converter.output.data, length)) {
    NStdReport::Error(L"Error allocating encoding buffer.", Report, fn);
    return 0;
  }
  const uint32_t bits = TargetFormat.GetBitsPerSample();
  // The converter delivers little-endian samples: a 16-bit 0x1234 held as 34 12 goes into the file
  // as 12 34.
  AIFFSwapSamplesInPlace(Work.data, length, bits);
  // 8-bit PCM is unsigned in the WAV convention of the converter but signed in AIFF, so silence
  // changes from 0x80 to 0x00.
  if (bits <= 8 && TargetFormat.GetFormatTag() == kWaveFormatPCM)
    AIFFFlipSign8(Work.data, length);
  if (!Output.Seek(0, 1) || !Output.Write(Work.data, length)) {
    NStdReport::Error(L"Error writing AIFF stream to file.", Report, fn);
    return 0;
  }
  SoundBytes += length;
  LastWriteOK = true;
  return 1;
}

int clEncoder_AIFF::EndConversion(STEncoderBegin*, uint32_t* tagsWanted) {
  const wchar_t* const fn = L"EndConversion";
  NStdReport::TraceIn(Report, fn);
  LastWriteOK = false;
  // Asks the engine to write the tags once the file is closed.
  if (tagsWanted != nullptr)
    *tagsWanted = 1;
  if (Opened) {
    STRIFFChunk* ssnd = AIFF.MarkChunkAndFollowing(L"SSND", false);
    // The chunk size covers the two fields in front of the samples as well: 1000 sample bytes are
    // stated as 1008.
    if (ssnd != nullptr)
      ssnd->Size = SoundBytes + 8;
    // The handler reports its own failures; they fail the conversion through the error
    // channel.
    if (AIFF.WriteChunkHeaders(false))
      AIFF.RewriteCOMM(TargetFormat.Get(), SoundBytes);
  }
  AIFF.ResetAndClose();
  Output.Close();
  Opened = false;
  NStdReport::TraceOut(Report, fn);
  return 1;
}

// The format the module writes.
constexpr STFormatDescription kFormat_AIFF = {L"AIFF", STFormatDescription::Lossless, L".aif;.aiff"};

extern const STEncoderModule kEncoderModule_AIFF = MakeEncoderModule<clEncoder_AIFF>(&kFormat_AIFF);

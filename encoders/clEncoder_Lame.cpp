/*
 * Encodes to MP3 by feeding PCM to the external lame program through its standard input.
 * BeginConversion turns the settings text into arguments and the PCM format the program is told to
 * expect, then starts it; EncodeBlock converts blocks to that format and writes them;
 * EndConversion finishes the program and checks the file. The program writes a file output itself,
 * while for memory output its bytes come back with the blocks. Finished keeps the program from
 * being finished twice, and Failed makes an error last until the next BeginConversion.
 */
#include "encoders/clEncoder_Lame.h"

#include <cstring>

#include "encoders/EncoderConventions.h"
#include "engine/ModuleRegistry.h"
#include "engine/ModuleShims.h"
#include "engine/NStdReport.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"
#include "tags/STInternalTag.h"

namespace {

constexpr uint16_t kFormatPCM = 1;

// The Layer III rates of MPEG-1 and MPEG-2 joined in one list, in kbit/s. Some exist in just one
// of the two, so BuildOptions may have to move the sample rate to match.
constexpr int32_t kBitrates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256, 320};
// Sizes of VBR encodes in kbit/s, by quality times two.
constexpr int32_t kVBRSizes[] = {240, 230, 220, 205, 190, 180, 170, 165, 160, 145,
                                 130, 125, 120, 110, 100, 90,  80,  75,  70};

bool IsOneOf(uint32_t value, std::initializer_list<uint32_t> list) {
  for (uint32_t v : list)
    if (v == value)
      return true;
  return false;
}

// A rate in kHz with at most two decimals and no trailing zeros.
XStr Kilohertz(double hertz) {
  return XStr2Number::Double_Str(hertz / 1000.0, 2, false);
}

// The channel mode option of a "channels" value; empty for any other value.
const wchar_t* ChannelModeOption(const XStr& value) {
  if (value.Comparei(L"joint stereo") == 0)
    return L" -m j";
  if (value.Comparei(L"forced joint stereo") == 0)
    return L" -m f";
  if (value.Comparei(L"dual channels") == 0)
    return L" -m d";
  if (value.Comparei(L"forced stereo") == 0)
    return L" -m s";
  // Plain "stereo" and "mono" end here too: stereo leaves the mode to lame, and BuildOptions adds
  // -m m for one channel itself.
  return L"";
}

struct TagOption {
  const wchar_t* Name;
  const wchar_t* Option;
};

// The order is a priority: where two names share an option, TagArguments takes the earlier one
// that has a value, so "year" beats "date" and "track" beats "tracknumber".
constexpr TagOption kTagOptions[] = {
    {L"title", L"--tt"},       {L"artist", L"--ta"},  {L"album", L"--tl"},       {L"year", L"--ty"},
    {L"date", L"--ty"},        {L"comment", L"--tc"}, {L"track", L"--tn"},       {L"tracknumber", L"--tn"},
    {L"genre", L"--tg"},
};

}  // namespace

clEncoder_Lame::clEncoder_Lame(const STNStdReport& report) : Report(report) {}

clEncoder_Lame::~clEncoder_Lame() = default;

// Does not round to the nearest rate: a value outside the table becomes 160, so 320 stays 320 but
// 200 and 0 both give 160.
int32_t clEncoder_Lame::SnapBitrate(int64_t kbps) {
  for (int32_t rate : kBitrates)
    if (rate == kbps)
      return rate;
  return 160;
}

int clEncoder_Lame::Get(const wchar_t* key, STModuleValue* value) {
  if (!value)
    return 0;
  // The settings this encoder reads: the converter warns of any other option it was given.
  if (EncoderConventions::KeyIs(key, EncoderConventions::kSettingNames))
    return EncoderConventions::AnswerSettingNames(value, L"V b abr freeformat cbr_only q encoding copyright_bit crc "
                                                         L"original_bit force_iso extracli freq channels");
  if (EncoderConventions::KeyIs(key, EncoderConventions::kExtension)) {
    ExtensionText = L".mp3";
    return EncoderConventions::AnswerExtension(value, ExtensionText.p);
  }
  if (EncoderConventions::KeyIs(key, EncoderConventions::kNeedHQAudio))
    return 1;
  if (EncoderConventions::KeyIs(key, EncoderConventions::kEstimatedFileSize)) {
    // InValue carries the length in milliseconds.
    value->OutValue = EstimateSize(EncoderConventions::SettingsText(value), value->InValue);
    return 1;
  }
  return 0;
}

int clEncoder_Lame::Set(const wchar_t* key, STModuleValue* value) {
  // A null text clears the stored priority.
  if (EncoderConventions::KeyIs(key, L"Priority") && value)
    Priority = value->Text1 ? value->Text1 : L"";
  return 0;
}

int64_t clEncoder_Lame::EstimateSize(const wchar_t* settings, int64_t lengthMs) {
  const XListElementValue list(settings ? settings : L"", 1);
  int64_t kbps;
  // A bitrate setting wins over V here, so V is read just when neither cbr_only nor b is present.
  if (list.Exists(L"cbr_only", true) || list.Exists(L"b", false)) {
    XStr b;
    list.GetValue(L"b", b, false);
    kbps = XStr2Number::Str_Int64(b);
    // A freeformat rate counts as given from 320 to 640 and as 384 outside that range. With abr
    // the table applies, even when freeformat is set as well.
    if (list.Exists(L"abr", true) || !list.Exists(L"freeformat", true))
      kbps = SnapBitrate(kbps);
    else if (kbps < 320 || kbps > 640)
      kbps = 384;
  } else {
    XStr v;
    // Entry 8 is 160 kbit/s, the size for quality 4, which matches the -V 4 that BuildOptions
    // falls back to.
    int64_t index = 8;
    if (list.GetValue(L"V", v, false) && !v.IsEmpty()) {
      const double quality = XStr2Number::Str_Double(v) * 2;
      // The limit is the table's 19 entries. Quality 2.5 doubles to 5 and gives 180 kbit/s; 9.4
      // doubles to 18.8 and is cut to the last entry, 18; 9.5 reaches 19 and keeps the default.
      if (quality >= 0 && quality < 19)
        index = static_cast<int64_t>(quality);
    }
    kbps = kVBRSizes[index];
  }
  // One kbit/s is 125 bytes per second. 128 kbit/s over 60000 ms gives 60000 * 16000 / 1000 =
  // 960000 bytes; multiplying first keeps fractions of a second.
  return lengthMs * (kbps * 125) / 1000;
}

// target is both input and result: it arrives as the source format and leaves as the PCM the
// program will be fed. The loop over the settings can still change its sample rate, so the options
// that describe the input are written after it.
XStr clEncoder_Lame::BuildOptions(const wchar_t* settings, clWaveFormat& target) {
  const XListElementValue list(settings ? settings : L"", 1);
  target.SetFormat(kFormatPCM);
  target.NormaliseCbSize();

  XStr freqText;
  list.GetValue(L"freq", freqText, true);
  const int64_t freq = XStr2Number::Str_Int64(freqText);
  // The upper bound keeps the cast from wrapping: 4294975296 would otherwise turn into 8000.
  if (freq > 0 && freq <= 0xFFFFFFFFll)
    target.SetSampleRate(static_cast<uint32_t>(freq));
  if (target.GetSampleRate() < 8000)
    target.SetSampleRate(8000);
  if (target.GetSampleRate() > 192000)
    target.SetSampleRate(192000);
  if (target.GetChannels() > 2)
    target.SetChannels(2);
  XStr channels;
  list.GetValue(L"channels", channels, true);
  if (!channels.IsEmpty()) {
    // A named stereo mode sets two channels even for a mono source, so the converter has to widen
    // it.
    for (const wchar_t* stereo : {L"stereo", L"joint stereo", L"forced joint stereo", L"dual channels", L"forced stereo"})
      if (channels.Comparei(stereo) == 0)
        target.SetChannels(2);
    if (channels.Comparei(L"mono") == 0)
      target.SetChannels(1);
  }

  const bool abr = list.Exists(L"abr", true);
  const bool freeformat = list.Exists(L"freeformat", true);
  bool rateGiven = false;
  XStr options;
  XStr name;
  XStr value;
  for (int64_t i = 0; list.GetAt(i, name, value); ++i) {
    if (name == L"V") {
      options += XStr(L" -V ") + value;
      rateGiven = true;
    } else if (name == L"b") {
      int64_t rate = XStr2Number::Str_Int64(value);
      if (!freeformat) {
        // The table rate is settled first because the sample rate has to follow it. 8, 16, 24 and
        // 144 kbit/s do not exist in MPEG-1 Layer III, and 192 and above exist nowhere else. So 24
        // on a 44100 Hz source moves the target to 22050, and 320 on a 22050 Hz source moves it to
        // 44100. The remaining rates leave the sample rate alone.
        rate = SnapBitrate(rate);
        const uint32_t sampleRate = target.GetSampleRate();
        if (IsOneOf(static_cast<uint32_t>(rate), {8, 16, 24, 144})) {
          if (!IsOneOf(sampleRate, {8000, 11025, 12000, 16000, 22050, 24000}))
            target.SetSampleRate(22050);
        } else if (rate >= 192) {
          if (!IsOneOf(sampleRate, {32000, 44100, 48000}))
            target.SetSampleRate(44100);
        }
      }
      options += XStr(abr ? L" --abr " : L" -b ") + XStr2Number::Int64_Str(rate);
      rateGiven = true;
    } else if (name == L"freeformat") {
      options += L" --freeformat";
    } else if (name == L"q") {
      options += XStr(L" -q ") + value;
    } else if (name == L"encoding") {
      if (value == L"SLOW")
        options += L" -q 2";
      else if (value == L"FAST")
        options += L" -q 7";
    } else if (name == L"copyright_bit") {
      options += L" -c";
    } else if (name == L"crc") {
      options += L" -p";
    } else if (name == L"original_bit") {
      options += L" -o";
    } else if (name == L"force_iso") {
      options += L" --strictly-enforce-ISO -t";
    } else if (name == L"extracli") {
      if (!value.IsEmpty()) {
        // The placeholder stands for a quote mark and must be one again before BeginConversion
        // splits the text into arguments.
        XStr extra = value;
        extra.Replace(L"{_lameqt_}", L"\"");
        options += XStr(L" ") + extra;
      }
    }
  }
  if (!rateGiven)
    options += list.Exists(L"cbr_only", true) ? L" -b 128" : L" -V 4";
  options += L" --noreplaygain";
  // Raw input has no header, so lame learns the byte order, sample rate, sample width and channel
  // count from the options here and below. It assumes 44.1 kHz when -s is absent, which is why
  // that rate needs no option.
  options += L" -r --little-endian";
  if (target.GetSampleRate() != 44100)
    options += XStr(L" -s ") + Kilohertz(target.GetSampleRate());
  if (freq > 0)
    options += XStr(L" --resample ") + Kilohertz(static_cast<double>(freq));
  options += XStr(L" --bitwidth ") + XStr2Number::Int64_Str(target.GetBitsPerSample());
  if (target.GetChannels() == 1)
    options += L" -m m";
  else
    options += ChannelModeOption(channels);
  // The options above start with a blank, so the first one's is cut off.
  if (!options.IsEmpty() && options.p[0] == L' ')
    options = XStr(options.p + 1);
  return options;
}

// Works on a copy, so source stays untouched; a caller that needs the format to feed gets it
// through fitted, which may be null. Without outputFile the line holds the options alone, with
// neither the input nor the output argument.
XStr clEncoder_Lame::BuildCommandLine(const wchar_t* settings, const wchar_t* outputFile, const clWaveFormat& source,
                                      clWaveFormat* fitted) {
  clWaveFormat target = source;
  XStr line = BuildOptions(settings, target);
  if (outputFile) {
    line += L" - \"";
    line += outputFile;
    line += L"\"";
  }
  if (fitted)
    *fitted = target;
  return line;
}

XStrList clEncoder_Lame::TagArguments(const void* tags, uint32_t tagsSize) {
  XStrList args;
  if (!tags || tagsSize == 0)
    return args;
  NTag collection;
  collection.FromRawData(tags, tagsSize);
  for (const TagOption& option : kTagOptions) {
    const STInternalTag* item = nullptr;
    for (int64_t i = 0; i < collection.Count() && !item; ++i) {
      const STInternalTag* candidate = collection.GetAt(i);
      // Empty values are passed over, so an empty "year" still lets "date" supply --ty.
      if (candidate && candidate->Name.Comparei(option.Name) == 0 && !candidate->Value.IsEmpty())
        item = candidate;
    }
    if (!item || args.IndexOf(option.Option) >= 0)
      continue;
    args.Add(option.Option);
    args.Add(item->Value);
  }
  // By itself lame adds a version 2 tag just when version 1 cannot hold the values; this forces
  // one whenever there are tags.
  if (args.Count() > 0)
    args.Add(L"--add-id3v2");
  return args;
}

// Returns 1 once the program is running. The steps after the output file is created must remove it
// again when they fail, so that no empty file stays behind.
int clEncoder_Lame::BeginConversion(STEncoderBegin* begin) {
  const wchar_t* const fn = L"BeginConversion";
  if (!begin || !begin->OutFile || !begin->AudioInfo) {
    NStdReport::Error(EncoderConventions::kUnableToEncode, Report, fn);
    return 0;
  }
  EncoderConventions::TraceConverting(Report, *begin);
  MemoryOutput = EncoderConventions::IsMemoryOutput(begin->OutFile, false);
  Finished = false;
  Failed = false;
  WriteFailed = false;
  HandOut.clear();

  SourceFormat.AssignSized(&begin->AudioInfo->WFXEx, sizeof(begin->AudioInfo->WFXEx));
  // The same builder as the settings page's preview; the output goes in below, after
  // the tag arguments, as one argument that no quoting can split.
  const XStr options = BuildCommandLine(begin->EncoderSettings, nullptr, SourceFormat, &TargetFormat);

  XStr outputArgument = L"-";
  // For memory output the name stays empty and the "-" argument makes lame write to its standard
  // output.
  OutputName = L"";
  if (!MemoryOutput) {
    OutputName = begin->OutFile;
    // Creating the file first shows an unwritable path before any program starts. It is closed at
    // once because lame opens it itself.
    XFile create;
    if (!create.Open(OutputName.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways)) {
      NStdReport::Error((XStr(L"Error unable to open File '") + OutputName + L"' for writing.").p, Report, fn);
      return 0;
    }
    create.Close();
    outputArgument = OutputName;
  }

  XStrList args;
  args.SplitCommandLine(options.p);
  // The order matters: options and tags come first, then "-" for standard input, then the output.
  args.AddList(TagArguments(begin->Tags, begin->TagsSize), true);
  args.Add(L"-");
  args.Add(outputArgument);
  NStdReport::Debug((XStr(L"Lame encoder settings: ") + args.JoinQuoted()).p, Report, fn, true);

  if (!Converter.Begin(SourceFormat, TargetFormat, nullptr, true)) {
    NStdReport::Error(EncoderConventions::ConversionRefused(L"Lame Encoder", SourceFormat, TargetFormat).p,
                      Report, fn);
    EncoderConventions::RemoveOutputFile(OutputName);
    return 0;
  }
  // MP3 holds two channels at most; a channel mode the user chose is no surprise. Said
  // once the mix down is known to be possible, so a source that cannot be mixed down
  // fails with the one line above.
  XStr channelMode;
  XListElementValue(begin->EncoderSettings ? begin->EncoderSettings : L"", 1).GetValue(L"channels", channelMode, true);
  if (channelMode.IsEmpty())
    EncoderConventions::WarnOfMixDown(Report, L"mp3 (Lame)", SourceFormat.GetChannels(), TargetFormat.GetChannels(), fn);

  const XStr program = ProgramFolder.IsEmpty() ? XPath::Join(ModuleRegistry::GetBinFolder(L"encoder"), L"lame")
                                               : XPath::Join(ProgramFolder, L"lame");
  // The program's path has to be the first element of the list that Start receives.
  args.Insert(0, program.p);
  NStdReport::Debug((XStr(L"Lame encoder settings 2: ") + args.JoinQuoted()).p, Report, fn, true);
  if (!Program.Start(args, MemoryOutput)) {
    // Silent in the original design; a line saying which program was missing is what
    // a user needs to mend it.
    NStdReport::Error((XStr(L"Could not start the encoder program '") + program + L"'").p, Report, fn);
    EncoderConventions::RemoveOutputFile(OutputName);
    return 0;
  }

  if (MemoryOutput) {
    // The caller's record is left as it was: begin is pointed at a member copy, which lives as
    // long as the encoder. 18 bytes is the size of a WAVEFORMATEX without its extension.
    MemoryInfo = *begin->AudioInfo;
    std::memcpy(&MemoryInfo.WFXEx, TargetFormat.Get(), 18);
    begin->AudioInfo = &MemoryInfo;
  }
  return 1;
}

int clEncoder_Lame::EncodeBlock(STAudioBlock* block) {
  const wchar_t* const fn = L"EncodeBlock";
  if (!block)
    return 0;
  HandOut.clear();
  int result = 1;
  const bool hasData = block->Data && block->DataLen > 0;
  if (hasData || block->LastBlock) {
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (!EncoderConventions::ConvertBlock(Converter, SourceFormat, TargetFormat, *block, bytes, length)) {
      NStdReport::Error(EncoderConventions::ConversionRefused(L"Lame Encoder", SourceFormat, TargetFormat).p,
                        Report, fn);
      Failed = true;
      return 0;
    }
    if (length > 0 && !Finished && !Program.Write(bytes, length)) {
      // The program has gone or closed its input: finish it now and say why in one
      // line (its exit code, or the failed write).
      WriteFailed = true;
      Finish(fn);
      Failed = true;
      return 0;
    }
  }
  // Reports a failure of an earlier block again, since a later block may itself pass without
  // error.
  if (Failed)
    return 0;
  if (!MemoryOutput)
    return result;
  // With memory output the program must finish inside the last block, as the remaining MP3 bytes
  // leave with it. A file output returned above and is finished in EndConversion.
  if (block->LastBlock && !Finished) {
    if (!Finish(fn)) {
      Failed = true;
      result = 0;
    }
  }
  Program.HandOut(*block, HandOut);
  std::memcpy(&block->Info.WFXEx, TargetFormat.Get(), 18);
  return result;
}

bool clEncoder_Lame::Finish(const wchar_t* functionName) {
  static constexpr clEncoderProgram::FinishTexts kTexts = {
      L"Error writing audio data to StdIn Pipe", L"Error the encoder did not finish in time and was terminated."};
  // Set before the outcome is known, so a failed finish is not tried again by EncodeBlock or
  // EndConversion.
  Finished = true;
  return Program.FinishReported(ExitWaitMs, WriteFailed, kTexts, Report, functionName, OutputName);
}

int clEncoder_Lame::EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted) {
  const wchar_t* const fn = L"EndConversion";
  bool good = true;
  // Runs for file outputs, and for memory outputs whose last block never came.
  if (!Finished && !Finish(fn))
    good = false;
  if (Failed)
    good = false;
  // BeginConversion left the file empty, so a size of zero means lame wrote nothing, even if it
  // ended without an error. The check is skipped when the encode has already failed.
  if (good && !MemoryOutput && !(begin && begin->Failed)) {
    bool missing = false;
    const int64_t size = XPath::GetFileSize(OutputName, &missing);
    if (missing || size <= 0) {
      NStdReport::Error((XStr(L"Encoder created an empty file '") + OutputName + L"'").p, Report, fn);
      good = false;
    }
  }
  return EncoderConventions::EndWithOutput(good, OutputName, tagsWanted);
}

// The format the module writes.
constexpr STFormatDescription kFormat_Lame = {L"mp3", STFormatDescription::Lossy, L".mp3"};

// A const at namespace scope is private to its source file by default; extern makes it visible to
// the rest of the program.
extern const STEncoderModule kEncoderModule_Lame = MakeEncoderModule<clEncoder_Lame>(&kFormat_Lame);

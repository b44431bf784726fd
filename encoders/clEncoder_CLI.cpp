/*
 * Runs an external encoder program on converted PCM, either streamed to its standard input or
 * first collected in a temporary WAV file. BeginConversion settles the target format, the command
 * line and the output name, and in pipe mode starts the program. EncodeBlock converts and passes
 * on each block. EndConversion waits for the program, or in file mode runs it only then, and
 * judges the output. The calls must come in that order, since they share the converter, the
 * process and the tag values that fill the command line.
 */
#include "encoders/clEncoder_CLI.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "encoders/EncoderConventions.h"
#include "encoders/ExpandNamingTokens.h"
#include "encoders/clEncoderProgram.h"
#include "engine/ModuleRegistry.h"
#include "engine/NStdReport.h"
#include "engine/pcm/WaveFormatRecords.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/files/XPath.h"
#include "foundation/files/XTempFile.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"

// What the standard-error pump shares with the module: the lines it collected, and
// whether it has reached the end of the program's output.
struct StdErrParser_t {
  XFile File;
  std::mutex Lock;
  std::condition_variable Finished;
  bool Done = false;
  XStrList Lines;
};

namespace {

using namespace EncoderConventions;

const wchar_t* const kHive = L"HKCU";
const wchar_t* const kKey = L"Software\\Lindqvar\\Kavora";
const wchar_t* const kQuote = L"{qt}";

// The pump is given this long after the program has ended to hand over its last lines.
constexpr int kPumpDrainMs = 5000;
// A program that ignores SIGTERM this long is killed.
constexpr int kTermGraceMs = 2000;

XStr YesNo(bool value) {
  return value ? XStr(L"Yes") : XStr(L"No");
}

XStr Decimal(int64_t value) {
  return XStr2Number::Int64_Str(value);
}

void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The low byte goes first, whatever the host's byte order: 44100 (0xAC44) becomes 44 AC 00 00.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads lines until the end of the program's standard error.
void PumpLines(std::shared_ptr<StdErrParser_t> record) {
  XStr line;
  while (record->File.ReadLine(line, false, true)) {
    if (line.IsEmpty())
      continue;
    std::lock_guard<std::mutex> guard(record->Lock);
    record->Lines.Add(line);
  }
  std::lock_guard<std::mutex> guard(record->Lock);
  // Done is set under the lock, so the waiter can't test it and then miss the notification.
  record->Done = true;
  record->Finished.notify_all();
}

bool OutputHasContent(const XStr& path) {
  bool isFolder = false;
  if (!XPath::Exists(path, &isFolder))
    return false;
  // BeginConversion has already created the output empty, so only a size above zero shows that the
  // program wrote something. A folder counts as content as it stands.
  return isFolder || XPath::GetFileSize(path) > 0;
}


}  // namespace

clEncoder_CLI::clEncoder_CLI(const STNStdReport& report, const wchar_t* moduleName)
    : clEncoder_CLI(report, moduleName, clEncoderDefinitions::ModuleFolderFor(moduleName)) {}

clEncoder_CLI::clEncoder_CLI(const STNStdReport& report, const wchar_t* moduleName, const XStr& moduleFolder)
    : Report(report), ModuleName(moduleName ? moduleName : L"") {
  Definitions.Load(moduleFolder);
  ExtensionText = Definitions.Extension;
}

// Covers a conversion left before EndConversion. Closing the pipe first lets the program see the
// end of its input, then it has the two seconds of kTermGraceMs to stop. The temporary file goes
// last, when the program no longer needs it.
clEncoder_CLI::~clEncoder_CLI() {
  StdinPipeEnds.Close();
  if (Process.ProcessId != 0)
    Process.Terminate(kTermGraceMs);
  TempFile.Close();
  TempName.Delete();
}

int clEncoder_CLI::Get(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr || value == nullptr)
    return 0;
  // The settings this encoder reads: the converter warns of any other option it was given.
  if (EncoderConventions::KeyIs(key, EncoderConventions::kSettingNames))
    return EncoderConventions::AnswerSettingNames(
        value, L"cli_cmd cli_encoder channels freq bits nowavehdr nokvtag hi_quality");
  if (KeyIs(key, kExtension))
    return AnswerExtension(value, ExtensionText.p);
  if (KeyIs(key, kNeedHQAudio)) {
    if (value->Text1 == nullptr)
      return 0;
    const XListElementValue settings(value->Text1, 1);
    return settings.Exists(L"hi_quality", true) || Definitions.HasWord(L"[highestqualitydecode]") ? 1 : 0;
  }
  if (KeyIs(key, kEstimatedFileSize))
    return AnswerEstimate(value, BaseEstimate(value->Text1, value->InValue));
  if (KeyIs(key, kNoMultiCPU))
    return clEncoderDefinitions::FileAsksNoMultiCPU(Definitions.ModuleFolder) ? 1 : 0;
  return 0;
}

int clEncoder_CLI::Set(const wchar_t*, STModuleValue*) {
  return 0;
}

// A hook for derived modules: BeginConversion calls it after the user's settings have been applied
// and before the layouts, the flag words and the converter are settled, so changes to either
// argument still take effect.
void clEncoder_CLI::AdjustCommandLine(clWaveFormat&, XStr&) {}

// Works from the settings and the module's definitions, and gives 0 when no rate can be told or
// the length is not positive. At 16000 bytes per second, 180000 ms give 2880000 bytes.
int64_t clEncoder_CLI::BaseEstimate(const wchar_t* settingsText, int64_t lengthMs) const {
  const XListElementValue settings(settingsText ? settingsText : L"", 1);
  XStr commandLine = Element(settings, L"cli_cmd");
  commandLine.Replace(kQuote, L"\"");
  const uint32_t bytesPerSecond = Definitions.EstimateBytesPerSecond(commandLine);
  if (bytesPerSecond == 0 || lengthMs <= 0)
    return 0;
  // The product is taken in 128 bits, so a long duration can't overflow before the division.
  return static_cast<int64_t>(static_cast<__int128>(bytesPerSecond) * lengthMs / 1000);
}

// A pipe's header goes out before the length is known, so it claims a large one, rounded down to
// whole sample frames: a block align of 6 gives 1999999998. An align of 0 counts as 1 to avoid
// dividing by zero.
uint32_t clEncoder_CLI::PipeDataLength(const clWaveFormat& format) {
  const uint32_t align = format.GetBlockAlign() != 0 ? format.GetBlockAlign() : 1;
  return 2000000000u / align * align;
}

// The fields of a "fmt " chunk that both header kinds begin with, at p.
static void PutFormatFields(uint8_t* p, const tWAVEFORMATEX& f) {
  PutLe16(p, f.wFormatTag);
  PutLe16(p + 2, f.nChannels);
  PutLe32(p + 4, f.nSamplesPerSec);
  PutLe32(p + 8, f.nAvgBytesPerSec);
  PutLe16(p + 12, f.nBlockAlign);
  PutLe16(p + 14, f.wBitsPerSample);
}

// Builds the plain 44-byte header. The RIFF size leaves out its own first 8 bytes, hence
// dataLength + 36; the format chunk is the 16-byte form without an extra-size field.
void clEncoder_CLI::MakeWaveHeader(const clWaveFormat& format, uint32_t dataLength, uint8_t header[44]) {
  const tWAVEFORMATEX& f = *format.Get();
  std::memcpy(header, "RIFF", 4);
  PutLe32(header + 4, dataLength + 36);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLe32(header + 16, 16);
  PutFormatFields(header + 20, f);
  std::memcpy(header + 36, "data", 4);
  PutLe32(header + 40, dataLength);
}

XStr clEncoder_CLI::ExpandTokens(const XStr& text) const {
  static const XStrList kExtra = [] {
    XStrList list;
    list.AddItems({L"[outfile]", L"[infile]", L"[infile_long]", L"[outfile_long]"});
    return list;
  }();
  return ExpandNamingTokens(text, const_cast<NTag&>(Tags), kExtra);
}

XStrList clEncoder_CLI::BuildArguments(const XStr& program, const XStr& commandLineTemplate) const {
  // The template is cut into arguments before any token is filled in: a value such as
  // an artist named `x -o ~/.profile` then stays inside the argument it was put in.
  XStrList arguments;
  arguments.SplitCommandLine(commandLineTemplate.p);
  XStrList result;
  result.Add(program);
  for (int64_t i = 0; i < arguments.Count(); ++i) {
    XStr argument = ExpandTokens(*arguments.GetAt(i));
    // After the split a quote is only a character, so {qt} can put one into an argument without
    // regrouping the words.
    argument.Replace(kQuote, L"\"");
    result.Add(argument);
  }
  return result;
}

// The format chunk is 40 bytes here: the 16 common ones, a 2-byte extra size of 22, and the 22
// bytes it counts (valid bits, channel mask, sub-format). The data length ends at byte 68.
void clEncoder_CLI::MakeExtensibleWaveHeader(const clWaveFormat& format, uint32_t dataLength,
                                             uint8_t header[kExtensibleHeaderBytes]) {
  tWAVEFORMATEXTENSIBLE record{};
  std::memcpy(&record, format.Get(), format.IsExtensible() ? sizeof record : sizeof record.Format);
  std::memcpy(header, "RIFF", 4);
  PutLe32(header + 4, dataLength + kExtensibleHeaderBytes - 8);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLe32(header + 16, 40);
  const tWAVEFORMATEX& f = record.Format;
  PutFormatFields(header + 20, f);
  PutLe16(header + 36, 22);
  PutLe16(header + 38, record.Samples.wValidBitsPerSample);
  PutLe32(header + 40, record.dwChannelMask);
  PutLe32(header + 44, record.SubFormat.Data1);
  PutLe16(header + 48, record.SubFormat.Data2);
  PutLe16(header + 50, record.SubFormat.Data3);
  std::memcpy(header + 52, record.SubFormat.Data4, 8);
  std::memcpy(header + 60, "data", 4);
  PutLe32(header + 64, dataLength);
}

uint32_t clEncoder_CLI::HeaderBytes() const {
  return TargetFormat.IsExtensible() ? kExtensibleHeaderBytes : 44;
}

// In file mode this runs twice: with 0, to take up the header's room before the audio, and from
// EndConversion with the true byte count. The seek to 0 makes the second call overwrite the first.
bool clEncoder_CLI::WriteHeader(uint32_t dataLength) {
  uint8_t header[kExtensibleHeaderBytes];
  const uint32_t size = HeaderBytes();
  if (size == kExtensibleHeaderBytes)
    MakeExtensibleWaveHeader(TargetFormat, dataLength, header);
  else
    MakeWaveHeader(TargetFormat, dataLength, header);
  if (StdinPipe)
    return StdinPipeEnds.Write(header, size - 8) && StdinPipeEnds.Write(header + size - 8, 8);
  return TempFile.Seek(0, 0) && TempFile.Write(header, size);
}

// The thread is detached and shares the record by shared_ptr, so it may outlive the module if
// something still holds the program's standard error open. The record takes over the descriptor;
// the caller must not close it.
void clEncoder_CLI::StartPump(int fd) {
  Pump = std::make_shared<StdErrParser_t>();
  Pump->File.Fd = fd;
  Pump->File.OwnsFd = true;
  std::thread(PumpLines, Pump).detach();
}

// Starts the program for pipe mode. BuildArguments reads Tags, so they must be complete by now.
bool clEncoder_CLI::StartProgram() {
  if (!StdinPipeEnds.Create(false)) {
    NStdReport::Error(L"Error creating StdIn Pipe", Report, L"RunEncoder");
    return false;
  }
  const XStrList arguments = BuildArguments(ProgramPath, CommandLine);
  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    NStdReport::Error(L"Error creating encoder process.", Report, L"RunEncoder");
    return false;
  }
  const int childInput = StdinPipeEnds.DetachReadEnd();
  const bool spawned = childInput >= 0 && Process.Spawn(arguments, childInput, -1, errorPipe[1]);
  // Once the child has its own copy this one must go, or a write after the program's death would
  // fill the pipe and block instead of failing.
  if (childInput >= 0)
    close(childInput);
  // Only the child holds the write end now: the pump sees the end of input when the
  // program ends.
  close(errorPipe[1]);
  if (!spawned) {
    close(errorPipe[0]);
    NStdReport::Error(L"Error creating encoder process.", Report, L"RunEncoder");
    return false;
  }
  // Standard error is drained from the start: a full pipe there would block the program, which
  // would then stop reading its input and block EncodeBlock.
  StartPump(errorPipe[0]);
  Started = true;
  return true;
}

// Returns 1 when audio may follow and 0 after an error line. The target format is settled in
// layers, each able to change what the one before left: the source, the user's settings,
// AdjustCommandLine, the channel layouts, the flag words. Only then are the converter, the output
// file, the tag values and the program set up, in that order.
int clEncoder_CLI::BeginConversion(STEncoderBegin* begin) {
  const wchar_t* const fn = L"BeginConversion";
  // The calls for "Unique" below name no key and depend on this default.
  XRegistry::SetDefaultKey(kHive, kKey);
  if (begin == nullptr || begin->OutFile == nullptr || begin->AudioInfo == nullptr) {
    NStdReport::Error(kUnableToEncode, Report, fn);
    return 0;
  }
  TraceConverting(Report, *begin);

  SourceFormat.AssignSized(&begin->AudioInfo->WFXEx, sizeof begin->AudioInfo->WFXEx);
  TargetFormat = SourceFormat;
  // A module without option lines gets plain PCM and, further down, no extensible header. It also
  // has no default program, so the settings must name one.
  const bool noOptions = Definitions.OptionLines.Count() == 0;
  if (noOptions) {
    if (TargetFormat.IsExtensible())
      TargetFormat.SetFormat(kWaveFormatPCM);
    else
      TargetFormat.SetFormatTag(kWaveFormatPCM);
  }
  TargetFormat.NormaliseCbSize();
  StdinPipe = true;
  WriteWaveHeader = true;
  EngineWritesTags = true;
  PCMBytes = 0;
  Started = false;
  AfterRunProgram = L"";
  AfterRunArguments = L"";
  ForcedExtensionName = L"";

  const XListElementValue settings(begin->EncoderSettings ? begin->EncoderSettings : L"", 1);
  ProgramPath = Element(settings, L"cli_encoder");
  DefaultCommandLine = L"";
  if (ProgramPath.IsEmpty()) {
    if (noOptions || Definitions.Program.IsEmpty()) {
      NStdReport::Error(L"CLI Encoder is not specified.", Report, fn);
      return 0;
    }
    if (Definitions.Program.FindChar(L'/') > 0) {
      ProgramPath = Definitions.Program;
    } else {
      // The tool folder's "encoder" subfolder; a name with a slash is never looked up
      // on $PATH, so the program is always the one that ships with the converter.
      ProgramPath = ModuleRegistry::GetBinFolder((XStr(L"encoder/") + Definitions.Program).p);
    }
    DefaultCommandLine = clEncoderDefinitions::DefaultCLICommandLine(Definitions.OptionLines);
  }
  if (XPath::GetExtension(ProgramPath).Comparei(L".exe") == 0)
    ProgramPath = XPath::RemoveExtension(ProgramPath);
  if (!XPath::Exists(ProgramPath)) {
    NStdReport::Error(L"Encoder binary not found:", Report, fn);
    NStdReport::Error(ProgramPath.p, Report, fn);
  }

  if (settings.Exists(L"cli_cmd", true)) {
    CommandLine = Element(settings, L"cli_cmd");
    // Here {qt} turns into a quote before BuildArguments splits the text, so it groups words; a
    // {qt} that arrives later, in a token's value, becomes a plain character.
    CommandLine.Replace(kQuote, L"\"");
  } else {
    CommandLine = DefaultCommandLine;
  }
  // Find counts from 1 and gives 0 for no match. A command line that names an input file needs a
  // real file, so the pipe is given up.
  if (CommandLine.Find(L"[infile]") > 0 || CommandLine.Find(L"[infile_long]") > 0)
    StdinPipe = false;
  if (CommandLine.Find(L"[outfile]") == 0 && CommandLine.Find(L"[outfile_long]") == 0) {
    NStdReport::Error(L"Error [outfile] not specified on command line.", Report, fn);
    return 0;
  }

  const int64_t channels = XStr2Number::Str_Int64(Element(settings, L"channels"));
  if (channels > 0 && channels <= 0xFFFF)
    TargetFormat.SetChannels(static_cast<uint16_t>(channels));
  const int64_t rate = XStr2Number::Str_Int64(Element(settings, L"freq"));
  if (rate > 0 && rate <= 0xFFFFFFFFll)
    TargetFormat.SetSampleRate(static_cast<uint32_t>(rate));
  const XStr bits = Element(settings, L"bits");
  if (bits.Comparei(L"float") == 0) {
    TargetFormat.SetBitsPerSample(32);
    if (TargetFormat.IsExtensible())
      TargetFormat.SetFormat(kWaveFormatIEEEFloat);
    else
      TargetFormat.SetFormatTag(kWaveFormatIEEEFloat);
  } else {
    const int64_t number = XStr2Number::Str_Int64(bits);
    if (number > 0 && number <= 0xFFFF)
      TargetFormat.SetBitsPerSample(static_cast<uint16_t>(number));
  }
  if (settings.Exists(L"nowavehdr", true))
    WriteWaveHeader = false;
  if (settings.Exists(L"nokvtag", true))
    EngineWritesTags = false;

  uint16_t channelsAsked = TargetFormat.GetChannels();
  AdjustCommandLine(TargetFormat, CommandLine);
  // A mix to a layout the encoder names (7.1 with its wide pair mixed to 5.1) has been
  // said: only a limit of the program's own count below what it left is still to tell.
  if (EncoderConventions::FitToLayouts(Report, ModuleName.p, SourceFormat, TargetFormat, LayoutNames(), fn))
    channelsAsked = TargetFormat.GetChannels();

  const clEncoderDefinitions::STFlagEffects flags = Definitions.ApplyFlagWords(TargetFormat);
  if (flags.NoEngineTags)
    EngineWritesTags = false;
  if (flags.NoWaveHeader)
    WriteWaveHeader = false;
  AfterRunProgram = flags.AfterRunProgram;
  AfterRunArguments = flags.AfterRunArguments;
  if (!flags.AllowExtensible || noOptions)
    TargetFormat.ReduceExtensible();
  TargetFormat.RecalcBlockAlign();

  OutputName = begin->OutFile;
  XStr programOutput = OutputName;
  // If the extensions differ, the program writes beside the output under its own extension, and
  // EndConversion moves the file over: a.tmp with ".mp3" is written as a.temp.mp3.
  if (flags.ForceExtension && XPath::GetExtension(OutputName).Comparei(Definitions.Extension.p) != 0) {
    programOutput = XPath::RemoveExtension(OutputName) + L".temp" + Definitions.Extension;
    ForcedExtensionName = programOutput;
  }

  // Audio the program cannot be given must fail here, before any file is made.
  if (!Converter.Begin(SourceFormat, TargetFormat, nullptr, true)) {
    NStdReport::Error(EncoderConventions::ConversionRefused(ModuleName.p, SourceFormat, TargetFormat).p, Report, fn);
    return 0;
  }
  // An encoder that takes fewer channels than the source has: the mix down is no choice
  // of the user's, so it is said (6.1 and 7.1 through a six-channel AAC encoder), once it
  // is known to be possible.
  EncoderConventions::WarnOfMixDown(Report, ModuleName.p, channelsAsked, TargetFormat.GetChannels(), fn);

  {
    XFile output;
    if (!output.Open(programOutput.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways)) {
      NStdReport::Error((XStr(L"Unable to open '") + programOutput + L"'").p, Report, fn);
      return 0;
    }
  }

  if (!StdinPipe) {
    if (!TempName.Create("cli", ".wav") ||
        !TempFile.Open(TempName.Path.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways)) {
      NStdReport::Error((XStr(L"Unable to open '") + TempName.Path + L"'").p, Report, fn);
      TempName.Delete();
      RemoveFailedOutput(programOutput);
      return 0;
    }
    // The module deletes the file itself at the end, also when the program fails.
    TempPath = TempName.Path;
  }

  Tags.CopyFrom(NTag());
  if (begin->Tags != nullptr && begin->TagsSize != 0) {
    Tags.FromRawData(begin->Tags, begin->TagsSize);
    // A double quote in a tag becomes an apostrophe, so 12" Mix reaches the program as 12' Mix.
    for (int64_t i = 0; i < Tags.Count(); ++i)
      Tags.GetAt(i)->Value.Replace(L"\"", L"'");
  }
  const int64_t unique = XRegistry::GetDWORD(L"Unique");
  XRegistry::SetDWORD(static_cast<uint32_t>(unique + 1), L"Unique");
  XStr quotedOutput = programOutput;
  // A quote in the file name travels as {qt} and is restored by BuildArguments once the token is
  // filled in.
  quotedOutput.Replace(L"\"", kQuote);
  Tags.AddTag(L"outfile", quotedOutput.p);
  Tags.AddTag(L"outfile_long", quotedOutput.p);
  if (!TempPath.IsEmpty()) {
    Tags.AddTag(L"infile", TempPath.p);
    Tags.AddTag(L"infile_long", TempPath.p);
  }
  Tags.AddTag(L"unique", Decimal(unique).p);
  XStr extension = Definitions.Extension;
  // Positions count from 1, so this drops a leading dot: ".mp3" becomes "mp3".
  if (extension.FindChar(L'.') == 1)
    extension = extension.Mid(2);
  Tags.AddTag(L"extension", extension.p);
  Tags.AddTag(L"frequency", Decimal(TargetFormat.GetSampleRate()).p);
  Tags.AddTag(L"channels", Decimal(TargetFormat.GetChannels()).p);
  Tags.AddTag(L"channels_subone", Decimal(int64_t{TargetFormat.GetChannels()} - 1).p);
  Tags.AddTag(L"bits_per_sample", Decimal(TargetFormat.GetBitsPerSample()).p);
  Tags.AddTag(L"bytes_per_sample", Decimal(TargetFormat.GetBitsPerSample() / 8).p);
  AddNamingDateItems(Tags);

  if (NStdReport::IsOpen(Report.hFileDebug)) {
    const XStrList shown = BuildArguments(ProgramPath, CommandLine);
    XStrList tail;
    for (int64_t i = 1; i < shown.Count(); ++i)
      tail.Add(*shown.GetAt(i));
    NStdReport::Debug((XStr(L"Using Encoder '") + ProgramPath + L"'").p, Report, fn, true);
    NStdReport::Debug((XStr(L"Command Line '") + tail.JoinQuoted() + L"'").p, Report, fn, true);
    NStdReport::Debug((XStr(L"Input Wave Format:") + SourceFormat.Dump()).p, Report, fn, true);
    NStdReport::Debug((XStr(L"Output Wave Format:") + TargetFormat.Dump()).p, Report, fn, true);
    NStdReport::Debug((XStr(L"Passing Wave Header: ") + YesNo(WriteWaveHeader)).p, Report, fn, true);
    NStdReport::Debug((XStr(L"Using StdInput Pipe: ") + YesNo(StdinPipe)).p, Report, fn, true);
    NStdReport::Debug((XStr(L"Kavora Writing Tags: ") + YesNo(EngineWritesTags)).p, Report, fn, true);
  }

  if (StdinPipe && !StartProgram()) {
    RemoveFailedOutput(programOutput);
    return 0;
  }
  if (WriteWaveHeader && !WriteHeader(StdinPipe ? PipeDataLength(TargetFormat) : 0)) {
    if (StdinPipe)
      NStdReport::Error(L"Unable to write to stdin pipe.", Report, fn);
    else
      NStdReport::Error((XStr(L"Unable to write '") + TempPath + L"'").p, Report, fn);
    StdinPipeEnds.Close();
    if (Started)
      Process.Terminate(kTermGraceMs);
    RemoveFailedOutput(programOutput);
    return 0;
  }
  return 1;
}

int clEncoder_CLI::EncodeBlock(STAudioBlock* block) {
  const wchar_t* const fn = L"EncodeBlock";
  if (block == nullptr)
    return 0;
  if (IsEmptyBlock(block))
    return 1;
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (!ConvertBlock(Converter, SourceFormat, TargetFormat, *block, bytes, length)) {
    // Audio dropped here would leave a shorter file that looks complete.
    NStdReport::Error(EncoderConventions::ConversionRefused(ModuleName.p, SourceFormat, TargetFormat).p, Report, fn);
    return 0;
  }
  if (length != 0) {
    if (StdinPipe) {
      if (!StdinPipeEnds.Write(bytes, length)) {
        // Saved at once, since the reporting below may change errno.
        const int error = errno;
        NStdReport::Error(L"Error writing audio data to StdIn Pipe", Report, fn);
        NStdReport::Error((XStr::FromUTF8(std::strerror(error)) + L" [" + Decimal(error) + L"]").p, Report, fn);
        return 0;
      }
    } else {
      // A WAV file's sizes are 32-bit, so header and data together must stay within 4294967295
      // bytes. With a 44-byte header and a block of 4096 bytes, up to 4294963155 bytes may already
      // be written.
      if (PCMBytes > 0xFFFFFFFFu - length - HeaderBytes() || !TempFile.Write(bytes, length)) {
        NStdReport::Error((XStr(L"Unable to write '") + TempPath + L"'").p, Report, fn);
        return 0;
      }
      PCMBytes += length;
    }
  }
  if (!StdinPipe && block->LastBlock) {
    // In file mode the program does its work in EndConversion, so the last block carries a text
    // for that wait. ActionText is a member so that the pointer stays valid after the return.
    ActionText = L"Compressing audio with CLI encoder...";
    block->FileName = ActionText.p;
  }
  return 1;
}

// Closing the pipe is the program's end of input; without it the wait would run to its limit. The
// failure text goes back to EndConversion, which prints it after the program's own lines.
bool clEncoder_CLI::FinishPipeProgram(XStr& failure) {
  StdinPipeEnds.Close();
  int exitCode = 0;
  if (!Process.WaitForExit(ExitWaitMs, &exitCode)) {
    // Left running, the program could go on writing the output after the engine has
    // written the tags into it, or take over a file of the next conversion.
    kill(Process.ProcessId, SIGTERM);
    Process.Terminate(kTermGraceMs);
    failure = XStr(L"Error the encoder did not finish within ") + Decimal(ExitWaitMs / 1000) +
              L" seconds and was stopped";
    return false;
  }
  Process.Terminate(0);
  if (exitCode != 0) {
    failure = XStr(L"Error the encoder failed with exit code ") + Decimal(exitCode) + clEncoderProgram::DiskFullNote(OutputName);
    return false;
  }
  return true;
}

// Waits up to five seconds for the pump to finish, then reports what has arrived, so a descendant
// of the program that keeps standard error open can't hang the conversion. Does nothing when no
// program was started.
void clEncoder_CLI::ReportPumpLines(bool asErrors) {
  if (!Pump)
    return;
  std::unique_lock<std::mutex> guard(Pump->Lock);
  Pump->Finished.wait_for(guard, std::chrono::milliseconds(kPumpDrainMs), [&] { return Pump->Done; });
  for (int64_t i = 0; i < Pump->Lines.Count(); ++i) {
    const XStr line = XStr(L"[encoder] ") + *Pump->Lines.GetAt(i);
    if (asErrors)
      NStdReport::Error(line.p, Report, L"EndConversion");
    else
      NStdReport::Information(line.p, Report, L"EndConversion");
  }
}

// A name ending in .IGNORE, in upper or lower case, is spared: EndConversion accepts such a name
// without looking for content.
void clEncoder_CLI::RemoveFailedOutput(const XStr& outputName) {
  if (XPath::GetExtension(outputName).Comparei(L".IGNORE") != 0)
    XPath::DeleteFile(outputName);
}

// A hook for derived modules, called once the output has content; returning false makes the run a
// failure and the output is deleted.
bool clEncoder_CLI::FinishOutput(const XStr&) {
  return true;
}

// Returns nothing, so a program that can't start or exits with an error does not change the
// conversion's result, which is settled before.
void clEncoder_CLI::RunAfterProgram() {
  const XStr program = XPath::Join(Definitions.ModuleFolder, AfterRunProgram.p);
  const XStrList arguments = BuildArguments(program, AfterRunArguments);
  XStrList tail;
  for (int64_t i = 1; i < arguments.Count(); ++i)
    tail.Add(*arguments.GetAt(i));
  NStdReport::Debug((XStr(L"Running program after conversion '") + program + L"' Command Line: " + tail.JoinQuoted()).p,
                    Report, L"EndConversion", true);
  // The program is told nothing of where it lies but its working folder; the
  // converter's own folder is restored afterwards.
  char previous[4096];
  const bool havePrevious = getcwd(previous, sizeof previous) != nullptr;
  // The child inherits the folder in force when it is spawned, so the change comes before Spawn
  // and is undone after the exit.
  const bool moved = chdir(XNativePath::Encode(Definitions.ModuleFolder.p).c_str()) == 0;
  XProcess after;
  int exitCode = 0;
  if (after.Spawn(arguments, -1, -1, -1))
    after.WaitForExit(-1, &exitCode);
  if (moved && havePrevious && chdir(previous) != 0)
    NStdReport::Debug(L"The working folder could not be restored", Report, L"EndConversion", true);
  NStdReport::Debug(L"Program completed", Report, L"EndConversion", true);
}

// Pipe mode and file mode meet at one verdict: the program's exit code first, then the output's
// content. A failed run gets one error line after the program's own lines, its file is removed,
// and no tags are asked for.
int clEncoder_CLI::EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted) {
  const wchar_t* const fn = L"EndConversion";
  const bool engineFailed = begin != nullptr && begin->Failed != 0;
  bool success = true;
  // The one error line of a failed run; the program's own lines go before it.
  XStr failure;
  if (StdinPipe && Started) {
    success = FinishPipeProgram(failure);
  }
  if (!TempPath.IsEmpty()) {
    // The true length replaces the 0 that BeginConversion wrote, before the program opens the
    // file.
    if (WriteWaveHeader)
      WriteHeader(PCMBytes);
    TempFile.Close();
    if (!engineFailed) {
      const XStrList arguments = BuildArguments(ProgramPath, CommandLine);
      int errorPipe[2];
      bool spawned = false;
      if (pipe2(errorPipe, O_CLOEXEC) == 0) {
        spawned = Process.Spawn(arguments, -1, -1, errorPipe[1]);
        // As long as this process holds the write end, the pump sees no end of input and
        // ReportPumpLines waits its full five seconds.
        close(errorPipe[1]);
        if (spawned)
          StartPump(errorPipe[0]);
        else
          close(errorPipe[0]);
      }
      if (!spawned) {
        failure = XStr(L"Error loading encoder '") + ProgramPath + L"'";
        success = false;
      } else {
        int exitCode = 0;
        // No time limit here: the whole encoding happens during this wait, while in pipe mode the
        // program has been working alongside EncodeBlock.
        Process.WaitForExit(-1, &exitCode);
        Process.Terminate(0);
        if (exitCode != 0) {
          failure = XStr(L"Error the encoder failed with exit code ") + Decimal(exitCode) + clEncoderProgram::DiskFullNote(OutputName);
          success = false;
        }
      }
    }
    TempName.Delete();
    TempPath = L"";
  }
  const XStr outputName = begin != nullptr && begin->OutFile != nullptr ? XStr(begin->OutFile) : OutputName;
  // Done for a failed run too, so that the file then lies under the output name and
  // RemoveFailedOutput below clears it. If the move fails, the program's file is deleted and the
  // verdict rests on what is at the output name.
  if (!ForcedExtensionName.IsEmpty() && XPath::Exists(ForcedExtensionName)) {
    if (!XFileRewrite::MoveOntoHeld(ForcedExtensionName, outputName))
      XPath::DeleteFile(ForcedExtensionName);
  }

  int result = 0;
  if (success) {
    const bool ignored = XPath::GetExtension(outputName).Comparei(L".IGNORE") == 0;
    if (ignored || OutputHasContent(outputName)) {
      ReportPumpLines(false);
      result = ignored || FinishOutput(outputName) ? 1 : 0;
    } else {
      ReportPumpLines(true);
      NStdReport::Error(L"No file was created by the encoder", Report, fn);
    }
  } else {
    ReportPumpLines(true);
    NStdReport::Error(failure.p, Report, fn);
  }
  Pump.reset();
  // A failed run leaves no file that could pass for a finished one.
  if (result == 0)
    RemoveFailedOutput(outputName);

  if (!engineFailed && result == 1 && !AfterRunProgram.IsEmpty())
    RunAfterProgram();
  // Tags are asked for only with a finished file, and only if neither the settings nor the flag
  // words turned them off.
  SetTagWriteRequest(tagsWanted, EngineWritesTags && result == 1);
  Started = false;
  return result;
}

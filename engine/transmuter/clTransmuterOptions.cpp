// The converter's options: the command file, the option vocabulary and its defaults,
// the usage text, and the options that pass through to the encoder.
#include <fcntl.h>
#include <unistd.h>

#include "engine/NStdReport.h"
#include "engine/transmuter/clTransmuter.h"
#include "foundation/containers/XStrList.h"
#include "foundation/settings/ProductInfo.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/os/XSys.h"

namespace {

constexpr const wchar_t* kQuoteEscape = L"{qt}";

// A double quote cannot stand inside a quoted option value, so writers put "{qt}" in
// its place; path, tag and effect values get the quote back.
XStr UnescapeQuotes(const XStr& value) {
  XStr text(value);
  text.Replace(kQuoteEscape, L"\"");
  return text;
}

// Options the converter itself reads; everything else is the encoder's.
constexpr const wchar_t* kEngineOptions[] = {
    L"infile",    L"outfile",     L"convert_to",     L"kvcmd",          L"evtquit",
    L"evtpause",  L"evtafterconvseterror", L"evtwatchdog", L"priority", L"silent",
    L"errorfile", L"processor",   L"sourcefreq",     L"sourcebits",     L"sourcechannels",
    L"sourcelength", L"idtags",   L"noidtag",        L"tag",            L"shrbytesencoded",
    L"batchid",   L"tmpfolder",   L"fntousefortagloaddec", L"application",
};

// Switches the converter reads that still reach the encoder's settings (the mode switch
// among them): no encoder reads them, and none is the user's mistake.
constexpr const wchar_t* kConverterSwitches[] = {L"transmuter", L"help", L"pauserfd", L"quitterfd",
                                                 L"sourceisfloat"};

XStr DSPOptionName(int number) {
  return XStr::PrintFStatic(L"dspeffect%u", static_cast<uint32_t>(number));
}

}  // namespace

bool clTransmuter::GetOption(const wchar_t* name, XStr& value) const {
  if (!Arguments.GetValue(name, value, true))
    return false;
  return !value.IsEmpty();
}

bool clTransmuter::HasOption(const wchar_t* name) const {
  return Arguments.Exists(name, true);
}

void clTransmuter::SplitCommandLine() {
  Debug(L"Splitting Command Line:");
  // The process's own arguments after the program path, the mode switch included, as
  // a caller with an argument list would have passed them.
  const XStr tail = XSys::GetCommandLineTail();
  Arguments.ParseCommandLine(tail.p, 1);
}

void clTransmuter::SilenceStandardStreams() {
  // The parent reads the error file and the exit status; anything a library prints on
  // the standard descriptors would only land in the parent's terminal. The streams
  // keep writing where the parent pointed them, through duplicates.
  for (int stream = 0; stream < 2; ++stream) {
    const int fd = stream == 0 ? Console.GetOutputDescriptor() : Console.GetErrorDescriptor();
    if (fd != 1 && fd != 2)
      continue;
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
      continue;
    if (stream == 0)
      Console.SetOutputDescriptor(copy, true);
    else
      Console.SetErrorDescriptor(copy, true);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, fd);
      close(null);
    }
  }
}

bool clTransmuter::ReadkVCommandFile(const XStr& path) {
  NStdReport::TraceIn(Report, L"ReadkVCommandFile");
  // The error file is not open yet: these go to the debug log only.
  auto fail = [this](const wchar_t* message) {
    NStdReport::Debug(message, Report, nullptr, false);
    return false;
  };
  XFile file;
  if (path.IsEmpty() || !file.Open(path.p, XFile::kRead, XFile::kOpenExisting))
    return fail(L"Error opening KVCmd File.");
  bool sizeFailed = false;
  const int64_t size = file.GetSize(&sizeFailed);
  if (sizeFailed)
    return fail(L"Error opening KVCmd File.");
  if (size == 0)
    return fail(L"Error KVCmd File is Empty.");
  // UTF-32 text: four bytes per character, so any other size is a torn or foreign file.
  if (size % 4 != 0)
    return fail(L"Error KVCmd File is Corrupted.");
  // A command line is a few kilobytes; a file far beyond that is not one of ours, and a
  // 32-bit read could not take it anyway.
  constexpr int64_t kMaxCommandFileBytes = 64 * 1024 * 1024;
  XMemBuffer text;
  if (size > kMaxCommandFileBytes || !text.Alloc(static_cast<uint64_t>(size) + 4, false, true))
    return fail(L"Error allocating KVCmd File Buffer.");
  bool readFailed = false;
  const int32_t got = file.Read(text.data, static_cast<uint32_t>(size), XFile::kFromStart, &readFailed);
  if (readFailed || got != size)
    return fail(L"Error reading KVCmd File.");

  // The file holds UTF-32LE code units, which are this platform's wide characters. A
  // unit outside Unicode cannot come from a writer of ours; it becomes U+FFFD so that
  // later conversions of the text never meet it.
  wchar_t* chars = reinterpret_cast<wchar_t*>(text.data);
  const int64_t count = size / 4;
  for (int64_t i = 0; i < count; ++i) {
    if (chars[i] < 0 || chars[i] > 0x10FFFF)
      chars[i] = 0xFFFD;
  }
  Arguments.ParseCommandLine(chars, 1);
  CommandFileMode = true;
  NStdReport::TraceOut(Report, L"ReadkVCommandFile");
  return true;
}

void clTransmuter::PrintUsage() {
  PrintLine(L"", true);
  PrintLine(GetBanner().p, true);
  PrintLine(L"", true);
  PrintLine(L"Usage: Transmuter.exe -infile=\"filename\" -outfile=\"filename\" -convert_to=\"codec\" "
            L"[codec compression CLI]",
            true);
}

bool clTransmuter::ParseCommandLine() {
  NStdReport::TraceIn(Report, L"ParseCommandLine");
  if (NStdReport::IsOpen(Report.hFileDebug)) {
    Debug(L"Command-line:");
    Debug(Arguments.ToCommandLine().p);
  }

  XStr value;
  if (GetOption(L"errorfile", value) && !Console.OpenErrorFile(value.p)) {
    // Without its error file the parent could not tell why this run failed: say it
    // where errors went until now, and stop.
    const XStr message = XStr(L"Error: Unable to create error file '") + value + L"' : " + XPath::ErrnoText();
    ReportError(message.p, L"ParseCommandLine");
    return false;
  }
  GetOption(L"convert_to", EncoderName);
  if (GetOption(L"infile", value)) {
    if (value == L"-") {
      StandardInputMode = true;
      InputPath = value;
    } else {
      InputPath = UnescapeQuotes(value);
      XPath::Normalize(InputPath);
    }
  }
  if (GetOption(L"outfile", value)) {
    OutputPath = UnescapeQuotes(value);
    XPath::Normalize(OutputPath);
    TagLookupPath = OutputPath;
  }
  if (GetOption(L"fntousefortagloaddec", value))
    TagLookupPath = UnescapeQuotes(value);

  if ((EncoderName.IsEmpty() && InputPath.IsEmpty() && OutputPath.IsEmpty()) || HasOption(L"help")) {
    if (CommandFileMode)
      ReportError(L"Error missing infile & outfile & convert_to.", L"ParseCommandLine");
    else
      PrintUsage();
    return false;
  }
  if (EncoderName.IsEmpty()) {
    ReportError(L"Error no encoder specified.", L"ParseCommandLine");
    return false;
  }
  if (InputPath.IsEmpty()) {
    ReportError(L"Error no input file specified", L"ParseCommandLine");
    return false;
  }
  if (OutputPath.IsEmpty()) {
    ReportError(L"Error no ouput file specified", L"ParseCommandLine");
    return false;
  }

  if (HasOption(L"noidtag"))
    WriteTags = false;
  if (CommandFileMode || HasOption(L"silent"))
    Silent = true;
  if (GetOption(L"evtquit", value)) {
    QuitEventName = value;
    if (!QuitEvent.Create(value.p))
      Debug((XStr(L"Unable to open quit event: ") + value).p);
  }
  if (GetOption(L"evtpause", value) && !PauseEvent.Create(value.p))
    Debug((XStr(L"Unable to open pause event: ") + value).p);
  if (GetOption(L"evtafterconvseterror", value) && !FailAfterEvent.Create(value.p))
    Debug((XStr(L"Unable to open fail-after event: ") + value).p);
  if (GetOption(L"pauserfd", value))
    PauseEvent.AttachDup(static_cast<int>(XStr2Number::Str_Int64(value)), -1);
  if (GetOption(L"quitterfd", value))
    QuitEvent.AttachDup(static_cast<int>(XStr2Number::Str_Int64(value)), -1);
  if (GetOption(L"batchid", value))
    BatchID = static_cast<int32_t>(XStr2Number::Str_Int64(value));
  // Like every option not marked otherwise, an empty value counts as absent.
  if (GetOption(L"processor", value))
    Debug(L"Processor affinity not supported");
  if (GetOption(L"shrbytesencoded", value) && !SharedBytes.Open(value.p, 8))
    Debug((XStr(L"Unable to open shared byte counter: ") + value).p);
  if (GetOption(L"tmpfolder", value)) {
    TempFolder = value;
    XPath::AddTrailingSlash(TempFolder);
  }
  // The chain is numbered from 1 and ends at the first missing number; an option
  // without '=' names no effect but does not end the chain.
  for (int number = 1;; ++number) {
    if (!GetOption(DSPOptionName(number).p, value))
      break;
    DSPOptionCount = number;
    const XStr effect = UnescapeQuotes(value);
    const int equals = effect.FindChar(L'=');
    if (equals == 0) {
      // Still ignored, as always; but a conversion that silently skips an effect the
      // user asked for looks as if it had run it.
      ReportInformation((XStr(L"Warning: the effect argument '-") + DSPOptionName(number) + L"=" + effect +
                         L"' names no settings (effect=settings) and was ignored.")
                            .p,
                        L"ParseCommandLine");
      continue;
    }
    DSPChain.Add(effect.Left(equals - 1).p, effect.Mid(equals + 1).p);
  }
  GetOption(L"application", CallingApplication);
  NStdReport::TraceOut(Report, L"ParseCommandLine");
  return true;
}

XStr clTransmuter::StripTransmuterCmds() const {
  NStdReport::TraceIn(Report, L"StripTransmuterCmds");
  XStr settings;
  XStr name;
  XStr value;
  for (int64_t i = 0; Arguments.GetAt(i, name, value); ++i) {
    bool engineOption = false;
    for (const wchar_t* option : kEngineOptions) {
      if (name.Comparei(option) == 0) {
        engineOption = true;
        break;
      }
    }
    for (int number = 1; !engineOption && number <= DSPOptionCount; ++number)
      engineOption = name.Comparei(DSPOptionName(number).p) == 0;
    if (engineOption)
      continue;
    settings.AppendChar(L' ');
    settings.AppendChar(L'-');
    settings += XStr::QuoteOptionName(name.p);
    if (!value.IsEmpty()) {
      // The encoder reads this text with the same tokeniser as the command file, which
      // takes a backslash as "next character literally": escaped, a value holding a
      // backslash or a quote reaches the encoder unchanged.
      settings.AppendChar(L'=');
      settings += XStr::QuoteEscaped(value.p);
    }
  }
  NStdReport::TraceOut(Report, L"StripTransmuterCmds");
  return settings;
}

void clTransmuter::ReportUnusedEncoderOptions() {
  STModuleValue known{};
  if (Encoder.Get(L"SettingNames", &known) == 0 || known.Text1 == nullptr)
    return;
  XStrList names;
  names.SplitCommandLine(known.Text1);
  bool commandLine = false;
  for (int64_t n = 0; n < names.Count(); ++n)
    commandLine = commandLine || XStr(names.GetText(n)).Comparei(L"cli_cmd") == 0;
  const XListElementValue given(EncoderSettings.p, 1);
  XStr unused;
  int count = 0;
  XStr name;
  XStr value;
  for (int64_t i = 0; given.GetAt(i, name, value); ++i) {
    bool read = false;
    for (const wchar_t* own : kConverterSwitches)
      read = read || name.Comparei(own) == 0;
    for (int64_t n = 0; n < names.Count() && !read; ++n)
      read = name.Comparei(names.GetText(n)) == 0;
    if (read)
      continue;
    unused += count++ == 0 ? L"-" : L", -";
    unused += name;
    if (!value.IsEmpty())
      unused += XStr(L"=") + value;
  }
  if (count == 0)
    return;
  // An option the encoder never reads changes nothing: without a word the output would
  // look as if it had been made with it (a bit rate given where the encoder takes its
  // rate from its command line, a misspelt name).
  const XStr line = XStr(L"Warning: the encoder '") + EncoderName +
                    (count == 1 ? L"' does not use the option " : L"' does not use the options ") + unused +
                    (count == 1 ? L"; it was ignored" : L"; they were ignored") +
                    // A program's encoder: its own options, the bit rate among them, are
                    // its command line.
                    (commandLine ? L" (this encoder's program takes its options, its bit rate among them, "
                                   L"from -cli_cmd)."
                                 : L".");
  ReportInformation(line.p, L"ParseCommandLine");
}

XStr clTransmuter::GetBanner() {
  return XStr::FromUTF8(ProductInfo::Name()) + L" Transmuter " + XStr::FromUTF8(ProductInfo::Version()) +
         L" for " + XStr::FromUTF8(ProductInfo::Platform()) + L": command-line audio converter";
}

XStr clTransmuter::GetEncodingToolName() {
  return XStr::FromUTF8(ProductInfo::Name()) + L" for " + XStr::FromUTF8(ProductInfo::Platform());
}

XStr clTransmuter::GetAppVersion() {
  return XStr::FromUTF8(ProductInfo::Version());
}

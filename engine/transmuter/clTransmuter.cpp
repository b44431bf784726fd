// The conversion driver: the order of the steps, the block loop, the target file and
// the ending; the report pump and the console lines.
#include "engine/transmuter/clTransmuter.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "engine/ModuleRegistry.h"
#include "engine/NStdReport.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/KVUtil.h"
#include "foundation/settings/XDebugLog.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XProcessMutex.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/containers/XStrList.h"
#include "foundation/os/XSys.h"

namespace {

constexpr const wchar_t* kEngineFunction = L"KVTransmuter";
constexpr const wchar_t* kStatusPrefix = L"MSGTO: kVC: ";

// Milliseconds slept for an idle block, by how many idle blocks came in a row: a
// source that has nothing yet is asked again soon, then less often.
constexpr uint32_t kIdleSleepMs[5] = {0, 0, 25, 25, 50};

// How long the temporary target may take to replace an output that another process
// still holds.
constexpr int kReplaceTimeoutMs = 2000;

bool IsIgnoreExtension(const XStr& path) {
  return XPath::GetExtension(path).Comparei(L".IGNORE") == 0;
}

// The name a status line shows for an output: no folder, no extension.
XStr DisplayName(const XStr& path) {
  return XPath::GetFileNameNoExtension(path);
}

}  // namespace

clTransmuter::clTransmuter(const XListElementValue& arguments, int outputFd, int errorFd, int inputFd)
    : Arguments(arguments), InputFd(inputFd) {
  // A parent that goes away must not kill the conversion half way through a write: a
  // closed pipe shows as a failed write instead.
  signal(SIGPIPE, SIG_IGN);
  // The conversion runs unless a parent drains a named pause event.
  PauseEvent.Set();
  KVUtil::InstallDefaultSettings();
  // Scratch files of conversions that were killed would otherwise stay for good.
  XTempFile::RemoveLeftovers();

  if (!InitOutput(outputFd, errorFd)) {
    // Without the report pipes no module could say why it failed.
    NStdReport::WriteHandle(Console.GetErrorDescriptor(),
                            L"Error: Unable to create the report pipes.  [KVTransmuter]\r\n");
    Result = 1;
    return;
  }
  Console.StartPump();

  if (Arguments.Count() == 0)
    SplitCommandLine();
  if (HasOption(L"kvcmd")) {
    SilenceStandardStreams();
    XStr path;
    GetOption(L"kvcmd", path);
    if (!ReadkVCommandFile(path)) {
      Result = 1;
      return;
    }
    Console.CommandFileMode = true;
    // A command file comes from the sync's pool, which already runs a conversion per
    // CPU: threads of this conversion would only compete with its neighbours.
    XSys::LimitConversionThreads(1);
  }
  if (!ParseCommandLine()) {
    Result = 1;
    return;
  }
  Console.Silent = Silent;
  Convert();
}

clTransmuter::~clTransmuter() {
  DSPChain.Clear();
  Decoder.DestroyInstance();
  Encoder.DestroyInstance();
  RenderedReader.Close();
  // The console's pump drains both pipes before it stops, so no line is lost.
  Console.StopPump();
}

// --- output set-up and console ---

bool clTransmuter::InitOutput(int outputFd, int errorFd) {
  bool debugOn = NStdReport::DebugSwitchOn();
  const XStr markerFolder = XPath::GetAppDataSubfolder(L"Kavora");
  const XStr onceMarker = markerFolder + L"TransmuterDebug.want";
  const XStr permanentMarker = markerFolder + L"TransmuterDebug.want.permanent";
  if (XPath::Exists(onceMarker) || XPath::Exists(permanentMarker))
    debugOn = true;
  if (debugOn) {
    // The one-shot marker acts once; the permanent one stays until the user removes it.
    XPath::DeleteFile(onceMarker);
    const XStr logName = XDebugLog::MakeFileName();
    XPath::CreateFolder(XPath::GetFolder(logName));
    if (DebugFile.Open(logName.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways, false, false)) {
      // From here on everything written to the standard descriptors (console lines,
      // status lines, error lines without an error file) lands in the debug log.
      dup2(DebugFile.Fd, 2);
      dup2(DebugFile.Fd, 1);
    }
  }
  const bool ok = Console.Init(outputFd, errorFd, DebugFile.Fd >= 0 ? DebugFile.Fd : 0);
  Report = Console.Report();
  return ok;
}

void clTransmuter::PrintLine(const wchar_t* text, bool crlf) {
  Console.PrintLine(text, crlf);
}

void clTransmuter::ReportError(const wchar_t* message, const wchar_t* functionName) {
  NStdReport::Error(message, Report, functionName);
}

void clTransmuter::ReportInformation(const wchar_t* message, const wchar_t* functionName) {
  NStdReport::Information(message, Report, functionName);
}

void clTransmuter::Debug(const wchar_t* message) {
  NStdReport::Debug(message, Report, nullptr, true);
}

void clTransmuter::MarkFailed(const wchar_t* reason) {
  Failed = 1;
  if (reason && FailureReason.IsEmpty())
    FailureReason = reason;
}

bool clTransmuter::SettingIsSet(const wchar_t* name) {
  // The converter's switches live under the conversion options' key; absent reads as 0.
  return XRegistry::GetDWORD(name, KVUtil::RegistryHive(), KVUtil::RegistryKey(nullptr).p) != 0;
}

// --- the conversion ---

void clTransmuter::Convert() {
  ConversionStarted = true;
  if (!Silent) {
    PrintLine(L"", true);
    PrintLine(GetBanner().p, true);
    PrintLine(L"", true);
    PrintLine((XStr(L"Encoding: ") + EncoderName).p, true);
    PrintLine((XStr(L"Audio Source: ") + (StandardInputMode ? XStr(L"Standard Input") : InputPath)).p, true);
    PrintLine((XStr(L"Audio Destination: ") + OutputPath).p, true);
    if (!DSPChain.IsEmpty()) {
      XStr names(L"DSP Effects: ");
      for (int64_t i = 0; i < DSPChain.Count(); ++i) {
        if (i > 0)
          names.Append(L", ");
        names += DSPChain.GetAt(i)->Name;
      }
      PrintLine(names.p, true);
    }
    PrintLine(L"", true);
    PrintLine(L" 0%-----------25%-----------50%-----------75%-----------100%", true);
    PrintLine(L" ", false);
  }

  STDecoderOpen open{};
  bool ok = true;
  if (!StandardInputMode) {
    // A path that names nothing would otherwise surface as whatever the decoder of its
    // extension makes of it; streams ("http://...") are left to their reader.
    if (InputPath.Find(L"://") == 0 && !XPath::Exists(InputPath)) {
      ReportError((XStr(L"Error: Input file '") + InputPath + L"' does not exist.").p, kEngineFunction);
      ok = false;
    } else if (!clkVDecoder::LoadForFile(InputPath.p, Decoder, Report)) {
      const XStr message = XStr(L"Error: Unable to load decoder for file type '") + XPath::GetExtension(InputPath) +
                           L"', codec not installed? visit 'Plugin Harbor'.";
      ReportError(message.p, kEngineFunction);
      ok = false;
    }
  }
  STModuleValue batchValue{};
  batchValue.Choice = BatchID;
  if (ok && BatchID != 0 && !StandardInputMode) {
    STModuleValue value = batchValue;
    Decoder.Set(L"BatchID", &value);
  }
  if (ok && !ModuleRegistry::LoadEncoder(EncoderName.p, Encoder, Report)) {
    ReportError((XStr(L"Error: Unable to load encoder '") + EncoderName + L"'.").p, kEngineFunction);
    ok = false;
  }
  if (ok) {
    if (!CallingApplication.IsEmpty()) {
      STModuleValue value{};
      value.Text1 = CallingApplication.p;
      Encoder.Set(L"CallingApplication", &value);
    }
    if (BatchID != 0) {
      STModuleValue value = batchValue;
      Encoder.Set(L"BatchID", &value);
    }
    EncoderSettings = StripTransmuterCmds();
    ReportUnusedEncoderOptions();

    STModuleValue raw{};
    raw.Text1 = InputPath.p;
    raw.Text2 = EncoderSettings.p;
    raw.Text3 = OutputPath.p;
    if (!StandardInputMode && Encoder.Get(L"SendRawUnCompressed", &raw) != 0) {
      RunRawSource(open);
    } else if (!LoadDSPEffects()) {
      ok = false;
    } else {
      Communicate(L"BeforeOpen");
      if (!StandardInputMode)
        NegotiateHQAudio();
      if (!StandardInputMode && !SettingIsSet(L"kVCNoPreCache"))
        PreCacheInput();
      open.FileName = InputPath.p;
      open.Flags = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo | STDecoderOpen::ReadIDTags |
                   STDecoderOpen::FillAudioProps;
      const bool opened = !ReportEmptySource() && (StandardInputMode ? OpenDecoder(open) : Decoder.Open(&open) != 0);
      if (!opened) {
        MarkFailed(L"Error: Unable to open the audio source.");
      }
      else
        ConvertOpened(open);
    }
  }
  if (!ok)
    MarkFailed(nullptr);

  // The end, whichever way the conversion went.
  DSPChain.Clear();
  RenderedReader.Close();
  ReportOutcome();
}

bool clTransmuter::ReportEmptySource() {
  // A file of no bytes at all is said to be empty, in place of what a decoder would say it
  // looked for. A pipe or a device names no size, so only a plain file is judged.
  struct stat info {};
  if (StandardInputMode || ::stat(XNativePath::Encode(InputPath.p).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size != 0)
    return false;
  ReportError((XStr(L"Error: The source file '") + InputPath + L"' is empty (0 bytes): it holds no audio.").p,
              kEngineFunction);
  return true;
}

bool clTransmuter::RunRawSource(STDecoderOpen& open) {
  // The encoder reads the source itself: it gets the names, the audio facts and the
  // tags, and no block.
  open.FileName = InputPath.p;
  open.Flags = STDecoderOpen::FillAudioInfo | STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;
  if (ReportEmptySource() || !Decoder.Open(&open)) {
    MarkFailed(L"Error: Unable to open the audio source.");
    return false;
  }
  AudioInfo = open.AudioInfo;
  SetConversionPriority();
  STModuleValue value{};
  const bool replayGain = Encoder.Get(L"SendOverReplayGainTags", &value) != 0;
  PrepareTags(open, replayGain);
  FillBeginRecord(open);
  if (!Decoder.Close(&Begin))
    MarkFailed(L"Error: Unable to close the audio source.");
  Begin.Failed = IsFailed() ? 1 : 0;
  if (!Encoder.BeginConversion(&Begin)) {
    MarkFailed(L"Error: The encoder could not start the conversion.");
    return false;
  }
  return true;
}

bool clTransmuter::LoadDSPEffects() {
  NStdReport::TraceIn(Report, L"LoadDSPEffects");
  for (int64_t i = 0; i < DSPChain.Count(); ++i) {
    STDSPEffectEntry& entry = *DSPChain.GetAt(i);
    CurrentDSPEntry = &entry;
    if (!ModuleRegistry::LoadDSP(entry.Name.p, entry.Effect, Report)) {
      ReportError((XStr(L"Error: Unable to load DSP Effect '") + entry.Name + L"'.").p, L"LoadDSPEffects");
      return false;
    }
    STModuleValue live{};
    live.Text1 = entry.Settings.p;
    entry.Live = entry.Effect.Get(L"IsLive", &live) != 0;
    STModuleValue replayGain{};
    replayGain.Text1 = entry.Settings.p;
    if (entry.Effect.Get(L"SendOverReplayGainTags", &replayGain) != 0)
      ChainWantsReplayGain = true;
    if (BatchID != 0) {
      STModuleValue batch{};
      batch.Choice = BatchID;
      entry.Effect.Set(L"BatchID", &batch);
    }
  }
  NStdReport::TraceOut(Report, L"LoadDSPEffects");
  return true;
}

void clTransmuter::Communicate(const wchar_t* event) {
  // Modules may read or change each other's properties at fixed points of the
  // conversion; each keeps asking until it has nothing more to ask. A module that never
  // stops asking is cut off: no real exchange needs this many requests.
  constexpr int kMaxRequests = 1000;
  for (int side = 0; side < 2; ++side) {
    const bool decoderSide = side == 0;
    if (decoderSide && StandardInputMode)
      continue;
    STModuleValue value{};
    value.Index = 0;
    value.Choice = IsFailed() ? 0 : 1;
    value.Text1 = event;
    for (int request = 0; request < kMaxRequests; ++request) {
      const int asked = decoderSide ? Decoder.Get(L"Communicate", &value) : Encoder.Get(L"Communicate", &value);
      if (asked == 0)
        break;
      value.Choice = CommunicateRoute(value);
      if (decoderSide)
        Decoder.Set(L"CommunicateResult", &value);
      else
        Encoder.Set(L"CommunicateResult", &value);
      value.InValue = 0;
      value.OutValue = 0;
      value.Text1 = nullptr;
      value.Text2 = nullptr;
      value.Text3 = nullptr;
      value.Data = nullptr;
      value.Index = request + 1;
      value.Choice = IsFailed() ? 0 : 1;
      value.Text1 = event;
    }
  }
}

int clTransmuter::CommunicateRoute(const STModuleValue& request) {
  if (!request.Text1 || !request.Text2 || !request.Text3 || !request.Data)
    return 0;
  const XStr target(request.Text1);
  const XStr verb(request.Text2);
  auto* forwarded = static_cast<STModuleValue*>(request.Data);
  const bool get = verb.Comparei(L"get") == 0;
  const bool set = verb.Comparei(L"set") == 0;
  if (!get && !set)
    return 0;
  if (target.Comparei(L"Decoder") == 0 && !StandardInputMode)
    return get ? Decoder.Get(request.Text3, forwarded) : Decoder.Set(request.Text3, forwarded);
  if (target.Comparei(L"Encoder") == 0)
    return get ? Encoder.Get(request.Text3, forwarded) : Encoder.Set(request.Text3, forwarded);
  return 0;
}

void clTransmuter::NegotiateHQAudio() {
  STModuleValue value{};
  value.Text1 = EncoderSettings.p;
  if (Encoder.Get(L"NeedHQAudio", &value) == 0)
    return;
  STModuleValue decodeAs{};
  decodeAs.Text1 = L"Highest Quality";
  Decoder.Set(L"Decode As", &decodeAs);
}

void clTransmuter::PreCacheInput() {
  // One converter at a time reads its whole source ahead, so the file lands in the
  // system cache while no other converter competes for the same disk.
  // Only a regular file is read ahead: opening a FIFO would wait for a writer that may
  // never come (the decoder refuses such a source with an error of its own).
  struct stat info;
  if (stat(XNativePath::Encode(InputPath.p).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return;
  {
    // A source the system cache already holds (converted again, or just written) has
    // nothing to read ahead: it neither waits for another converter's read nor walks its
    // pages once more. Only a look: no lock on the file.
    XFile probe;
    if (probe.OpenReadNoLock(InputPath.p) && probe.IsWhollyCached())
      return;
  }
  XProcessMutex lock;
  if (!lock.OpenNamed(L"mutkVCPrecacheread") || lock.LockExclusive() != 0)
    return;
  XFile file;
  // What the cache lacks passes through it, as a read into a scratch buffer would take
  // it, without the copy into this process, which took a tenth of a plain conversion's
  // time (the decoder reads it once more); the stretches it holds are not read again.
  if (file.Open(InputPath.p, XFile::kRead, XFile::kOpenExisting))
    file.ReadThroughUncached();
  lock.Unlock();
}

void clTransmuter::SetConversionPriority() {
  XStr priority;
  if (!GetOption(L"priority", priority))
    return;
  NStdReport::TraceIn(Report, L"SetConversionPriority");
  Debug((XStr(L"Setting Priority: ") + priority).p);
  STModuleValue value{};
  value.Text1 = priority.p;
  Encoder.Set(L"Priority", &value);
  NStdReport::TraceOut(Report, L"SetConversionPriority");
}

bool clTransmuter::MakeTempFileName(XTempFile& file, const char* prefix) {
  if (!TempFolder.IsEmpty()) {
    // A run of names in the chosen folder; the first that can be created new is ours.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const XStr name = XStr::PrintFStatic(L"%s%s-%s.tmp", TempFolder, XStr(prefix, false), XTempFile::UniqueToken());
      if (XTempFile::CreateNewFile(name)) {  // for this user alone, like every temporary file
        file.Attach(name);
        return true;
      }
      if (attempt == 0 && !XPath::IsFolder(TempFolder))
        break;
    }
  }
  return file.Create(prefix, ".tmp");
}

bool clTransmuter::ClaimTempTargetBeside() {
  // Another conversion of this process into the same output takes the next number.
  constexpr int kNames = 100;
  for (int n = 0; n < kNames; ++n) {
    const XStr name = XFileRewrite::MakeHiddenTempName(OutputPath.p, n);
    if (!XFileRewrite::OpenTemporary(TempTargetHold, name)) {
      if (errno != EEXIST)
        return false;
      continue;
    }
    TempTarget = name;
    TempTargetClaimed = true;
    // The lock stays on the file under this name when a tag writer replaces it with a
    // rewritten copy: a cleanup that cannot see this process judges by the lock alone.
    XFileRewrite::HoldLock(TempTarget, TempTargetHold.Fd);
    // While the encoder writes, the new contents of a private file are no more open to
    // others than the old ones were (the owner keeps reading and writing it: encoders and
    // tag writers open it again by its name). FinishTarget gives it the exact mode.
    struct stat old {};
    if (::stat(XNativePath::Encode(OutputPath.p).c_str(), &old) == 0 && S_ISREG(old.st_mode))
      (void)::fchmod(TempTargetHold.Fd, (old.st_mode & 0777) | S_IRUSR | S_IWUSR);
    BeginOutFile = TempTarget;
    Begin.OutFile = BeginOutFile.p;
    return true;
  }
  return false;
}

void clTransmuter::FillBeginRecord(const STDecoderOpen& open) {
  BeginOutFile = TempTarget.IsEmpty() ? OutputPath : TempTarget;
  Begin.InFile = StandardInputMode ? L"-" : InputPath.p;
  Begin.OutFile = BeginOutFile.p;
  Begin.EncoderSettings = EncoderSettings.p;
  Begin.AudioInfo = &AudioInfo;
  Begin.Tags = OutputTagBlob.size > 0 ? OutputTagBlob.data : nullptr;
  Begin.TagsSize = static_cast<uint32_t>(OutputTagBlob.size);
  // The decoder's blob lives only until its Close, and the list of output files is read
  // from it after that: the engine passes on a copy of its own.
  SourceProperties.Free();
  if (open.Properties && open.PropertiesSize > 0)
    SourceProperties.Set(open.Properties, open.PropertiesSize);
  Begin.Properties = SourceProperties.used > 0 ? SourceProperties.data : nullptr;
  Begin.PropertiesSize = static_cast<uint32_t>(SourceProperties.used);
  Begin.Failed = IsFailed() ? 1 : 0;
}

void clTransmuter::ConvertOpened(STDecoderOpen& open) {
  AudioInfo = open.AudioInfo;
  PrintLine((XStr(L"MSGTO: kVC: msLen: ") + XStr2Number::Int64_Str(AudioInfo.Lengthmsec)).p, true);
  SetConversionPriority();

  // Where the encoder writes.
  bool createFolder = false;
  const XStr outputFolder = XPath::GetFolder(OutputPath);
  // A tag write killed half way leaves its temporary copy beside the music; the next
  // conversion into the folder clears such leftovers (a rewrite under way keeps its own).
  if (!IsIgnoreExtension(OutputPath) && !outputFolder.IsEmpty() && XPath::IsFolder(outputFolder))
    XFileRewrite::CleanupStaleTemps(outputFolder.p);
  TempTargetBeside = false;
  TempTargetClaimed = false;
  if (IsIgnoreExtension(OutputPath)) {
    WriteTags = false;
  } else if (XPath::IsAutoAddToITunesFolder(outputFolder)) {
    // A watched folder must see only the finished file.
    if (!MakeTempFileName(TempTargetFile, "wtf")) {
      ReportError((XStr(L"Error: Unable to create a temporary file : ") + XPath::ErrnoText()).p, kEngineFunction);
      MarkFailed(nullptr);
      return;
    }
    TempTarget = TempTargetFile.Path;
    createFolder = true;
  } else {
    // The encoder writes beside the output and the finished file, tags and all, is moved
    // into place in one rename: an old output stays until the new one is complete, and a
    // conversion that fails or is killed half way never leaves a partial file under the
    // output's name. The name keeps the output's extension, which encoders and the tag
    // writer go by; it is hidden, so that no music scanner takes a killed conversion's
    // leftover for a track, and carries this process's id, so that the next cleanup of
    // the folder removes it once this process is gone.
    TempTarget = XFileRewrite::MakeHiddenTempName(OutputPath.p, 0);
    TempTargetBeside = true;
    if (!XPath::Exists(OutputPath)) {
      createFolder = true;
      OutputIsNew = true;
    }
  }

  STModuleValue replayGain{};
  const bool replayGainWanted = Encoder.Get(L"SendOverReplayGainTags", &replayGain) != 0 || ChainWantsReplayGain;
  PrepareTags(open, replayGainWanted);
  FillBeginRecord(open);

  if (!HandleNonLiveDSPs())
    MarkFailed(L"Error: The DSP effects could not render the audio.");
  if (CommandFileMode)
    PrintLine((XStr(L"MSGTO: kVC: Action: Encoding '") + DisplayName(OutputPath) + L"'").p, true);
  errno = 0;
  if (IsFailed())
    return;

  if (createFolder && !XPath::CreateFolder(outputFolder)) {
    ReportError((XStr(L"Error: Unable to create output folder '") + outputFolder + L"' : " + XPath::ErrnoText()).p,
                kEngineFunction);
    MarkFailed(nullptr);
    return;
  }
  // A file this user may not write is not replaced either, though the folder would let
  // the rename through: its owner made it read-only to others.
  // The same holds for the correction file that goes with the output, which the new one
  // replaces (or removes) whether the output itself exists or not.
  if (TempTargetBeside) {
    const XStr companion = XFileRewrite::CompanionName(OutputPath.p);
    for (int i = 0; i < 2; ++i) {
      const XStr& path = i == 0 ? OutputPath : companion;
      if (path.IsEmpty() || (i == 0 && OutputIsNew))
        continue;
      struct stat st {};
      const std::string native = XNativePath::Encode(path.p);
      if (::lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        continue;
      if (::faccessat(AT_FDCWD, native.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM)) {
        ReportError((XStr(L"Error overwriting file '") + path + L"' : " + XPath::ErrnoText()).p, kEngineFunction);
        MarkFailed(nullptr);
        return;
      }
    }
  }
  if (TempTargetBeside && !ClaimTempTargetBeside()) {
    ReportError((XStr(L"Error: Unable to create a temporary file beside '") + OutputPath + L"' : " +
                 XPath::ErrnoText())
                    .p,
                kEngineFunction);
    MarkFailed(nullptr);
    return;
  }
  Begin.Failed = IsFailed() ? 1 : 0;
  for (int64_t i = 0; i < DSPChain.Count(); ++i) {
    ReduceChannelsBeforeRateChange(i);
    STDSPEffectEntry& entry = *DSPChain.GetAt(i);
    CurrentDSPEntry = &entry;
    if (entry.Live && entry.InLiveChain && !entry.Effect.BeginConversion(&Begin, entry.Settings.p))
      MarkFailed((XStr(L"Error: DSP Effect '") + entry.Name + L"' could not start.").p);
  }
  if (IsFailed())
    return;
  Begin.Failed = IsFailed() ? 1 : 0;
  if (!Encoder.BeginConversion(&Begin)) {
    MarkFailed(L"Error: The encoder could not start the conversion.");
    return;
  }

  Communicate(L"BeforeEncoding");
  Debug((XStr(L"Encoding To: ") + EncoderName).p);
  Debug((XStr(L"Encoder Cmd Line: ") + EncoderSettings).p);
  if (!DSPChain.IsEmpty()) {
    Debug(L"DSP Effects:");
    for (int64_t i = 0; i < DSPChain.Count(); ++i) {
      const STDSPEffectEntry& entry = *DSPChain.GetAt(i);
      Debug((XStr(L"    ") + entry.Name + (entry.Live ? L"" : L" (non-live)") + L": " + entry.Settings).p);
    }
  }
  Debug(L"");
  StartTick = XSys::TickCountMs();
  Debug(L"============= CONVERSION BEGIN =============");
  RunBlockLoop();
  CheckDeliveredLength();
  Debug(L"============= CONVERSION END =============");
  if (NonFiniteSamples > 0)
    ReportInformation(XStr::PrintFStatic(L"Warning: Audio data contains %s samples that are not numbers (NaN or "
                                         L"infinity); they were replaced by silence.",
                                         XStr2Number::Int64_Str(static_cast<int64_t>(NonFiniteSamples)))
                          .p,
                      kEngineFunction);
  EndTick = XSys::TickCountMs();
  Communicate(L"EndEncoding");
  if (!Silent) {
    PrintLine(L"", true);
    PrintLine(L"", true);
  }

  Begin.Failed = IsFailed() ? 1 : 0;
  if (StandardInputMode) {
    InputPipe.Close();
  } else if (!Decoder.Close(&Begin)) {
    MarkFailed(L"Error: Unable to close the audio source.");
  }
  if (QuitEvent.IsSet())
    MarkFailed(L"Error: The conversion was cancelled.");
  if (FailAfterEvent.IsSet())
    MarkFailed(L"Error: The conversion was marked failed by its caller.");
  Begin.Failed = IsFailed() ? 1 : 0;
  for (int64_t i = 0; i < DSPChain.Count(); ++i) {
    STDSPEffectEntry& entry = *DSPChain.GetAt(i);
    CurrentDSPEntry = &entry;
    // Effects that ran while the chain was pre-rendered end here too.
    if (entry.Live && !entry.Effect.EndConversion(&Begin))
      MarkFailed((XStr(L"Error: DSP Effect '") + entry.Name + L"' could not finish.").p);
  }
  uint32_t tagsWanted = 0;
  Begin.Failed = IsFailed() ? 1 : 0;
  if (!Encoder.EndConversion(&Begin, &tagsWanted))
    MarkFailed(L"Error: The encoder could not finish the file.");
  if (!WriteTags)
    tagsWanted = 0;

  const XStr written = TempTarget.IsEmpty() ? OutputPath : TempTarget;
  if (NStdReport::IsOpen(Report.hFileDebug) && !written.EndsWith(L".iGnore", true)) {
    Debug(XStr::PrintFStatic(L"File Size Check %s: %s bytes   Filename: %s",
                             TempTarget.IsEmpty() ? XStr() : XStr(L"(before overwrite final)"),
                             XStr2Number::Int64_Str(XPath::GetFileSize(written)), written)
              .p);
  }
  // The decisions below see every error line written so far.
  Console.FlushMessageQueues();
  if (IsFailed() || QuitEvent.IsSet())
    tagsWanted = 0;
  if (!TempTarget.IsEmpty() && !OutputIsNew) {
    // An encoder that wrote nothing leaves the old output as it was, untagged.
    bool sizeFailed = false;
    if (XPath::GetFileSize(TempTarget, &sizeFailed) == 0 || sizeFailed)
      tagsWanted = 0;
  }
  // The tags go into the file the encoder wrote, before it replaces the output: a tag
  // write that fails then leaves the old output (or none) instead of new audio without
  // its tags.
  if (tagsWanted != 0) {
    if (NStdReport::IsOpen(Report.hFileDebug) && !written.EndsWith(L".iGnore", true)) {
      Debug(XStr::PrintFStatic(L"File Size Check (before ID Tags Written): %s bytes   Filename: %s",
                               XStr2Number::Int64_Str(XPath::GetFileSize(written)), written)
                .p);
    }
    if (CommandFileMode)
      PrintLine((XStr(L"MSGTO: kVC: Action: Writing ID Tags '") + DisplayName(OutputPath) + L"'").p, true);
    // The blob the begin record holds now: an effect (tag processing) may have put a
    // rewritten set of its own there, and that set is the one the file must carry.
    if (!IDTagWriter(written, Begin.Tags, Begin.TagsSize)) {
      bool missing = false;
      const int64_t size = XPath::GetFileSize(written, &missing);
      XStr message;
      if (!XPath::Exists(written))
        message = XStr(L"Encoder did not create file '") + OutputPath + L"'";
      else if (size > 0)
        message = XStr(L"Unable to tag file '") + OutputPath + L"'";
      else
        message = XStr(L"Encoder created an empty file '") + OutputPath + L"'";
      ReportError(message.p, nullptr);
      MarkFailed(nullptr);
    }
    Console.FlushMessageQueues();
  } else {
    Debug(L"Tags NOT written, kVCWriteTags = 0");
  }
  FinishTarget();
  // From here on the output is complete; a later failure keeps it.
  OutputFinal = !IsFailed();
  RenderedReader.Close();
  DSPTempFile.Delete();

  XStrList outputs;
  ReportFileNames(outputs);
  Communicate(L"AfterConversion");
  for (int64_t i = 0; i < DSPChain.Count(); ++i) {
    STDSPEffectEntry& entry = *DSPChain.GetAt(i);
    CurrentDSPEntry = &entry;
    for (int64_t n = 0; n < outputs.Count(); ++n) {
      STEncoderBegin copy = Begin;
      copy.OutFile = outputs.GetText(n);
      copy.Failed = IsFailed() ? 1 : 0;
      if (!entry.Effect.AfterConversion(&copy))
        MarkFailed((XStr(L"Error: DSP Effect '") + entry.Name + L"' failed after the conversion.").p);
    }
  }
  ElapsedMs = static_cast<uint32_t>(EndTick - StartTick);
  Speed = static_cast<double>(AudioInfo.Lengthmsec) / static_cast<double>(ElapsedMs == 0 ? 1 : ElapsedMs);
}

void clTransmuter::ReduceChannelsBeforeRateChange(int64_t index) {
  // A rate change costs in proportion to the channels it filters, and a mix-down gives
  // the same samples (up to rounding) before it as after it: both are linear, and the
  // resampler filters every channel alike. A "Channel Count" right behind a "Resample"
  // that leaves fewer channels therefore runs first; 5.1 to stereo then filters two
  // channels instead of six.
  STDSPEffectEntry* rate = DSPChain.GetAt(index);
  STDSPEffectEntry* count = DSPChain.GetAt(index + 1);
  if (rate == nullptr || count == nullptr || Begin.AudioInfo == nullptr)
    return;
  if (!rate->Live || !rate->InLiveChain || !count->Live || !count->InLiveChain)
    return;
  if (!(rate->Effect.GetName() == L"Resample") || !(count->Effect.GetName() == L"Channel Count"))
    return;
  // What the effect would make of the stream as it is now, asked of an instance of its
  // own: the chain's instance begins once, in its place.
  clkVDSP probe;
  if (!probe.LoadRecord(L"Channel Count") || !probe.CreateInstance(STNStdReport::Silent()))
    return;
  STkVAudioInfo info = *Begin.AudioInfo;
  STEncoderBegin begin = Begin;
  begin.AudioInfo = &info;
  const uint16_t channels = info.WFXEx.Format.nChannels;
  if (probe.BeginConversion(&begin, count->Settings.p) == 0 || begin.AudioInfo == nullptr)
    return;
  const bool fewer = begin.AudioInfo->WFXEx.Format.nChannels < channels;
  probe.DestroyInstance();
  if (fewer)
    DSPChain.Swap(index, index + 1);
}

void clTransmuter::CheckDeliveredLength() {
  if (StandardInputMode || !SourceEnded || QuitEvent.IsSet() || IsFailed())
    return;
  if (SourceFrames == 0) {
    // A file of another kind under this file type's name, a header with no audio behind
    // it, a file cut before its first frame: an output without audio is no conversion.
    ReportError(L"Error: No audio could be decoded from the source.", kEngineFunction);
    MarkFailed(nullptr);
    return;
  }
  const int64_t deliveredMs = std::llround(SourceSeconds * 1000.0);
  const int64_t announcedMs = AudioInfo.Lengthmsec;
  // Lengths are estimates for some sources (MPEG audio without a header that counts its
  // frames): only a source that gave less than half its length, and a second or more
  // short, is taken for damaged. A decoder that already said its file was cut short has
  // said it better.
  Console.FlushMessageQueues();
  if (announcedMs <= 0 || deliveredMs * 2 >= announcedMs || announcedMs - deliveredMs < 1000 ||
      Console.HasWarnings())
    return;
  ReportInformation((XStr(L"Warning: The source gave ") + XStr2Number::Int64_Str(deliveredMs) +
                     L" ms of audio where it announced " + XStr2Number::Int64_Str(announcedMs) +
                     L" ms; it is damaged or not a file of its type.")
                        .p,
                    kEngineFunction);
}

void clTransmuter::RunBlockLoop() {
  STAudioBlock block;
  int idleCount = 0;
  for (;;) {
    if (QuitEvent.IsSet())
      break;
    block = STAudioBlock{};
    if (!DecodeAudioBlock(block)) {
      MarkFailed(L"Error: Unable to decode the audio source.");
      break;
    }
    if (CommandFileMode && block.FileName && LastInputName.Compare(block.FileName) != 0) {
      LastInputName = block.FileName;
      PrintLine((XStr(L"MSGTO: kVC: ActionInput: ") + LastInputName).p, true);
    }
    const bool emptyData = !block.Data || block.DataLen == 0;
    if (emptyData && !block.LastBlock) {
      if (idleCount < 4)
        ++idleCount;
      if (kIdleSleepMs[idleCount] > 0)
        XSys::SleepMs(kIdleSleepMs[idleCount]);
      continue;
    }
    if (!block.Data)
      block.DataLen = 0;

    const uint32_t align = block.Info.WFXEx.Format.nBlockAlign == 0 ? 1 : block.Info.WFXEx.Format.nBlockAlign;
    const uint32_t partial = block.DataLen % align;
    if (partial != 0) {
      if (block.LastBlock) {
        block.DataLen -= partial;
        ReportInformation(L"Information: Audio data contains incomplete samples at end.", kEngineFunction);
      } else {
        ReportError(L"Error: Audio data contains incomplete samples mid-stream.", kEngineFunction);
        MarkFailed(nullptr);
        break;
      }
    }

    const int64_t length = AudioInfo.Lengthmsec == 0 ? 1 : AudioInfo.Lengthmsec;
    int64_t percent = block.Position * 100 / length;
    if (percent > 100)
      percent = 100;
    if (percent < 0)
      percent = 0;
    if (CommandFileMode) {
      if (percent > ProgressPercent) {
        ProgressPercent = static_cast<int>(percent);
        PrintLine((XStr(L"MSGTO: kVC: PCDone: ") + XStr2Number::Int64_Str(percent) + L" %").p, true);
      }
    } else if (!Silent) {
      const int stars = static_cast<int>(percent * 60 / 100);
      while (StarsPrinted < stars) {
        PrintLine(L"*", false);
        ++StarsPrinted;
      }
    }

    const uint32_t decodedBytes = block.DataLen;
    block.FileName = nullptr;
    Begin.Failed = IsFailed() ? 1 : 0;
    bool effectFailed = false;
    for (int64_t i = 0; i < DSPChain.Count(); ++i) {
      STDSPEffectEntry& entry = *DSPChain.GetAt(i);
      if (!entry.Live || !entry.InLiveChain)
        continue;
      CurrentDSPEntry = &entry;
      if (!entry.Effect.PassAudioBlock(&block)) {
        MarkFailed((XStr(L"Error: DSP Effect '") + entry.Name + L"' could not process the audio.").p);
        effectFailed = true;
      }
    }
    if (effectFailed)
      break;
    block.FileName = nullptr;
    if (!Encoder.EncodeBlock(&block)) {
      MarkFailed(L"Error: The encoder could not encode the audio.");
      break;
    }
    if (CommandFileMode && block.FileName && LastOutputName.Compare(block.FileName) != 0) {
      LastOutputName = block.FileName;
      PrintLine((XStr(L"MSGTO: kVC: ActionOutput: ") + LastOutputName).p, true);
    }
    BytesDone += decodedBytes;
    if (SharedBytes.IsOpen())
      SharedBytes.Write(&BytesDone);

    // A parent pauses the conversion by draining its pause event; a quit while paused
    // still ends it.
    if (PauseEvent.fd[0] >= 0 && !PauseEvent.IsSet()) {
      if (QuitEvent.fd[0] >= 0)
        PauseEvent.WaitEither(QuitEvent, -1);
      else
        PauseEvent.Wait(-1);
    }
    idleCount = 0;
    if (block.LastBlock || IsFailed())
      break;
  }
}

void clTransmuter::FinishTarget() {
  if (TempTarget.IsEmpty())
    return;
  bool sizeFailed = false;
  const int64_t size = XPath::GetFileSize(TempTarget, &sizeFailed);
  // An empty file replaces no old output; a new output gets it as the encoder left it,
  // unless the empty file is the one made for the encoder beside the output (an encoder
  // that wrote nothing).
  if (sizeFailed || (size == 0 && (!OutputIsNew || TempTargetBeside)) || IsFailed() || QuitEvent.IsSet()) {
    // The old output stays as it was.
  } else {
    // One rename puts the new file in the old one's place: at every moment one of the
    // two is there whole, never neither. The new file's data reaches the disk first, or a
    // crash soon after the rename could leave an empty file under the output's name.
    errno = 0;
    const int data = ::open(XNativePath::Encode(TempTarget.p).c_str(), O_RDONLY | O_CLOEXEC);
    // The file it replaces keeps what it was to others: its mode, and its owner and group
    // where this process may give them (root, or a group this user is in).
    struct stat old {};
    const bool replaces = ::stat(XNativePath::Encode(OutputPath.p).c_str(), &old) == 0 && S_ISREG(old.st_mode);
    bool kept = true;
    struct stat now {};
    bool ownerLost = false;
    if (data >= 0 && replaces) {
      if (::fstat(data, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
          ::fchown(data, old.st_uid, old.st_gid) != 0)
        (void)::fchown(data, static_cast<uid_t>(-1), old.st_gid);
      // After the owner: a change of owner clears the set-id bits.
      kept = ::fchmod(data, old.st_mode & 07777) == 0;
      ownerLost = ::fstat(data, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid);
    }
    // Its correction file, if it has one, is replaced the same way (see PrepareCompanion).
    const XStr companion = TempTargetBeside ? XFileRewrite::CompanionName(OutputPath.p) : XStr();
    struct stat oldCompanion {};
    const bool replacesCompanion = !companion.IsEmpty() &&
                                   ::lstat(XNativePath::Encode(companion.p).c_str(), &oldCompanion) == 0 &&
                                   S_ISREG(oldCompanion.st_mode);
    // A file that comes with a second one (a correction file) has the second ready and on
    // the disk before the first takes the name, and moved right after: see CommitCompanion.
    const bool synced = data >= 0 && kept && ::fdatasync(data) == 0;
    const bool paired = synced && (!TempTargetBeside || XFileRewrite::PrepareCompanion(TempTarget, OutputPath));
    if (data >= 0) ::close(data);
    if (!synced) {
      ReportError((XStr(L"Error writing file '") + OutputPath + L"' : " + XPath::ErrnoText()).p, kEngineFunction);
      MarkFailed(nullptr);
    } else if (!paired) {
      ReportError((XStr(L"Error writing file '") + XFileRewrite::CompanionName(OutputPath.p) + L"' : " +
                   XPath::ErrnoText())
                      .p,
                  kEngineFunction);
      MarkFailed(nullptr);
    } else if (XPath::MoveFileRetry(TempTarget, OutputPath, true, kReplaceTimeoutMs, &QuitEvent)) {
      BeginOutFile = OutputPath;
      Begin.OutFile = BeginOutFile.p;
      if (TempTargetBeside && !XFileRewrite::CommitCompanion(TempTarget, OutputPath)) {
        ReportError((XStr(L"Error overwriting file '") + XFileRewrite::CompanionName(OutputPath.p) + L"' : " +
                     XPath::ErrnoText())
                        .p,
                    kEngineFunction);
        MarkFailed(nullptr);
      }
      // The new file takes the name in one rename, so that a kill leaves the old file or
      // the new one; a file of several names (hard links) cannot be replaced so for all of
      // them at once, and its other names keep the old contents. Said, not hidden.
      // A file of another user (one this user may write) becomes this user's.
      const auto sayOwnerLost = [&](const XStr& path, const struct stat& was, const struct stat& is) {
        ReportInformation(XStr::PrintFStatic(L"Warning: '%s' could not keep its owner and group (user %s, group %s); "
                                             L"it now belongs to user %s, group %s.",
                                             path, XStr2Number::Int64_Str(static_cast<int64_t>(was.st_uid)),
                                             XStr2Number::Int64_Str(static_cast<int64_t>(was.st_gid)),
                                             XStr2Number::Int64_Str(static_cast<int64_t>(is.st_uid)),
                                             XStr2Number::Int64_Str(static_cast<int64_t>(is.st_gid)))
                              .p,
                          kEngineFunction);
      };
      if (ownerLost)
        sayOwnerLost(OutputPath, old, now);
      struct stat nowCompanion {};
      if (replacesCompanion && ::lstat(XNativePath::Encode(companion.p).c_str(), &nowCompanion) == 0 &&
          nowCompanion.st_ino != oldCompanion.st_ino &&
          (nowCompanion.st_uid != oldCompanion.st_uid || nowCompanion.st_gid != oldCompanion.st_gid))
        sayOwnerLost(companion, oldCompanion, nowCompanion);
      if (replaces && old.st_nlink > 1)
        ReportInformation(XStr::PrintFStatic(L"Warning: '%s' had %s other name(s) (hard links); they keep the old "
                                             L"contents, as a separate file.",
                                             OutputPath, XStr2Number::Int64_Str(static_cast<int64_t>(old.st_nlink) - 1))
                              .p,
                          kEngineFunction);
    } else {
      ReportError((XStr(L"Error overwriting file '") + OutputPath + L"' : " + XPath::ErrnoText()).p, kEngineFunction);
      MarkFailed(nullptr);
    }
  }
  if (XPath::Exists(TempTarget)) {
    // The companion first: alone beside the output it would stand for a committed pair.
    if (TempTargetBeside)
      XFileRewrite::RemoveCompanion(TempTarget);
    XPath::DeleteFile(TempTarget);
  }
  if (TempTargetClaimed)
    XFileRewrite::ReleaseLock(TempTarget);
  TempTargetHold.Close();
  TempTargetFile.Attach(XStr());
}

void clTransmuter::RemovePartialOutput() {
  // A failed conversion leaves the old output alone (or none) and no temporary file.
  if (!IsFailed() || OutputFinal)
    return;
  if (!TempTarget.IsEmpty() && (!TempTargetBeside || TempTargetClaimed) && XPath::Exists(TempTarget)) {
    if (TempTargetBeside)
      XFileRewrite::RemoveCompanion(TempTarget);
    XPath::DeleteFile(TempTarget);
  }
  if (TempTargetClaimed)
    XFileRewrite::ReleaseLock(TempTarget);
  TempTargetHold.Close();
}

void clTransmuter::ReportFileNames(XStrList& names) {
  names.RemoveAll();
  if (Begin.Properties && Begin.PropertiesSize > 0) {
    NTag properties;
    properties.FromRawData(Begin.Properties, Begin.PropertiesSize);
    for (int n = 1;; ++n) {
      const XStr value = properties.GetTag(XStr::PrintFStatic(L"FileName%d", n).p);
      if (value.IsEmpty())
        break;
      names.Add(value);
    }
  }
  if (names.Count() == 0) {
    names.Add(Begin.OutFile ? Begin.OutFile : L"");
    return;
  }
  Debug(L"Multi-FileNames Reported Back to Transmuter:");
  if (!CommandFileMode)
    return;
  for (int64_t i = 0; i < names.Count(); ++i) {
    Debug(names.GetText(i));
    PrintLine((XStr(L"MSGTO: kVC: FileName: ") + names.GetText(i)).p, true);
  }
}

void clTransmuter::ReportOutcome() {
  XStr summary;
  if (ElapsedMs != 0) {
    summary = XStr(L"Conversion completed in ") + XFormat::Duration(ElapsedMs, 0);
    if (Speed != 0.0) {
      summary.Append(L" x");
      summary += Speed < 10.0 ? XFormat::DoubleGrouped(Speed, 1, true)
                              : XStr2Number::Int64_Str(static_cast<int64_t>(Speed));
      summary.Append(L" realtime encoding");
    }
    Debug(summary.p);
  }
  if (NStdReport::IsOpen(Report.hFileDebug) && !OutputPath.EndsWith(L".iGnore", true)) {
    Debug(XStr::PrintFStatic(L"File Size Check (transmuter exit): %s bytes   Filename: %s",
                             XStr2Number::Int64_Str(XPath::GetFileSize(OutputPath)), OutputPath)
              .p);
  }

  // The outcome counts every error line written so far: stop the pump, which drains
  // both pipes before it ends. The module instances go first, so that what they say
  // while they shut down counts too.
  Decoder.DestroyInstance();
  Encoder.DestroyInstance();
  Console.StopPump();
  RemovePartialOutput();
  if (IsFailed() && !Console.HasErrors()) {
    // The parent takes an empty error file for success: a failure always leaves a line.
    const XStr reason = FailureReason.IsEmpty() ? XStr(L"Error: Conversion failed.") : FailureReason;
    NStdReport::WriteHandle(Console.GetErrorDescriptor(),
                            NStdReport::FormatLine(nullptr, reason.p, kEngineFunction, true).p);
    NStdReport::Debug(reason.p, Report, kEngineFunction, true, L"*** Error: ");
  }
  if (!Silent && !CommandFileMode)
    PrintLine(IsFailed() ? L"Conversion Failed." : summary.p, true);
  Result = IsFailed() ? 1 : 0;
}

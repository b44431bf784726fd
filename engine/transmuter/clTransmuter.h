#pragma once

#include <atomic>
#include <cstdint>

#include "engine/ModuleRecords.h"
#include "engine/STNStdReport.h"
#include "engine/clkVDecoder.h"
#include "engine/transmuter/clTransmuterConsole.h"
#include "engine/clkVEncoder.h"
#include "engine/pcm/clWaveFormat.h"
#include "engine/transmuter/clDSPEffectList.h"
#include "foundation/os/NShareData.h"
#include "foundation/os/XEvent.h"
#include "foundation/files/XFile.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/os/XPipe.h"
#include "foundation/text/XStr.h"
#include "foundation/files/XTempFile.h"
#include "tags/NTag.h"

class XStrList;

// The converter of the "-transmuter" mode: one object per process, whose constructor
// runs one whole conversion: the source (a file through its decoder module, or raw PCM
// on standard input) through the DSP chain into the encoder module, then the tags into
// the output. Modules are reached only through the registry and the host handles.
//
// Every error line a module or the engine writes to the report record's error
// descriptor ends in the error stream (the "errorfile" when one is named) and makes
// the conversion fail; Result, the first member, becomes the exit status.
class clTransmuter {
public:
  // 0 success, 1 failure.
  uint8_t Result = 0;

private:
  // First, so that it goes last: module instances may still report while they close.
  clTransmuterConsole Console;

public:

  // outputFd and errorFd: the console and error streams (-1: descriptors 1 and 2);
  // inputFd: the source of standard-input mode (-1: descriptor 0). An empty argument
  // list stands for the process's own command line.
  clTransmuter(const XListElementValue& arguments, int outputFd, int errorFd, int inputFd);
  // Releases everything, module instances included; the report pump drains both
  // pipes before it stops.
  ~clTransmuter();
  clTransmuter(const clTransmuter&) = delete;
  clTransmuter& operator=(const clTransmuter&) = delete;

  // The name and version the "Encoded By" tag gets.
  static XStr GetEncodingToolName();
  static XStr GetAppVersion();
  // The one-line banner in front of the usage text and the conversion lines.
  static XStr GetBanner();

private:
  // --- the conversion (the constructor's steps) ---
  void Convert();
  // Steps from the decoder's opening on; false when the conversion failed before the
  // block loop could start.
  void ConvertOpened(STDecoderOpen& open);
  bool RunRawSource(STDecoderOpen& open);
  bool LoadDSPEffects();
  void Communicate(const wchar_t* event);
  int CommunicateRoute(const STModuleValue& request);
  void NegotiateHQAudio();
  void PreCacheInput();
  void SetConversionPriority();
  bool MakeTempFileName(XTempFile& file, const char* prefix);
  // Makes the hidden temporary file beside the output that the encoder writes (a name of
  // this process that no other file has) and points the begin record at it.
  bool ClaimTempTargetBeside();
  // Whether the source is an empty file, said in its error line (then no decoder is asked).
  bool ReportEmptySource();
  void FillBeginRecord(const STDecoderOpen& open);
  void RunBlockLoop();
  void FinishTarget();
  void ReportFileNames(XStrList& names);
  void RemovePartialOutput();
  void ReportOutcome();

  // --- options and the command file ---
  bool ReadkVCommandFile(const XStr& path);
  // The options from the process's own command line, after the program name.
  void SplitCommandLine();
  void SilenceStandardStreams();
  bool ParseCommandLine();
  void PrintUsage();
  XStr StripTransmuterCmds() const;
  // One warning line naming each option of the encoder's settings (EncoderSettings) that
  // the loaded encoder does not read, when it tells which it reads.
  void ReportUnusedEncoderOptions();
  // The first occurrence of the option (ASCII case ignored) when its value is not
  // empty.
  bool GetOption(const wchar_t* name, XStr& value) const;
  // The option is there, even with an empty value.
  bool HasOption(const wchar_t* name) const;

  // --- block sources and pre-rendering ---
  bool OpenDecoder(STDecoderOpen& open);
  bool DecodeAudioBlock(STAudioBlock& block);
  bool ReadStandardInputBlock(STAudioBlock& block);
  bool ReadRenderedBlock(STAudioBlock& block);
  bool HandleNonLiveDSPs();
  // Before the live effect at index begins: runs a channel reduction that follows it first
  // when that effect is a rate change.
  void ReduceChannelsBeforeRateChange(int64_t index);
  bool RenderSource(int64_t& renderedBytes);
  bool RunLiveEffectOnFile(STDSPEffectEntry& entry);
  void UpdateRenderedInfo();
  void IdleBackOff(int& idleCount);
  // After the source ended: a source that gave no audio at all fails the conversion;
  // one far shorter than the length it announced is warned of.
  void CheckDeliveredLength();

  // --- output tags ---
  void PrepareTags(const STDecoderOpen& open, bool replayGainWanted);
  // Writes a tag blob into the finished output through the decoder of the lookup path.
  bool IDTagWriter(const XStr& outputPath, const void* blob, uint32_t blobSize);

  // --- reports and console ---
  void PrintLine(const wchar_t* text, bool crlf);
  void ReportError(const wchar_t* message, const wchar_t* functionName);
  void ReportInformation(const wchar_t* message, const wchar_t* functionName);
  void Debug(const wchar_t* message);
  void MarkFailed(const wchar_t* reason);
  bool IsFailed() const { return Failed.load() != 0 || Console.HasErrors(); }
  // A value under the conversion options' settings key is there and not 0.
  static bool SettingIsSet(const wchar_t* name);
  bool InitOutput(int outputFd, int errorFd);

  // --- options (filled from the command line or the command file) ---
  XListElementValue Arguments;
  bool CommandFileMode = false;
  XStr EncoderName;
  XStr InputPath;
  bool StandardInputMode = false;
  XStr OutputPath;
  XStr TagLookupPath;
  bool WriteTags = true;
  bool Silent = false;
  XEvent QuitEvent;
  XStr QuitEventName;
  XEvent PauseEvent;
  XEvent FailAfterEvent;
  int32_t BatchID = 0;
  NShareData SharedBytes;
  XStr TempFolder;
  XStr CallingApplication;
  // The highest "dspeffect" number the scan read; those options stay out of the
  // encoder's settings text.
  int DSPOptionCount = 0;

  // --- modules ---
  clDSPEffectList DSPChain;
  STDSPEffectEntry* CurrentDSPEntry = nullptr;
  clkVDecoder Decoder;
  clkVEncoder Encoder;
  XStr EncoderSettings;
  bool ChainWantsReplayGain = false;

  // --- pre-rendered audio ---
  XTempFile DSPTempFile;
  XFile RenderedReader;
  int64_t RenderedRemaining = 0;
  clWaveFormat CurrentFormat;
  XMemBuffer BlockBuffer;

  // --- reports ---
  // The record every module of the run gets: errors and information to the console's
  // pipes, the trace to the debug log.
  STNStdReport Report{0, 0, 0};
  XFile DebugFile;
  XStr FailureReason;

  // --- standard-input mode ---
  int InputFd = -1;
  XPipe InputPipe;
  clWaveFormat InputFormat;
  XMemBuffer InputTags;
  XMemBuffer CarryOver;

  // --- the conversion ---
  STkVAudioInfo AudioInfo{};
  STEncoderBegin Begin{};
  std::atomic<uint32_t> Failed{0};
  // The file the encoder writes when it must not write the output path directly.
  XStr TempTarget;
  XTempFile TempTargetFile;
  // The temporary file beside the output, held open with the lock a rewrite holds, so a
  // cleanup elsewhere (another process namespace sharing the folder) leaves it alone.
  XFile TempTargetHold;
  bool TempTargetBeside = false;
  // The file beside the output is this conversion's own: until it is, a file of that name
  // belongs to another conversion of this process and a failure leaves it alone.
  bool TempTargetClaimed = false;
  XStr BeginOutFile;
  // The output path did not exist before the conversion.
  bool OutputIsNew = false;
  // The encoded audio and its tags stand complete at the output path.
  bool OutputFinal = false;
  int64_t BytesDone = 0;
  // Float samples of the source that were not numbers (NaN, infinity) and were replaced
  // by silence as they came in.
  uint64_t NonFiniteSamples = 0;
  // What the decoder delivered: sample frames and their time, and whether it came to its
  // last block.
  int64_t SourceFrames = 0;
  double SourceSeconds = 0.0;
  bool SourceEnded = false;
  NTag OutputTags;
  XMemBuffer OutputTagBlob;
  XMemBuffer SourceProperties;
  uint32_t StartTick = 0;
  uint32_t EndTick = 0;
  int64_t ElapsedMs = 0;
  double Speed = 0.0;
  bool ConversionStarted = false;
  int ProgressPercent = -1;
  int StarsPrinted = 0;
  XStr LastInputName;
  XStr LastOutputName;
};

#pragma once
// The command-line encoder module: runs an outside encoder program named by the
// module's definitions file. Without an input-file token in the command line the
// program is started at once and reads a WAV stream from its standard input while the
// conversion runs; with "[infile]" or "[infile_long]" the audio goes into a temporary
// WAV file and the program runs at the end with that file. The program's standard
// error lines are collected by a pump thread and reported at the end.

#include <cstdint>
#include <memory>

#include "encoders/EncoderConventions.h"
#include "encoders/clEncoderDefinitions.h"
#include "engine/ModuleRecords.h"
#include "engine/pcm/clWaveFormat.h"
#include "engine/pcmconvert/clPCMConverter.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XTempFile.h"
#include "foundation/os/XPipe.h"
#include "foundation/os/XProcess.h"
#include "foundation/text/XStr.h"
#include "tags/NTag.h"

struct StdErrParser_t;

class clEncoder_CLI {
 public:
  clEncoder_CLI(const STNStdReport& report, const wchar_t* moduleName);
  // For tests and the fuzz target: definitions from a given module folder.
  clEncoder_CLI(const STNStdReport& report, const wchar_t* moduleName, const XStr& moduleFolder);
  virtual ~clEncoder_CLI();
  clEncoder_CLI(const clEncoder_CLI&) = delete;
  clEncoder_CLI& operator=(const clEncoder_CLI&) = delete;

  virtual int Get(const wchar_t* key, STModuleValue* value);
  virtual int Set(const wchar_t* key, STModuleValue* value);
  // Lets a subclass fit the command line (and the target format) to what its program
  // accepts; called once per conversion after the settings shaped the target format.
  virtual void AdjustCommandLine(clWaveFormat& target, XStr& commandLine);
  // Whether the subclass's program names a layout for a source of these speakers (see
  // EncoderConventions::FitToLayouts); null when it takes any.
  virtual EncoderConventions::LayoutNamer LayoutNames() const { return nullptr; }
  // Lets a subclass complete the file its program wrote, once the program has succeeded;
  // false (after an error line) fails the conversion.
  virtual bool FinishOutput(const XStr& outputName);

  int Reserved1() { return 0; }
  const wchar_t* Reserved2() { return L""; }
  int BeginConversion(STEncoderBegin* begin);
  int EncodeBlock(STAudioBlock* block);
  int EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted);

  // The 44-byte WAV header for format with the given data length.
  static void MakeWaveHeader(const clWaveFormat& format, uint32_t dataLength, uint8_t header[44]);
  // The 68-byte header of an extensible format: its "fmt " chunk holds the whole
  // 40-byte record, so that the program learns the speakers of the channels.
  static constexpr uint32_t kExtensibleHeaderBytes = 68;
  static void MakeExtensibleWaveHeader(const clWaveFormat& format, uint32_t dataLength,
                                       uint8_t header[kExtensibleHeaderBytes]);
  // The stdin-pipe header's data length: two billion bytes, whole frames only.
  static uint32_t PipeDataLength(const clWaveFormat& format);

  // Splits the template into arguments first and only then fills the tokens into each
  // argument, so that no tag value can add, remove or split an argument. The program
  // path is the first argument.
  XStrList BuildArguments(const XStr& program, const XStr& commandLineTemplate) const;

  // How long the stdin-pipe program may take after the end of its input.
  int ExitWaitMs = 90000;

  STNStdReport Report;
  XStr ModuleName;
  clEncoderDefinitions Definitions;
  XStr DefaultCommandLine;

 protected:
  // The base size estimate from the "[estimatesize]" pairs.
  int64_t BaseEstimate(const wchar_t* settings, int64_t lengthMs) const;

 private:
  bool StartProgram();
  bool WriteHeader(uint32_t dataLength);
  // Bytes of the WAV header of the target format.
  uint32_t HeaderBytes() const;
  void StartPump(int fd);
  // Ends the stdin-pipe program: waits ExitWaitMs, then SIGTERM, then SIGKILL. False
  // with the error line in failure when it had to be ended or exited with a failure.
  bool FinishPipeProgram(XStr& failure);
  void ReportPumpLines(bool asErrors);
  void RemoveFailedOutput(const XStr& outputName);
  void RunAfterProgram();
  XStr ExpandTokens(const XStr& text) const;

  clWaveFormat SourceFormat;
  clWaveFormat TargetFormat;
  clPCMConverter Converter;
  XStr ProgramPath;
  XStr CommandLine;
  bool StdinPipe = true;
  bool WriteWaveHeader = true;
  bool EngineWritesTags = true;
  bool Started = false;
  NTag Tags;
  XStr AfterRunProgram;
  XStr AfterRunArguments;
  XStr ForcedExtensionName;
  XStr OutputName;
  XStr TempPath;
  XFile TempFile;
  // Owns the temporary WAV file and holds its lock until the program has read it: a
  // cleanup of the temporary folder (in another process namespace too) leaves it alone.
  XTempFile TempName;
  uint32_t PCMBytes = 0;
  XPipe StdinPipeEnds;
  XProcess Process;
  std::shared_ptr<StdErrParser_t> Pump;
  XStr ActionText;
  XStr ExtensionText;
};


#pragma once
// The base of encoder modules that hand the audio to an outside encoder program
// through its standard input, as a WAV stream whose header carries no lengths. The
// program writes the output file itself or, for the output name "[memory]", writes to
// its standard output, which comes back through the blocks. A subclass names the
// program and its arguments and may ask for another sample format than the source's
// when its program cannot read that one.

#include <cstdint>
#include <vector>

#include "encoders/clEncoderProgram.h"
#include "engine/ModuleRecords.h"
#include "engine/pcm/clWaveFormat.h"
#include "engine/pcmconvert/clPCMConverter.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"

class clEncoderExternal {
 public:
  explicit clEncoderExternal(const STNStdReport& report);
  virtual ~clEncoderExternal();
  clEncoderExternal(const clEncoderExternal&) = delete;
  clEncoderExternal& operator=(const clEncoderExternal&) = delete;

  // Fills the arguments (the first one stands for the program) and the program path.
  virtual void BuildCommandLine(const STEncoderBegin& begin, XStrList& args, XStr& program) = 0;
  // Changes target (a copy of the source format) to a format the program reads.
  virtual void FitFormat(clWaveFormat& target) { (void)target; }

  int Reserved1() { return 0; }
  const wchar_t* Reserved2() { return L""; }
  int BeginConversion(STEncoderBegin* begin);
  int EncodeBlock(STAudioBlock* block);
  int EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted);

  // The stream header: "RIFF", 0, "WAVE", "fmt ", the record's length and bytes,
  // "data", 0. The record is 18 + cbSize bytes long, or 40 for an extensible one.
  static std::vector<uint8_t> MakeStreamHeader(const clWaveFormat& format);

  // The folder of the encoder programs; empty for the tool folder beside the program.
  XStr ProgramFolder;
  // How long the program may take to finish after the end of its input.
  int ExitWaitMs = 90000;

  STNStdReport Report;

 protected:
  // The program in ProgramFolder, or in the tool folder "encoder".
  XStr ProgramPath(const wchar_t* name) const;

 private:
  bool Finish(const wchar_t* functionName);

  clEncoderProgram Program;
  bool MemoryOutput = false;
  bool Finished = false;
  bool Failed = false;
  bool WriteFailed = false;
  XStr OutputName;
  clWaveFormat SourceFormat;
  clWaveFormat TargetFormat;
  bool Converting = false;
  clPCMConverter Converter;
  std::vector<uint8_t> HandOut;
};

#pragma once
// The definitions file "encoder.txt" of a command-line encoder module: its output
// extension, its program, the flag words that shape the audio it is given, and the
// settings-page template from which the default command line comes. One file per
// module, in a folder named like the module (see ModuleFolderFor).

#include <cstdint>

#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"

class clWaveFormat;

class clEncoderDefinitions {
 public:
  // The folder of a module's definitions file, named exactly like the module: beside
  // the executable (a build tree), else in "lib/orbisync" of the folder above it (an
  // installed program: <prefix>/bin/orbisync and <prefix>/lib/orbisync/<module>); the
  // one beside the executable when neither holds "encoder.txt". Inside an application
  // bundle, under its "Resources" folder. Without a folder: the program folder of
  // ModuleRegistry::ProgramFolder (the converter program's).
  static XStr ModuleFolderFor(const wchar_t* moduleName);
  static XStr ModuleFolderFor(const XStr& executableFolder, const wchar_t* moduleName);

  // Reads "encoder.txt" in moduleFolder. A file that cannot be opened leaves the
  // definitions empty; a file whose first line is not "[codec]" gives that line as the
  // extension and nothing more. False when the file could not be opened.
  bool Load(const XStr& moduleFolder);
  // The same reading of lines already split (the reader of the file and the fuzz target).
  void LoadLines(const XStrList& lines);

  XStr ModuleFolder;
  XStr Extension;
  XStr Program;
  XStrList OptionLines;

  // True when any line of the file in moduleFolder equals "[nomulticpu]" (ASCII case
  // ignored); the file is read again whole for every question.
  static bool FileAsksNoMultiCPU(const XStr& moduleFolder);

  // True when an option line equals word, ASCII case ignored.
  bool HasWord(const wchar_t* word) const;

  // What the flag words of the option lines leave behind after they were applied, in
  // file order, to a target format.
  struct STFlagEffects {
    bool NoWaveHeader = false;
    bool NoEngineTags = false;
    bool ForceExtension = false;
    bool AllowExtensible = false;
    XStr AfterRunProgram;
    XStr AfterRunArguments;
  };
  STFlagEffects ApplyFlagWords(clWaveFormat& target) const;

  // Bytes per second from the first "[estimatesize]" pair whose text occurs in the
  // command line; 0 when none applies.
  uint32_t EstimateBytesPerSecond(const XStr& commandLine) const;

  // The default command line of the settings-page template: the command-line text of
  // every control's initial state, joined by single blanks.
  static XStr DefaultCLICommandLine(const XStrList& optionLines);

  // Reads a whole file as lines in byte mode (Windows-1252, NUL bytes skipped, LF, CR
  // or CR LF ending a line). False when it cannot be opened.
  static bool ReadLines(const XStr& path, XStrList& lines);
};

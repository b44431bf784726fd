#pragma once
// clTagScript: hands a tag collection to the user's own tag script and takes back what it
// leaves. The tags go into "idtags.txt" (UTF-16 little-endian with a byte-order mark, one
// "name=value" line per item, binary items as paths of "<position>.bin" files beside it)
// in a private temporary folder; the script edits that file in place.
//
// The script is an outside program fed with tag values from outside files, so:
// - its command comes from this computer's own settings (value "TagScriptCommand" under
//   "Software\Lindqvar\Kavora\Tagging"); a settings text only switches the step on and
//   must name that same command, so a sync's stored settings never choose what runs;
// - it is started from an argument vector, never through a shell, in a process group of
//   its own that is killed when it runs longer than "TagScriptTimeLimit" seconds
//   (default 60);
// - a failed, killed or silent script (no file, an empty file) leaves the tags as they
//   were, and only "<n>.bin" files whose real path lies inside the temporary folder are
//   read back as binary items.

#include <cstddef>
#include <cstdint>

#include "foundation/text/XStr.h"

class NTag;
class XStrList;

class clTagScript {
public:
  // How a run of the script ended.
  enum class Outcome { Finished, NotStarted, Failed, TimedOut };

  static constexpr const wchar_t* kSettingsKey = L"Software\\Lindqvar\\Kavora\\Tagging";
  static constexpr const wchar_t* kCommandValue = L"TagScriptCommand";
  static constexpr const wchar_t* kTimeLimitValue = L"TagScriptTimeLimit";
  static constexpr uint32_t kDefaultTimeLimitSeconds = 60;
  // Largest exchange file and largest binary item read back.
  static constexpr uint64_t kMaxExchangeBytes = 64ull << 20;
  static constexpr uint64_t kMaxItemBytes = 256ull << 20;

  // The command and time limit set on this computer.
  static XStr LocalCommand();
  static uint32_t TimeLimitSeconds();

  // The whole step for a command of a settings text ("{_RET_}" and "{_QUTE_}" already
  // decoded). True when the tags were replaced by what the script left; otherwise the
  // tags are untouched and message says why.
  static bool Process(NTag& tags, const XStr& command, XStr& message);

  // --- the parts of the step ---
  // Writes "idtags.txt" and the ".bin" files into folder (which ends with '/').
  static bool WriteExchangeFile(const NTag& tags, const XStr& folder, XStr& exchangePath);
  // The bytes of an exchange file as items appended to tags. A value that begins with
  // folder's path names a binary item: its data is read only from a "<n>.bin" file whose
  // real path lies inside folder, otherwise the item comes back without data.
  static void ReadExchangeFile(const uint8_t* bytes, size_t size, const XStr& folder, NTag& tags);
  // Program and arguments of a command: a program in double quotes, or the text before
  // the first space when a double quote follows it, or the whole command; the arguments
  // split like a command line. "%idtagstxt%" in an argument becomes exchangePath. A program
  // without '/' is looked up on PATH. False when the command names no program.
  static bool SplitCommand(const XStr& command, const XStr& exchangePath, XStrList& argv);
  // Runs argv (argv[0] a full path) with its streams on /dev/null and waits up to
  // limitMs; after that the script's process group is killed.
  static Outcome Run(const XStrList& argv, uint32_t limitMs, int& exitCode, int& error);

  // "=" in a name as "{_EQ_}"; a carriage return as "{_MUL_}", a line feed as "{_LF_}"
  // (so that a value with line breaks stays one line), and back.
  static XStr EncodeField(const XStr& text, bool isName);
  static XStr DecodeField(const XStr& text, bool isName);
};

#pragma once

class XEvent;
class XPipe;
class XProcess;
class XStr;

// Starting the program's own executable in converter mode for one file: the whole
// converter command goes into a command file of UTF-32 text, and the child gets three
// arguments: its own path, "-transmuter" and "-kvcmd=<command file>".
class TransmuterChild {
 public:
  // The running program's executable; empty when the kernel does not tell.
  static XStr GetExecutable();
  // "-transmuter"
  static XStr ModeArgument();

  // Creates or truncates the file and writes the text's characters as 32-bit
  // little-endian units: 4 bytes per character, no terminator, no byte-order mark.
  static bool WriteCommandFile(const wchar_t* path, const wchar_t* text);

  // An option value as the converter's command-line tokeniser reads it back
  // unchanged: between double quotes, with every backslash doubled (the tokeniser
  // takes a backslash as "next character literally") and every double quote written
  // "{qt}" (the converter turns that back into a quote).
  static XStr QuoteValue(const wchar_t* value);
  // Appends a blank, '-', name, '=' and QuoteValue(value) to command.
  static void AppendOption(XStr& command, const wchar_t* name, const wchar_t* value);

  // Starts the converter on the command file with the three descriptors as its
  // standard streams (XProcess::Spawn rules: -1 is /dev/null).
  static bool Spawn(XProcess& process, const wchar_t* commandFile, int stdinFd, int stdoutFd, int stderrFd);
  // Spawn with the child's ends of the given pipes (null: /dev/null); those ends are
  // handed over and closed here.
  static bool SpawnWithPipes(XProcess& process, const wchar_t* commandFile, XPipe* stdinPipe, XPipe* stdoutPipe,
                             XPipe* stderrPipe);

  // Polls every 25 ms until the child has ended. True only when it exited with status
  // 0: a child that crashed, was killed (exit code -1) or exited with another status
  // failed, whatever its error file says. A set stop event ends the wait at once with
  // false and exit code -1; the child then still runs, for the caller to cancel.
  static bool WaitForExit(XProcess& process, int* exitCode = nullptr, const XEvent* stop = nullptr);
};

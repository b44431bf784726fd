/*
 * Runs the program's own executable as a converter child and waits for its result. AppendOption
 * builds the command text, WriteCommandFile stores it, Spawn or SpawnWithPipes starts the child,
 * and WaitForExit polls it. The file must be complete before the start, because the child is given
 * only its path. Nothing is kept between calls: the process, pipes and strings belong to the
 * caller.
 */
#include "foundation/os/TransmuterChild.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "foundation/os/XEvent.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XNativePath.h"
#include "foundation/os/XPipe.h"
#include "foundation/os/XProcess.h"
#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"
#include "foundation/os/XSys.h"
#include "platform/ProgramPath.h"

XStr TransmuterChild::GetExecutable() {
  std::string error;
  const std::string path = platform::ProgramPath::Executable(&error);
  if (path.empty())
    return XStr();
  return XNativePath::Decode(path);
}

XStr TransmuterChild::ModeArgument() { return XStr(L"-transmuter"); }

bool TransmuterChild::WriteCommandFile(const wchar_t* path, const wchar_t* text) {
  const size_t count = text != nullptr ? std::wcslen(text) : 0;
  // The size is passed to Write as 32 bits. The largest count let through is 1073741823
  // characters, which makes 4294967292 bytes and still fits.
  if (count > UINT32_MAX / 4) {
    errno = EFBIG;
    return false;
  }
  // Little-endian whatever the machine: the file format says so, not the CPU.
  std::vector<uint8_t> bytes(count * 4);
  for (size_t i = 0; i < count; ++i) {
    // Going through an unsigned type keeps the shifts well defined. U+20AC is stored as AC 20 00
    // 00.
    const uint32_t unit = static_cast<uint32_t>(text[i]);
    bytes[i * 4] = static_cast<uint8_t>(unit);
    bytes[i * 4 + 1] = static_cast<uint8_t>(unit >> 8);
    bytes[i * 4 + 2] = static_cast<uint8_t>(unit >> 16);
    bytes[i * 4 + 3] = static_cast<uint8_t>(unit >> 24);
  }
  XFile file;
  if (!file.Open(path, XFile::kRead | XFile::kWrite, XFile::kCreateAlways))
    return false;
  return file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Builds the text character by character, so a\b"c becomes "a\\b{qt}c" with its outer quotes. Null
// gives just the two quotes, the same as an empty value.
XStr TransmuterChild::QuoteValue(const wchar_t* value) {
  XStr quoted(L"\"");
  for (const wchar_t* c = value != nullptr ? value : L""; *c != 0; ++c) {
    if (*c == L'\\')
      quoted.Append(L"\\\\");
    else if (*c == L'"')
      quoted.Append(L"{qt}");
    else
      quoted.AppendChar(*c);
  }
  quoted.AppendChar(L'"');
  return quoted;
}

void TransmuterChild::AppendOption(XStr& command, const wchar_t* name, const wchar_t* value) {
  // The leading blank keeps this option apart from whatever command already holds, so calls can
  // simply follow one another.
  command.Append(L" -");
  command += XStr::QuoteOptionName(name);
  command.AppendChar(L'=');
  command += QuoteValue(value);
}

bool TransmuterChild::Spawn(XProcess& process, const wchar_t* commandFile, int stdinFd, int stdoutFd,
                            int stderrFd) {
  const XStr executable = GetExecutable();
  if (executable.IsEmpty()) {
    // GetExecutable gives no reason for an empty result, so errno is set here for callers that
    // report it.
    errno = ENOENT;
    return false;
  }
  XStr commandArgument(L"-kvcmd=");
  commandArgument.Append(commandFile != nullptr ? commandFile : L"");
  XStrList args;
  args.Add(executable);
  args.Add(ModeArgument());
  args.Add(commandArgument);
  return process.Spawn(args, stdinFd, stdoutFd, stderrFd);
}

bool TransmuterChild::SpawnWithPipes(XProcess& process, const wchar_t* commandFile, XPipe* stdinPipe,
                                     XPipe* stdoutPipe, XPipe* stderrPipe) {
  // The child reads its input and writes its output and errors, so it gets the read end of the
  // first pipe and the write ends of the other two.
  const int in = stdinPipe != nullptr ? stdinPipe->DetachReadEnd() : -1;
  const int out = stdoutPipe != nullptr ? stdoutPipe->DetachWriteEnd() : -1;
  const int err = stderrPipe != nullptr ? stderrPipe->DetachWriteEnd() : -1;
  const bool started = Spawn(process, commandFile, in, out, err);
  // close may change errno, and the caller needs the value Spawn left.
  const int saved = errno;
  // These ends are closed whether or not the start succeeded. A write end still open in this
  // process would keep the reader of the child's output from ever seeing end of file.
  for (int fd : {in, out, err})
    if (fd != -1)
      close(fd);
  errno = saved;
  return started;
}

bool TransmuterChild::WaitForExit(XProcess& process, int* exitCode, const XEvent* stop) {
  int code = -1;
  for (;;) {
    // The child is asked before the stop event, so one that has already ended reports its real
    // exit code even when stop is set too.
    if (process.HasExited(&code))
      break;
    if (stop != nullptr && stop->fd[0] >= 0) {
      // The wait on the event doubles as the pause between polls. An event without a read end
      // counts as no event, and the plain sleep sets the pace instead.
      if (stop->Wait(25)) {
        code = -1;
        break;
      }
    } else {
      XSys::SleepMs(25);
    }
  }
  if (exitCode)
    *exitCode = code;
  return code == 0;
}

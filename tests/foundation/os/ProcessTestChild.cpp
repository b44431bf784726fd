// A small program for the child-process tests: each command exercises one thing a
// child can do to its parent (exit codes, signals, streams, environment, events).
// It is also its own "converter": started with -transmuter it reads the command file
// named by -kvcmd=, as the real converter does.

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/os/TransmuterChild.h"
#include "foundation/os/XEvent.h"
#include "foundation/files/XFile.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/os/XPipe.h"
#include "foundation/os/XProcess.h"
#include "foundation/text/XStr.h"

namespace {

// Dies of SIGSEGV as a crashing program does. The sanitizers would catch the signal
// and exit with a status instead, and a core file is of no use here.
[[noreturn]] void Crash() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
  _exit(2);
}

void WriteOut(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      return;
    done += static_cast<size_t>(n);
  }
}

int CopyStdinToStdout() {
  char buffer[4096];
  ssize_t n;
  while ((n = read(0, buffer, sizeof buffer)) > 0)
    WriteOut(1, std::string(buffer, static_cast<size_t>(n)));
  return n == 0 ? 0 : 1;
}

// Descriptors above the standard three, apart from the one reading the folder.
int ListExtraDescriptors() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr)
    return 1;
  std::string found;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.')
      continue;
    const int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != dirfd(folder))
      found += std::to_string(fd) + " ";
  }
  closedir(folder);
  WriteOut(1, found.empty() ? "none" : found);
  return 0;
}

// The converter side: echo the command file's text as UTF-8; "crash" in it makes the
// child die of a signal, "fail" exit with status 1.
int ActAsConverter(int argc, char** argv) {
  if (argc != 3 || std::strncmp(argv[2], "-kvcmd=", 7) != 0)
    return 2;
  XMemBuffer bytes;
  if (!XFile::ReadFile(XStr::FromUTF8(argv[2] + 7).p, bytes))
    return 3;
  XStr text;
  for (uint64_t i = 0; i + 3 < bytes.used; i += 4) {
    const uint32_t unit = bytes.data[i] | bytes.data[i + 1] << 8 | bytes.data[i + 2] << 16 |
                          static_cast<uint32_t>(bytes.data[i + 3]) << 24;
    text.AppendChar(static_cast<wchar_t>(unit));
  }
  WriteOut(1, text.GetUTF8());
  if (text.Find(L"crash") != 0)
    Crash();
  return text.Find(L"fail") != 0 ? 1 : 0;
}

// Starts itself as the converter on the command file, relays its output and reports
// how the wait judged it.
int DriveConverter(const char* commandFile) {
  XProcess child;
  XPipe output;
  if (!output.Create(false))
    return 4;
  const XStr file = XStr::FromUTF8(commandFile);
  if (!TransmuterChild::SpawnWithPipes(child, file.p, nullptr, &output, nullptr))
    return 5;
  std::string relayed;
  char buffer[4096];
  ssize_t n;
  while ((n = read(static_cast<int>(output.ReadFd), buffer, sizeof buffer)) > 0)
    relayed.append(buffer, static_cast<size_t>(n));
  int code = 99;
  const bool ok = TransmuterChild::WaitForExit(child, &code);
  WriteOut(1, relayed + "\nok=" + (ok ? "1" : "0") + " code=" + std::to_string(code));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  const std::string command = argv[1];
  if (command == "-transmuter")
    return ActAsConverter(argc, argv);
  if (command == "exit" && argc == 3)
    return std::atoi(argv[2]);
  if (command == "segv")
    Crash();
  if (command == "sleep" && argc == 3) {
    usleep(static_cast<useconds_t>(std::atoi(argv[2])) * 1000);
    return 0;
  }
  if (command == "cat")
    return CopyStdinToStdout();
  if (command == "cat-and-complain") {
    WriteOut(2, "complaint");
    return CopyStdinToStdout();
  }
  if (command == "say" && argc == 4) {
    WriteOut(std::atoi(argv[2]), argv[3]);
    return 0;
  }
  if (command == "env" && argc == 3) {
    const char* value = getenv(argv[2]);
    WriteOut(1, value != nullptr ? value : "<unset>");
    return 0;
  }
  if (command == "fds")
    return ListExtraDescriptors();
  if (command == "args") {
    for (int i = 2; i < argc; ++i)
      WriteOut(1, std::string(argv[i]) + "\n");
    return 0;
  }
  if (command == "set-event" && argc == 3) {
    XEvent event(XStr::FromUTF8(argv[2]).p);
    if (!event.ExistsBefore || event.fd[1] < 0)
      return 3;  // the parent's FIFO must already be there
    event.Set();
    return 0;
  }
  if (command == "drive-converter" && argc == 3)
    return DriveConverter(argv[2]);
  return 2;
}

/*
 * Writes a tag collection to a temporary folder, runs the locally configured script on it and
 * reads the edited file back. Process drives the step: it checks the command, has the exchange
 * file written, splits the command into arguments, runs them and parses the result. The order
 * matters: the split needs the exchange path, and the folder must last until the binary items are
 * read. The parts share no stored state and pass the folder, path and arguments along. The result
 * is gathered in a second NTag, so the caller's tags change in the last step alone.
 */
#include "tags/processing/clTagScript.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/containers/XStrList.h"
#include "foundation/files/XPath.h"
#include "foundation/files/XTempFolder.h"
#include "foundation/os/XSpawnGate.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/text/XStrConv.h"
#include "tags/NTag.h"

extern char** environ;

namespace {

constexpr const wchar_t* kExchangeName = L"idtags.txt";
constexpr const wchar_t* kPlaceholder = L"%idtagstxt%";
// Caps the limit so that it still fits the 32-bit milliseconds of Run: 86400 s become 86,400,000
// ms, below 4,294,967,295.
constexpr uint32_t kLongestTimeLimitSeconds = 24 * 3600;

// Owns one descriptor and closes it at the end of the scope, which covers the early returns below.
// Copying is deleted because two owners would close the same number twice.
class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0)
      close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes ahead of the destructor so that the caller sees the result: a delayed write error may
  // first show up in close. fd_ is cleared beforehand, so the number is not closed a second time.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || close(fd) == 0;
  }

private:
  int fd_;
};

bool WriteAll(int fd, const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop goes on behind the part already written.
    // A return of 0 counts as failure, or the loop could spin without progress.
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A regular file read whole, no symbolic link followed at its last component; false when
// it is missing, no regular file, larger than limit or cannot be read.
bool ReadRegularFile(const std::string& path, uint64_t limit, std::vector<uint8_t>& out) {
  out.clear();
  // O_NONBLOCK keeps open from hanging when a FIFO stands at the path; the type check below then
  // turns it away.
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0)
    return false;
  struct stat info {};
  // Asks the open descriptor, not the path, so type and size belong to the very file that is read
  // even if the path is replaced meanwhile.
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<uint64_t>(info.st_size) > limit)
    return false;
  out.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    // The file became shorter after fstat; the resize below cuts the buffer to the bytes really
    // read.
    if (n == 0)
      break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return true;
}

// Appends text as UTF-16 little-endian, with no terminator and no byte-order mark. Values above
// U+10FFFF become U+FFFD.
void PutUTF16(std::vector<uint8_t>& out, const wchar_t* text) {
  for (const wchar_t* s = text; *s; ++s) {
    uint32_t c = static_cast<uint32_t>(*s);
    if (c > 0x10FFFF)
      c = 0xFFFD;
    if (c >= 0x10000) {
      // Splits the code point into a surrogate pair. U+1F3B5 leaves 0xF3B5, which gives high
      // 0xD83C and low 0xDFB5, written as 3C D8 B5 DF.
      c -= 0x10000;
      const uint32_t high = 0xD800 + (c >> 10);
      const uint32_t low = 0xDC00 + (c & 0x3FF);
      out.push_back(static_cast<uint8_t>(high));
      out.push_back(static_cast<uint8_t>(high >> 8));
      out.push_back(static_cast<uint8_t>(low));
      out.push_back(static_cast<uint8_t>(low >> 8));
    } else {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
  }
}

// The exchange file as wide text: UTF-16 little-endian as written (a script that rewrote
// it as UTF-8, with or without its byte-order mark, is read as UTF-8).
std::wstring DecodeExchangeText(const uint8_t* bytes, size_t size) {
  std::wstring text;
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    text.reserve(size / 2);
    // Decoding starts at the mark itself, so the text begins with U+FEFF, which ReadExchangeFile
    // strips. ReadUTF16LE moves i forward; an odd last byte is dropped.
    for (size_t i = 0; i + 1 < size;) text.push_back(static_cast<wchar_t>(XStrConv::ReadUTF16LE(bytes, size, i)));
    return text;
  }
  size_t start = size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
  const XStr decoded = XStr::FromUTF8N(reinterpret_cast<const char*>(bytes) + start, size - start);
  return std::wstring(decoded.p);
}

// "<digits>.bin": the only binary files the exchange folder holds.
bool IsBinName(const std::string& name) {
  // Five characters are the minimum, so at least one digit is required: "0.bin" passes, ".bin"
  // does not.
  if (name.size() < 5 || name.compare(name.size() - 4, 4, ".bin") != 0)
    return false;
  for (size_t i = 0; i + 4 < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9')
      return false;
  return true;
}

// The real path of the folder, with a trailing '/'; empty when it cannot be resolved.
std::string RealFolder(const XStr& folder) {
  char* real = realpath(XNativePath::Encode(folder.p).c_str(), nullptr);
  if (!real)
    return std::string();
  std::string path(real);
  std::free(real);
  // The slash makes the prefix test in ReadBinItem stop at a folder boundary: "/tmp/a/" does not
  // match "/tmp/ab/0.bin".
  if (path.empty() || path.back() != '/')
    path.push_back('/');
  return path;
}

// The data of a binary item named in the exchange file, read only when the path resolves
// to a "<n>.bin" file directly inside the exchange folder.
bool ReadBinItem(const XStr& value, const std::string& realFolder, std::vector<uint8_t>& data) {
  if (realFolder.empty())
    return false;
  // realpath resolves links and ".." before the comparison, so "/tmp/a/../b/0.bin" is judged as
  // "/tmp/b/0.bin" and fails the prefix test for "/tmp/a/".
  char* real = realpath(XNativePath::Encode(value.p).c_str(), nullptr);
  if (!real)
    return false;
  const std::string path(real);
  std::free(real);
  if (path.size() <= realFolder.size() || path.compare(0, realFolder.size(), realFolder) != 0)
    return false;
  const std::string name = path.substr(realFolder.size());
  if (name.find('/') != std::string::npos || !IsBinName(name))
    return false;
  return ReadRegularFile(path, clTagScript::kMaxItemBytes, data);
}

// The program of a command without a folder, looked up on PATH as a shell would.
XStr FindOnPath(const XStr& program) {
  const char* path = std::getenv("PATH");
  const std::string name = XNativePath::Encode(program.p);
  std::string list = path && *path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The "<=" lets a trailing ':' yield one last empty entry. An empty entry means the current
  // folder, so "/usr/bin::/opt" tries "/usr/bin", "." and "/opt".
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos)
      end = list.size();
    std::string folder = list.substr(start, end - start);
    if (folder.empty())
      folder = ".";
    const std::string candidate = folder + "/" + name;
    struct stat info {};
    // The regular-file test is needed because folders usually pass the X_OK check too.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return XNativePath::Decode(candidate);
    start = end + 1;
  }
  return XStr();
}

}  // namespace

XStr clTagScript::LocalCommand() {
  XStr command;
  XRegistry::GetString(command, kCommandValue, L"HKCU", kSettingsKey);
  return command;
}

uint32_t clTagScript::TimeLimitSeconds() {
  bool missing = false;
  const int64_t seconds = XRegistry::GetDWORD(kTimeLimitValue, L"HKCU", kSettingsKey, &missing);
  // A missing, zero or negative setting gives the default; 100000 is cut to 86400.
  if (missing || seconds <= 0)
    return kDefaultTimeLimitSeconds;
  return seconds > kLongestTimeLimitSeconds ? kLongestTimeLimitSeconds : static_cast<uint32_t>(seconds);
}

// The name "A=B" with the value "x\r\ny=1" ends up as "A{_EQ_}B=x{_MUL_}{_LF_}y=1". A value may
// keep its "=", because the reader splits a line at the first one.
XStr clTagScript::EncodeField(const XStr& text, bool isName) {
  XStr out(text.p);
  if (isName)
    out.Replace(L"=", L"{_EQ_}");
  out.Replace(L"\r", L"{_MUL_}");
  out.Replace(L"\n", L"{_LF_}");
  return out;
}

// Must run after the line has been split, since the decoded text may again contain "=" and line
// breaks.
XStr clTagScript::DecodeField(const XStr& text, bool isName) {
  XStr out(text.p);
  if (isName)
    out.Replace(L"{_EQ_}", L"=");
  out.Replace(L"{_MUL_}", L"\r");
  out.Replace(L"{_LF_}", L"\n");
  return out;
}

// exchangePath is set even when writing fails. The binary files are created one by one during the
// loop and the text file last, so a false return can leave some of them in the folder.
bool clTagScript::WriteExchangeFile(const NTag& tags, const XStr& folder, XStr& exchangePath) {
  exchangePath = folder + kExchangeName;
  std::vector<uint8_t> text = {0xFF, 0xFE};
  for (int64_t i = 0; i < tags.Count(); ++i) {
    const STInternalTag* item = tags.GetAt(i);
    PutUTF16(text, EncodeField(item->Name, true).p);
    PutUTF16(text, L"=");
    if (item->Data.size > 0) {
      const XStr binPath = folder + XStr2Number::Int64_Str(i) + L".bin";
      // O_EXCL makes an existing file an error, so the folder has to be fresh. The position keeps
      // names distinct: the third item goes to "2.bin", and its path stands in the line in place
      // of the item's Value.
      FileDescriptor bin(open(XNativePath::Encode(binPath.p).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (bin.get() < 0 || !WriteAll(bin.get(), item->Data.data, item->Data.size) || !bin.Close())
        return false;
      PutUTF16(text, binPath.p);
    } else {
      PutUTF16(text, EncodeField(item->Value, false).p);
    }
    PutUTF16(text, L"\r\n");
  }
  FileDescriptor file(open(XNativePath::Encode(exchangePath.p).c_str(),
                           O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  return file.get() >= 0 && WriteAll(file.get(), text.data(), text.size()) && file.Close();
}

void clTagScript::ReadExchangeFile(const uint8_t* bytes, size_t size, const XStr& folder, NTag& tags) {
  const std::wstring text = DecodeExchangeText(bytes, size);
  // Resolved at the first value that matches the folder and then kept, so a file with text values
  // alone needs no realpath call.
  std::string realFolder;
  bool folderResolved = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(L"\r\n", pos);
    if (end == std::wstring::npos)
      end = text.size();
    std::wstring line = text.substr(pos, end - pos);
    // CR, LF and CRLF each end one line. In "A=1\r\nB=2" end is 3 and pos becomes 5. At the end of
    // the text pos goes past the size, which ends the loop.
    pos = end + (end + 1 < text.size() && text[end] == L'\r' && text[end + 1] == L'\n' ? 2 : 1);
    if (!line.empty() && line[0] == 0xFEFF)
      line.erase(0, 1);
    // A line without "=" is a name with an empty value; blank lines and lines that start with "="
    // are skipped.
    const size_t equals = line.find(L'=');
    const std::wstring rawName = equals == std::wstring::npos ? line : line.substr(0, equals);
    const std::wstring rawValue = equals == std::wstring::npos ? std::wstring() : line.substr(equals + 1);
    if (rawName.empty())
      continue;
    const XStr name = DecodeField(XStr(rawName.c_str()), true);
    const XStr value(rawValue.c_str());
    // The raw value is compared, because WriteExchangeFile puts binary paths into the file without
    // encoding them.
    if (!folder.IsEmpty() && XStr::CompareStatic(value.p, folder.p, -1, true) == 0) {
      if (!folderResolved) {
        realFolder = RealFolder(folder);
        folderResolved = true;
      }
      std::vector<uint8_t> data;
      if (ReadBinItem(value, realFolder, data) && !data.empty())
        tags.AddTagData(name.p, data.data(), data.size());
      else
        tags.AddTagData(name.p, nullptr, 0);
    } else {
      tags.AddTag(name.p, DecodeField(value, false).p);
    }
  }
}

bool clTagScript::SplitCommand(const XStr& command, const XStr& exchangePath, XStrList& argv) {
  argv.RemoveAll();
  const int space = command.FindChar(L' ');
  const int quote = command.FindChar(L'"');
  XStr program;
  XStr arguments;
  // FindChar counts from 1 and gives 0 for no match. In python3 "/x/t.py" the space is at 8 and
  // the quote at 9, so the program is the first 7 characters. Without any double quote the whole
  // command is the program, spaces included, and there are no arguments.
  if (space >= 1 && quote > space) {
    program = command.Left(space - 1);
    arguments = command.Mid(space + 1);
  } else if (quote == 1 && command.FindChar(L'"', 2) > 0) {
    const int second = command.FindChar(L'"', 2);
    program = command.Mid(2, second - 1);
    arguments = command.Mid(second + 1);
  } else {
    program = command;
  }
  program.Replace(kPlaceholder, exchangePath.p);
  if (program.IsEmpty())
    return false;
  // A program with a "/" is taken as it stands; whether it exists shows when Run starts it.
  if (program.FindChar(L'/') == 0) {
    program = FindOnPath(program);
    if (program.IsEmpty())
      return false;
  }
  argv.Add(program);
  // Words are split before the placeholder is filled in, so an exchange path with spaces stays one
  // argument.
  XStrList words;
  words.SplitCommandLine(arguments.p);
  for (int64_t i = 0; i < words.Count(); ++i) {
    XStr word(words.GetText(i));
    word.Replace(kPlaceholder, exchangePath.p);
    argv.Add(word);
  }
  return true;
}

clTagScript::Outcome clTagScript::Run(const XStrList& argv, uint32_t limitMs, int& exitCode, int& error) {
  exitCode = -1;
  error = 0;
  if (argv.Count() == 0) {
    error = EINVAL;
    return Outcome::NotStarted;
  }
  std::vector<std::string> store;
  for (int64_t i = 0; i < argv.Count(); ++i)
    store.push_back(XNativePath::Encode(argv.GetText(i)));
  // Pointers are taken once store is complete: a later push_back could move the strings and leave
  // them dangling.
  std::vector<char*> args;
  for (std::string& s : store)
    args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The script reads and writes only its file: its streams go nowhere, and it holds no
  // descriptor of ours. Its own process group lets a time-out end whatever it started.
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Actions run in the order they were added, so 0 to 2 are already open when everything from 3 up
  // is closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Ignored signals and the signal mask would pass through exec to the script; these are set back
  // to their defaults and nothing stays blocked.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Group 0 makes the child's own pid its group id, which is what kill(-pid) below relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int spawned;
  {
    // The inner scope releases the gate object right after the start, so it is not held while
    // waiting.
    XSpawnGate::Spawning spawning;
    spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (spawned != 0) {
    error = spawned;
    return Outcome::NotStarted;
  }

  using Clock = std::chrono::steady_clock;
  // A steady clock keeps the deadline independent of changes to the system time.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
      break;
    // A result of 0 (still running) or an interrupted call goes on to the deadline check and the
    // next poll.
    if (done < 0 && errno != EINTR) {
      error = errno;
      kill(-pid, SIGKILL);
      return Outcome::Failed;
    }
    if (Clock::now() >= deadline) {
      // The script has not been reaped yet, so its pid cannot have been given to another process.
      // It is also signalled directly, so that the blocking wait ends even if the group signal
      // missed it.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return Outcome::TimedOut;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An end by signal leaves exitCode at -1; Process picks its message by that.
  if (WIFEXITED(status)) {
    exitCode = WEXITSTATUS(status);
    return exitCode == 0 ? Outcome::Finished : Outcome::Failed;
  }
  return Outcome::Failed;
}

bool clTagScript::Process(NTag& tags, const XStr& command, XStr& message) {
  message = L"";
  const XStr local = LocalCommand();
  if (local.IsEmpty()) {
    message = XStr(L"The tag script was not run: no tag script command is set up on this computer (\"") +
              kCommandValue + L"\").";
    return false;
  }
  if (local.Compare(command.p) != 0) {
    message = L"The tag script was not run: its command is not the tag script command set up on this computer.";
    return false;
  }
  // Lives until the method ends, because ReadExchangeFile still opens the ".bin" files in it.
  XTempFolder folder;
  if (XPath::GetTempFolder().IsEmpty() || !folder.Create("kvz")) {
    message = XStr(L"The tag script was not run: no temporary folder could be made: ") + XPath::ErrnoText();
    return false;
  }
  XStr exchangePath;
  if (!WriteExchangeFile(tags, folder.Path, exchangePath)) {
    message = XStr(L"The tag script was not run: the tag file could not be written: ") + XPath::ErrnoText();
    return false;
  }
  XStrList argv;
  if (!SplitCommand(local, exchangePath, argv)) {
    message = XStr(L"The tag script was not run: its program was not found: ") + local;
    return false;
  }
  const uint32_t seconds = TimeLimitSeconds();
  int exitCode = -1;
  int error = 0;
  switch (Run(argv, seconds * 1000u, exitCode, error)) {
    case Outcome::NotStarted:
      message = XStr(L"The tag script could not be started: ") + XPath::ErrnoText(error) +
                L"; the tags stay as they were.";
      return false;
    case Outcome::TimedOut:
      message = XStr(L"The tag script did not finish within ") + XStr2Number::Int64_Str(seconds) +
                L" seconds and was stopped; the tags stay as they were.";
      return false;
    case Outcome::Failed:
      message = exitCode >= 0 ? XStr(L"The tag script failed with exit code ") + XStr2Number::Int64_Str(exitCode) +
                                    L"; the tags stay as they were."
                              : XStr(L"The tag script was ended by a signal; the tags stay as they were.");
      return false;
    case Outcome::Finished:
      break;
  }
  std::vector<uint8_t> bytes;
  // Opens the path anew, so a script that saved by renaming a new file over the old one is read
  // correctly; a symbolic link left there is refused.
  if (!ReadRegularFile(XNativePath::Encode(exchangePath.p), kMaxExchangeBytes, bytes)) {
    message = L"The tag script left no readable tag file; the tags stay as they were.";
    return false;
  }
  NTag result;
  ReadExchangeFile(bytes.data(), bytes.size(), folder.Path, result);
  // A file with just its byte-order mark also ends here: the mark is stripped and the empty line
  // adds no item.
  if (result.Count() == 0) {
    message = L"The tag script left an empty tag file; the tags stay as they were.";
    return false;
  }
  tags.CopyFrom(result);
  return true;
}

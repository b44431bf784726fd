// The converter's command lines and command files.
//
// Any bytes, read as a command line or given to the converter as its command file, never
// crash; tokens joined with quotes split back into the same tokens; and option names and
// values made from the bytes, written as a command line by the option list or by the sync
// worker's command-file writer, read back as exactly the same names and values (names
// with blanks, quotes, backslashes and leading dashes included; values with anything).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "FuzzEnvironment.h"
#include "FuzzSupport.h"
#include "engine/transmuter/TransmuterMain.h"
#include "foundation/containers/XStrList.h"
#include "foundation/os/TransmuterChild.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"

namespace {

bool SamePairs(const XListElementValue& a, const XListElementValue& b) {
  if (a.Count() != b.Count()) return false;
  for (int64_t i = 0; i < a.Count(); ++i) {
    if (XStr::CompareStatic(a.Element.GetText(i), b.Element.GetText(i)) != 0) return false;
    if (XStr::CompareStatic(a.Value.GetText(i), b.Value.GetText(i)) != 0) return false;
  }
  return true;
}

// The option list's own writer: its command line reads back as the same pairs.
void CheckListRoundTrip(const XListElementValue& list) {
  const XStr line = list.ToCommandLine();
  const XListElementValue back(line.p, 1);
  FUZZ_CHECK(SamePairs(list, back));
}

// The command file as the converter reads it: 32-bit little-endian units, those outside
// Unicode as U+FFFD; empty when it is no command file at all.
std::vector<wchar_t> ReadCommandUnits(const uint8_t* bytes, size_t size) {
  std::vector<wchar_t> units;
  if (size == 0 || size % 4 != 0) return units;
  for (size_t i = 0; i < size; i += 4) {
    const uint32_t unit = static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
                          static_cast<uint32_t>(bytes[i + 2]) << 16 | static_cast<uint32_t>(bytes[i + 3]) << 24;
    units.push_back(unit > 0x10FFFF ? wchar_t{0xFFFD} : static_cast<wchar_t>(unit));
  }
  units.push_back(0);
  return units;
}

std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

// The sync worker's writer: "-name=<quoted value>" options in a command file of UTF-32
// text; read back, the names come back and so do the values once "{qt}" is a quote again.
void CheckCommandFileRoundTrip(const std::vector<XStr>& names, const std::vector<XStr>& values) {
  XStr command;
  bool checkValues = true;
  for (size_t i = 0; i < names.size(); ++i) {
    // A value holding the escape itself cannot be told apart from an escaped quote.
    if (values[i].Find(L"{qt}")) checkValues = false;
    TransmuterChild::AppendOption(command, names[i].p, values[i].p);
  }
  const std::string path = fuzzenv::Home() + "/roundtrip.kvcmd";
  const XStr widePath = XNativePath::Decode(path);
  FUZZ_CHECK(TransmuterChild::WriteCommandFile(widePath.p, command.p));
  const std::string bytes = ReadWholeFile(path);
  unlink(path.c_str());
  FUZZ_CHECK(bytes.size() == static_cast<size_t>(command.Length()) * 4);
  if (bytes.empty()) return;
  const std::vector<wchar_t> units = ReadCommandUnits(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  FUZZ_CHECK(!units.empty() && std::wcscmp(units.data(), command.p) == 0);

  XListElementValue back;
  back.ParseCommandLine(units.data(), 1);
  FUZZ_CHECK(back.Count() == static_cast<int64_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    FUZZ_CHECK(names[i] == back.Element.GetText(static_cast<int64_t>(i)));
    if (!checkValues) continue;
    XStr value(back.Value.GetText(static_cast<int64_t>(i)));
    value.Replace(L"{qt}", L"\"");
    FUZZ_CHECK(value == values[i]);
  }
}

// Any text as a command line.
void CheckTokens(const XStr& text) {
  XStrList tokens;
  tokens.SplitCommandLine(text.p);
  int64_t total = 0;
  for (int64_t i = 0; i < tokens.Count(); ++i) total += static_cast<int64_t>(std::wcslen(tokens.GetText(i)));
  // Tokens are made of the text's own characters, less quotes, escapes and blanks.
  FUZZ_CHECK(total <= text.Length());

  // Quoted and joined, the tokens split back into themselves.
  const XStr joined = tokens.JoinQuoted();
  XStrList again;
  again.SplitCommandLine(joined.p);
  FUZZ_CHECK(again.Count() == tokens.Count());
  for (int64_t i = 0; i < tokens.Count(); ++i) FUZZ_CHECK(XStr::CompareStatic(again.GetText(i), tokens.GetText(i)) == 0);

  // Each token quoted on its own reads back as one token, the same.
  for (int64_t i = 0; i < tokens.Count() && i < 8; ++i) {
    const XStr quoted = XStr::QuoteEscaped(tokens.GetText(i));
    XStrList one;
    one.SplitCommandLine(quoted.p);
    FUZZ_CHECK(one.Count() == 1 && XStr::CompareStatic(one.GetText(0), tokens.GetText(i)) == 0);
  }

  const XListElementValue whole(text.p);
  CheckListRoundTrip(whole);
  XListElementValue fromTokens;
  fromTokens.ParseTokens(tokens);
  CheckListRoundTrip(fromTokens);
}

// Names and values from the bytes: fields between zero bytes, alternately a name and a
// value. A name cannot hold '=' (the first one ends the name when it is read), so those
// are dropped from names.
void CheckMadePairs(const uint8_t* data, size_t size) {
  std::vector<XStr> fields;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      fields.push_back(XNativePath::Decode(reinterpret_cast<const char*>(data + start), i - start));
      start = i + 1;
      if (fields.size() >= 64) break;
    }
  }
  if (fields.size() % 2) fields.emplace_back();
  std::vector<XStr> names;
  std::vector<XStr> values;
  XListElementValue list;
  for (size_t i = 0; i < fields.size(); i += 2) {
    XStr name(fields[i]);
    name.Replace(L"=", L"");
    names.push_back(name);
    values.push_back(fields[i + 1]);
    list.Add(name.p, fields[i + 1].p);
  }
  CheckListRoundTrip(list);
  CheckCommandFileRoundTrip(names, values);

  // The same fields as a process's arguments, each one whole token (as the converter gets
  // them from the sync workers' argument lists).
  std::vector<std::string> arguments;
  std::vector<const char*> argv;
  start = 0;
  for (size_t i = 0; i <= size && arguments.size() < 64; ++i) {
    if (i == size || data[i] == 0) {
      arguments.emplace_back(reinterpret_cast<const char*>(data + start), i - start);
      start = i + 1;
    }
  }
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  const XListElementValue fromArgv(static_cast<int>(argv.size()), argv.data(), 1);
  CheckListRoundTrip(fromArgv);
}

// Options through which the converter would reach outside the scratch folder: files,
// events, shared memory or descriptors named by the text. The converter runs on a command
// file only when every one of them is absent or a plain file name in the scratch folder.
bool SafeForConverter(const XListElementValue& options) {
  static const wchar_t* const kPlainNameOptions[] = {L"infile", L"outfile", L"errorfile", L"fntousefortagloaddec",
                                                      L"tmpfolder"};
  static const wchar_t* const kRefused[] = {L"kvcmd",       L"evtquit",   L"evtpause",       L"evtafterconvseterror",
                                            L"pauserfd",    L"quitterfd", L"shrbytesencoded"};
  for (int64_t i = 0; i < options.Count(); ++i) {
    const XStr name(options.Element.GetText(i));
    const wchar_t* value = options.Value.GetText(i);
    for (const wchar_t* refused : kRefused)
      if (name.Comparei(refused) == 0 && value[0]) return false;
    for (const wchar_t* plain : kPlainNameOptions) {
      if (name.Comparei(plain) != 0 || !value[0]) continue;
      if (std::wcscmp(value, L"-") == 0) continue;  // standard input, which is /dev/null here
      if (std::wcscmp(value, L".") == 0 || std::wcscmp(value, L"..") == 0) return false;
      for (const wchar_t* c = value; *c; ++c)
        if (!((*c >= L'a' && *c <= L'z') || (*c >= L'A' && *c <= L'Z') || (*c >= L'0' && *c <= L'9') ||
              *c == L'.' || *c == L'_'))
          return false;
    }
  }
  return true;
}

// The bytes as the converter's command file.
void RunConverter(const uint8_t* data, size_t size) {
  const std::vector<wchar_t> units = ReadCommandUnits(data, size);
  if (!units.empty()) {
    XListElementValue options;
    options.ParseCommandLine(units.data(), 1);
    if (!SafeForConverter(options)) return;
  }
  const std::string work = fuzzenv::Home() + "/run";
  mkdir(work.c_str(), 0700);
  const std::string path = work + "/command.kvcmd";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
  close(fd);

  const std::string argument = "-kvcmd=" + path;
  const char* argv[] = {"orbisync", "-transmuter", argument.c_str(), nullptr};
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  FUZZ_CHECK(null >= 0);
  char previous[4096];
  FUZZ_CHECK(getcwd(previous, sizeof previous) != nullptr);
  // Plain file names in the options land in the scratch folder.
  FUZZ_CHECK(chdir(work.c_str()) == 0);
  const int result = TransmuterMainEx(3, argv, null, null, null);
  FUZZ_CHECK(chdir(previous) == 0);
  close(null);
  FUZZ_CHECK(result == 0 || result == 1);
  fuzzenv::EmptyFolder(work);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzenv::Home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 16384) return 0;
  const uint8_t mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 0) {
    CheckTokens(XNativePath::Decode(reinterpret_cast<const char*>(data), size));
    // A command line after a program path in double quotes.
    XStr withProgram(L"\"/usr/bin/orbisync\" ");
    withProgram += XNativePath::Decode(reinterpret_cast<const char*>(data), size);
    const XListElementValue options(withProgram.p);
    CheckListRoundTrip(options);
    // From any start position, inside the text or not.
    const int startPos = size > 0 ? static_cast<int>(static_cast<int8_t>(data[size - 1])) * 4 : 0;
    const XStr text = XNativePath::Decode(reinterpret_cast<const char*>(data), size);
    const XListElementValue fromPosition(text.p, startPos);
    CheckListRoundTrip(fromPosition);
  } else if (mode == 1) {
    CheckMadePairs(data, size);
  } else {
    RunConverter(data, size);
  }
  return 0;
}

/*
 * Sets up what a destination test runs against and turns the log bytes back into comparable text.
 * The constructor installs the built-in modules, creates the engine, then creates the log under
 * the root folder. Log() lends out the open file, while LogText() reads the same file again by its
 * path and decodes it. The static helpers use no member, so they work without an instance.
 */
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/modules/BuiltinModules.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XStr.h"
#include "sync/SyncTestEnv.h"
#include "sync/clsSyncManager.h"

// A profile folder of its own, the engine (whose device-name store the file list uses)
// and a detailed log file, for the tests of the destinations.
class DestinationTestEnv {
public:
  DestinationTestEnv() {
    // The static initializer runs once per process, however many environments the tests create.
    static bool installed = [] {
      InstallBuiltinModules();
      return true;
    }();
    (void)installed;
    engine_ = std::make_unique<clsSyncManager>();
    logPath_ = env_.Root() + "/detailed.log";
    log_.Open(XStr::FromUTF8(logPath_.c_str()).p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways, false, true);
  }

  const std::string& Root() const { return env_.Root(); }
  std::string Profile(const std::string& name) const { return env_.Profile(name); }
  clsSyncManager& Engine() { return *engine_; }
  XFile* Log() { return &log_; }

  // The detailed log as UTF-8 with LF line ends (the file holds UTF-16LE with CR LF).
  std::string LogText() const { return DecodeLog(ReadText(logPath_)); }

  // A file that cannot be opened reads as an empty string.
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static std::string DecodeLog(const std::string& bytes) {
    size_t at = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                        static_cast<unsigned char>(bytes[1]) == 0xFE
                    ? 2
                    : 0;
    std::u16string units;
    // Low byte first; an odd last byte is ignored.
    for (; at + 1 < bytes.size(); at += 2)
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                            static_cast<unsigned char>(bytes[at + 1]) << 8));
    std::wstring wide;
    for (size_t i = 0; i < units.size(); ++i) {
      uint32_t c = units[i];
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
        c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
      // A CR is dropped just before an LF; a lone CR stays.
      if (c == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') continue;
      wide.push_back(static_cast<wchar_t>(c));
    }
    return N(XStr(wide.c_str()));
  }
  static void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static uint64_t FileSize(const std::string& path) {
    // lstat measures a symbolic link itself, not its target; UINT64_MAX tells a failure from an
    // empty file.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return UINT64_MAX;
    return static_cast<uint64_t>(st.st_size);
  }
  static XStr W(const std::string& utf8) { return XStr::FromUTF8(utf8.c_str()); }
  static std::string N(const XStr& text) {
    XStr copy(text.p);
    return copy.GetUTF8();
  }

private:
  // Destroyed in reverse order: the log and the engine go before env_.
  SyncTestEnv env_;
  std::unique_ptr<clsSyncManager> engine_;
  std::string logPath_;
  XFile log_;
};

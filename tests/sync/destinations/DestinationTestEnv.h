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
  std::string LogText() const { return ReadText(logPath_); }

  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static uint64_t FileSize(const std::string& path) {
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
  SyncTestEnv env_;
  std::unique_ptr<clsSyncManager> engine_;
  std::string logPath_;
  XFile log_;
};

#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "foundation/files/XPath.h"

// Points every folder the engine uses (home, data, profile, settings store, temporary
// files, time zone) into a scratch folder of the test. The process-wide parts stay in
// one folder for the whole run; the profile folder is new for every test.
class SyncTestEnv {
public:
  SyncTestEnv() {
    // Removed when the test program ends (each test of ctest is a program of its own, so
    // a folder left behind would pile up run after run).
    static ScratchFolder base;
    static const bool pointed = [] {
      const std::string& b = base.Path();
      setenv("HOME", b.c_str(), 1);
      setenv("XDG_DATA_HOME", (b + "/data").c_str(), 1);
      setenv("TMPDIR", b.c_str(), 1);
      setenv("TZ", "UTC", 1);
      std::filesystem::create_directories(b + "/data");
      return true;
    }();
    (void)pointed;
    static int counter = 0;
    root_ = base.Path() + "/t" + std::to_string(++counter);
    std::filesystem::create_directories(root_ + "/appdata");
    setenv("_APPDATA_OVERRIDE", (root_ + "/appdata").c_str(), 1);
    setenv("XCLASS_XREGISTRY_LOCATION", (root_ + "/XRegistry").c_str(), 1);
    XPath::SetProgramDataFolder(L"Orbisync");
  }
  const std::string& Root() const { return root_; }
  std::string Profile(const std::string& name) const { return root_ + "/appdata/Orbisync/" + name; }

  static std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

private:
  std::string root_;
};

#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

// A fresh folder of its own for one test, removed with everything in it afterwards
// (symbolic links removed, never followed). Unique per process and call, so tests can
// run in parallel.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && base[0] == '/' ? base : "/tmp") + "/platform-test-XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~ScratchFolder() {
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int type, struct FTW*) {
          // A test may have left a folder without write permission. Only folders are
          // touched: chmod on a symbolic link would change what it points at.
          if (type == FTW_DP) chmod(p, 0700);
          remove(p);
          return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
  }

 private:
  std::string path_;
};

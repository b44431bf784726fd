#pragma once

// A private home for targets that run whole parts of the program (the converter, the
// settings store): the home folder, the application's data folders, the settings file and
// the temporary folder all point into the process's scratch folder, so that nothing such
// a target runs ever reads or writes the user's real files.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "FuzzSupport.h"

namespace fuzzenv {

// The private home (made once, inside the scratch folder), with the environment pointed
// at it. Call it first, from LLVMFuzzerInitialize.
inline const std::string& Home() {
  static const std::string home = [] {
    const std::string path = fuzz::ScratchFolder() + "/home";
    mkdir(path.c_str(), 0700);
    setenv("HOME", path.c_str(), 1);
    setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
    setenv("_APPDATA_OVERRIDE", (path + "/appdata").c_str(), 1);
    setenv("XCLASS_XREGISTRY_LOCATION", (path + "/settings.json").c_str(), 1);
    setenv("TMPDIR", path.c_str(), 1);
    unsetenv("KAVORA_DEBUG");
    return path;
  }();
  return home;
}

// Removes everything inside folder (not the folder itself), so that disk use stays
// bounded from one input to the next.
inline void EmptyFolder(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    std::filesystem::remove_all(entry.path(), error);
}

}  // namespace fuzzenv

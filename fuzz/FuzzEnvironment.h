#pragma once

// A private home for a fuzz target's process: the settings store, the application's data
// folders and the temporary folder all point into one scratch folder of its own, so that
// nothing a target runs ever reads or writes the user's real files.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzenv {

// The process's scratch folder (made once, under $TMPDIR or else the working folder),
// with the environment pointed at it.
inline const std::string& Home() {
  static const std::string home = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : ".") + "/fuzzhome-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    char* real = realpath(pattern.c_str(), nullptr);
    if (!real) abort();
    std::string path(real);
    free(real);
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

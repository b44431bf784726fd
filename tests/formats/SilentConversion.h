#pragma once
// The fixture of conversions through the built program ("orbisync -transmuter -silent")
// to WAV: a scratch home with a settings store of its own, the program run with nothing
// but that home in its environment, and its exit code and error output.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <memory>
#include <string>

#include "fixtures/ScratchFolder.h"
#include "formats/WaveTestSupport.h"

namespace wavetest {

struct ConvertResult {
  int Exit = -1;
  std::string Err;
};

class SilentConversion : public testing::Test {
 protected:
  void SetUp() override { settings_ = std::make_unique<ScopedSettings>(Home() + "/XRegistry"); }
  std::string Home() const { return scratch_.Path(); }
  std::string File(const std::string& name) const { return Home() + "/" + name; }

  ConvertResult Convert(const std::string& in, const std::string& out) {
    const std::string err = File("stderr.txt");
    const std::string command = "env -i XCLASS_XREGISTRY_LOCATION='" + Home() + "/XRegistry' HOME='" + Home() +
                                "' TMPDIR='" + Home() + "' PATH=/usr/bin:/bin LANG=C.UTF-8 '" +
                                ORBISYNC_BINARY_DIR + "/app/orbisync' -transmuter '-infile=" + in + "' '-outfile=" +
                                out + "' -convert_to=Wave -silent >/dev/null 2>'" + err + "'";
    ConvertResult r;
    int status = 0;
    RunCommand(command, &status);
    r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const Bytes text = ReadFileBytes(err);
    r.Err.assign(text.begin(), text.end());
    return r;
  }

  ScratchFolder scratch_;
  std::unique_ptr<ScopedSettings> settings_;
};

}  // namespace wavetest

#pragma once
// Runs the converter in this process over the test modules, with its console and
// error streams in files, and hands back what it wrote.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/ModuleRegistry.h"
#include "engine/TestModules.h"
#include "engine/ToneModules.h"
#include "engine/transmuter/clTransmuter.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/os/TransmuterChild.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/text/XNativePath.h"

struct TransmuterRun {
  int Result = -1;
  std::string Console;
  std::string Errors;
};

class TransmuterFixture {
public:
  TransmuterFixture() {
    tone::Ctl() = tone::Control{};
    // Settings and temporary files of the converter stay inside the test's folder.
    setenv("XCLASS_XREGISTRY_LOCATION", scratch.File("XRegistry").c_str(), 1);
    setenv("_APPDATA_OVERRIDE", scratch.File("appdata").c_str(), 1);
    setenv("TMPDIR", scratch.Path().c_str(), 1);
    unsetenv("KAVORA_DEBUG");
  }

  std::string File(const std::string& name) const { return scratch.File(name); }
  const std::string& Folder() const { return scratch.Path(); }

  TransmuterRun RunEngine(const std::vector<std::string>& args, int inputFd = -1) {
    std::vector<const char*> argv;
    for (const std::string& arg : args)
      argv.push_back(arg.c_str());
    const XListElementValue arguments(static_cast<int>(argv.size()), argv.data(), 0);
    const std::string console = scratch.File("console.txt");
    const std::string errors = scratch.File("errors.txt");
    const int out = open(console.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(errors.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    TransmuterRun run;
    {
      clTransmuter engine(arguments, out, err, inputFd);
      run.Result = engine.Result;
    }
    close(out);
    close(err);
    run.Console = tone::ReadFile(console);
    run.Errors = tone::ReadFile(errors);
    return run;
  }

  // A stereo 16-bit tone file of n frames with samples 1, 2, 3, ...
  std::vector<int16_t> MakeInput(const std::string& name, size_t frames, tone::ToneFormat format = {}) {
    std::vector<int16_t> samples(frames * format.Channels);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<int16_t>(i % 30000 + 1);
    tone::WriteFile(File(name), tone::MakeTone(format, samples));
    return samples;
  }

private:
  ScratchFolder scratch;
  testmodules::ScopedModuleTables tables{tone::Tables()};
};

// Lines of a text, cut at CR LF.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

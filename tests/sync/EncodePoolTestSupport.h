#pragma once

// What the transcoding pool's tests share: a private temporary folder, audio made with
// sox, ffmpeg and lame, and a run entry driven to its end the way a sync run collects.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/modules/BuiltinModules.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/text/XNativePath.h"
#include "sync/clsEncodePool.h"
#include "tags/NTag.h"

namespace pooltest {

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The shell's quoting of one argument.
inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

inline int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The first line a command prints.
inline std::string ShellOutput(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
      text += buffer;
    pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

// A sine tone of sox: seconds long, with bits per sample, rate and channels.
inline void MakeTone(const std::string& path, double seconds, int bits, int rate = 44100, int channels = 2,
                     double volume = 0.5) {
  ASSERT_EQ(Shell("sox -n -b " + std::to_string(bits) + " -r " + std::to_string(rate) + " -c " +
                  std::to_string(channels) + " " + Quote(path) + " synth " + std::to_string(seconds) +
                  " sine 440 vol " + std::to_string(volume)),
            0)
      << path;
}

inline std::string Soxi(const std::string& option, const std::string& path) {
  return ShellOutput("soxi " + option + " " + Quote(path) + " 2>/dev/null");
}

struct Finished {
  std::string Source;
  std::string Error;
  std::vector<uint8_t> Output;
  std::string OutputPath;
  std::vector<uint8_t> Art;
  STkVAudioInfo Info{};
  std::string Album;
};

class EncodePoolTestBase : public ::testing::Test {
 protected:
  EncodePoolTestBase()
      : tmp_("TMPDIR", scratch_.Path()),
        home_("HOME", scratch_.Path()),
        registry_("XCLASS_XREGISTRY_LOCATION", scratch_.File("XRegistry")),
        appdata_("_APPDATA_OVERRIDE", scratch_.File("appdata")) {
    InstallBuiltinModules();
    std::filesystem::create_directories(scratch_.File("library"));
  }

  std::string Library(const std::string& name) const { return scratch_.File("library/" + name); }
  // Where this process and its converters keep their temporary files.
  std::string TempFolder() const { return scratch_.File("orbisync-" + std::to_string(geteuid())); }
  // Every file left in the temporary folder, but for the lock files of the named process
  // mutexes ("xmutex-..."), which the converters share and keep by design.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& item : std::filesystem::recursive_directory_iterator(TempFolder(), ignored)) {
      const std::string name = item.path().filename().string();
      if (name.rfind("xmutex-", 0) != 0)
        names.push_back(name);
    }
    return names;
  }

  static void Configure(clsEncodePool& pool, uint32_t workers) {
    pool.SetTransmuterExecutable(XNativePath::Decode(POOL_TEST_CHILD));
    pool.SetWantedWorkers(workers);
  }

  static STEncodeJobRequest Request(const std::string& path) {
    STEncodeJobRequest request;
    request.SourcePath = XNativePath::Decode(path);
    return request;
  }

  // Queues the files and collects every job as a run does, keeping a copy of each output
  // before the job is let go. A run that takes longer than the limit fails the test.
  static std::vector<Finished> RunAll(clsEncodePool& pool, uint32_t entry, const std::vector<std::string>& files,
                                      int limitSeconds = 120) {
    std::vector<STEncodeJobRequest> requests;
    for (const std::string& file : files)
      requests.push_back(Request(file));
    pool.AddJobs(entry, requests);
    return Collect(pool, entry, limitSeconds);
  }

  // Hands every job of the entry to `take` as the pool gives it out, as a run collects
  // them, sleeping on the pool's own signal of a finished job in between. The limit only
  // bounds a pool that never finishes: false, with a failure, when it is reached.
  static bool ForEachFinished(clsEncodePool& pool, uint32_t entry,
                              const std::function<void(clsEncodePool::Job& job)>& take, int limitSeconds = 120) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    for (;;) {
      bool noMore = false;
      clsEncodePool::Job* job = pool.NextFinishedJob(entry, noMore);
      if (noMore)
        return true;
      if (!job->SourcePath.IsEmpty()) {
        take(*job);
        continue;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the pool did not finish in time";
        return false;
      }
      pool.WaitForFinishedJob(entry, 500);
    }
  }

  static std::vector<Finished> Collect(clsEncodePool& pool, uint32_t entry, int limitSeconds = 120) {
    std::vector<Finished> done;
    ForEachFinished(
        pool, entry,
        [&](clsEncodePool::Job& job) {
          Finished item;
          item.Source = XNativePath::Encode(job.SourcePath.p);
          item.Error = XNativePath::Encode(job.ErrorText.p);
          item.OutputPath = XNativePath::Encode(job.StorePath.p);
          if (item.Error.empty())
            item.Output = ReadBytes(item.OutputPath);
          item.Art.assign(job.ArtBytes.data, job.ArtBytes.data + job.ArtBytes.used);
          item.Info = job.AudioInfo;
          item.Album = XNativePath::Encode(job.Tags.GetTag(L"Album").p);
          done.push_back(std::move(item));
        },
        limitSeconds);
    return done;
  }

  static const Finished* Find(const std::vector<Finished>& done, const std::string& source) {
    for (const Finished& item : done)
      if (item.Source == source)
        return &item;
    return nullptr;
  }

  ScratchFolder scratch_;
  ScopedEnv tmp_;
  ScopedEnv home_;
  ScopedEnv registry_;
  ScopedEnv appdata_;
};

// Settings of a sync: name/value pairs.
inline void SetAll(NTag& settings, std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> values) {
  for (const auto& [name, value] : values)
    settings.SetTag(name, value);
}

}  // namespace pooltest

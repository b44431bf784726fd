#pragma once

// What the sync-run tests share: a profile with one folder sync in "Syncs.bin", a small
// tagged library made with sox, flac and lame, the engine with the destinations' factory
// and a converter that counts its starts, and readers for the logs and the files a run
// leaves behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/modules/BuiltinModules.h"
#include "fixtures/ScopedEnv.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XNativePath.h"
#include "sync/EncodePoolTestSupport.h"
#include "sync/SyncPaths.h"
#include "sync/SyncTestEnv.h"
#include "sync/clsASync.h"
#include "sync/clsEncodePool.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "tags/NTag.h"

namespace runtest {

namespace fs = std::filesystem;

inline std::string Q(const std::string& text) { return pooltest::Quote(text); }
inline int Shell(const std::string& command) { return pooltest::Shell(command); }

// The text of a UTF-16LE log with its byte-order mark; other characters than ASCII
// become "?". Empty when the mark is missing.
inline std::string ReadUtf16Log(const std::string& path) {
  const std::vector<uint8_t> bytes = SyncTestEnv::ReadBytes(path);
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) return std::string();
  std::string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const unsigned unit = bytes[i] | (bytes[i + 1] << 8);
    text.push_back(unit < 128 ? static_cast<char>(unit) : '?');
  }
  return text;
}

inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every regular file below a folder, as paths relative to it, sorted.
inline std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> files;
  std::error_code ignored;
  for (const auto& item : fs::recursive_directory_iterator(root, ignored))
    if (item.is_regular_file()) files.push_back(fs::relative(item.path(), root).string());
  std::sort(files.begin(), files.end());
  return files;
}

inline std::vector<std::string> Folders(const std::string& root) {
  std::vector<std::string> folders;
  std::error_code ignored;
  for (const auto& item : fs::recursive_directory_iterator(root, ignored))
    if (item.is_directory()) folders.push_back(fs::relative(item.path(), root).string());
  std::sort(folders.begin(), folders.end());
  return folders;
}

// Moves a file's modification time on, so that the index sees the change even within
// the second the file was made in.
inline void Touch(const std::string& path, int secondsAhead) {
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(secondsAhead));
}

class SyncRunTestBase : public ::testing::Test {
protected:
  static constexpr const wchar_t* kID = L"4242";

  SyncRunTestBase() : home_("HOME", env_.Root()) {
    static bool installed = [] {
      InstallBuiltinModules();
      return true;
    }();
    (void)installed;
    clsASync::SetFileAccessFactory(&clFileAccessFactory::Create);
    fs::create_directories(Library());
    fs::create_directories(Dest());
    counter_ = env_.Root() + "/children.txt";
    converter_ = env_.Root() + "/converter.sh";
    std::ofstream(converter_) << "#!/bin/sh\necho started >> " << Q(counter_) << "\nexec " << Q(POOL_TEST_CHILD)
                              << " \"$@\"\n";
    fs::permissions(converter_, fs::perms::owner_all);
  }

  ~SyncRunTestBase() override { engine_.reset(); }

  std::string Library() const { return env_.Root() + "/library"; }
  std::string Album() const { return Library() + "/Mara/Harbour"; }
  std::string Dest() const { return env_.Root() + "/dest"; }
  std::string Profile(const std::string& name) const { return env_.Profile(name); }
  std::string SummaryLog() const { return XNativePath::Encode(SyncPaths::LogFile(kID, false).p); }
  std::string DetailedLog() const { return XNativePath::Encode(SyncPaths::LogFile(kID, true).p); }
  // Converter children started so far.
  size_t ChildrenStarted() const { return Count(DestinationText(counter_), "started"); }

  static std::string DestinationText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The settings of the example sync: a local folder, FLAC converted to 16-bit 48 kHz
  // stereo AIFF, MP3 copied, missing files deleted.
  void DefaultSettings(NTag& settings) const {
    pooltest::SetAll(settings, {{L"Type", L"2"},
                                {L"uniqueid", kID},
                                {L"ShownName", L"Test folder"},
                                {L"Naming", L"[artist]/[album]/[title]"},
                                {L"Copy1To1", L".mp3"},
                                {L"LossyEnc", L"AIFF"},
                                {L"BitDepth", L"16"},
                                {L"Frequency", L"48000"},
                                {L"Channel", L"2"},
                                {L"DelMissingFiles", L"1"},
                                // Runs only on request, so that no run starts by itself
                                // when the folder is first seen.
                                {L"WhenSync", L"1"}});
    settings.SetTag(L"ShareLocation", XNativePath::Decode(Dest()).p);
    settings.SetTag(L"LibPaths", XNativePath::Decode(Library()).p);
  }

  static void WriteSyncsBin(const std::string& path, NTag& settings) {
    XMemBuffer blob;
    ASSERT_TRUE(settings.ToRawData(blob));
    std::vector<uint8_t> bytes;
    const uint32_t n = static_cast<uint32_t>(blob.used);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
    bytes.insert(bytes.end(), blob.data, blob.data + blob.used);
    fs::create_directories(fs::path(path).parent_path());
    SyncTestEnv::WriteBytes(path, bytes);
  }

  // Three FLAC files and one MP3 of "Mara", album "Harbour", and a resource-fork file
  // that is no audio.
  void MakeLibrary() {
    fs::create_directories(Album());
    const std::string wav = env_.Root() + "/tone.wav";
    pooltest::MakeTone(wav, 0.5, 16, 44100, 2, 0.3);
    for (const char* title : {"Tide", "Shore", "Gull"})
      ASSERT_EQ(Shell("flac --silent -f -T ARTIST=Mara -T ALBUM=Harbour -T TITLE=" + std::string(title) + " -o " +
                      Q(Album() + "/" + title + ".flac") + " " + Q(wav)),
                0);
    MakeMp3("first");
    std::ofstream(Album() + "/._x.flac") << "Mac OS X resource fork, not audio";
  }

  void MakeMp3(const std::string& comment) {
    const std::string wav = env_.Root() + "/tone.wav";
    ASSERT_EQ(Shell("lame --quiet -b 128 --tt Beacon --ta Mara --tl Harbour --tc " + Q(comment) + " " + Q(wav) + " " +
                    Q(Album() + "/Beacon.mp3")),
              0);
  }

  // Writes "Syncs.bin" and starts the engine over it.
  void StartEngine(NTag& settings) {
    WriteSyncsBin(Profile("Syncs.bin"), settings);
    engine_ = std::make_unique<clsSyncManager>();
    engine_->Pool().SetTransmuterExecutable(XNativePath::Decode(converter_));
    ASSERT_EQ(engine_->GetSyncCount(), 1);
  }

  clsASync& Sync() { return *engine_->Syncs[0]; }

  // Requests a run and waits until it has ended (its result line is in the summary
  // log and the sync is idle). Returns the summary log's text of that run.
  std::string RunOnce(int limitSeconds = 120) {
    const std::string before = ReadUtf16Log(SummaryLog());
    const size_t results = Results(before);
    EXPECT_TRUE(engine_->RequestSyncByID(kID));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    for (;;) {
      const std::string now = ReadUtf16Log(SummaryLog());
      if (Results(now) > results && !Sync().Running && !Sync().IsSyncRequested()) return now.substr(before.size());
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the run did not end in time";
        return now.substr(std::min(before.size(), now.size()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static size_t Results(const std::string& log) {
    return Count(log, "Successfully completed in") + Count(log, "Sync incomplete") +
           Count(log, "Sync cancelled.");
  }

  // The one sync's settings as "Syncs.bin" holds them once the engine saved them.
  std::unique_ptr<NTag> SavedSettings(const wchar_t* waitFor) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const std::vector<uint8_t> bytes = SyncTestEnv::ReadBytes(Profile("Syncs.bin"));
      auto records = clsSyncManager::ParseSyncRecords(bytes.data(), bytes.size());
      if (records.size() == 1 && (!waitFor || !records[0]->GetTag(waitFor).IsEmpty())) return std::move(records[0]);
      if (std::chrono::steady_clock::now() > deadline) return records.empty() ? nullptr : std::move(records[0]);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  SyncTestEnv env_;
  ScopedEnv home_;
  std::string counter_;
  std::string converter_;
  std::unique_ptr<clsSyncManager> engine_;
};

}  // namespace runtest

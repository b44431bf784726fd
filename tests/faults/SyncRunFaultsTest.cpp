// A sync run to a local folder ("Type" 2) through orbisync-sync-driver, with every file
// call of the driver failing in turn and with kills at moments spread over the run: a
// first sync into an empty folder, and a re-sync that stores one changed file again and
// deletes the copy of a removed source. The library holds a FLAC file, which the run
// converts to MP3 in a converter child, and an MP3 and a WAV file, which it copies.
//
// The faults reach the driver's own calls: the library index, the device-name store,
// the file list "FileList-<id>.fl", "Syncs.bin", the settings store, the logs, the
// copies and tag rewrites of the pool's outputs and the stored files in the destination.
// The converter child and its encoder run untouched (they are other programs); their
// failures reach the run as a failed job.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "faults/FaultDriver.h"
#include "fixtures/ScratchFolder.h"

namespace {

constexpr const char* kSyncID = "4242";

std::string DriverPath() { return ORBISYNC_SYNC_DRIVER; }

// A file of the destination after a clean run, with the tags it must carry.
struct Stored {
  const char* Name;  // below the destination folder
  const char* Title;
  const char* Artist;
  const char* Genre;
};

// The first sync stores all three; the re-sync stores the FLAC's copy again with its new
// genre and deletes the WAV's copy, whose source is gone.
const Stored kFirst[] = {
    {"Mara Lind/Harbour Lights/01 Tide.mp3", "Tide", "Mara Lind", "Folk"},
    {"Oskar Vale/Night Trains/02 Sleeper Car.mp3", "Sleeper Car", "Oskar Vale", "Electronic"},
    {"Oskar Vale/Night Trains/Platform Nine.wav", "Platform Nine", "Oskar Vale", nullptr},
};
const Stored kResync[] = {
    {"Mara Lind/Harbour Lights/01 Tide.mp3", "Tide", "Mara Lind", "Sea Shanty"},
    {"Oskar Vale/Night Trains/02 Sleeper Car.mp3", "Sleeper Car", "Oskar Vale", "Electronic"},
};
constexpr const char* kRemoved = "Oskar Vale/Night Trains/Platform Nine.wav";

constexpr const char* kFlac = "lib/Mara Lind/Harbour Lights/Tide.flac";
constexpr const char* kMp3 = "lib/Oskar Vale/Night Trains/Sleeper Car.mp3";
constexpr const char* kWav = "lib/Oskar Vale/Night Trains/Platform Nine.wav";

// The dates of the sources: fixed, so every prepared folder is the same.
constexpr time_t kSourceDate = 1735732800;   // 2025-01-01 12:00 UTC
constexpr time_t kChangedDate = 1735819200;  // a day later

bool SetDate(const std::string& path, time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// The library's files, made once with sox, flac, lame and ffmpeg; the FLAC file with a
// changed genre for the re-sync lies beside them.
class Library {
 public:
  static Library& Get() {
    static Library library;
    return library;
  }
  std::string Root() const { return Folder.Path(); }
  std::string Problem;

 private:
  Library() {
    const std::string tone = Folder.File("tone.wav");
    int status = 0;
    faults::RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "1", "sine", "440", "vol",
                     "0.5"},
                    &status);
    if (status != 0) {
      Problem = "sox made no tone";
      return;
    }
    std::filesystem::create_directories(Folder.File("lib/Mara Lind/Harbour Lights"));
    std::filesystem::create_directories(Folder.File("lib/Oskar Vale/Night Trains"));
    std::filesystem::create_directories(Folder.File("changed"));
    const std::vector<std::vector<std::string>> tools = {
        {"flac", "-s", "-f", "-T", "ARTIST=Mara Lind", "-T", "ALBUM=Harbour Lights", "-T", "TITLE=Tide", "-T",
         "TRACKNUMBER=1", "-T", "GENRE=Folk", "-o", Folder.File(kFlac), tone},
        {"lame", "--silent", "-b", "128", "--ta", "Oskar Vale", "--tl", "Night Trains", "--tt", "Sleeper Car", "--tn",
         "2", "--tg", "Electronic", tone, Folder.File(kMp3)},
        {"ffmpeg", "-loglevel", "error", "-y", "-i", tone, "-metadata", "artist=Oskar Vale", "-metadata",
         "album=Night Trains", "-metadata", "title=Platform Nine", "-c", "copy",
         Folder.File(kWav)},
        {"cp", Folder.File(kFlac), Folder.File("changed/Tide.flac")},
        {"metaflac", "--remove-tag=GENRE", "--set-tag=GENRE=Sea Shanty", Folder.File("changed/Tide.flac")},
    };
    for (const auto& tool : tools) {
      faults::RunTool(tool, &status);
      if (status != 0) {
        Problem = tool[0] + " failed to make the library";
        return;
      }
    }
    for (const char* name : {kFlac, kMp3, kWav})
      if (!SetDate(Folder.File(name), kSourceDate)) Problem = "the sources' dates could not be set";
    if (!SetDate(Folder.File("changed/Tide.flac"), kChangedDate)) Problem = "the changed source's date could not be set";
  }
  ScratchFolder Folder;
};

// The sync's settings: FLAC becomes MP3 through lame, MP3 and WAV are copied, copies of
// removed sources are deleted.
std::vector<std::string> SyncSettings(const faults::Workspace& ws) {
  return {"Type=2",
          std::string("uniqueid=") + kSyncID,
          "ShownName=Fault folder",
          "LibPaths=" + ws.WorkFile("lib"),
          "ShareLocation=" + ws.WorkFile("dest"),
          "Naming=[artist]/[album]/[track] [title]",
          "Copy1To1=.mp3;.wav",
          "LossyEnc=mp3 (Lame)",
          "LossyEncSettings=-b 128",
          "DelMissingFiles=1"};
}

std::vector<std::string> Driver(const faults::Workspace& ws, std::vector<std::string> words) {
  std::vector<std::string> argv = {DriverPath(), "--data", ws.WorkFile("data")};
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

// Puts a state into the work folder. The first time in a workspace it is made there (the
// sync added, for the re-sync also run once and the library changed) and kept beside the
// work folder; later runs copy it back with its dates.
void PrepareState(const faults::Workspace& ws, bool resync) {
  const std::string kept = ws.Root + (resync ? "/prepared-resync" : "/prepared-first");
  std::error_code error;
  if (std::filesystem::exists(kept + "/ready", error)) {
    faults::RunTool({"cp", "-a", kept + "/work/.", ws.Work});
    return;
  }
  const Library& library = Library::Get();
  int status = 0;
  faults::RunTool({"cp", "-a", library.Root() + "/lib", ws.Work}, &status);
  std::filesystem::create_directories(ws.WorkFile("dest"));
  std::vector<std::string> add = {"--cores", "1", "add"};
  for (const std::string& setting : SyncSettings(ws)) add.push_back(setting);
  faults::RunTool(Driver(ws, add), &status);
  if (status != 0) return;
  if (resync) {
    faults::RunTool(Driver(ws, {"run", kSyncID}), &status);
    if (status != 0) return;
    faults::RunTool({"cp", "-a", library.Root() + "/changed/Tide.flac", ws.WorkFile(kFlac)});
    std::filesystem::remove(ws.WorkFile(kWav), error);
  }
  std::filesystem::create_directories(kept);
  faults::RunTool({"cp", "-a", ws.Work, kept + "/work"});
  faults::WriteFile(kept + "/ready", "");
}

// Decodes a stored file and reads its tags with ffmpeg's tools.
std::string VerifyStored(const std::string& path, const Stored& expected) {
  const std::string pcm = faults::RunTool({"ffmpeg", "-loglevel", "error", "-i", path, "-f", "s16le", "-"});
  // One second of 44.1 kHz stereo; an MP3 carries its encoder's delay and padding.
  constexpr long long kBytes = 44100 * 4;
  if (std::llabs(static_cast<long long>(pcm.size()) - kBytes) > kBytes / 10)
    return std::string(expected.Name) + " decodes to " + std::to_string(pcm.size()) + " bytes, not about " +
           std::to_string(kBytes);
  const std::string tags = faults::RunTool({"ffprobe", "-loglevel", "error", "-show_entries",
                                            "format_tags=title,artist,genre", "-of", "default=noprint_wrappers=1",
                                            path});
  for (const char* value : {expected.Title, expected.Artist, expected.Genre})
    if (value && tags.find(std::string("=") + value + "\n") == std::string::npos)
      return std::string(expected.Name) + " lacks \"" + value + "\" among its tags: " + tags;
  return "";
}

std::string DetailedLogName() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char name[64];
  std::snprintf(name, sizeof name, "DetailedLog-%04d-%02d-%02d.txt", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return name;
}

faults::Operation SyncRun(bool resync) {
  faults::Operation op;
  op.Name = resync ? "sync re-run to a folder" : "first sync to a folder";
  op.Program = "orbisync-sync-driver";
  op.Prepare = [resync](const faults::Workspace& ws) { PrepareState(ws, resync); };
  op.Command = [](const faults::Workspace& ws) { return Driver(ws, {"run", kSyncID}); };
  const std::string profile = "data/Orbisync/";
  op.Targets = {profile + "Syncs.bin",
                profile + "XRegistry",
                profile + "XRegistry.lock",
                profile + "FileList-" + kSyncID + ".fl",
                profile + "DeviceFileName.bin",
                profile + "DeviceFileNameHash.bin",
                profile + "FileNames.bin",
                profile + "FileNamesHash.bin"};
  op.Logs = {profile + "AppLog.txt", profile + "AppLog-previous.txt", profile + "Logs-" + kSyncID + "/SyncLog.txt",
             profile + "Logs-" + kSyncID + "/" + DetailedLogName()};
  for (int column = 0; column < 8; ++column) {
    op.Targets.push_back(profile + "Meta-" + std::to_string(column) + ".bin");
    op.Targets.push_back(profile + "MetaHash-" + std::to_string(column) + ".bin");
  }
  for (const Stored& stored : kFirst) op.Targets.push_back(std::string("dest/") + stored.Name);
  op.VerifyClean = [resync](const faults::Workspace& ws) -> std::string {
    if (resync) {
      std::error_code error;
      if (std::filesystem::exists(ws.WorkFile(std::string("dest/") + kRemoved), error))
        return std::string(kRemoved) + " was not deleted";
      for (const Stored& stored : kResync)
        if (std::string problem = VerifyStored(ws.WorkFile(std::string("dest/") + stored.Name), stored);
            !problem.empty())
          return problem;
      return "";
    }
    for (const Stored& stored : kFirst)
      if (std::string problem = VerifyStored(ws.WorkFile(std::string("dest/") + stored.Name), stored);
          !problem.empty())
        return problem;
    return "";
  };
  // The stored files must be their clean selves byte for byte. The profile's files hold
  // dates and the work folder's paths (and hashes of them), so no two folders' agree in
  // bytes: whether they load and agree with the destination shows in the next clean run,
  // which every run that changed anything is followed by.
  op.IsNew = [profile](const std::string& target, const std::string& bytes, const std::string& clean) {
    return target.rfind(profile, 0) == 0 || bytes == clean;
  };
  op.CheckNextRun = true;
  op.ReportsError = [](const faults::RunOutcome& outcome) {
    return outcome.Out.find("Sync incomplete") != std::string::npos ||
           outcome.Err.find_first_not_of(" \t\r\n") != std::string::npos;
  };
  op.SampleLimit = 12;
  op.SampleCap = 8;
  return op;
}

class SyncRunFaults : public ::testing::TestWithParam<bool> {};

TEST_P(SyncRunFaults, EveryFailedCallLeavesOldOrNewFilesAndANextRunCompletes) {
  ASSERT_EQ(Library::Get().Problem, "");
  faults::ExpectFaultRule(SyncRun(GetParam()));
}

// The reads alone, every one failed in turn: a failed read must never pass for the end
// of a file or a tag the file lacks (a library file's tags, the destination's file list,
// the store of the names stored files have there), which would store a wrong copy, or
// forget a stored file, and report success.
TEST_P(SyncRunFaults, EveryFailedReadFailsTheRunOrChangesNothing) {
  ASSERT_EQ(Library::Get().Problem, "");
  faults::Operation op = SyncRun(GetParam());
  op.Name += ", reads";
  op.Calls = "read,pread";
  op.SampleLimit = 0;
  op.SampleCap = 0;
  faults::ExpectFaultRule(op, {"EIO"});
}

TEST_P(SyncRunFaults, KillsLeaveOldOrNewFilesAndANextRunCompletes) {
  ASSERT_EQ(Library::Get().Problem, "");
  faults::ExpectKillRule(SyncRun(GetParam()), faults::KillPoints());
}

INSTANTIATE_TEST_SUITE_P(States, SyncRunFaults, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "resync" : "first_sync");
                         });

}  // namespace

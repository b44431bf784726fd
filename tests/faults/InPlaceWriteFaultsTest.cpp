// Failed calls and kills during the writes that replace a file the user already has: a
// tag write into an existing WAV, FLAC, MP3, M4A or Ogg file (each growing past the room
// the file keeps for its tags), a FLAC and an M4A tag write that fit the room the file
// keeps (its padding, the free box behind its movie box) and are written in place, a
// value written into the settings store, and a save of "Syncs.bin". After each the file
// must be its old self or its new self, whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "FaultDriver.h"
#include "app/modules/BuiltinModules.h"
#include "engine/selftest/SelfTest.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XStr.h"
#include "sync/clsSyncManager.h"
#include "tags/NTag.h"

namespace {

std::string OpTool() { return FAULTS_OP_TOOL; }

// A comment long enough to outgrow any format's tag padding (FLAC keeps 8 KiB, lame and
// ffmpeg less), so every writer has to move audio or rewrite the file.
std::string LongComment() {
  std::string text;
  for (int i = 0; text.size() < 24000; ++i) text += "line " + std::to_string(i) + " of a long comment; ";
  return text;
}

const char* const kTitle = "A title written later";
const char* const kArtist = "Someone Else";

// The source files, made once per process outside every work folder.
struct Sources {
  ScratchFolder Folder;
  std::string Wav, Flac, Mp3, M4a, Ogg;
  // Files that already carry the long comment (lyrics for M4A) and keep room behind it:
  // a FLAC file with flac's padding, an M4A file as our writer leaves it (its movie box
  // followed by a free box). Writing the short tags anew fits that room.
  std::string FlacPadded, M4aFree;
  std::string Digest[7];

  static const Sources& Get() {
    static Sources* sources = [] {
      InstallBuiltinModules();
      auto* s = new Sources();
      const std::string base = s->Folder.Path();
      int status = -1;
      s->Wav = base + "/song.wav";
      faults::RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", s->Wav, "synth", "8", "pinknoise", "vol",
                       "0.3"},
                      &status);
      EXPECT_EQ(status, 0) << "sox";
      s->Flac = base + "/song.flac";
      faults::RunTool({"flac", "-s", "-f", "-o", s->Flac, s->Wav}, &status);
      EXPECT_EQ(status, 0) << "flac";
      s->Mp3 = base + "/song.mp3";
      faults::RunTool({"lame", "--quiet", "--tt", "Old title", "--ta", "Old artist", "--add-id3v2", s->Wav, s->Mp3},
                      &status);
      EXPECT_EQ(status, 0) << "lame";
      // The movie box in front of the media data: growing it cannot happen in place.
      s->M4a = base + "/song.m4a";
      faults::RunTool({"ffmpeg", "-v", "error", "-y", "-i", s->Wav, "-c:a", "aac", "-b:a", "96k", "-metadata",
                       "title=Old title", "-movflags", "+faststart", s->M4a},
                      &status);
      EXPECT_EQ(status, 0) << "ffmpeg";
      s->Ogg = base + "/song.ogg";
      faults::RunTool({"oggenc", "-Q", "-q", "2", "-t", "Old title", "-o", s->Ogg, s->Wav}, &status);
      EXPECT_EQ(status, 0) << "oggenc";
      s->FlacPadded = base + "/padded.flac";
      faults::RunTool({"flac", "-s", "-f", "-T", "title=Old title", "-T", "comment=" + LongComment(), "-o",
                       s->FlacPadded, s->Wav},
                      &status);
      EXPECT_EQ(status, 0) << "flac -T";
      s->M4aFree = base + "/free.m4a";
      faults::WriteFile(s->M4aFree, faults::ReadFile(s->M4a));
      faults::RunTool({OpTool(), "tag", s->M4aFree, "title=Old title", "lyrics=" + LongComment()}, &status);
      EXPECT_EQ(status, 0) << "faults_op tag";
      const std::string* files[7] = {&s->Wav, &s->Flac, &s->Mp3, &s->M4a, &s->Ogg, &s->FlacPadded, &s->M4aFree};
      for (int i = 0; i < 7; ++i) {
        SelfTest::Manifest manifest;
        XStr error = SelfTest::DecodeFile(XStr::FromUTF8(files[i]->c_str()).p, manifest);
        EXPECT_TRUE(error.IsEmpty()) << *files[i] << ": " << error.GetUTF8();
        s->Digest[i] = manifest.md5.GetUTF8();
        EXPECT_GT(manifest.numSamples, 0);
      }
      return s;
    }();
    return *sources;
  }
};

// "" when the file decodes to the source's samples and carries the new tags.
std::string CheckTagged(const std::string& path, const std::string& digest, const char* longTag) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  const XStr wide = XStr::FromUTF8(path.c_str());
  SelfTest::Manifest manifest;
  XStr error = SelfTest::DecodeFile(wide.p, manifest);
  if (!error.IsEmpty()) return std::string("does not decode: ") + error.GetUTF8();
  if (digest != manifest.md5.GetUTF8()) return "decodes to other samples";
  NTag tags;
  error = SelfTest::OpenDecoder(wide.p, tags);
  if (!error.IsEmpty()) return std::string("tags not read: ") + error.GetUTF8();
  const struct {
    XStr Name;
    std::string Value;
  } expected[] = {{L"title", kTitle}, {L"artist", kArtist}, {XStr::FromUTF8(longTag).p, LongComment()}};
  for (const auto& e : expected) {
    XStr name = e.Name;
    const std::string got = tags.GetTag(name.p).GetUTF8();
    if (got != e.Value) return std::string("tag ") + name.GetUTF8() + " is \"" + got.substr(0, 40) + "\"";
  }
  return "";
}


// --- kills inside the operation itself ---
//
// A run of faults_op is mostly the start of a process that loads every codec library and
// its end under the sanitizers; the write itself takes milliseconds. The tool says
// "begin" once its setup is done and "ok" or "failed" when the operation has returned, so
// the kills here are aimed at the operation alone, and only those that arrive before the
// result line count.

struct MarkedRun {
  bool Killed = false;   // ended by the kill
  bool Inside = false;   // killed before the operation had returned
  int Exit = -1;
  double Seconds = 0;    // from "begin" to the result line
  std::string Err;
};

MarkedRun RunMarked(const faults::Operation& op, const faults::Workspace& ws, double killAfterBegin) {
  MarkedRun result;
  std::vector<std::string> args = op.Command(ws);
  std::vector<std::string> env = {"HOME=" + ws.Home, "TMPDIR=" + ws.Work, "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                  "XCLASS_XREGISTRY_LOCATION=" + ws.HomeFile("XRegistry")};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
  env.insert(env.end(), op.Environment.begin(), op.Environment.end());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string errPath = ws.HomeFile("marked-stderr.txt");
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return result;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (e < 0 || dup2(e, 2) < 0) _exit(120);
    execve(argv[0], argv.data(), envp.data());
    _exit(122);
  }
  close(pipeFds[1]);
  std::string out;
  char c;
  while (out.find("begin\n") == std::string::npos && read(pipeFds[0], &c, 1) == 1) out += c;
  const auto begun = std::chrono::steady_clock::now();
  bool sent = false;
  if (killAfterBegin >= 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(killAfterBegin));
    sent = kill(pid, SIGKILL) == 0;
  } else {
    while (out.find("ok\n") == std::string::npos && out.find("failed\n") == std::string::npos &&
           read(pipeFds[0], &c, 1) == 1)
      out += c;
    result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  char buffer[256];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  result.Killed = sent && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  result.Inside = result.Killed && out.find("ok\n") == std::string::npos && out.find("failed\n") == std::string::npos;
  result.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.Err = faults::ReadFile(errPath);
  return result;
}

void ResetWork(const faults::Operation& op, const faults::Workspace& ws) {
  std::filesystem::remove_all(ws.Work);
  std::filesystem::create_directories(ws.Work);
  op.Prepare(ws);
}

bool IsNewBytes(const faults::Operation& op, const std::string& name, const std::string& bytes,
                const std::string& clean) {
  return op.IsNew ? op.IsNew(name, bytes, clean) : bytes == clean;
}

// Kills the operation at moments spread over its measured time until `wanted` kills
// have arrived inside it (at most four times as many tries), checks the rule after each
// and that the next run succeeds and leaves nothing behind. Returns the kills inside.
// The time is the quickest of three clean runs; a kill that comes after the operation
// has ended shrinks it (down to half), since a busy machine's slow clean run would
// otherwise place most kills after the end.
int ExpectKillsInsideOperation(const faults::Operation& op, int wanted) {
  ScratchFolder root;
  faults::Workspace ws{root.Path(), root.File("work"), root.File("home")};
  std::filesystem::create_directories(ws.Home);
  ResetWork(op, ws);
  const faults::Snapshot before = faults::TakeSnapshot(ws.Work);
  std::vector<double> times;
  faults::Snapshot after;
  for (int i = 0; i < 3; ++i) {
    ResetWork(op, ws);
    const MarkedRun clean = RunMarked(op, ws, -1);
    EXPECT_EQ(clean.Exit, 0) << op.Name << ": " << clean.Err;
    if (clean.Exit != 0) return 0;
    times.push_back(clean.Seconds);
    after = faults::TakeSnapshot(ws.Work);
  }
  std::sort(times.begin(), times.end());
  double window = times[0];
  const double shortest = times[0] / 2;
  int inside = 0;
  int tries = 0;
  int violations = 0;
  for (; inside < wanted && tries < 4 * wanted && violations < 5; ++tries) {
    ResetWork(op, ws);
    // Spread over the window, the later moments first visited on the later passes.
    const double at = window * ((tries * 7 % wanted) + 0.5) / wanted;
    const MarkedRun run = RunMarked(op, ws, at);
    inside += run.Inside ? 1 : 0;
    if (!run.Inside)
      window = std::max(shortest, window * 0.85);
    const faults::Snapshot now = faults::TakeSnapshot(ws.Work);
    std::string broken;
    for (const std::string& target : op.Targets) {
      auto found = now.find(target);
      const bool isOld = before.count(target) ? found != now.end() && found->second == before.at(target)
                                              : found == now.end();
      const bool isNew = after.count(target) ? found != now.end() && IsNewBytes(op, target, found->second,
                                                                                 after.at(target))
                                             : found == now.end();
      if (!isOld && !isNew) broken += target + " is neither its old nor its new self; ";
    }
    for (const auto& [name, bytes] : before) {
      if (std::find(op.Targets.begin(), op.Targets.end(), name) != op.Targets.end()) continue;
      if (!now.count(name) || now.at(name) != bytes) broken += name + " was changed; ";
    }
    // The next run succeeds and leaves nothing of the killed one behind.
    const MarkedRun next = RunMarked(op, ws, -1);
    if (next.Exit != 0) broken += "the next run failed: " + next.Err + "; ";
    const faults::Snapshot later = faults::TakeSnapshot(ws.Work);
    for (const auto& [name, bytes] : later)
      if (!after.count(name)) broken += "the next run left " + name + " behind; ";
    if (!broken.empty()) {
      ++violations;
      char when[96];
      snprintf(when, sizeof when, "killed %.4f s into %.4f s%s: ", at, window, run.Inside ? "" : " (after it)");
      ADD_FAILURE() << op.Name << ", " << when << broken;
    }
  }
  std::printf("%s: %d kills inside the operation (%.4f s) in %d tries, %d violations\n", op.Name.c_str(), inside,
              window, tries, violations);
  return inside;
}

// longTag: the tag that carries the long text (M4A keeps only 255 characters of most
// text items; its lyrics are kept whole).
faults::Operation TagWrite(const std::string& name, const std::string Sources::*file, int index,
                           const char* longTag) {
  faults::Operation op;
  const std::string extension = (Sources::Get().*file).substr((Sources::Get().*file).rfind('.'));
  const std::string target = "song" + extension;
  op.Name = name;
  op.Program = "faults_op";
  op.Prepare = [file, target](const faults::Workspace& ws) {
    faults::WriteFile(ws.WorkFile(target), faults::ReadFile(Sources::Get().*file));
  };
  op.Command = [target, longTag](const faults::Workspace& ws) {
    return std::vector<std::string>{OpTool(),
                                    "tag",
                                    ws.WorkFile(target),
                                    std::string("title=") + kTitle,
                                    std::string("artist=") + kArtist,
                                    std::string(longTag) + "=" + LongComment()};
  };
  op.Targets = {target};
  op.VerifyClean = [target, index, longTag](const faults::Workspace& ws) {
    return CheckTagged(ws.WorkFile(target), Sources::Get().Digest[index], longTag);
  };
  // A file left different from both the old and the clean run's bytes still counts as
  // new when it decodes whole with the new tags (another layout of the same content).
  op.IsNew = [index, longTag, extension](const std::string&, const std::string& bytes, const std::string& clean) {
    if (bytes == clean) return true;
    ScratchFolder folder;
    const std::string path = folder.File("copy" + extension);
    faults::WriteFile(path, bytes);
    return CheckTagged(path, Sources::Get().Digest[index], longTag).empty();
  };
  op.SampleLimit = 12;
  return op;
}

struct TagCase {
  const char* Name;
  std::string Sources::*File;
  int Index;
  const char* LongTag;
};

const TagCase kTagCases[] = {
    {"wav", &Sources::Wav, 0, "comment"},  {"flac", &Sources::Flac, 1, "comment"},
    {"mp3", &Sources::Mp3, 2, "comment"},  {"m4a", &Sources::M4a, 3, "lyrics"},
    {"ogg", &Sources::Ogg, 4, "comment"},  {"flac_in_padding", &Sources::FlacPadded, 5, "comment"},
    {"m4a_in_free", &Sources::M4aFree, 6, "lyrics"},
};

class TagWriteFaults : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagWriteFaults, FailedCallsLeaveTheOldFileOrTheNewOne) {
  faults::ExpectFaultRule(TagWrite(GetParam().Name, GetParam().File, GetParam().Index, GetParam().LongTag));
}

TEST_P(TagWriteFaults, KillsDuringTheWriteLeaveTheOldFileOrTheNewOne) {
  EXPECT_GE(ExpectKillsInsideOperation(TagWrite(GetParam().Name, GetParam().File, GetParam().Index, GetParam().LongTag), faults::KillPoints()), faults::KillPoints());
}

INSTANTIATE_TEST_SUITE_P(Formats, TagWriteFaults, ::testing::ValuesIn(kTagCases),
                         [](const ::testing::TestParamInfo<TagCase>& info) { return std::string(info.param.Name); });

// --- how many writes a tag write takes ---

// The preload list under which a run's calls are counted (the sanitizer runtime first,
// as the driver does).
std::string CountingPreload() {
  std::string list;
#ifdef ORBISYNC_ASAN_RUNTIME
  list = std::string(ORBISYNC_ASAN_RUNTIME) + ":";
#endif
  return list + ORBISYNC_FAULT_LIBRARY;
}

// The counts of one clean run of the tag write on a copy of the source, by call name
// ("pwrite", "rename"...); the folder is left with the written file.
std::map<std::string, long long> CountTagWrite(const TagCase& c, const ScratchFolder& root, std::string* target) {
  const std::string work = root.File("work");
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(root.File("home"));
  const std::string& source = Sources::Get().*c.File;
  *target = work + "/song" + source.substr(source.rfind('.'));
  faults::WriteFile(*target, faults::ReadFile(source));
  const std::string counts = root.File("home/counts.txt");
  int status = -1;
  faults::RunTool({"env", "LD_PRELOAD=" + CountingPreload(), "ORBISYNC_FAULT_CALL=all", "ORBISYNC_FAULT_N=0",
                   "ORBISYNC_FAULT_DIR=" + work, "ORBISYNC_FAULT_PROGRAM=faults_op",
                   "ORBISYNC_FAULT_COUNT_FILE=" + counts, "HOME=" + root.File("home"), "TMPDIR=" + work,
                   "XCLASS_XREGISTRY_LOCATION=" + root.File("home/XRegistry"), OpTool(), "tag", *target,
                   std::string("title=") + kTitle, std::string("artist=") + kArtist,
                   std::string(c.LongTag) + "=" + LongComment()},
                  &status);
  EXPECT_EQ(status, 0) << c.Name;
  std::map<std::string, long long> found;
  std::istringstream line(faults::ReadFile(counts));
  std::string word;
  while (line >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos && word.compare(0, eq, "seq") != 0 && word.compare(0, eq, "marks") != 0)
      found[word.substr(0, eq)] = std::atoll(word.c_str() + eq + 1);
  }
  EXPECT_FALSE(found.empty()) << c.Name << ": no counts in " << counts;
  return found;
}

class TagWriteCalls : public ::testing::TestWithParam<TagCase> {};

// Tags that fit the room the file keeps go into the file in one positioned write and one
// sync, with no copy renamed over it and nothing else written; tags that outgrow it go
// through a copy that replaces the file.
TEST_P(TagWriteCalls, TagsThatFitTheirRoomAreOneWriteElseACopyReplacesTheFile) {
  const TagCase& c = GetParam();
  const bool fits = std::string(c.Name).find("_in_") != std::string::npos;
  ScratchFolder root;
  std::string target;
  std::map<std::string, long long> n = CountTagWrite(c, root, &target);
  EXPECT_EQ(CheckTagged(target, Sources::Get().Digest[c.Index], c.LongTag), "") << c.Name;
  if (fits) {
    EXPECT_EQ(n["pwrite"], 1) << c.Name;
    EXPECT_EQ(n["write"] + n["writev"] + n["ftruncate"] + n["fallocate"] + n["rename"], 0) << c.Name;
    EXPECT_EQ(n["fdatasync"] + n["fsync"], 1) << c.Name;
    EXPECT_EQ(std::filesystem::file_size(target), faults::ReadFile(Sources::Get().*c.File).size()) << c.Name;
  } else {
    EXPECT_EQ(n["rename"], 1) << c.Name;
  }
  // Nothing but the song is left in its folder.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root.File("work")))
    entries += entry.path().filename().string().rfind("xmutex-", 0) == 0 ? 0 : 1;
  EXPECT_EQ(entries, 1) << c.Name;
}

const TagCase kCountedCases[] = {
    {"flac_in_padding", &Sources::FlacPadded, 5, "comment"},
    {"m4a_in_free", &Sources::M4aFree, 6, "lyrics"},
    {"flac", &Sources::Flac, 1, "comment"},
    {"m4a", &Sources::M4a, 3, "lyrics"},
};

INSTANTIATE_TEST_SUITE_P(Formats, TagWriteCalls, ::testing::ValuesIn(kCountedCases),
                         [](const ::testing::TestParamInfo<TagCase>& info) { return std::string(info.param.Name); });

// --- the settings store ---

// A settings file of a few hundred values, written by the store itself so that its form
// is the store's.
std::string SettingsDocument() {
  static std::string document = [] {
    ScratchFolder folder;
    const std::string path = folder.File("XRegistry");
    XRegistry::SetFileLocation(XStr::FromUTF8(path.c_str()).p, true);
    for (int i = 0; i < 300; ++i) {
      const std::string name = "Value" + std::to_string(i);
      const std::string text = "text of value " + std::to_string(i * 7919);
      EXPECT_TRUE(XRegistry::SetString(XStr::FromUTF8(text.c_str()).p, XStr::FromUTF8(name.c_str()).p, L"HKCU",
                                       L"Software\\Lindqvar\\Orbisync\\Stored"));
    }
    return faults::ReadFile(path);
  }();
  return document;
}

faults::Operation SettingsWrite() {
  faults::Operation op;
  op.Name = "settings";
  op.Program = "faults_op";
  const std::string document = SettingsDocument();
  op.Prepare = [document](const faults::Workspace& ws) {
    faults::WriteFile(ws.WorkFile("XRegistry"), document);
    faults::WriteFile(ws.WorkFile("XRegistry.lock"), "");
  };
  op.Command = [](const faults::Workspace& ws) {
    return std::vector<std::string>{OpTool(), "settings", ws.WorkFile("XRegistry"), "Written", "a new value"};
  };
  op.Targets = {"XRegistry"};
  // The store's own lines: "Settings store: the settings file ... could not be ...".
  op.ReportsError = [](const faults::RunOutcome& outcome) {
    return outcome.Err.find("Settings store: ") != std::string::npos &&
           outcome.Err.find("could not") != std::string::npos;
  };
  op.VerifyClean = [](const faults::Workspace& ws) -> std::string {
    const std::string text = faults::ReadFile(ws.WorkFile("XRegistry"));
    if (text.find("a new value") == std::string::npos) return "the new value is missing";
    if (text.find("text of value " + std::to_string(299 * 7919)) == std::string::npos)
      return "an old value is missing";
    return "";
  };
  return op;
}

TEST(SettingsWriteFaults, FailedCallsLeaveTheOldFileOrTheNewOne) { faults::ExpectFaultRule(SettingsWrite()); }

TEST(SettingsWriteFaults, KillsDuringTheWriteLeaveTheOldFileOrTheNewOne) {
  EXPECT_GE(ExpectKillsInsideOperation(SettingsWrite(), faults::KillPoints()), faults::KillPoints());
}

// --- "Syncs.bin" ---

std::string SyncsFile() {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    NTag tag;
    tag.SetTag(L"uniqueid", XStr::FromUTF8(std::to_string(1000 + i).c_str()).p);
    tag.SetTag(L"Type", L"2");
    tag.SetTag(L"Title", XStr::FromUTF8(("Sync " + std::to_string(i)).c_str()).p);
    tag.SetTag(L"LibPaths", L"");
    tag.SetTag(L"disabled", L"1");
    XMemBuffer blob;
    EXPECT_TRUE(tag.ToRawData(blob));
    const uint32_t n = static_cast<uint32_t>(blob.used);
    const char length[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                            static_cast<char>(n >> 24)};
    bytes.append(length, 4);
    bytes.append(reinterpret_cast<const char*>(blob.data), blob.used);
  }
  return bytes;
}

// The files the engine keeps beside "Syncs.bin" (its log, the device file names, the
// library index), as two clean runs leave them: every faulted run starts with them, so
// that only "Syncs.bin" is the operation's to change.
const faults::Snapshot& EngineFiles() {
  static faults::Snapshot files = [] {
    ScratchFolder folder;
    const std::string work = folder.File("work");
    const std::string appdata = work + "/appdata";
    std::filesystem::create_directories(appdata + "/Orbisync");
    std::filesystem::create_directories(folder.File("home"));
    faults::WriteFile(appdata + "/Orbisync/Syncs.bin", SyncsFile());
    for (int run = 0; run < 2; ++run) {
      int status = -1;
      faults::RunTool({"env", "HOME=" + folder.File("home"), "TMPDIR=" + work,
                       "XCLASS_XREGISTRY_LOCATION=" + folder.File("home/XRegistry"), OpTool(), "syncs", appdata,
                       "Renamed"},
                      &status);
      EXPECT_EQ(status, 0);
    }
    faults::Snapshot snapshot = faults::TakeSnapshot(work);
    snapshot.erase("appdata/Orbisync/Syncs.bin");
    return snapshot;
  }();
  return files;
}

faults::Operation SyncsSave() {
  faults::Operation op;
  op.Name = "syncs";
  op.Program = "faults_op";
  const std::string syncs = SyncsFile();
  const faults::Snapshot engineFiles = EngineFiles();
  op.Prepare = [syncs, engineFiles](const faults::Workspace& ws) {
    for (const auto& [name, bytes] : engineFiles) {
      const std::string path = ws.WorkFile(name);
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      faults::WriteFile(path, bytes);
    }
    std::filesystem::create_directories(ws.WorkFile("appdata/Orbisync"));
    faults::WriteFile(ws.WorkFile("appdata/Orbisync/Syncs.bin"), syncs);
    faults::WriteFile(ws.WorkFile("appdata/Orbisync/AppLog.txt"), "");
    faults::WriteFile(ws.WorkFile("appdata/Orbisync/AppLog-previous.txt"), "");
  };
  op.Command = [](const faults::Workspace& ws) {
    return std::vector<std::string>{OpTool(), "syncs", ws.WorkFile("appdata"), "Renamed"};
  };
  // The application log takes the error line of a failed save (or, when it cannot,
  // standard error does): it may change with any run.
  op.Targets = {"appdata/Orbisync/Syncs.bin", "appdata/Orbisync/AppLog.txt", "appdata/Orbisync/AppLog-previous.txt"};
  op.IsNew = [](const std::string& name, const std::string& bytes, const std::string& clean) {
    return name.find("AppLog") != std::string::npos || bytes == clean;
  };
  op.ReportsError = [](const faults::RunOutcome& outcome) {
    const char* const line = "Error: the syncs file";
    return outcome.Err.find(line) != std::string::npos || outcome.Out.find(line) != std::string::npos;
  };
  op.VerifyClean = [](const faults::Workspace& ws) -> std::string {
    const std::string bytes = faults::ReadFile(ws.WorkFile("appdata/Orbisync/Syncs.bin"));
    auto records = clsSyncManager::ParseSyncRecords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (records.size() != 40) return "holds " + std::to_string(records.size()) + " syncs";
    for (auto& record : records)
      if (record->GetTag(L"Title") != L"Renamed") return "a sync kept its old title";
    return "";
  };
  return op;
}

TEST(SyncsSaveFaults, FailedCallsLeaveTheOldFileOrTheNewOne) { faults::ExpectFaultRule(SyncsSave()); }

TEST(SyncsSaveFaults, KillsDuringTheSaveLeaveTheOldFileOrTheNewOne) {
  EXPECT_GE(ExpectKillsInsideOperation(SyncsSave(), faults::KillPoints()), faults::KillPoints());
}

}  // namespace

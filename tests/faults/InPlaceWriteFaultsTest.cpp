// Failed calls and kills during the writes that replace a file the user already has: a
// tag write into an existing file of every format whose tags are written in place (WAV,
// AIFF, Wave64, CAF, DSF, FLAC, MP3, M4A, raw AAC, Ogg Vorbis, Opus, and the APE tags of
// WavPack, Monkey's Audio and Musepack), each growing past the room the file keeps for
// its tags; FLAC and M4A writes that fit the room the file keeps (its padding, the free
// box behind its movie box), among them the largest ones, a picture of a few megabytes;
// a value written into the settings store, and a save of "Syncs.bin". After each the
// file must be its old self or its new self, whole.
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
#include <functional>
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
#include "tags/STInternalTag.h"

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
// The picture of the largest writes: a few megabytes that fit the room the file keeps.
constexpr size_t kPictureBytes = 3 << 20;

// One source file of a tag write: how it is made from the song and what the write puts
// in (the tag that carries the long text: M4A keeps only 255 characters of most text
// items, but its lyrics whole; whether a picture goes in as well).
struct SourceKind {
  const char* Name;
  const char* Extension;
  std::function<bool(const std::string& wav, const std::string& out, const std::string& scratch)> Make;
  const char* LongTag = "comment";
  bool Picture = false;
  // The cases added after the first seven run on a shorter song with fewer failed calls
  // (the first and last calls of each stretch, every rename and sync among them), so
  // that the suite's time stays in bounds; the full run tries every call of every case.
  bool Short = true;
};

bool Tool(const std::vector<std::string>& command) {
  int status = -1;
  const std::string output = faults::RunTool(command, &status);
  EXPECT_EQ(status, 0) << command[0] << ": " << output;
  return status == 0;
}

std::string Picture() {
  std::string bytes = "\xFF\xD8\xFF\xE0";
  bytes.resize(kPictureBytes);
  uint32_t state = 12345;
  for (size_t i = 4; i < bytes.size(); ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(state >> 16);
  }
  return bytes;
}

const std::vector<SourceKind>& Kinds() {
  static const std::vector<SourceKind> kinds = {
      {"wav", ".wav", [](const std::string& wav, const std::string& out, const std::string&) {
         faults::WriteFile(out, faults::ReadFile(wav));
         return true;
       }, "comment", false, false},
      {"flac", ".flac", [](const std::string& wav, const std::string& out, const std::string&) {
         return Tool({"flac", "-s", "-f", "-o", out, wav});
       }, "comment", false, false},
      {"mp3", ".mp3", [](const std::string& wav, const std::string& out, const std::string&) {
         return Tool({"lame", "--quiet", "--tt", "Old title", "--ta", "Old artist", "--add-id3v2", wav, out});
       }, "comment", false, false},
      // The movie box in front of the media data: growing it cannot happen in place.
      {"m4a", ".m4a", [](const std::string& wav, const std::string& out, const std::string&) {
         return Tool({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "96k", "-metadata",
                      "title=Old title", "-movflags", "+faststart", out});
       }, "lyrics", false, false},
      {"ogg", ".ogg", [](const std::string& wav, const std::string& out, const std::string&) {
         return Tool({"oggenc", "-Q", "-q", "2", "-t", "Old title", "-o", out, wav});
       }, "comment", false, false},
      {"aiff", ".aiff", [](const std::string& wav, const std::string& out, const std::string&) {
         return Tool({"sox", wav, out});
       }},
      {"w64", ".w64", [](const std::string& wav, const std::string& out, const std::string&) {
         return Tool({"sox", wav, out});
       }},
      {"caf", ".caf", [](const std::string& wav, const std::string& out, const std::string&) {
         return Tool({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "pcm_s16le", "-metadata", "title=Old title",
                      out});
       }},
      // A short DSD file from the fixtures: nothing here writes DSF.
      {"dsf", ".dsf", [](const std::string&, const std::string& out, const std::string&) {
         faults::WriteFile(out, faults::ReadFile(ORBISYNC_SOURCE_DIR "/tests/fixtures/dsd/dsf128.dsf"));
         return true;
       }},
      {"wavpack", ".wv", [](const std::string& wav, const std::string& out, const std::string&) {
         return Tool({"wavpack", "-q", "-y", wav, "-o", out});
       }},
      // No tool here writes Monkey's Audio: a fixture.
      {"ape", ".ape", [](const std::string&, const std::string& out, const std::string&) {
         faults::WriteFile(out, faults::ReadFile(ORBISYNC_SOURCE_DIR "/tests/fixtures/ape/sine_16s_c2000.ape"));
         return true;
       }},
      {"mpc", ".mpc", [](const std::string& wav, const std::string& out, const std::string&) {
         return Tool({"mpcenc", "--silent", "--overwrite", wav, out});
       }},
      {"aac", ".aac", [](const std::string& wav, const std::string& out, const std::string&) {
         return Tool({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "96k", "-f", "adts", out});
       }},
      {"opus", ".opus", [](const std::string& wav, const std::string& out, const std::string&) {
         return Tool({"opusenc", "--quiet", "--title", "Old title", wav, out});
       }},
      // Files that already carry the long comment (lyrics for M4A) and keep room behind
      // it: FLAC padding and an M4A movie box followed by free space. Writing the short
      // tags anew fits that room.
      {"flac_in_padding", ".flac", [](const std::string& wav, const std::string& out, const std::string&) {
         return Tool({"flac", "-s", "-f", "--padding=65536", "-T", "title=Old title", "-T", "comment=" + LongComment(),
                      "-o", out, wav});
       }, "comment", false, false},
      {"m4a_in_free", ".m4a", [](const std::string& wav, const std::string& out, const std::string&) {
         return Tool({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "96k", "-metadata",
                      "title=Old title", "-metadata", "lyrics=" + LongComment(), "-moov_size", "100000", out});
       }, "lyrics", false, false},
      // The largest writes in place: a picture of megabytes into the padding or free
      // space such files keep.
      {"flac_picture_in_padding", ".flac", [](const std::string& wav, const std::string& out, const std::string&) {
         return Tool({"flac", "-s", "-f", "--padding=" + std::to_string(kPictureBytes + 200000), "-T",
                      "title=Old title", "-o", out, wav});
       }, "comment", true},
      {"m4a_picture_in_free", ".m4a", [](const std::string& wav, const std::string& out, const std::string&) {
         return Tool({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "96k", "-metadata",
                      "title=Old title", "-moov_size", std::to_string(kPictureBytes + 200000), out});
       }, "lyrics", true},
  };
  return kinds;
}

const SourceKind& Kind(const std::string& name) {
  for (const SourceKind& k : Kinds())
    if (name == k.Name) return k;
  ADD_FAILURE() << "no source kind " << name;
  return Kinds().front();
}

// Every tag the decoder module reads from a file, one line each (binary items by size and
// a checksum); "unreadable" when it cannot be opened.
std::string TagsOf(const std::string& path) {
  NTag tags;
  const XStr error = SelfTest::OpenDecoder(XStr::FromUTF8(path.c_str()).p, tags);
  if (!error.IsEmpty()) return "unreadable";
  std::string out;
  for (int64_t i = 0; i < tags.Count(); ++i) {
    const STInternalTag* item = tags.GetAt(i);
    out += std::string(XStr(item->Name).GetUTF8()) + "=" + XStr(item->Value).GetUTF8();
    uint32_t sum = 0;
    for (uint64_t b = 0; b < item->Data.used; ++b) sum = sum * 31 + item->Data.data[b];
    out += " [" + std::to_string(item->Data.used) + " " + std::to_string(sum) + "]\n";
  }
  return out;
}

// The source files, made once per process outside every work folder, with the digest of
// their decoded samples and their tags.
struct Sources {
  ScratchFolder Folder;
  std::map<std::string, std::string> Path, Digest, Tags;
  std::string PicturePath;

  static const Sources& Get() {
    static Sources* sources = [] {
      InstallBuiltinModules();
      auto* s = new Sources();
      const std::string base = s->Folder.Path();
      const std::string wav = base + "/pink.wav";
      const std::string shortWav = base + "/short.wav";
      for (const auto& [path, seconds] : {std::pair{wav, "8"}, std::pair{shortWav, "2"}}) {
        int status = -1;
        faults::RunTool(
            {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", seconds, "pinknoise", "vol", "0.3"},
            &status);
        EXPECT_EQ(status, 0) << "sox";
      }
      s->PicturePath = base + "/picture.jpg";
      faults::WriteFile(s->PicturePath, Picture());
      for (const SourceKind& kind : Kinds()) {
        const std::string path = base + "/" + kind.Name + kind.Extension;
        EXPECT_TRUE(kind.Make(kind.Short ? shortWav : wav, path, base)) << kind.Name;
        s->Path[kind.Name] = path;
        SelfTest::Manifest manifest;
        XStr error = SelfTest::DecodeFile(XStr::FromUTF8(path.c_str()).p, manifest);
        EXPECT_TRUE(error.IsEmpty()) << path << ": " << error.GetUTF8();
        s->Digest[kind.Name] = manifest.md5.GetUTF8();
        EXPECT_GT(manifest.numSamples, 0) << path;
        s->Tags[kind.Name] = TagsOf(path);
      }
      return s;
    }();
    return *sources;
  }
};

// The decoders are opened one at a time by the checks of the driver's workers.
std::mutex& DecodeLock() {
  static std::mutex lock;
  return lock;
}

// Whether the file decodes to the source's samples and carries the source's tags.
bool ReadsAsSource(const std::string& path, const SourceKind& kind) {
  std::lock_guard<std::mutex> guard(DecodeLock());
  SelfTest::Manifest manifest;
  const XStr error = SelfTest::DecodeFile(XStr::FromUTF8(path.c_str()).p, manifest);
  return error.IsEmpty() && Sources::Get().Digest.at(kind.Name) == manifest.md5.GetUTF8() &&
         TagsOf(path) == Sources::Get().Tags.at(kind.Name);
}

// "" when the file decodes to the source's samples and carries the new tags.
std::string CheckTagged(const std::string& path, const SourceKind& kind) {
  std::lock_guard<std::mutex> guard(DecodeLock());
  const XStr wide = XStr::FromUTF8(path.c_str());
  SelfTest::Manifest manifest;
  XStr error = SelfTest::DecodeFile(wide.p, manifest);
  if (!error.IsEmpty()) return std::string("does not decode: ") + error.GetUTF8();
  if (Sources::Get().Digest.at(kind.Name) != manifest.md5.GetUTF8()) return "decodes to other samples";
  NTag tags;
  error = SelfTest::OpenDecoder(wide.p, tags);
  if (!error.IsEmpty()) return std::string("tags not read: ") + error.GetUTF8();
  const struct {
    XStr Name;
    std::string Value;
  } expected[] = {{L"title", kTitle}, {L"artist", kArtist}, {XStr::FromUTF8(kind.LongTag).p, LongComment()}};
  for (const auto& e : expected) {
    XStr name = e.Name;
    const std::string got = tags.GetTag(name.p).GetUTF8();
    if (got != e.Value) return std::string("tag ") + name.GetUTF8() + " is \"" + got.substr(0, 40) + "\"";
  }
  if (kind.Picture) {
    XStr type, description;
    const STInternalTag* picture = tags.GetAlbumArt(1, type, description);
    if (picture == nullptr || picture->Data.used != kPictureBytes) return "the picture is missing";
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
      const bool isOld = before.count(target) ? found != now.end() && (found->second == before.at(target) ||
                                                                      (op.IsOld && op.IsOld(target, found->second,
                                                                                            before.at(target))))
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

// The tag write of one source kind: title, artist and the long text, with the picture
// where the kind asks for one.
std::vector<std::string> TagArguments(const SourceKind& kind) {
  std::vector<std::string> args = {std::string("title=") + kTitle, std::string("artist=") + kArtist,
                                   std::string(kind.LongTag) + "=" + LongComment()};
  if (kind.Picture) args.push_back("_albumart_1_Front Album Cover:=" + Sources::Get().PicturePath);
  return args;
}

faults::Operation TagWrite(const SourceKind& kind) {
  faults::Operation op;
  const std::string target = std::string("song") + kind.Extension;
  const std::string name = kind.Name;
  op.Name = name;
  op.Program = "faults_op";
  op.Prepare = [name, target](const faults::Workspace& ws) {
    faults::WriteFile(ws.WorkFile(target), faults::ReadFile(Sources::Get().Path.at(name)));
  };
  op.Command = [&kind, target](const faults::Workspace& ws) {
    std::vector<std::string> command = {OpTool(), "tag", ws.WorkFile(target)};
    for (const std::string& a : TagArguments(kind)) command.push_back(a);
    return command;
  };
  op.Targets = {target};
  op.VerifyClean = [&kind, target](const faults::Workspace& ws) { return CheckTagged(ws.WorkFile(target), kind); };
  // A file left different from both the old and the clean run's bytes still counts as
  // new when it decodes whole with the new tags (another layout of the same content).
  op.IsNew = [&kind](const std::string&, const std::string& bytes, const std::string& clean) {
    if (bytes == clean) return true;
    ScratchFolder folder;
    const std::string path = folder.File(std::string("copy") + kind.Extension);
    faults::WriteFile(path, bytes);
    return CheckTagged(path, kind).empty();
  };
  // A write that fails after it put new bytes into the padding or free space leaves a
  // file that still reads as the old one: the same samples and the same tags.
  op.IsOld = [&kind](const std::string&, const std::string& bytes, const std::string& prepared) {
    if (bytes == prepared) return true;
    if (bytes.size() != prepared.size()) return false;
    ScratchFolder folder;
    const std::string path = folder.File(std::string("copy") + kind.Extension);
    faults::WriteFile(path, bytes);
    return ReadsAsSource(path, kind);
  };
  op.SampleLimit = 12;
  if (kind.Short) op.SampleCap = 8;
  return op;
}

// The formats whose writers the failed calls and the kills try.
const char* const kTagCases[] = {"wav",  "flac", "mp3", "m4a", "ogg",     "aiff", "w64", "caf",
                                 "dsf",  "wavpack", "ape", "mpc", "aac", "opus",
                                 "flac_in_padding", "m4a_in_free", "flac_picture_in_padding", "m4a_picture_in_free"};

class TagWriteFaults : public ::testing::TestWithParam<const char*> {};

TEST_P(TagWriteFaults, FailedCallsLeaveTheOldFileOrTheNewOne) {
  faults::ExpectFaultRule(TagWrite(Kind(GetParam())));
}

TEST_P(TagWriteFaults, KillsDuringTheWriteLeaveTheOldFileOrTheNewOne) {
  EXPECT_GE(ExpectKillsInsideOperation(TagWrite(Kind(GetParam())), faults::KillPoints()), faults::KillPoints());
}

INSTANTIATE_TEST_SUITE_P(Formats, TagWriteFaults, ::testing::ValuesIn(kTagCases),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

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
std::map<std::string, long long> CountTagWrite(const SourceKind& kind, const ScratchFolder& root, std::string* target) {
  const std::string work = root.File("work");
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(root.File("home"));
  *target = work + "/song" + kind.Extension;
  faults::WriteFile(*target, faults::ReadFile(Sources::Get().Path.at(kind.Name)));
  const std::string counts = root.File("home/counts.txt");
  int status = -1;
  std::vector<std::string> command = {"env", "LD_PRELOAD=" + CountingPreload(), "ORBISYNC_FAULT_CALL=all",
                                      "ORBISYNC_FAULT_N=0", "ORBISYNC_FAULT_DIR=" + work,
                                      "ORBISYNC_FAULT_PROGRAM=faults_op", "ORBISYNC_FAULT_COUNT_FILE=" + counts,
                                      "HOME=" + root.File("home"), "TMPDIR=" + work,
                                      "XCLASS_XREGISTRY_LOCATION=" + root.File("home/XRegistry"), OpTool(), "tag",
                                      *target};
  for (const std::string& a : TagArguments(kind)) command.push_back(a);
  faults::RunTool(command, &status);
  EXPECT_EQ(status, 0) << kind.Name;
  std::map<std::string, long long> found;
  std::istringstream line(faults::ReadFile(counts));
  std::string word;
  while (line >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos && word.compare(0, eq, "seq") != 0 && word.compare(0, eq, "marks") != 0)
      found[word.substr(0, eq)] = std::atoll(word.c_str() + eq + 1);
  }
  EXPECT_FALSE(found.empty()) << kind.Name << ": no counts in " << counts;
  return found;
}

class TagWriteCalls : public ::testing::TestWithParam<const char*> {};

// Tags that fit the room the file keeps go into the file in place: the new bytes into the
// padding or free space first, then one write of the header that makes them part of the
// file, each step synced, with no copy renamed over it and nothing else written; tags
// that outgrow it go through a copy that replaces the file.
TEST_P(TagWriteCalls, TagsThatFitTheirRoomAreWrittenInPlaceElseACopyReplacesTheFile) {
  const SourceKind& kind = Kind(GetParam());
  const bool fits = std::string(kind.Name).find("_in_") != std::string::npos;
  ScratchFolder root;
  std::string target;
  std::map<std::string, long long> n = CountTagWrite(kind, root, &target);
  EXPECT_EQ(CheckTagged(target, kind), "") << kind.Name;
  if (fits) {
    EXPECT_GE(n["pwrite"], 1) << kind.Name;
    EXPECT_LE(n["pwrite"], 3) << kind.Name;
    EXPECT_EQ(n["write"] + n["writev"] + n["ftruncate"] + n["fallocate"] + n["rename"], 0) << kind.Name;
    EXPECT_GE(n["fdatasync"] + n["fsync"], 1) << kind.Name;
    EXPECT_LE(n["fdatasync"] + n["fsync"], 2) << kind.Name;
    EXPECT_EQ(std::filesystem::file_size(target), faults::ReadFile(Sources::Get().Path.at(kind.Name)).size())
        << kind.Name;
  } else {
    EXPECT_EQ(n["rename"], 1) << kind.Name;
    // The copy reaches the disk before it takes the song's name: after a crash the name
    // holds the old song or the whole new one, never an empty file.
    EXPECT_EQ(n["unsynced"], 0) << kind.Name;
  }
  // Nothing but the song is left in its folder.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root.File("work")))
    entries += entry.path().filename().string().rfind("xmutex-", 0) == 0 ? 0 : 1;
  EXPECT_EQ(entries, 1) << kind.Name;
}

const char* const kCountedCases[] = {"flac_in_padding", "m4a_in_free", "flac_picture_in_padding",
                                     "m4a_picture_in_free", "flac", "m4a"};

INSTANTIATE_TEST_SUITE_P(Formats, TagWriteCalls, ::testing::ValuesIn(kCountedCases),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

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

// The new "Syncs.bin" reaches the disk before it takes the name: after a crash the name
// holds the old syncs or all of the new ones, never an empty file.
TEST(SyncsSaveFaults, TheNewFileIsSyncedBeforeItTakesTheName) {
  ScratchFolder root;
  const faults::Workspace ws{root.Path(), root.File("work"), root.File("home")};
  std::filesystem::create_directories(ws.Work);
  std::filesystem::create_directories(ws.Home);
  const faults::Operation op = SyncsSave();
  op.Prepare(ws);
  int status = -1;
  std::string said;
  std::map<std::string, std::string> n =
      faults::CountCalls(op.Command(ws), ws.Work, op.Program, &status, &said,
                         {"HOME=" + ws.Home, "TMPDIR=" + ws.Work, "XCLASS_XREGISTRY_LOCATION=" + ws.HomeFile("XRegistry")});
  ASSERT_EQ(status, 0) << said;
  EXPECT_EQ(op.VerifyClean(ws), "");
  EXPECT_EQ(n["rename"], "1") << "the file was not replaced through a copy";
  EXPECT_EQ(n["unsynced"], "0") << n["unsynced-names"];
}

TEST(SyncsSaveFaults, KillsDuringTheSaveLeaveTheOldFileOrTheNewOne) {
  EXPECT_GE(ExpectKillsInsideOperation(SyncsSave(), faults::KillPoints()), faults::KillPoints());
}

}  // namespace

// What the converter says about arguments it does not follow as written, and the
// temporary files of killed conversions and tag writes: what they look like, and how the
// converter clears them from the folder it writes into.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/XFileRewrite.h"

#include "dsp/TransmuterRun.h"
#include "fixtures/ScratchFolder.h"

namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

struct ArgumentCase {
  const char* What;
  const char* Output;                // file name, its extension choosing nothing
  const char* Encoder;
  std::vector<std::string> Extra;    // arguments after the converter's own
  const char* Warning;               // the warning expected once; nullptr: none at all
};

class TransmuterWarningsTest : public ::testing::TestWithParam<ArgumentCase> {
 protected:
  ScratchFolder scratch;
};

TEST_P(TransmuterWarningsTest, ArgumentsNotFollowedAsWrittenGetOneWarningLine) {
  const ArgumentCase& c = GetParam();
  ASSERT_TRUE(scratch.Valid());
  const std::string source = scratch.File("in.wav");
  ASSERT_TRUE(dsptest::RunShell("sox -n -r 44100 -c 2 -b 16 " + source + " synth 0.5 sine 440"));
  std::vector<std::string> args = {"-infile=" + source, "-outfile=" + scratch.File(c.Output),
                                   std::string("-convert_to=") + c.Encoder};
  args.insert(args.end(), c.Extra.begin(), c.Extra.end());
  std::string out;
  // The conversion goes on as before: the argument is ignored, the output is made.
  ASSERT_EQ(dsptest::RunTransmuter(args, scratch.Path(), out), 0) << out;
  EXPECT_GT(std::filesystem::file_size(scratch.File(c.Output)), 0u);
  if (c.Warning != nullptr) {
    EXPECT_EQ(Count(out, c.Warning), 1u) << out;
    EXPECT_EQ(Count(out, "Warning"), 1u) << out;
  } else {
    EXPECT_EQ(Count(out, "Warning"), 0u) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransmuterWarningsTest,
    ::testing::Values(
        ArgumentCase{"an effect without settings", "a.wav", "Wave", {"-dspeffect1=ReplayGain"},
                     "Warning: the effect argument '-dspeffect1=ReplayGain' names no settings"},
        ArgumentCase{"an unknown name without settings", "b.wav", "Wave", {"-dspeffect1=Bogus"},
                     "Warning: the effect argument '-dspeffect1=Bogus' names no settings"},
        ArgumentCase{"the second of two effects", "c.wav", "Wave",
                     {"-dspeffect1=ReplayGain=", "-dspeffect2=Bogus"},
                     "Warning: the effect argument '-dspeffect2=Bogus' names no settings"},
        ArgumentCase{"an effect with empty settings", "d.wav", "Wave", {"-dspeffect1=ReplayGain="}, nullptr},
        ArgumentCase{"oggenc's quality scale", "e.ogg", "Ogg Vorbis", {"-q=4"},
                     "Warning: the Vorbis quality -q=4 is above the top of its scale, which is 0 to 1"},
        ArgumentCase{"the library's quality scale", "f.ogg", "Ogg Vorbis", {"-q=0.4"}, nullptr},
        ArgumentCase{"the top of the scale", "g.ogg", "Ogg Vorbis", {"-q=1"}, nullptr},
        ArgumentCase{"an option no encoder reads", "h.wav", "Wave", {"-frobnicate=7"},
                     "Warning: the encoder 'Wave' does not use the option -frobnicate=7; it was ignored."},
        ArgumentCase{"two of them, one without a value", "i.flac", "FLAC", {"-frobnicate=7", "-verify", "-x"},
                     "Warning: the encoder 'FLAC' does not use the options -frobnicate=7, -x; they were ignored."},
        ArgumentCase{"a bit rate the AAC program takes from its command line", "j.m4a", "m4a FDK (AAC)",
                     {"-b=96000"},
                     "Warning: the encoder 'm4a FDK (AAC)' does not use the option -b=96000; it was ignored (this "
                     "encoder's program takes its options, its bit rate among them, from -cli_cmd)."},
        ArgumentCase{"the AAC program's bit rate where it belongs", "k.m4a", "m4a FDK (AAC)",
                     {"-cli_cmd=-b 96000 -p 2 --ignorelength -o {qt}[outfile]{qt} -"}, nullptr},
        ArgumentCase{"options the encoder reads", "l.mp3", "mp3 (Lame)", {"-b=128", "-crc"}, nullptr},
        ArgumentCase{"options handed on to the encoder's program", "m.opus", "Opus", {"-bitrate=64", "-vbr"},
                     nullptr}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return "Case" + std::to_string(info.index); });

// An encoder that takes fewer channels than its source has says so once; one the user
// told which channels to make, and one that takes them all, say nothing.
TEST(TransmuterMixDownTest, AnEncoderThatTakesFewerChannelsSaysSoOnce) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string source = scratch.File("in.wav");
  ASSERT_TRUE(dsptest::RunShell("sox -n -r 44100 -c 6 -b 16 " + source + " synth 0.5 sine 440"));
  struct Case {
    const char* Output;
    const char* Encoder;
    std::vector<std::string> Extra;
    const char* Warning;  // nullptr: no warning at all
  };
  const Case cases[] = {
      {"a.mp3", "mp3 (Lame)", {}, "Warning: mp3 (Lame) takes at most 2 channels: the 6 channels of the source are "
                                  "mixed down to 2."},
      {"b.mp3", "mp3 (Lame)", {"-channels=stereo"}, nullptr},
      {"c.mp3", "mp3 (Lame)", {"-channels=mono"}, nullptr},
      {"d.flac", "FLAC", {}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-infile=" + source, "-outfile=" + scratch.File(c.Output),
                                     std::string("-convert_to=") + c.Encoder};
    args.insert(args.end(), c.Extra.begin(), c.Extra.end());
    std::string out;
    ASSERT_EQ(dsptest::RunTransmuter(args, scratch.Path(), out), 0) << out;
    if (c.Warning != nullptr) {
      EXPECT_EQ(Count(out, c.Warning), 1u) << out;
      EXPECT_EQ(Count(out, "Warning"), 1u) << out;
    } else {
      EXPECT_EQ(Count(out, "Warning"), 0u) << c.Output << ": " << out;
    }
  }
}

// A source of more channels than the channel mixer takes (ten) cannot be mixed down: an
// encoder of fewer channels fails with one line in words that names both forms, and does
// not first promise a mix down; no output is left.
TEST(TransmuterMixDownTest, ASourceThatCannotBeMixedDownFailsInWordsWithoutAWarning) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string source = scratch.File("ten.wav");
  ASSERT_TRUE(dsptest::RunShell("sox -n -r 48000 -c 10 -b 16 " + source + " synth 0.5 sine 440 gain -12"));
  const struct {
    const char* Output;
    const char* Encoder;
    const char* Refusal;
  } cases[] = {
      {"a.mp3", "mp3 (Lame)",
       "Lame Encoder: the audio (48000 Hz, 10 channels, 16-bit whole numbers) cannot be converted into the form the "
       "encoder takes (48000 Hz, 2 channels, 16-bit whole numbers)."},
      {"b.m4a", "Apple AAC",
       "Apple AAC: the audio (48000 Hz, 10 channels, 16-bit whole numbers) cannot be converted into the form the "
       "encoder takes (48000 Hz, 6 channels, 16-bit whole numbers)."},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_NE(dsptest::RunTransmuter({"-infile=" + source, "-outfile=" + scratch.File(c.Output),
                                      std::string("-convert_to=") + c.Encoder},
                                     scratch.Path(), out),
              0)
        << out;
    EXPECT_EQ(Count(out, c.Refusal), 1u) << out;
    EXPECT_EQ(Count(out, "Warning"), 0u) << out;
    EXPECT_EQ(Count(out, "Format Tag"), 0u) << out;
    EXPECT_FALSE(std::filesystem::exists(scratch.File(c.Output))) << c.Output;
  }
}

// A process id that names no process: a child that has ended and been waited for.
std::string GonePid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return std::to_string(pid);
}

// A tag write killed half way leaves "<file>.p<pid>.rewrite.tmp" beside the music; the
// next conversion into that folder removes such files and nothing else: a user's own file
// that ends in ".rewrite.tmp" stays, and so does the temporary file of a process that
// still runs.
TEST(TransmuterLeftoversTest, AConversionClearsKilledTagWritesFromItsOutputFolder) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string source = scratch.File("in.wav");
  ASSERT_TRUE(dsptest::RunShell("sox -n -r 44100 -c 2 -b 16 " + source + " synth 0.5 sine 440"));
  const std::filesystem::path music = scratch.File("music");
  std::filesystem::create_directories(music / "sub");
  const std::string gone = GonePid();
  const std::string live = std::to_string(getpid());
  // The names a killed process of this program left, with their mark.
  const auto temp = [](const char* target, const std::string& pid, int n) {
    XStr name = XFileRewrite::MakeTempNameOf(XStr::FromUTF8(target).p, std::stoi(pid), n);
    return std::string(name.GetUTF8());
  };
  const std::vector<std::string> stale = {temp("old.flac", gone, 0), temp("old.mp3", gone, 2)};
  // A user's files of that form carry no mark and stay.
  const std::vector<std::string> kept = {"old.flac", "notes.rewrite.tmp.txt", "sub/" + temp("deep.flac", gone, 0),
                                         "song.rewrite.tmp", temp("x", live, 0), "p" + gone + ".rewrite.tmp",
                                         "old.flac.p" + gone + ".rewrite.tmp", ".notes.txt.p" + gone + ".rewrite.tmp.txt"};
  for (const std::string& name : stale)
    std::ofstream(music / name) << "partial";
  for (const std::string& name : kept)
    std::ofstream(music / name) << "keep";
  std::string out;
  ASSERT_EQ(dsptest::RunTransmuter({"-infile=" + source, "-outfile=" + (music / "new.flac").string(), "-convert_to=FLAC"},
                                   scratch.Path(), out),
            0)
      << out;
  for (const std::string& name : stale)
    EXPECT_FALSE(std::filesystem::exists(music / name)) << name;
  for (const std::string& name : kept)
    EXPECT_TRUE(std::filesystem::exists(music / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(music / "new.flac"));
}

// A hybrid WavPack output with its correction file: the encoder writes both under the
// hidden temporary name, and both end under the output's name, nothing else left beside.
TEST(TransmuterLeftoversTest, AHybridWavPacksCorrectionFileEndsBesideTheOutput) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::filesystem::path music = scratch.File("music");
  std::filesystem::create_directories(music);
  const std::string source = scratch.File("in.wav");
  ASSERT_TRUE(dsptest::RunShell("sox -R -n -r 44100 -c 2 -b 16 " + source + " synth 1 pinknoise"));
  const std::string out = (music / "h.wv").string();
  std::string log;
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(dsptest::RunTransmuter({"-infile=" + source, "-outfile=" + out, "-convert_to=WavPack", "-b=256", "-c"},
                                     scratch.Path(), log),
              0)
        << log;
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(music)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"h.wv", "h.wvc"})) << "run " << run;
    // With the correction file beside it the output restores every sample.
    EXPECT_TRUE(dsptest::RunShell("wvunpack -q -r -y '" + out + "' -o '" + scratch.File("back.raw") + "' && sox '" +
                                  source + "' -t raw '" + scratch.File("in.raw") + "' && cmp -s '" +
                                  scratch.File("in.raw") + "' '" + scratch.File("back.raw") + "'"))
        << "run " << run;
  }
}

// "orbisync -transmuter" started with the arguments in a process group of its own (the
// encoder's helper program with it) and a private home; its process id.
pid_t StartConverter(const std::vector<std::string>& args, const std::string& home) {
  std::vector<std::string> store = {ORBISYNC_EXECUTABLE, "-transmuter"};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<std::string> envStore = {"XCLASS_XREGISTRY_LOCATION=" + home + "/XRegistry", "TMPDIR=" + home,
                                       "HOME=" + home, "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(120);
    execve(argv[0], argv.data(), envp.data());
    _exit(122);
  }
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

struct InPlaceCase {
  const char* Name;      // the music file, edited in place
  const char* Encoder;
  const char* Make;      // the shell command that makes it from in.wav
  int Kills;
};

class TransmuterInPlaceKillTest : public ::testing::TestWithParam<InPlaceCase> {};

// An in-place tag edit killed at any moment leaves the file old or new, and beside it only
// a hidden temporary file carrying the killed process's id: nothing that a library index
// (or another program scanning music folders) takes for a track. The next conversion into
// the folder removes it.
TEST_P(TransmuterInPlaceKillTest, AKilledEditLeavesNothingThatLooksLikeATrack) {
  const InPlaceCase& c = GetParam();
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::filesystem::path music = scratch.File("music");
  std::filesystem::create_directories(music);
  const std::string track = (music / c.Name).string();
  ASSERT_TRUE(dsptest::RunShell("sox -n -r 44100 -c 2 -b 16 " + scratch.File("in.wav") + " synth 1.5 sine 440"));
  std::string make = c.Make;
  for (size_t at; (at = make.find("{in}")) != std::string::npos;) make.replace(at, 4, scratch.File("in.wav"));
  for (size_t at; (at = make.find("{out}")) != std::string::npos;) make.replace(at, 5, track);
  ASSERT_TRUE(dsptest::RunShell(make)) << make;
  const auto edit = [&](int n) {
    return std::vector<std::string>{"-infile=" + track, "-outfile=" + track, std::string("-convert_to=") + c.Encoder,
                                    "-tag=title=Edit " + std::to_string(n)};
  };
  // How long one edit takes here: the kills fall anywhere within it, and a little beyond.
  const auto start = std::chrono::steady_clock::now();
  std::string out;
  ASSERT_EQ(dsptest::RunTransmuter(edit(0), scratch.Path(), out), 0) << out;
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> moment(0, took.count() * 11 / 10);
  // A kill before the next edit's cleanup leaves the leftover of the one before too.
  std::set<int> killed;
  for (int kill = 0; kill < c.Kills; ++kill) {
    const pid_t pid = StartConverter(edit(kill + 1), scratch.Path());
    ASSERT_GT(pid, 0);
    killed.insert(pid);
    const long at = moment(random);
    std::this_thread::sleep_for(std::chrono::microseconds(at));
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The helper program of the encoder goes with it.
    ::kill(-pid, SIGKILL);
    for (const auto& entry : std::filesystem::directory_iterator(music)) {
      const std::string name = entry.path().filename().string();
      if (name == c.Name) continue;
      EXPECT_EQ(name[0], '.') << name << " after a kill at " << at << " us";
      EXPECT_EQ(killed.count(XFileRewrite::OwnerOfTempName(name.c_str())), 1u)
          << name << " after a kill at " << at << " us";
    }
    // Old or new, never damaged.
    EXPECT_TRUE(dsptest::RunShell("ffprobe -v error -show_entries format=duration '" + track + "'"))
        << "after a kill at " << at << " us";
  }
  ASSERT_EQ(dsptest::RunTransmuter(edit(99), scratch.Path(), out), 0) << out;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(music)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{c.Name});
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TransmuterInPlaceKillTest,
    ::testing::Values(InPlaceCase{"t.m4a", "m4a FDK (AAC)", "ffmpeg -v error -i {in} -c:a aac -b:a 96k {out}", 20},
                      InPlaceCase{"t.mp3", "mp3 (Lame)", "lame --quiet -b 128 {in} {out}", 5},
                      InPlaceCase{"t.flac", "FLAC", "flac -s -o {out} {in}", 5},
                      InPlaceCase{"t.ogg", "Ogg Vorbis", "oggenc -Q -o {out} {in}", 5}),
    [](const ::testing::TestParamInfo<InPlaceCase>& info) { return "Format" + std::to_string(info.index); });

}  // namespace

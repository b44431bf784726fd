// The AAC modules end to end: "orbisync -transmuter" of the build runs the wrapper
// programs from its tool folder with the shipped definitions files, and ffprobe reads
// what they wrote. HE-AAC requests end with one line from the wrapper.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <cstdlib>

#include "CLIEncoderTestSupport.h"

extern char** environ;

namespace {

struct ProgramRun {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

// Runs a program with an argument vector, its output and error into files.
ProgramRun Execute(const std::vector<std::string>& args, const ScratchFolder& scratch, const std::string& input = "") {
  const std::string out = scratch.File("stdout.txt");
  const std::string err = scratch.File("stderr.txt");
  std::vector<std::string> store = args;
  std::vector<char*> argv;
  for (auto& a : store)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ProgramRun run;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
      run.Exit = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.Out = ReadFile(out);
  run.Err = ReadFile(err);
  return run;
}

class AACWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    setenv("XCLASS_XREGISTRY_LOCATION", scratch.File("XRegistry").c_str(), 1);
    source = scratch.File("in.wav");
    ASSERT_EQ(Execute({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", source, "synth", "2.5", "sine", "440", "sine",
                       "660", "gain", "-3"},
                      scratch)
                  .Exit,
              0);
  }

  ProgramRun Transmute(const std::string& encoder, const std::string& out, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {std::string(ORBISYNC_BINARY_DIR) + "/app/orbisync", "-transmuter",
                                     "-infile=" + source, "-outfile=" + out, "-convert_to=" + encoder,
                                     "-errorfile=" + scratch.File("e.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    return Execute(args, scratch);
  }

  std::string Probe(const std::string& file) {
    return Execute({"ffprobe", "-v", "error", "-show_entries",
                    "stream=codec_name,profile,sample_rate,channels:format=duration,format_name:format_tags=artist",
                    "-of", "default=nw=1", file},
                   scratch)
        .Out;
  }

  ScratchFolder scratch;
  std::string source;
};

double Duration(const std::string& probe) {
  const size_t at = probe.find("duration=");
  return at == std::string::npos ? -1 : std::atof(probe.c_str() + at + 9);
}

TEST_F(AACWrapperTest, BothModulesMakeAACLowComplexityM4A) {
  for (const char* encoder : {"m4a FDK (AAC)", "Apple AAC"}) {
    const std::string out = scratch.File("out.m4a");
    const ProgramRun run = Transmute(encoder, out, {"-tag=artist=x -o /tmp/evil"});
    EXPECT_EQ(run.Exit, 0) << encoder << run.Out << run.Err;
    EXPECT_EQ(ReadFile(scratch.File("e.txt")), "") << encoder;
    const std::string probe = Probe(out);
    EXPECT_NE(probe.find("codec_name=aac\nprofile=LC\nsample_rate=48000\nchannels=2\n"), std::string::npos)
        << encoder << probe;
    EXPECT_NE(probe.find("format_name=mov,mp4,m4a"), std::string::npos) << encoder << probe;
    // Within one AAC frame of the source.
    EXPECT_LE(std::fabs(Duration(probe) - 2.5), 1024.0 / 48000) << encoder << probe;
    if (std::string(encoder) == "m4a FDK (AAC)") {
      EXPECT_NE(probe.find("TAG:artist=x -o /tmp/evil"), std::string::npos) << probe;
    }
    EXPECT_FALSE(FileExists("/tmp/evil"));
    // Gapless: the encoder's priming (1024 frames), the padding and the source's length
    // (2.5 s at 48 kHz) in an iTunSMPB item, which the tag write after the encoder kept;
    // the file decodes to exactly the source's length.
    const ProgramRun item = Execute(
        {"/usr/bin/python3", "-c",
         "import sys; from mutagen.mp4 import MP4; print(bytes(MP4(sys.argv[1])['----:com.apple.iTunes:iTunSMPB'][0]).decode())",
         out},
        scratch);
    ASSERT_EQ(item.Exit, 0) << item.Err;
    EXPECT_EQ(item.Out.rfind(" 00000000 00000400 ", 0), 0u) << item.Out;
    EXPECT_NE(item.Out.find(" 000000000001D4C0 "), std::string::npos) << item.Out;
    const std::string back = scratch.File("back.wav");
    const ProgramRun decode = Execute({std::string(ORBISYNC_BINARY_DIR) + "/app/orbisync", "-transmuter",
                                       "-infile=" + out, "-outfile=" + back, "-convert_to=Wave"},
                                      scratch);
    ASSERT_EQ(decode.Exit, 0) << decode.Out;
    EXPECT_EQ(Execute({"soxi", "-s", back}, scratch).Out, "120000\n") << encoder;
  }
}

// "cmake --install" of this build into a folder of the test's: bin/ holds the program
// (and the sync driver, when built), and the installed program finds its documentation,
// its modules' definitions and its tools (the AAC wrappers, lame and opusenc) where the
// install put them.
TEST_F(AACWrapperTest, AnInstalledTreeConverts) {
  const std::string prefix = scratch.File("installed");
  const ProgramRun install = Execute({ORBISYNC_CMAKE, "--install", ORBISYNC_BINARY_DIR, "--prefix", prefix}, scratch);
  ASSERT_EQ(install.Exit, 0) << install.Out << install.Err;
  std::vector<std::string> inBin;
  for (const auto& entry : std::filesystem::directory_iterator(prefix + "/bin"))
    if (entry.path().filename() != "orbisync-sync-driver") inBin.push_back(entry.path().filename().string());
  EXPECT_EQ(inBin, std::vector<std::string>{"orbisync"});
  // Its usage points at the documentation installed with it.
  const ProgramRun help = Execute({prefix + "/bin/orbisync", "--help"}, scratch);
  EXPECT_EQ(help.Exit, 0);
  EXPECT_NE(help.Out.find("Documentation: " + std::filesystem::canonical(prefix).string() +
                          "/share/doc/orbisync/ (README.md, docs/)\n"),
            std::string::npos)
      << help.Out;
  EXPECT_TRUE(FileExists(prefix + "/share/doc/orbisync/docs/layout.md"));

  struct Case {
    const char* encoder;
    const char* file;
    const char* codec;
  } cases[] = {
      {"m4a FDK (AAC)", "fdk.m4a", "codec_name=aac\n"},
      {"Apple AAC", "apple.m4a", "codec_name=aac\n"},
      {"mp3 (Lame)", "lame.mp3", "codec_name=mp3\n"},
      {"Opus", "opus.opus", "codec_name=opus\n"},
  };
  for (const Case& c : cases) {
    const std::string out = scratch.File(c.file);
    const ProgramRun run = Execute({prefix + "/bin/orbisync", "-transmuter", "-infile=" + source, "-outfile=" + out,
                                    "-convert_to=" + std::string(c.encoder), "-errorfile=" + scratch.File("e.txt")},
                                   scratch);
    EXPECT_EQ(run.Exit, 0) << c.encoder << run.Out << run.Err << ReadFile(scratch.File("e.txt"));
    EXPECT_NE(Probe(out).find(c.codec), std::string::npos) << c.encoder;
  }
}

TEST_F(AACWrapperTest, HEAACIsRefusedWithOneLine) {
  struct Case {
    const char* encoder;
    const char* command;
    const char* line;
  } cases[] = {
      {"m4a FDK (AAC)", "-cli_cmd=-p 5 -m 3 -o [outfile] -",
       "fdkaac: HE-AAC (profile 5) output is not available: only AAC-LC (profile 2) can be made"},
      {"m4a FDK (AAC)", "-cli_cmd=-p 29 -o [outfile] -",
       "fdkaac: HE-AAC v2 (profile 29) output is not available: only AAC-LC (profile 2) can be made"},
      {"Apple AAC", "-cli_cmd=-d aach -b 64000 [infile] [outfile]",
       "afconvert: HE-AAC (aach) output is not available: only AAC-LC (aac) can be made"},
      {"Apple AAC", "-cli_cmd=-d aacp [infile] [outfile]",
       "afconvert: HE-AAC v2 (aacp) output is not available: only AAC-LC (aac) can be made"},
  };
  for (const Case& c : cases) {
    const std::string out = scratch.File("he.m4a");
    const ProgramRun run = Transmute(c.encoder, out, {c.command});
    EXPECT_EQ(run.Exit, 1) << c.command;
    EXPECT_FALSE(FileExists(out)) << c.command;
    const std::string errors = ReadFile(scratch.File("e.txt"));
    EXPECT_NE(errors.find(std::string("[encoder] ") + c.line + "  [EndConversion]"), std::string::npos)
        << c.command << errors;
    EXPECT_NE(errors.find("Error the encoder failed with exit code 1  [EndConversion]"), std::string::npos) << errors;
  }
  // Run by hand, each wrapper says it in exactly one line.
  const std::string tools = std::string(ORBISYNC_BINARY_DIR) + "/lib/orbisync/bin/encoder/";
  const ProgramRun fdk = Execute({tools + "fdkaac", "-p", "5", "-o", scratch.File("x.m4a"), source}, scratch);
  EXPECT_NE(fdk.Exit, 0);
  EXPECT_EQ(Lines(fdk.Err).size(), 1u) << fdk.Err;
  const ProgramRun apple = Execute({tools + "afconvert", "-d", "aach", source, scratch.File("y.m4a")}, scratch);
  EXPECT_NE(apple.Exit, 0);
  EXPECT_EQ(Lines(apple.Err).size(), 1u) << apple.Err;
  EXPECT_FALSE(FileExists(scratch.File("x.m4a")) || FileExists(scratch.File("y.m4a")));
}

TEST_F(AACWrapperTest, WrapperOptions) {
  const std::string tools = std::string(ORBISYNC_BINARY_DIR) + "/lib/orbisync/bin/encoder/";
  // Raw PCM from standard input, mono 22050 Hz, 32 kbit/s constant rate.
  const std::string raw = scratch.File("in.raw");
  ASSERT_EQ(Execute({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", "-e", "signed", "-t", "raw", raw, "synth", "1",
                     "sine", "300"},
                    scratch)
                .Exit,
            0);
  const std::string out = scratch.File("raw.m4a");
  const ProgramRun fdk = Execute({tools + "fdkaac", "-R", "--raw-channels", "1", "--raw-rate", "22050", "--raw-format", "S16L",
                           "-b", "32", "--title", "-x", "-o", out, "-"},
                          scratch, raw);
  EXPECT_EQ(fdk.Exit, 0) << fdk.Err;
  const std::string probe = Probe(out);
  EXPECT_NE(probe.find("codec_name=aac\nprofile=LC\nsample_rate=22050\nchannels=1\n"), std::string::npos) << probe;
  // ADTS output and an unknown option.
  const std::string adts = scratch.File("o.aac");
  EXPECT_EQ(Execute({tools + "afconvert", "-f", "adts", "-d", "aac", "-b", "96000", source, adts}, scratch).Exit, 0);
  EXPECT_NE(Probe(adts).find("codec_name=aac"), std::string::npos);
  const ProgramRun unknown = Execute({tools + "afconvert", "--bogus", source, adts}, scratch);
  EXPECT_EQ(unknown.Exit, 2);
  EXPECT_EQ(unknown.Err, "afconvert: unknown option --bogus\n");
}

}  // namespace

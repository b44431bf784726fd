// The converter as a process of its own, started the way a sync worker starts it: its
// standard streams, exit status, error file and debug switch.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/ToneModules.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/os/TransmuterChild.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"

namespace {

// Each test forks a real process, waits for it and judges it by what it leaves: exit status, text
// on both streams, error file, debug logs and output files. Start makes one such run and packs the
// result into an Outcome, whose Status stays -1 for a process that did not exit by itself. The
// fixture's scratch folder is shared by the input, the command file, the outputs and the
// environment, so a test writes its files there first and passes Environment() to Start.
// ORBISYNC_EXECUTABLE is expected to refuse the generated .tone input, while TRANSMUTER_TEST_CHILD
// is expected to convert it.
struct Outcome {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs program with args and extra environment, standard input on /dev/null.
Outcome Start(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& environment) {
  // The captured streams go into a folder apart from the fixture's, so DebugLogs and the checks on
  // leftover files do not come across them.
  ScratchFolder streams;
  const std::string out = streams.File("out"), err = streams.File("err");
  const pid_t pid = fork();
  if (pid == 0) {
    // The variables are added to the inherited environment and replace those of the same name.
    // putenv keeps the pointer instead of copying, which holds here because the strings live in
    // the child until execv.
    for (const std::string& variable : environment)
      putenv(const_cast<char*>(variable.c_str()));
    // Redirecting after the fork leaves the test runner's own streams alone. Files rather than
    // pipes mean the child can write any amount without blocking while the parent sits in waitpid.
    freopen("/dev/null", "r", stdin);
    freopen(out.c_str(), "w", stdout);
    freopen(err.c_str(), "w", stderr);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the arguments by this null pointer; argv[0] is the program's path, so
    // the caller's args start at index 1.
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output copied from
    // the test runner, and 127 matches neither of the statuses the tests expect, 0 and 1.
    _exit(127);
  }
  Outcome outcome;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status and yields -1, so a crash cannot pass for an
  // ordinary failure with status 1.
  outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.Out = tone::ReadFile(out);
  outcome.Err = tone::ReadFile(err);
  return outcome;
}

class TransmuterProcessTest : public ::testing::Test {
protected:
  // Home, settings, data, registry and temporary files all point into the scratch folder, so a run
  // does not depend on the user's own settings, and DebugLogs can find what it writes under these
  // paths.
  std::vector<std::string> Environment() {
    return {"HOME=" + scratch.Path(),
            "XDG_CONFIG_HOME=" + scratch.File("config"),
            "XDG_DATA_HOME=" + scratch.File("data"),
            "_APPDATA_OVERRIDE=" + scratch.File("appdata"),
            "XCLASS_XREGISTRY_LOCATION=" + scratch.File("XRegistry"),
            "TMPDIR=" + scratch.Path()};
  }
  // A command file as a sync worker writes it.
  std::string CommandFile(std::initializer_list<std::pair<const wchar_t*, std::string>> options) {
    XStr command;
    // Options are appended in the order listed. Each value is decoded from file-system bytes to
    // wide text, and the decoded temporary lives until the call ends, so passing its inner pointer
    // is valid.
    for (const auto& option : options)
      TransmuterChild::AppendOption(command, option.first, XNativePath::Decode(option.second).p);
    const std::string path = scratch.File("job.cmd");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a string.
    EXPECT_TRUE(TransmuterChild::WriteCommandFile(XNativePath::Decode(path).p, command.p));
    return path;
  }
  // Writes the file anew on each call and returns its path. Two tests look for "msLen: 100" after
  // converting it, so the sample count and that figure belong together.
  std::string Input() {
    std::vector<int16_t> samples(8820, 3);
    tone::WriteFile(scratch.File("in.tone"), tone::MakeTone({}, samples));
    return scratch.File("in.tone");
  }
  // Every debug log the run left anywhere under the scratch folder.
  std::string DebugLogs() {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path()))
      if (entry.path().filename().string().rfind("KVDebug-", 0) == 0)
        all += tone::ReadFile(entry.path().string());
    return all;
  }

  ScratchFolder scratch;
};

TEST_F(TransmuterProcessTest, HelpPrintsBannerAndUsageAndExitsWithOne) {
  const Outcome run = Start(ORBISYNC_EXECUTABLE, {"-transmuter", "-help"}, Environment());
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out, "\r\nOrbisync Transmuter 0.1.0 for Linux: command-line audio converter\r\n\r\n"
                     "Usage: Transmuter.exe -infile=\"filename\" -outfile=\"filename\" -convert_to=\"codec\" "
                     "[codec compression CLI]\r\n");
}

// GIO, OpenSSL and libsystemd serve volumes, the trash, TLS and logind, and the codec and
// picture libraries serve their own formats: a WAV conversion must not pay for loading
// them at its start.
TEST_F(TransmuterProcessTest, AConversionLoadsNoLibraryItDoesNotUse) {
  std::string wav = "RIFF";
  // Appends the low bytes of value first, as WAV headers need: put(44100, 4) takes 0xAC44 and
  // writes 44 AC 00 00.
  auto put = [&wav](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  const uint32_t dataBytes = 4 * 4410;
  // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the format chunk and 8 for
  // the data chunk's header make 36, plus 17640 bytes of samples gives 17676.
  put(36 + dataBytes, 4);
  wav += "WAVEfmt ";
  // In order: chunk length 16, PCM, two channels, 44100 Hz, 176400 bytes a second, 4 bytes a
  // frame, 16 bits a sample.
  put(16, 4), put(1, 2), put(2, 2), put(44100, 4), put(44100 * 4, 4), put(4, 2), put(16, 2);
  wav += "data";
  put(dataBytes, 4);
  wav.append(dataBytes, '\x01');
  tone::WriteFile(scratch.File("in.wav"), wav);

  std::vector<std::string> environment = Environment();
  // Makes the glibc loader report the libraries it handles on standard error, so run.Err is the
  // evidence here and is not expected to be empty.
  environment.push_back("LD_DEBUG=files");
  const Outcome run = Start(ORBISYNC_EXECUTABLE,
                            {"-transmuter", "-infile=" + scratch.File("in.wav"), "-outfile=" + scratch.File("out.wav"),
                             "-convert_to=Wave", "-bits=24"},
                            environment);
  EXPECT_EQ(run.Status, 0) << run.Out;
  // Without a trace every search below would find nothing and the test would pass with nothing
  // proved, so it stops here.
  ASSERT_NE(run.Err.find("calling init"), std::string::npos) << "the loader wrote no trace";
  // The names are matched as plain substrings of the trace, so a short one covers its longer
  // relatives: "libvorbis" also matches libvorbisfile. The ".so" in "libz.so" matters, since
  // "libz" would match libzstd too.
  for (const char* library :
       {"libgio-2.0", "libgobject-2.0", "libssl", "libcrypto", "libsystemd", "libfftw3", "libsqlite3", "libavcodec",
        "libavformat", "libvorbis", "libvorbisfile", "libvorbisenc", "libopusfile", "libopus.so", "libmpcdec",
        "libmpg123", "libwavpack", "libz.so", "libjpeg", "libpng16", "libwebp", "libQt6", "orbisync-app"})
    EXPECT_EQ(run.Err.find(library), std::string::npos) << library << " was loaded";
}

TEST_F(TransmuterProcessTest, ACommandFileThatIsNotOneEndsSilentlyWithOne) {
  // Covers both contents that are no command file and a file with no bytes at all.
  for (const std::string& bytes : {std::string("abcdef"), std::string()}) {
    tone::WriteFile(scratch.File("c.cmd"), bytes);
    const Outcome run = Start(ORBISYNC_EXECUTABLE, {"-transmuter", "-kvcmd=" + scratch.File("c.cmd")}, Environment());
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "");
  }
}

TEST_F(TransmuterProcessTest, ACommandFileWithoutOptionsFailsOnTheErrorStream) {
  const std::string path = scratch.File("blank.cmd");
  // The single space goes through WriteCommandFile, so the file is well formed and the failure
  // comes from parsing its options. With no errorfile option among them, the message is expected
  // on standard error.
  ASSERT_TRUE(TransmuterChild::WriteCommandFile(XNativePath::Decode(path).p, L" "));
  const Outcome run = Start(ORBISYNC_EXECUTABLE, {"-transmuter", "-kvcmd=" + path}, Environment());
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "Error missing infile & outfile & convert_to.  [ParseCommandLine]\r\n");
}

TEST_F(TransmuterProcessTest, TheBuiltInTableAnswersForMissingModulesWithOneErrorLine) {
  const std::string job = CommandFile({{L"infile", Input()},
                                       {L"outfile", scratch.File("out.wav")},
                                       {L"convert_to", "Wave"},
                                       {L"errorfile", scratch.File("err.txt")}});
  const Outcome run = Start(ORBISYNC_EXECUTABLE, {"-transmuter", "-kvcmd=" + job}, Environment());
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "");
  // The job names an error file, so the message is expected there and both the exit status and the
  // absent output confirm the failure.
  EXPECT_EQ(tone::ReadFile(scratch.File("err.txt")),
            "Error: Unable to load decoder for file type '.tone', codec not installed? visit 'Plugin Harbor'.  "
            "[KVTransmuter]\r\n");
  EXPECT_FALSE(std::filesystem::exists(scratch.File("out.wav")));
}

TEST_F(TransmuterProcessTest, AWorkerRunLeavesOnlyStatusLinesAndAnEmptyErrorFile) {
  const std::string job = CommandFile({{L"infile", Input()},
                                       {L"outfile", scratch.File("out.tone")},
                                       {L"convert_to", "Tone Writer"},
                                       {L"errorfile", scratch.File("err.txt")},
                                       {L"priority", "low"}});
  std::vector<std::string> environment = Environment();
  // A module that prints on its own: nothing of it may reach the parent.
  environment.push_back("TONE_STRAY_OUTPUT=1");
  const Outcome run = Start(TRANSMUTER_TEST_CHILD, {"-transmuter", "-kvcmd=" + job}, environment);
  EXPECT_EQ(run.Status, 0) << tone::ReadFile(scratch.File("err.txt"));
  EXPECT_EQ(tone::ReadFile(scratch.File("err.txt")), "");
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out.find("stray"), std::string::npos);
  size_t at = 0;
  while (at < run.Out.size()) {
    // The prefix is exactly 12 characters long, and it is checked at the start of each line, so a
    // stray print between two status lines fails as well.
    EXPECT_EQ(run.Out.compare(at, 12, "MSGTO: kVC: "), 0) << run.Out.substr(at);
    at = run.Out.find("\r\n", at);
    // Has to stop the test: npos + 2 wraps round to 1, and the loop would then scan the same text
    // again without end.
    ASSERT_NE(at, std::string::npos);
    at += 2;
  }
  EXPECT_TRUE(std::filesystem::exists(scratch.File("out.tone")));
  EXPECT_EQ(DebugLogs(), "");
}

TEST_F(TransmuterProcessTest, WithoutAnArgumentListTheConverterReadsItsOwnCommandLine) {
  std::vector<std::string> environment = Environment();
  environment.push_back("TONE_OWN_COMMAND_LINE=1");
  const Outcome run = Start(TRANSMUTER_TEST_CHILD,
                            {"-transmuter", "-infile=" + Input(), "-outfile=" + scratch.File("out.tone"),
                             "-convert_to=Tone Writer", "-silent"},
                            environment);
  EXPECT_EQ(run.Status, 0) << run.Err;
  // The whole output is compared, so with -silent the length line must be the only one left.
  EXPECT_EQ(run.Out, "MSGTO: kVC: msLen: 100\r\n");
  EXPECT_TRUE(std::filesystem::exists(scratch.File("out.tone")));
}

TEST_F(TransmuterProcessTest, ModulesTraceTheirEntriesOnlyWhenDebugLoggingIsOn) {
  const std::string job = CommandFile({{L"infile", Input()},
                                       {L"outfile", scratch.File("out.tone")},
                                       {L"convert_to", "Tone Writer"},
                                       {L"errorfile", scratch.File("err.txt")}});
  std::vector<std::string> environment = Environment();
  environment.push_back("KAVORA_DEBUG=1");
  const Outcome run = Start(TRANSMUTER_TEST_CHILD, {"-transmuter", "-kvcmd=" + job}, environment);
  EXPECT_EQ(run.Status, 0) << tone::ReadFile(scratch.File("err.txt"));
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "");
  const std::string log = DebugLogs();
  // Each marker is searched for on its own; neither their order nor the pairing of entry and exit
  // is checked.
  for (const char* line : {"->->  [Open]\r\n", "<-<-  [Open]\r\n", "->->  [BeginConversion]\r\n",
                           "<-<-  [EndConversion]\r\n", "->->  [ReadkVCommandFile]\r\n",
                           "============= CONVERSION BEGIN =============\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // The status lines land in the debug log too.
  EXPECT_NE(log.find("MSGTO: kVC: msLen: 100\r\n"), std::string::npos);
}

// Names that are not UTF-8 (Latin-1 names of old libraries) are file-system bytes like any
// other: the converter reads such an input and writes such an output, in a folder whose
// name is one too, under exactly those bytes.
TEST_F(TransmuterProcessTest, NamesThatAreNotUtf8ConvertInAndOut) {
  // A hex escape takes in every hex digit after it, so the letter that follows must not be one:
  // "l" here and "x" after \xFF keep each escape to a single byte.
  const std::string folder = scratch.File("m\xE9lodies");
  std::filesystem::create_directories(folder);
  const std::string input = folder + "/in\xFFx.wav";
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + input + "' synth 0.5 sine 440 >/dev/null 2>&1").c_str()), 0);
  struct Case {
    const char* Format;
    const char* Extension;
  };
  // All four formats are lossless, which the exact comparison of samples below depends on; a lossy
  // one would fail it.
  const Case cases[] = {{"FLAC", ".flac"}, {"Wave", ".wav"}, {"Apple Lossless", ".m4a"}, {"WavPack", ".wv"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Format);
    const std::string output = folder + "/out\xFFx" + c.Extension;
    const Outcome run = Start(ORBISYNC_EXECUTABLE,
                              {"-transmuter", "-infile=" + input, "-outfile=" + output,
                               std::string("-convert_to=") + c.Format},
                              Environment());
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_EQ(run.Out.find("Error"), std::string::npos) << run.Out;
    ASSERT_TRUE(std::filesystem::exists(output));
    // The output decodes to the input's samples, and back through the converter as input.
    const std::string back = folder + "/back\xFF" + c.Extension + ".wav";
    const Outcome again = Start(ORBISYNC_EXECUTABLE,
                                {"-transmuter", "-infile=" + output, "-outfile=" + back, "-convert_to=Wave"},
                                Environment());
    EXPECT_EQ(again.Status, 0) << again.Out << again.Err;
    // Skips the "data" tag and its 4-byte length, 8 bytes in all, and takes the rest of the file.
    // A file without the tag gives an empty string.
    const auto samples = [](const std::string& path) {
      const std::string data = tone::ReadFile(path);
      const size_t at = data.find("data");
      return at == std::string::npos ? std::string() : data.substr(at + 8);
    };
    // Half a second at 44100 Hz is 22050 frames of 4 bytes, 88200 in all. Checking the size first
    // keeps two empty results from counting as equal samples.
    EXPECT_EQ(samples(back).size(), 4u * 22050u);
    EXPECT_EQ(samples(back), samples(input));
    // Nothing stray is left beside them: no temporary file under a mangled name.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      // Files of earlier formats stay in the folder through the loop, so names are accepted by
      // prefix instead of being compared with an exact list.
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "in\xFFx.wav" || name.rfind("out\xFFx", 0) == 0 || name.rfind("back\xFF", 0) == 0)
          << name;
    }
  }
}

}  // namespace

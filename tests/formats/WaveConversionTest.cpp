// Whole conversions through the built program, the way a sync worker starts it:
// "orbisync -transmuter" with a command file or options, from WAV files made by sox and
// ffmpeg, checked against sox's own conversion.

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/LoopbackHTTPServer.h"
#include "formats/WaveTestSupport.h"
#include "fixtures/ConverterChild.h"
#include "fixtures/ScratchFolder.h"

using namespace wavetest;

namespace {

struct RunResult {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs the program with the given arguments, standard output and error into files, the
// settings store and temporary files in the given folder. With unprivileged set (and
// the tests running as root), the child gives up root first, so that permissions bite.
RunResult RunOrbisync(const std::vector<std::string>& args, const std::string& home, bool unprivileged = false,
                      const std::string& program = std::string()) {
  ConverterChild child;
  child.Args = args;
  child.OutFile = home + "/stdout.txt";
  child.ErrFile = home + "/stderr.txt";
  child.Unprivileged = unprivileged;
  child.Program = program;
  RunResult result;
  result.Exit = child.Run(home);
  result.Out = ReadText(child.OutFile);
  result.Err = ReadText(child.ErrFile);
  return result;
}

// The command file of a sync worker: UTF-32 little-endian, no byte-order mark.
void WriteCommandFile(const std::string& path, const std::string& utf8) {
  XStr text = XStr::FromUTF8(utf8.c_str());
  Bytes bytes;
  for (int i = 0; i < text.Length(); ++i) {
    const uint32_t c = static_cast<uint32_t>(text.p[i]);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(c >> (8 * b)));
  }
  WriteFileBytes(path, bytes);
}

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether the user an unprivileged run becomes may start program, read input and write
// into folder. A checkout or temporary folder inside a private home (mode 0700 or 0750)
// is closed to that user.
bool UnprivilegedCanReach(const std::string& program, const std::string& input, const std::string& folder) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const bool reach = access(program.c_str(), X_OK) == 0 && access(input.c_str(), R_OK) == 0 &&
                       access(folder.c_str(), W_OK | X_OK) == 0;
    _exit(reach ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class WaveConversion : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.Valid()); }
  std::string File(const std::string& name) const { return scratch.File(name); }
  ScratchFolder scratch;
};

}  // namespace

TEST_F(WaveConversion, TheCommandFileRoadOfASyncWorker) {
  const std::string work = File("work");
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  const std::string in = work + "/in.wav";
  const std::string out = work + "/out.wav";
  const std::string err = work + "/err.txt";
  const std::string cmd = work + "/command.txt";
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 '" + in + "' synth 3 sine 440"));
  WriteCommandFile(cmd, " -infile=\"" + in + "\" -outfile=\"" + out + "\" -convert_to=\"Wave\" -errorfile=\"" + err +
                            "\" -bits=\"24\" -channels=\"1\" -tag=\"title=Hello\"");

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "new output" : "onto the existing output");
    const RunResult r = RunOrbisync({"-kvcmd=" + cmd}, scratch.Path());
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(ReadText(err), "");
    size_t at = 0;
    while (at < r.Out.size()) {
      const size_t end = r.Out.find('\n', at);
      const std::string line = r.Out.substr(at, end == std::string::npos ? std::string::npos : end - at);
      EXPECT_EQ(line.rfind("MSGTO: kVC: ", 0), 0u) << "stdout line: " << line;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    EXPECT_EQ(RunCommand("soxi -c '" + out + "'"), "1\n");
    EXPECT_EQ(RunCommand("soxi -r '" + out + "'"), "44100\n");
    EXPECT_EQ(RunCommand("soxi -b '" + out + "'"), "24\n");
    EXPECT_EQ(RunCommand("soxi -s '" + out + "'"), "132300\n");
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 '" + out + "'"),
              "Hello\n");
    // Nothing but the files of the run: no temporary target left behind.
    EXPECT_EQ(FolderNames(work), (std::vector<std::string>{"command.txt", "err.txt", "in.wav", "out.wav"}));
  }
}

namespace {

struct Flavour {
  const char* Name;
  std::string Make;      // shell command writing %s
  const char* Expect;    // what the made file must be: "RF64", "bext", "extensible" or ""
};

std::string Replace(std::string text, const std::string& path) {
  const size_t at = text.find("%s");
  return text.replace(at, 2, "'" + path + "'");
}

}  // namespace

// Every sample equals sox's own conversion to 24 bits, except that we round exact halves
// away from zero where sox rounds them up: a source sample exactly on a negative half
// step comes out exactly one step lower. Nothing else may differ.
TEST_F(WaveConversion, EveryPCMFlavourConvertsLikeSox) {
  const std::string sine = "synth 1 sine 440 sine 660";
  const std::string lavfi = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 ";
  const std::string eval =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'aevalsrc=0.9*sin(2*PI*441*t)|0.5*sin(2*PI*300*t):s=44100:d=1' ";
  const Flavour flavours[] = {
      {"sox 8-bit unsigned", "sox -n -r 44100 -c 2 -b 8 -e unsigned-integer %s " + sine, ""},
      {"sox 16-bit", "sox -n -r 44100 -c 2 -b 16 %s " + sine, ""},
      {"sox 24-bit", "sox -n -r 48000 -c 2 -b 24 %s " + sine, ""},
      {"sox 32-bit integer", "sox -n -r 44100 -c 2 -b 32 -e signed-integer %s " + sine, ""},
      {"sox 32-bit float", "sox -n -r 44100 -c 2 -b 32 -e floating-point %s " + sine, ""},
      {"sox 64-bit float", "sox -n -r 44100 -c 1 -b 64 -e floating-point %s " + sine, ""},
      {"sox 5.1 extensible", "sox -n -r 48000 -c 6 -b 24 %s synth 1 sine 440 sine 550 sine 660 sine 50 sine 880 sine 990",
       "extensible"},
      {"ffmpeg 8-bit unsigned", lavfi + "-c:a pcm_u8 %s", ""},
      {"ffmpeg 32-bit integer", eval + "-c:a pcm_s32le %s", ""},
      {"ffmpeg 32-bit float", lavfi + "-c:a pcm_f32le %s", ""},
      {"ffmpeg 64-bit float", lavfi + "-c:a pcm_f64le %s", ""},
      {"ffmpeg RF64", eval + "-c:a pcm_s24le -rf64 always %s", "RF64"},
      {"ffmpeg BWF", lavfi + "-c:a pcm_s16le -write_bext 1 -metadata description=Take1 -metadata originator=Test %s",
       "bext"},
  };
  for (const Flavour& f : flavours) {
    SCOPED_TRACE(f.Name);
    const std::string in = File("in.wav");
    const std::string out = File("out.wav");
    const std::string ref = File("ref.wav");
    std::filesystem::remove(out);
    ASSERT_TRUE(Shell(Replace(f.Make, in)));
    const ParsedWave source = ParseWaveFile(in);
    ASSERT_TRUE(source.Ok);
    const std::string expect = f.Expect;
    if (expect == "RF64") {
      EXPECT_TRUE(source.RF64);
    } else if (expect == "bext") {
      EXPECT_TRUE(source.Payloads.count("bext"));
    } else if (expect == "extensible") {
      EXPECT_EQ(source.StoredTag, 0xFFFE);
    }

    const RunResult r = RunOrbisync({"-infile=" + in, "-outfile=" + out, "-convert_to=Wave", "-bits=24",
                                     "-errorfile=" + File("err.txt"), "-silent"},
                                    scratch.Path());
    ASSERT_EQ(r.Exit, 0) << ReadText(File("err.txt")) << r.Err;
    ASSERT_TRUE(Shell("sox -D '" + in + "' -b 24 '" + ref + "'"));

    const ParsedWave ours = ParseWaveFile(out);
    const ParsedWave sox = ParseWaveFile(ref);
    ASSERT_EQ(ours.Bits, 24);
    ASSERT_EQ(ours.Channels, source.Channels);
    ASSERT_EQ(ours.Rate, source.Rate);
    const std::vector<double> exact = SamplesAt24Bits(source);
    const std::vector<int32_t> mine = Samples24(ours);
    const std::vector<int32_t> theirs = Samples24(sox);
    ASSERT_EQ(mine.size(), exact.size());
    ASSERT_EQ(theirs.size(), exact.size());
    size_t halves = 0;
    size_t wrong = 0;
    for (size_t i = 0; i < exact.size(); ++i) {
      const bool negativeHalf = exact[i] < 0 && exact[i] - std::floor(exact[i]) == 0.5;
      halves += negativeHalf;
      const int32_t expected = negativeHalf ? theirs[i] - 1 : theirs[i];
      if (mine[i] != expected && wrong++ < 5)
        ADD_FAILURE() << "sample " << i << ": source " << exact[i] << " ours " << mine[i] << " sox " << theirs[i];
    }
    EXPECT_EQ(wrong, 0u);
    // The integer sources do hold samples on negative half steps: the rule is exercised.
    if (std::string(f.Name).find("32-bit integer") != std::string::npos) {
      EXPECT_GT(halves, 0u);
    }
  }
}

TEST_F(WaveConversion, UnknownChunksSurviveInTheirOrder) {
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(2, 44100, 16);
  w.Tag("abcd").U32(5).Tag("1234").Fill(1, '5').Fill(1, 0);
  w.Tag("LIST").U32(12).Tag("adtl").Tag("labl").U32(0);
  w.Tag("data").U32(4000).Fill(4000, 0x11);
  w.Tag("cue ").U32(4).U32(0);
  w.Tag("zzzz").U32(2).U16(0xBEEF);
  const std::string in = File("chunks.wav");
  WriteFileBytes(in, w.FixRiffSize().bytes);
  const std::string out = File("out.wav");
  const RunResult r = RunOrbisync({"-infile=" + in, "-outfile=" + out, "-convert_to=Wave", "-bits=24",
                                   "-errorfile=" + File("err.txt"), "-silent"},
                                  scratch.Path());
  ASSERT_EQ(r.Exit, 0) << ReadText(File("err.txt"));
  const ParsedWave source = ParseWaveFile(in);
  const ParsedWave ours = ParseWaveFile(out);
  EXPECT_EQ(ours.Layout(), "fmt |abcd|LIST|data|cue |zzzz");
  for (const char* id : {"abcd", "LIST", "cue ", "zzzz"}) EXPECT_EQ(ours.Payloads.at(id), source.Payloads.at(id)) << id;
  EXPECT_EQ(ours.Frames(), 1000u);
}

TEST_F(WaveConversion, AServedFileConvertsLikeTheLocalOne) {
  const std::string in = File("in.wav");
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 '" + in + "' synth 2 sine 440 sine 500"));
  LoopbackHTTPServer server(ReadFileBytes(in), true);
  const std::string local = File("local.wav");
  const std::string served = File("served.wav");
  for (const auto& [source, target] : {std::pair{in, local}, std::pair{server.URL("in.wav"), served}}) {
    const RunResult r = RunOrbisync({"-infile=" + source, "-outfile=" + target, "-convert_to=Wave", "-bits=24",
                                     "-channels=1", "-errorfile=" + File("err.txt"), "-silent"},
                                    scratch.Path());
    ASSERT_EQ(r.Exit, 0) << source << ": " << ReadText(File("err.txt"));
  }
  EXPECT_GE(server.Requests(), 1);
  EXPECT_EQ(ReadFileBytes(served), ReadFileBytes(local));
}

TEST_F(WaveConversion, FailuresEndWithOneErrorLineAndNoOutput) {
  const std::string good = File("good.wav");
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 '" + good + "' synth 1 sine 440"));
  const Bytes file = ReadFileBytes(good);
  const std::string truncated = File("truncated.wav");
  WriteFileBytes(truncated, Bytes(file.begin(), file.begin() + file.size() / 2));
  Bytes lying = file;
  const size_t dataAt = 36;  // sox writes "fmt " of 16 bytes, then "data"
  ASSERT_EQ(FourCC(lying, dataAt), "data");
  // The RIFF size lies along with it: a size past the RIFF area is only warned about.
  lying[dataAt + 7] = 0x7F;
  lying[7] = 0x7F;
  const std::string liar = File("lying.wav");
  WriteFileBytes(liar, lying);

  // A folder the unprivileged run may use for its settings, temporary files and error
  // file, and one it may only read.
  const std::string home = File("home");
  ASSERT_EQ(chmod(scratch.Path().c_str(), 0711), 0);
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(good.c_str(), 0644), 0);
  const std::string locked = File("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  // Closed to every user but root, whom the unprivileged run leaves behind.
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  // The unprivileged run starts a copy of the program in this test's own folder: the build
  // may sit where that user cannot enter (a checkout in a private home).
  std::string program;
  std::string unreachable;
  if (geteuid() == 0) {
    const std::string bin = File("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    program = bin + "/orbisync";
    std::filesystem::copy_file(std::string(ORBISYNC_BINARY_DIR) + "/app/orbisync", program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    if (!UnprivilegedCanReach(program, good, home))
      unreachable = "user 65534 cannot enter the test's folder " + scratch.Path() +
                    " (it lies inside a private folder: set TMPDIR to a folder every user may enter)";
  }
  // A FIFO with no writer: opening it plainly would wait for ever.
  const std::string fifo = File("pipe.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  struct Case {
    const char* Name;
    std::string In;
    std::string Encoder;
    std::string OutFolder;
    bool Unprivileged;
  } cases[] = {
      {"missing input", File("none.wav"), "Wave", File("out1"), false},
      {"unknown encoder", good, "No Such Encoder", File("out2"), false},
      {"truncated file", truncated, "Wave", File("out3"), false},
      {"lying data size", liar, "Wave", File("out4"), false},
      {"a FIFO as input", fifo, "Wave", File("out5"), false},
      {"output folder without write permission", good, "Wave", locked, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Unprivileged && !unreachable.empty()) continue;
    if (c.OutFolder != locked) {
      ASSERT_EQ(mkdir(c.OutFolder.c_str(), 0755), 0);
    }
    const std::string err = home + "/err.txt";
    std::filesystem::remove(err);
    const RunResult r = RunOrbisync({"-infile=" + c.In, "-outfile=" + c.OutFolder + "/out.wav",
                                     "-convert_to=" + c.Encoder, "-errorfile=" + err, "-silent"},
                                    home, c.Unprivileged, c.Unprivileged ? program : std::string());
    EXPECT_EQ(r.Exit, 1) << r.Err;
    const std::string errors = ReadText(err);
    EXPECT_EQ(Lines(errors), 1) << errors;
    EXPECT_TRUE(FolderNames(c.OutFolder).empty()) << c.Name;
  }
  if (!unreachable.empty()) GTEST_SKIP() << "The case run as an unprivileged user could not run: " << unreachable;
}

TEST_F(WaveConversion, BitsTheEncoderCannotWriteFailWithoutOutput) {
  const std::string in = File("in.wav");
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 '" + in + "' synth 0.2 sine 440"));
  for (const char* bits : {"7", "65536"}) {
    SCOPED_TRACE(bits);
    const std::string out = File(std::string("out") + bits + ".wav");
    const std::string err = File("err.txt");
    const RunResult r = RunOrbisync({"-infile=" + in, "-outfile=" + out, "-convert_to=Wave",
                                     std::string("-bits=") + bits, "-errorfile=" + err, "-silent"},
                                    scratch.Path());
    EXPECT_EQ(r.Exit, 1);
    const std::string errors = ReadText(err);
    EXPECT_EQ(Lines(errors), 1) << errors;
    EXPECT_NE(errors.find(std::string("Error unsupported bits per sample '") + bits + "'"), std::string::npos)
        << errors;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(WaveConversion, ABextChunkKeepsItsVersionUMIDAndLoudness) {
  Bytes bext(602 + 14, 0);  // the history with its NUL, padded to a multiple of four
  std::memcpy(bext.data(), "Take 1", 6);
  std::memcpy(bext.data() + 256, "Desk", 4);
  bext[338] = 0x40;  // time reference
  bext[346] = 2;     // version
  for (size_t i = 0; i < 64; ++i) bext[348 + i] = static_cast<uint8_t>(0x80 + i);  // UMID
  for (size_t i = 0; i < 10; ++i) bext[412 + i] = static_cast<uint8_t>(0x30 + i);  // loudness
  std::memcpy(bext.data() + 602, "A=PCM,F=441", 11);
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Tag("bext").U32(static_cast<uint32_t>(bext.size())).Raw(bext);
  w.Fmt(2, 44100, 16).Tag("data").U32(4000).Fill(4000, 0x21);
  const std::string in = File("bwf.wav");
  WriteFileBytes(in, w.FixRiffSize().bytes);
  const std::string out = File("out.wav");
  const RunResult r = RunOrbisync({"-infile=" + in, "-outfile=" + out, "-convert_to=Wave", "-bits=24",
                                   "-errorfile=" + File("err.txt"), "-silent"},
                                  scratch.Path());
  ASSERT_EQ(r.Exit, 0) << ReadText(File("err.txt"));
  const ParsedWave ours = ParseWaveFile(out);
  ASSERT_TRUE(ours.Payloads.count("bext")) << ours.Layout();
  const Bytes& written = ours.Payloads.at("bext");
  ASSERT_EQ(written.size(), bext.size());
  // The texts come back from the tags, the binary fields from the source's record.
  EXPECT_EQ(written, bext);
  EXPECT_EQ(ours.Frames(), 1000u);
}

TEST_F(WaveConversion, ChunksTooLargeToCarryAreLeftOutWithAnInformationLine) {
  // A 17 MB chunk stands for the 300 MB one of the issue: the reader leaves it out
  // without reading it, says so, and the smaller chunks around it travel as before.
  const uint32_t big = 17u << 20;
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(2, 44100, 16);
  w.Tag("abcd").U32(4).Tag("1234");
  w.Tag("huge").U32(big).Fill(big, 0x5A);
  w.Tag("data").U32(4000).Fill(4000, 0x11);
  w.Tag("cue ").U32(4).U32(7);
  const std::string in = File("huge.wav");
  WriteFileBytes(in, w.FixRiffSize().bytes);
  const std::string out = File("out.wav");
  const RunResult r = RunOrbisync({"-infile=" + in, "-outfile=" + out, "-convert_to=Wave",
                                   "-errorfile=" + File("err.txt")},
                                  scratch.Path());
  ASSERT_EQ(r.Exit, 0) << ReadText(File("err.txt"));
  EXPECT_EQ(ReadText(File("err.txt")), "");
  EXPECT_NE(r.Out.find("Information: The 'huge' chunk of " + std::to_string(big) +
                       " bytes is too large to carry into the new file; it is left out."),
            std::string::npos)
      << r.Out;
  const ParsedWave ours = ParseWaveFile(out);
  EXPECT_EQ(ours.Layout(), "fmt |abcd|data|cue ");
  EXPECT_EQ(ours.Frames(), 1000u);
  EXPECT_LT(std::filesystem::file_size(out), 10000u);
}

// The console decode test and the decode benchmark.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstdlib>

#include "engine/selftest/CodecBenchmark.h"
#include "engine/selftest/DecodeTest.h"
#include "engine/selftest/SelfTestSupport.h"

using namespace selftesttest;

namespace {

// Checks the decode test and the benchmark twice over: by calling DecodeTest and CodecBenchmark
// directly, and by starting the program's executable through the shell. The direct decode tests
// write a file into the scratch folder, let DecodeTest print into a descriptor and compare the
// text read back. The benchmark tests place vectors on the fixture's loopback server and take the
// report lines through a callback or from redirected output. Speeds differ from run to run, so
// those lines are checked for form, while the other expected lines are compared as text.
struct DecodeRun {
  // Stays -1 when the output file could not be opened, which matches neither the 0 nor the 1 the
  // tests expect.
  int Result = -1;
  std::string Output;
};

// Captures the output in a regular file, which takes any amount of text without a reader; a pipe
// could fill up and block DecodeTest. O_TRUNC drops what an earlier call left under the same name.
DecodeRun RunDecodeTest(const ScratchFolder& scratch, const std::string& path) {
  const std::string outPath = scratch.File("decode-out.txt");
  const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  DecodeRun run;
  if (fd < 0) return run;
  run.Result = DecodeTest(path.c_str(), fd);
  close(fd);
  std::ifstream in(outPath);
  run.Output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

// "Decoded <name> in <seconds> seconds, <factor>x realtime", both numbers with at most
// three decimals (a fast decode may round its seconds to 0).
bool IsSpeedLine(const std::string& line, const std::string& name) {
  const std::string head = "Decoded " + name + " in ";
  // Searching backwards from position 0 can only match at the very start, so this is a "starts
  // with" test.
  if (line.rfind(head, 0) != 0) return false;
  const std::string rest = line.substr(head.size());
  const size_t secondsEnd = rest.find(" seconds, ");
  const size_t factorEnd = rest.find("x realtime");
  // "x realtime" has 10 characters, so the last condition demands that the line ends right after
  // it. For "0.002 seconds, 500x realtime" the marks are at 5 and 18, and 18 + 10 is the full size
  // of 28.
  if (secondsEnd == std::string::npos || factorEnd == std::string::npos || factorEnd + 10 != rest.size()) return false;
  // " seconds, " is 10 characters long too, so the factor starts at secondsEnd + 10: in the
  // example above, 3 characters from position 15, "500".
  for (const std::string& number : {rest.substr(0, secondsEnd), rest.substr(secondsEnd + 10, factorEnd - secondsEnd - 10)}) {
    const size_t dot = number.find('.');
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) return false;
    // With a point, at most three decimals and no closing zero: "1.25" passes, "1.250" and
    // "1.2345" fail. A plain "0" or "500" has no point and skips this check.
    if (dot != std::string::npos && (number.size() - dot - 1 > 3 || number.back() == '0')) return false;
    if (std::strtod(number.c_str(), nullptr) < 0) return false;
  }
  return true;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the caller decodes it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

TEST_F(SelfTestFixture, DecodeTestPassesAGoodFile) {
  const std::string path = scratch.File("good.wav");
  WriteFile(path, MakeWav(44100, 44100, 2));
  const DecodeRun run = RunDecodeTest(scratch, path);
  EXPECT_EQ(run.Result, 0);
  EXPECT_EQ(run.Output, "Decoding: " + path + "\nCodec: .wav\nDecoded OK\n");
}

// A damaged file: the module's error lines are collected and printed under the verdict.
TEST_F(SelfTestFixture, DecodeTestCollectsTheErrorsOfADamagedFile) {
  const std::string path = scratch.File("damaged.wav");
  std::vector<uint8_t> wav = MakeWav(1000, 8000, 1);
  // Twenty bytes keep the 12-byte RIFF header and the 8-byte header of the format chunk, but none
  // of the 16 format bytes it announces. The scan therefore never gets to a "data" chunk, which
  // explains the second error line.
  wav.resize(20);  // cut inside the format chunk
  WriteFile(path, wav);
  const DecodeRun run = RunDecodeTest(scratch, path);
  EXPECT_EQ(run.Result, 1);
  // Every line the module reported, in order, then the step that failed.
  EXPECT_EQ(run.Output, "Decoding: " + path +
                            "\nDecoded with errors:\n"
                            "Error Chunk is out of file.  [ScanFile]\n"
                            "Error cannot find 'data' chunk.  [PullOutFMTnDATA]\n"
                            "Could not open file for decoding: '" + path + "'\n");
}

TEST_F(SelfTestFixture, DecodeTestWithoutDecoder) {
  const std::string path = scratch.File("tune.tta");
  WriteFile(path, {'I', 'D', '3', 3});
  const DecodeRun run = RunDecodeTest(scratch, path);
  EXPECT_EQ(run.Result, 1);
  EXPECT_EQ(run.Output, "Decoding: " + path + "\nDecoded with errors:\nCodec not found for '" + path + "'\n");
}

TEST_F(SelfTestFixture, DecodeTestExpandsTheHomeFolder) {
  // HOME points into the scratch folder, so "~/home.wav" names the file written next. The output
  // must show the expanded path, not the tilde.
  ScopedEnv home("HOME", scratch.Path().c_str());
  WriteFile(scratch.File("home.wav"), MakeWav(100, 8000, 1));
  const DecodeRun run = RunDecodeTest(scratch, "~/home.wav");
  EXPECT_EQ(run.Result, 0) << run.Output;
  EXPECT_EQ(run.Output.rfind("Decoding: " + scratch.File("home.wav") + "\n", 0), 0u) << run.Output;
}

TEST_F(SelfTestFixture, BenchmarkReportsSpeedPerVector) {
  server.Put("one.wav", MakeWav(88200, 44100, 2));
  server.Put("two.wav", MakeWav(8000, 8000, 1));
  // The null pointer ends the list; no count is passed along.
  const wchar_t* names[] = {L"one.wav", L"two.wav", nullptr};
  std::vector<std::string> lines;
  EXPECT_TRUE(CodecBenchmark([&](const XStr& line) { lines.push_back(Narrow(line)); }, names));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(IsSpeedLine(lines[0], "one.wav")) << lines[0];
  EXPECT_TRUE(IsSpeedLine(lines[1], "two.wav")) << lines[1];
}

// Built-in vectors that are missing or damaged each fail with their own line, and a
// failure does not stop the vectors after it.
TEST_F(SelfTestFixture, BenchmarkFailsAsAWholeButRunsEveryVector) {
  server.Put("fear.flac", std::string("fLaC"));
  server.Put("fear-aac.m4a", std::string("...."));
  std::vector<std::string> lines;
  // Without a list of names the built-in vectors run. The first and third are fetched, as their
  // messages name the cached copy, but cannot be opened; the second is not on the server at all.
  EXPECT_FALSE(CodecBenchmark([&](const XStr& line) { lines.push_back(Narrow(line)); }));
  EXPECT_EQ(lines, (std::vector<std::string>{"Could not open file for decoding: '" + CachePath("fear.flac") + "'",
                                             "Could not acquire test vector",
                                             "Could not open file for decoding: '" + CachePath("fear-aac.m4a") + "'"}));

  server.Put("fine.wav", MakeWav(800, 8000, 1));
  const wchar_t* mixed[] = {L"missing.wav", L"fine.wav", nullptr};
  // The callback only appends, so without this the three lines of the first run would be counted
  // again.
  lines.clear();
  EXPECT_FALSE(CodecBenchmark([&](const XStr& line) { lines.push_back(Narrow(line)); }, mixed));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Could not acquire test vector");
  EXPECT_TRUE(IsSpeedLine(lines[1], "fine.wav")) << lines[1];
}

// The decode test as an option of the converter mode of the program itself.
TEST_F(SelfTestFixture, ProgramRunsTheDecodeTest) {
  const std::string good = scratch.File("good.wav");
  WriteFile(good, MakeWav(4000, 8000, 1));
  const std::string damaged = scratch.File("damaged.wav");
  std::vector<uint8_t> wav = MakeWav(1000, 8000, 1);
  wav.resize(20);
  WriteFile(damaged, wav);
  struct Case {
    std::string Path;
    int Status;
    std::string Verdict;
  } cases[] = {{good, 0, "Decoded OK\n"}, {damaged, 1, "Decoded with errors:\n"}};
  for (const auto& c : cases) {
    const std::string out = scratch.File("program-out.txt");
    // The single quotes keep the shell from splitting the paths, which must not contain such a
    // quote themselves. Standard error is dropped, so only standard output is compared.
    const std::string command = "HOME='" + scratch.Path() + "' '" + ORBISYNC_EXECUTABLE + "' -transmuter '-decodetest=" +
                                c.Path + "' > '" + out + "' 2>/dev/null";
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not an exit code; WEXITSTATUS has a meaning only once
    // WIFEXITED holds.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.Status) << c.Path;
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("Decoding: " + c.Path + "\n", 0), 0u) << text;
    EXPECT_NE(text.find(c.Verdict), std::string::npos) << text;
  }
}

TEST_F(SelfTestFixture, ProgramRunsTheBenchmark) {
  server.Put("fear.flac", std::string("fLaC"));
  const std::string out = scratch.File("bench-out.txt");
  // The child process does not share the server address set by the fixture, so it gets it as an
  // option. Its own data folder means it starts with an empty vector cache. The loopback server
  // has to keep answering while std::system blocks this test.
  const std::string command = "HOME='" + scratch.Path() + "' _APPDATA_OVERRIDE='" + scratch.File("program") + "' '" +
                              ORBISYNC_EXECUTABLE + "' -transmuter -benchmark '-testvectors=" + server.Base() +
                              "' > '" + out + "' 2>/dev/null";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the first of the three built-in vectors is on the server, hence one open failure and two
  // failed fetches.
  EXPECT_EQ(text, "Could not open file for decoding: '" + scratch.File("program") + "/Orbisync/TestVectors/fear.flac'\n"
                  "Could not acquire test vector\nCould not acquire test vector\n");
}

// The converter's options: names in any case, the numbered DSP chain, what reaches the
// encoder, missing essentials, and values that travel through a command file.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/TransmuterHarness.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/os/TransmuterChild.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"
#include "tags/NTag.h"

namespace {

// Each test runs the converter in this process through RunEngine and then reads two kinds of
// evidence: the result and captured streams in TransmuterRun, and what the test modules recorded
// in the global tone::Ctl(). The fixture's constructor resets that global and sets up the scratch
// folder before SetUp writes in.tone, so a test starts from a fresh record. A test that runs the
// engine several times shares one record and one folder between its runs. Options arrive either
// directly as arguments or through a file written by TransmuterChild and named with -kvcmd.
class TransmuterOptionsTest : public ::testing::Test, public TransmuterFixture {
protected:
  void SetUp() override { MakeInput("in.tone", 1000); }
  // The smallest set of options that converts. Its leading -transmuter is passed on to the
  // encoder, so settings expected after a run with these arguments begin with " -transmuter".
  std::vector<std::string> Basic() {
    return {"-transmuter", "-infile=" + File("in.tone"), "-outfile=" + File("out.tone"), "-convert_to=Tone Writer"};
  }
};

TEST_F(TransmuterOptionsTest, UnknownOptionsReachTheEncoderQuotedAndEngineOptionsDoNot) {
  std::vector<std::string> args = Basic();
  // Each string becomes one argv element with no shell in between, so the spaces and quotes in
  // -path arrive as written here.
  args.insert(args.end(), {"-b=256", "-noidtag", "-tag=title=x", "-TAG=artist=y", "-batchid=7", "-priority=low",
                           "-dspeffect1=Invert=", "-q", "-path=C:\\dir \"x\""});
  const TransmuterRun run = RunEngine(args);
  ASSERT_EQ(run.Result, 0) << run.Errors;
  // The mode switch and every option the engine does not read pass through, in order;
  // a value comes back from the encoder's tokeniser unchanged.
  EXPECT_EQ(XStr(tone::Ctl().EncoderSettings.c_str()), XStr(L" -transmuter -b=\"256\" -q -path=\"C:\\\\dir \\\"x\\\"\""));
  XListElementValue reread(tone::Ctl().EncoderSettings.c_str(), 1);
  XStr value;
  ASSERT_TRUE(reread.GetValue(L"path", value));
  EXPECT_EQ(value, L"C:\\dir \"x\"");
  EXPECT_EQ(tone::Ctl().Priority, L"low");
  // A single -batchid reaches both the encoder and the decoder.
  EXPECT_EQ(tone::Ctl().EncoderBatchID, 7);
  EXPECT_EQ(tone::Ctl().DecoderBatchID, 7);
}

TEST_F(TransmuterOptionsTest, OptionNamesIgnoreAsciiCase) {
  // These arguments leave out -transmuter, which is why the encoder settings checked at the end
  // are empty and not " -transmuter".
  const TransmuterRun run = RunEngine({"-INFILE=" + File("in.tone"), "-OutFile=" + File("out.tone"), "-Convert_To=Tone Writer",
                                 "-TAG=Title=Loud", "-Silent"});
  ASSERT_EQ(run.Result, 0) << run.Errors;
  // Silent leaves only the length status line, which every mode prints.
  EXPECT_EQ(run.Console, "MSGTO: kVC: msLen: 22\r\n");
  // The encoder receives its tags as one raw block, so they are decoded before the check. Only the
  // first '=' of -TAG=Title=Loud ends the option name; the second separates the tag's name from
  // its value.
  NTag tags;
  tags.FromRawData(tone::Ctl().EncoderTags.data(), static_cast<int64_t>(tone::Ctl().EncoderTags.size()));
  EXPECT_EQ(tags.GetTag(L"Title"), L"Loud");
  EXPECT_EQ(tone::Ctl().EncoderSettings, L"");
}

TEST_F(TransmuterOptionsTest, TheDSPChainIsReadFromOneUntilTheFirstMissingNumber) {
  struct Case {
    std::vector<std::string> Options;
    std::vector<std::string> Begun;
    std::wstring Settings;
  };
  const Case cases[] = {
      // dspeffect3 is never reached: the scan stops at the missing 2, and the encoder gets it.
      {{"-dspeffect1=Invert=a", "-dspeffect3=Keep ReplayGain=b"}, {"Invert:Begin"}, L" -dspeffect3=\"Keep ReplayGain=b\""},
      // A value without '=' names no effect, yet the scan goes on to 2.
      {{"-dspeffect1=Invert", "-dspeffect2=Keep ReplayGain="}, {"Keep ReplayGain:Begin"}, L""},
      // An empty value counts as absent and ends the chain.
      {{"-dspeffect1=", "-dspeffect2=Invert="}, {}, L" -dspeffect1 -dspeffect2=\"Invert=\""},
  };
  for (const Case& c : cases) {
    // The fixture resets the record only once per test. Without this reset, effect calls recorded
    // for an earlier case could be counted in the next one.
    tone::Ctl() = tone::Control{};
    std::vector<std::string> args = Basic();
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    const TransmuterRun run = RunEngine(args);
    ASSERT_EQ(run.Result, 0) << run.Errors;
    std::vector<std::string> begun;
    // Keeps only the calls that end in ":Begin", which is six characters long. The size test comes
    // first because size() - 6 is unsigned and would wrap for a shorter string, making compare
    // throw.
    for (const std::string& call : tone::Ctl().EffectCalls)
      if (call.size() > 6 && call.compare(call.size() - 6, 6, ":Begin") == 0)
        begun.push_back(call);
    EXPECT_EQ(begun, c.Begun) << c.Options[0];
    // In the third case the empty -dspeffect1= comes back as a bare " -dspeffect1", without an
    // equals sign or quotes.
    EXPECT_EQ(tone::Ctl().EncoderSettings, L" -transmuter" + c.Settings) << c.Options[0];
  }
}

TEST_F(TransmuterOptionsTest, MissingEssentialsFailWithTheirOwnWords) {
  // Each case leaves out exactly one of the three required options, so the message can only be
  // about that one.
  struct Case {
    std::vector<std::string> Args;
    const char* Error;
  };
  const Case cases[] = {
      {{"-infile=" + File("in.tone"), "-outfile=" + File("o.tone")}, "Error no encoder specified.  [ParseCommandLine]\r\n"},
      {{"-outfile=" + File("o.tone"), "-convert_to=Tone Writer"}, "Error no input file specified  [ParseCommandLine]\r\n"},
      {{"-infile=" + File("in.tone"), "-convert_to=Tone Writer"}, "Error no ouput file specified  [ParseCommandLine]\r\n"},
  };
  for (const Case& c : cases) {
    const TransmuterRun run = RunEngine(c.Args);
    // RunEngine starts Result at -1, so a 1 here was set by the engine.
    EXPECT_EQ(run.Result, 1);
    EXPECT_EQ(run.Errors, c.Error);
    EXPECT_EQ(run.Console, "");
  }
}

TEST_F(TransmuterOptionsTest, HelpPrintsTheUsageAndFails) {
  std::vector<std::string> args = Basic();
  // The other options would be enough for a conversion, so -help has to win over a complete
  // command line.
  args.push_back("-help");
  const TransmuterRun run = RunEngine(args);
  EXPECT_EQ(run.Result, 1);
  EXPECT_EQ(run.Errors, "");
  const std::vector<std::string> lines = Lines(run.Console);
  // Must stop the test on failure, since the checks below index up to lines[3]. Lines adds no
  // empty entry after a final CR LF, so the count is the same with or without one.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Usage: Transmuter.exe -infile=\"filename\" -outfile=\"filename\" -convert_to=\"codec\" "
                      "[codec compression CLI]");
  EXPECT_EQ(tone::Ctl().BlocksEncoded, 0);
}

TEST_F(TransmuterOptionsTest, ValuesWithBackslashesAndQuotesSurviveTheCommandFile) {
  // The sync worker's writer doubles backslashes and writes quotes as "{qt}"; the
  // converter's tokeniser and its "{qt}" step give back exactly what was written.
  const std::string folder = File("AC\\DC");
  // On a POSIX file system a backslash is an ordinary character in a name, so this makes one
  // folder called AC\DC, not two nested ones.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string input = folder + "/in \"live\".tone";
  ASSERT_TRUE(tone::WriteFile(input, tone::ReadFile(File("in.tone"))));
  // A value that ends in a backslash is the hard case: left single, the backslash would escape the
  // quote that closes the value.
  const std::string output = File("end\\");

  XStr command;
  TransmuterChild::AppendOption(command, L"infile", XNativePath::Decode(input).p);
  TransmuterChild::AppendOption(command, L"outfile", XNativePath::Decode(output).p);
  TransmuterChild::AppendOption(command, L"convert_to", L"Tone Writer");
  // With this option the engine's errors go to err.txt, so the checks after the run read that file
  // and not run.Errors.
  TransmuterChild::AppendOption(command, L"errorfile", XNativePath::Decode(File("err.txt")).p);
  TransmuterChild::AppendOption(command, L"tag", L"artist=AC\\DC");
  TransmuterChild::AppendOption(command, L"tag", L"title=end\\");
  TransmuterChild::AppendOption(command, L"tag", L"comment=say \"hi\"");
  const std::string commandFile = File("job.cmd");
  ASSERT_TRUE(TransmuterChild::WriteCommandFile(XNativePath::Decode(commandFile).p, command.p));

  const TransmuterRun run = RunEngine({"-transmuter", "-kvcmd=" + commandFile});
  ASSERT_EQ(run.Result, 0) << tone::ReadFile(File("err.txt"));
  EXPECT_EQ(tone::ReadFile(File("err.txt")), "");
  EXPECT_EQ(XNativePath::Encode(tone::Ctl().EncoderInFile.c_str()), input);
  // The encoder is given a hidden temporary name, not the requested one. After a successful run
  // that name must be gone and the data must be found under the real output name.
  EXPECT_EQ(XStr(tone::Ctl().EncoderOutFile.c_str()), XFileRewrite::MakeHiddenTempName(XNativePath::Decode(output).p, 0));
  EXPECT_FALSE(std::filesystem::exists(XNativePath::Encode(tone::Ctl().EncoderOutFile.c_str())));
  NTag tags;
  tags.FromRawData(tone::Ctl().EncoderTags.data(), static_cast<int64_t>(tone::Ctl().EncoderTags.size()));
  EXPECT_EQ(tags.GetTag(L"artist"), L"AC\\DC");
  EXPECT_EQ(tags.GetTag(L"title"), L"end\\");
  EXPECT_EQ(tags.GetTag(L"comment"), L"say \"hi\"");
  // Compares everything after the first 20 bytes. substr throws if either file is shorter than
  // that, so a missing or cut-off output fails the test too.
  EXPECT_EQ(tone::ReadFile(output).substr(20), tone::ReadFile(input).substr(20));
}

TEST_F(TransmuterOptionsTest, OptionNamesReachTheEncoderWholeThroughTheCommandFile) {
  // Encoder options whose names hold spaces, quotes, backslashes or a leading dash: the
  // command file and the encoder's settings text both carry each name as one name.
  const std::vector<std::pair<std::wstring, std::wstring>> options = {
      {L"a b", L"1"}, {L"say \"hi\"", L"2"}, {L"AC\\DC", L"3"}, {L"-x", L"4"}, {L"plain", L"5"}};
  XStr command;
  TransmuterChild::AppendOption(command, L"infile", XNativePath::Decode(File("in.tone")).p);
  TransmuterChild::AppendOption(command, L"outfile", XNativePath::Decode(File("out.tone")).p);
  TransmuterChild::AppendOption(command, L"convert_to", L"Tone Writer");
  TransmuterChild::AppendOption(command, L"errorfile", XNativePath::Decode(File("err.txt")).p);
  for (const auto& [name, value] : options)
    TransmuterChild::AppendOption(command, name.c_str(), value.c_str());
  // A name written by hand in quotes, as the example has it.
  command += L" -\"c d\"=6";
  const std::string commandFile = File("job.cmd");
  ASSERT_TRUE(TransmuterChild::WriteCommandFile(XNativePath::Decode(commandFile).p, command.p));

  const TransmuterRun run = RunEngine({"-transmuter", "-kvcmd=" + commandFile});
  ASSERT_EQ(run.Result, 0) << tone::ReadFile(File("err.txt"));
  // The settings are parsed back into names and values, so the test doesn't depend on how a name
  // is quoted in the text.
  const XListElementValue reread(tone::Ctl().EncoderSettings.c_str(), 1);
  std::vector<std::pair<std::wstring, std::wstring>> seen;
  XStr name;
  XStr value;
  // GetAt returns false past the last option, which ends the loop.
  for (int64_t i = 0; reread.GetAt(i, name, value); ++i)
    seen.emplace_back(name.p, value.p);
  // The hand-written option was appended last, so it is expected last. The list has no
  // "transmuter" entry: the settings come from the command file's options, not from the switch
  // given beside -kvcmd.
  auto expected = options;
  expected.emplace_back(L"c d", L"6");
  EXPECT_EQ(seen, expected) << std::wstring(tone::Ctl().EncoderSettings);
}

TEST_F(TransmuterOptionsTest, CommandFilesThatAreNotOneFailBeforeAnythingRuns) {
  struct Case {
    std::string Bytes;
    bool Create;
  };
  // In turn: a file with six bytes of other content, an empty file, and no file at all.
  const Case cases[] = {{"abcdef", true}, {"", true}, {"", false}};
  for (const Case& c : cases) {
    const std::string path = File("bad.cmd");
    // All cases use the same path, so the file of the case before must go or the last case would
    // find one.
    unlink(path.c_str());
    if (c.Create) {
      ASSERT_TRUE(tone::WriteFile(path, c.Bytes));
    }
    const TransmuterRun run = RunEngine({"-transmuter", "-kvcmd=" + path});
    EXPECT_EQ(run.Result, 1);
    EXPECT_EQ(run.Console, "");
    // Nothing is printed on either stream; the result is the only sign of failure.
    EXPECT_EQ(run.Errors, "");
  }
}

TEST_F(TransmuterOptionsTest, ACommandFileWithoutOptionsSaysWhatIsMissing) {
  const std::string path = File("blank.cmd");
  // The file itself is well formed and holds only blanks, so it gets past the check that rejects
  // bad files. With all three essentials absent, one combined message replaces the separate ones.
  ASSERT_TRUE(TransmuterChild::WriteCommandFile(XNativePath::Decode(path).p, L"   "));
  const TransmuterRun run = RunEngine({"-transmuter", "-kvcmd=" + path});
  EXPECT_EQ(run.Result, 1);
  EXPECT_EQ(run.Errors, "Error missing infile & outfile & convert_to.  [ParseCommandLine]\r\n");
  EXPECT_EQ(run.Console, "");
}

}  // namespace

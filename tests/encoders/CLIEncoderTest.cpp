/*
 * Runs the command-line encoder module against a small probe program and checks what that program
 * received and what the module made of its result. A test writes encoder.txt first, then creates
 * the module, then lets Convert feed it audio. The probe's "copy" command writes its input to the
 * output file and its arguments, one per line, to a log, so tests can compare both sides. Reports
 * and settings live in the scratch folder of the test, and tests that loop over cases replace the
 * report before they create the next module.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "CLIEncoderTestSupport.h"
#include "encoders/clEncoder_CLI.h"
#include "engine/pcm/clWaveFormat.h"
#include "sync/naming/DynamicNaming.h"
#include "tags/NamingTokens.h"

namespace {

// The build supplies this path. The first word after the program on a command line selects how the
// probe behaves.
const std::string kProbe = CLI_PROBE_PATH;

// Holds the module folder with its definitions, and a report that a test may replace. A module has
// to be created after the report it should write to.
class CLIEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    // A program may exit before it has read all its input. Writing to the closed pipe would then
    // raise SIGPIPE and end the whole test process instead of returning an error.
    signal(SIGPIPE, SIG_IGN);
    // The variable passes the settings location on to child processes, and the call after it sets
    // the location for this process.
    setenv("XCLASS_XREGISTRY_LOCATION", scratch.File("settings.json").c_str(), 1);
    XRegistry::SetFileLocation(W(scratch.File("settings.json")).c_str(), true);
    module = scratch.File("Test CLI");
    mkdir(module.c_str(), 0700);
    report = std::make_unique<ReportFiles>(scratch);
  }

  // encoder.txt with the probe as its program and the given option lines.
  void Definitions(const std::string& extension, const std::string& options) {
    // The section is read by position: extension, program, then the options. Lines end in CR LF,
    // so the parser has to cope with both characters.
    WriteFile(module + "/encoder.txt", "[codec]\r\n" + extension + "\r\n" + kProbe + "\r\n" + options);
  }

  std::unique_ptr<clEncoder_CLI> Module() {
    return std::make_unique<clEncoder_CLI>(report->Report(), L"Test CLI", XStr(W(module).c_str()));
  }

  ScratchFolder scratch;
  std::string module;
  std::unique_ptr<ReportFiles> report;
};

TEST_F(CLIEncoderTest, TagValuesStayInsideTheirArgumentsAndTokensExpand) {
  const std::string log = scratch.File("args.txt");
  const std::string afterLog = scratch.File("after.txt");
  const std::string afterCopy = scratch.File("after.bin");
  // The name contains a space and is given without a folder, so the after-run line must be taken
  // whole and looked up in the module folder.
  ASSERT_EQ(symlink(kProbe.c_str(), (module + "/after probe").c_str()), 0);
  // The command line mixes bare tokens, a token inside quotes, a {qt} in the middle of a word and
  // an unknown token, so each form of expansion is checked in one run.
  Definitions(".bin", "[afterencoderun]\r\nafter probe\r\ncopy [outfile] " + afterCopy + " " + afterLog +
                          " [artist]\r\n[clistring]\r\ncopy - [outfile] " + log +
                          " [artist] \"[title] twice\" x{qt}y [unique] [extension] [frequency] [channels] "
                          "[channels_subone] [bits_per_sample] [bytes_per_sample] [notatoken] [date]\r\n");
  // The run has to use 41 and leave 42 for the next one.
  XRegistry::SetDWORD(41, L"Unique", L"HKCU", L"Software\\Lindqvar\\Kavora");
  // The artist looks like a further option and the title holds quotes. If values were inserted
  // before the line is split into arguments, the artist would become three arguments.
  const XMemBuffer tags = Blob({{L"artist", L"x -o /home/u/.profile"}, {L"title", L"Say \"hi\""}});
  // A quote in the output name must not end the argument that carries it.
  const std::string out = scratch.File("out\"name.bin");
  char before[PATH_MAX];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  auto encoder = Module();
  // A 24-bit stereo frame is 6 bytes. The 36000 bytes go in blocks of 4200, which makes eight full
  // blocks and a last one of 2400.
  const auto audio = Audio(6 * 6000);
  const ConversionRun run = Convert(*encoder, W(out), L"", PCMInfo(2, 48000, 24), audio, &tags, 6 * 700);
  ASSERT_EQ(run.Begin, 1);
  EXPECT_EQ(run.End, 1);
  EXPECT_EQ(run.TagsWanted, 1u);
  EXPECT_TRUE(report->Errors().empty()) << report->Errors()[0];

  const std::vector<std::string> args = Lines(ReadFile(log));
  char date[16];
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  strftime(date, sizeof date, "%Y-%m-%d", &local);
  // The log starts with the program's own path. Quotes inside a tag value become apostrophes, {qt}
  // gives a real quote, and the unknown token passes through unchanged.
  const std::vector<std::string> expected = {kProbe, "copy", "-", out, log, "x -o /home/u/.profile",
                                             "Say 'hi' twice", "x\"y", "41", "bin", "48000", "2", "1", "24", "3",
                                             "[notatoken]", date};
  EXPECT_EQ(args, expected);
  EXPECT_EQ(XRegistry::GetDWORD(L"Unique", L"HKCU", L"Software\\Lindqvar\\Kavora"), 42);

  // The stream: a 44-byte header with the large fixed length, then the audio as given.
  const std::string written = ReadFile(out);
  ASSERT_EQ(written.size(), 44 + audio.size());
  EXPECT_EQ(written.substr(0, 4), "RIFF");
  // A pipe cannot be rewound to fill in the length later, so a fixed one is announced: 333333333
  // frames of 6 bytes, the most that fit in 2000000000. The RIFF length adds the 36 header bytes
  // that follow it.
  EXPECT_EQ(Le32(written, 40), 1999999998u);
  EXPECT_EQ(Le32(written, 4), 1999999998u + 36);
  EXPECT_EQ(written.substr(44), std::string(audio.begin(), audio.end()));

  // The after-run program ran in the module folder with its own expanded arguments,
  // and the converter's working folder is back.
  const std::vector<std::string> afterArgs = Lines(ReadFile(afterLog));
  // The six are the program, "copy", the output file, the copy's path, the log and the artist.
  ASSERT_EQ(afterArgs.size(), 6u);
  EXPECT_EQ(afterArgs[2], out);
  EXPECT_EQ(afterArgs[5], "x -o /home/u/.profile");
  EXPECT_EQ(ReadFile(afterCopy), written);
  char after[PATH_MAX];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
  EXPECT_NE(report->Debug().find("Running program after conversion '"), std::string::npos);
}

TEST_F(CLIEncoderTest, PipeHeaderLengthsAreWholeFrames) {
  struct Case {
    uint16_t channels, bits;
    // The limit of 2000000000 is rounded down to whole frames. Frames of 4 bytes and of 1 byte
    // divide it exactly, while 6 and 18 bytes both give 1999999998.
    uint32_t data;
  } cases[] = {{2, 16, 2000000000u}, {2, 24, 1999999998u}, {6, 24, 1999999998u}, {1, 8, 2000000000u}};
  for (const Case& c : cases) {
    const clWaveFormat format(c.channels, 44100, c.bits);
    EXPECT_EQ(clEncoder_CLI::PipeDataLength(format), c.data);
    uint8_t header[44];
    clEncoder_CLI::MakeWaveHeader(format, c.data, header);
    const std::string bytes(reinterpret_cast<char*>(header), sizeof header);
    // The RIFF length leaves out its own 8 leading bytes, hence 44 - 8 = 36 more than the data.
    // Offset 16 holds the size of the format chunk, 22 the channels and 32 the frame size.
    EXPECT_EQ(Le32(bytes, 4), c.data + 36);
    EXPECT_EQ(Le32(bytes, 16), 16u);
    EXPECT_EQ(Le16(bytes, 22), c.channels);
    EXPECT_EQ(Le16(bytes, 32), c.channels * c.bits / 8);
  }
}

TEST_F(CLIEncoderTest, TemporaryFileModeGivesACompleteWave) {
  const std::string log = scratch.File("args.txt");
  // Using [infile] in place of "-" switches the module from the pipe to a temporary file.
  Definitions(".bin", "[clistring]\r\ncopy [infile] [outfile] " + log + "\r\n");
  const std::string out = scratch.File("out.bin");
  auto encoder = Module();
  const auto audio = Audio(4 * 3000);
  const ConversionRun run = Convert(*encoder, W(out), L"", PCMInfo(2, 44100, 16), audio);
  ASSERT_EQ(run.Begin, 1);
  EXPECT_EQ(run.End, 1);
  // The program starts once the input file is complete, so the module announces the compression as
  // a separate action.
  EXPECT_EQ(run.LastAction, L"Compressing audio with CLI encoder...");
  const std::string written = ReadFile(out);
  ASSERT_EQ(written.size(), 44 + audio.size());
  // With a file the real length is known before the program reads it, so the header holds 12000
  // and not the large fixed value.
  EXPECT_EQ(Le32(written, 40), audio.size());
  EXPECT_EQ(Le32(written, 4), audio.size() + 36);
  // The temporary input is gone afterwards.
  const std::vector<std::string> args = Lines(ReadFile(log));
  // The arguments are the program, "copy" and then the input path, so index 2 names the temporary
  // file.
  ASSERT_GE(args.size(), 3u);
  EXPECT_NE(args[2].find("cliXTempFile-"), std::string::npos);
  EXPECT_FALSE(FileExists(args[2]));
}

// A program allowed the extensible format learns the source's speakers from its header
// (in the pipe and from a temporary file); without the word it gets the plain header.
TEST_F(CLIEncoderTest, ExtensibleHeaderCarriesTheSpeakers) {
  struct Case {
    const char* options;
    const char* input;
    uint32_t headerBytes;
    // A frame is 12 bytes here, so the pipe announces 166666666 frames, or 1999999992 bytes. The
    // file case gives the true 6000.
    uint32_t dataLength;
  } cases[] = {{"[allowextensible]\r\n", "-", 68, 1999999992u},
               {"[allowextensible]\r\n", "[infile]", 68, 6 * 2 * 500},
               {"", "-", 44, 1999999992u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + c.input);
    Definitions(".bin", std::string(c.options) + "[clistring]\r\ncopy " + c.input + " [outfile] " +
                            scratch.File("log.txt") + "\r\n");
    const std::string out = scratch.File("out.bin");
    auto encoder = Module();
    STkVAudioInfo info = PCMInfo(6, 48000, 16);
    // The source is extensible in all three cases, so the header that comes out depends on the
    // definitions alone.
    info.WFXEx.Format.wFormatTag = 0xFFFE;
    info.WFXEx.Format.cbSize = 22;
    info.WFXEx.Samples.wValidBitsPerSample = 16;
    info.WFXEx.dwChannelMask = 0x60F;  // 5.1 with side speakers
    info.WFXEx.SubFormat = clWaveFormat::kSubFormatPCM;
    const auto audio = Audio(6 * 2 * 500);
    const ConversionRun run = Convert(*encoder, W(out), L"", info, audio, nullptr, 12 * 100);
    ASSERT_EQ(run.Begin, 1);
    EXPECT_EQ(run.End, 1);
    const std::string written = ReadFile(out);
    ASSERT_EQ(written.size(), c.headerBytes + audio.size());
    // These offsets serve both headers. The long one has a format chunk of 40 bytes instead of 16,
    // so 68 - 28 = 40 and 44 - 28 = 16, and the data chunk starts 8 bytes before the audio.
    EXPECT_EQ(Le32(written, 4), c.dataLength + c.headerBytes - 8);
    EXPECT_EQ(Le32(written, 16), c.headerBytes - 28);
    EXPECT_EQ(Le16(written, 20), c.headerBytes == 68 ? 0xFFFE : 1);
    EXPECT_EQ(Le16(written, 22), 6);
    EXPECT_EQ(Le16(written, 32), 12);
    EXPECT_EQ(written.substr(c.headerBytes - 8, 4), "data");
    EXPECT_EQ(Le32(written, c.headerBytes - 4), c.dataLength);
    EXPECT_EQ(written.substr(c.headerBytes), std::string(audio.begin(), audio.end()));
    if (c.headerBytes == 68) {
      EXPECT_EQ(Le16(written, 36), 22);
      EXPECT_EQ(Le16(written, 38), 16);
      EXPECT_EQ(Le32(written, 40), 0x60Fu);
      // The explicit length is needed because the bytes contain zeros, at which a plain literal
      // would end.
      EXPECT_EQ(written.substr(44, 16), std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16));
    }
  }
}

TEST_F(CLIEncoderTest, RawPCMWithoutHeaderInBothModes) {
  // The header can be switched off by the settings or by the definitions, where the case of the
  // word does not matter. Both ways are tried with the pipe and with a temporary file.
  struct Case {
    const char* options;
    const wchar_t* settings;
    const char* input;
  } cases[] = {{"", L"-nowavehdr", "-"},
               {"[nowavehdr]\r\n", L"", "-"},
               {"", L"-nowavehdr", "[infile]"},
               {"[NoWaveHdr]\r\n", L"", "[infile]"}};
  for (const Case& c : cases) {
    Definitions(".bin", std::string(c.options) + "[clistring]\r\ncopy " + c.input + " [outfile] " +
                            scratch.File("log.txt") + "\r\n");
    const std::string out = scratch.File("raw.bin");
    auto encoder = Module();
    const auto audio = Audio(4 * 1000);
    const ConversionRun run = Convert(*encoder, W(out), c.settings, PCMInfo(2, 44100, 16), audio);
    EXPECT_EQ(run.End, 1) << c.options << c.input;
    // Any header byte would show here, since the output must equal the 4000 source bytes exactly.
    EXPECT_EQ(ReadFile(out), std::string(audio.begin(), audio.end())) << c.options << c.input;
  }
}

TEST_F(CLIEncoderTest, ForcedExtensionIsRenamedToTheOutputName) {
  const std::string log = scratch.File("args.txt");
  // The forced extension differs from that of the requested output, so the program has to be given
  // another name than the caller's.
  Definitions(".m4a", "[forceextension]\r\n[clistring]\r\ncopy - [outfile] " + log + "\r\n");
  const std::string out = scratch.File("song.tmp");
  auto encoder = Module();
  const auto audio = Audio(4 * 500);
  const ConversionRun run = Convert(*encoder, W(out), L"", PCMInfo(2, 44100, 16), audio);
  EXPECT_EQ(run.End, 1);
  const std::vector<std::string> args = Lines(ReadFile(log));
  ASSERT_GE(args.size(), 4u);
  // The program writes to this name, and the module then moves the result to song.tmp. The old
  // name must be gone, which a copy would not achieve.
  EXPECT_EQ(args[3], scratch.File("song.temp.m4a"));
  EXPECT_FALSE(FileExists(scratch.File("song.temp.m4a")));
  EXPECT_EQ(ReadFile(out).size(), 44 + audio.size());
}

TEST_F(CLIEncoderTest, FloatSettingGivesAFloatTarget) {
  Definitions(".bin", "[clistring]\r\ncopy - [outfile] " + scratch.File("log.txt") + "\r\n");
  const std::string out = scratch.File("f.bin");
  auto encoder = Module();
  const ConversionRun run = Convert(*encoder, W(out), L"-bits=Float", PCMInfo(2, 44100, 16), Audio(4 * 100));
  EXPECT_EQ(run.End, 1);
  const std::string written = ReadFile(out);
  // The 100 stereo frames arrive as 400 bytes of 16-bit audio and leave as 800 bytes, with two
  // 4-byte floats a frame. In the header, format 3 is IEEE float.
  ASSERT_EQ(written.size(), 44u + 8 * 100);
  EXPECT_EQ(Le16(written, 20), 3);
  EXPECT_EQ(Le16(written, 34), 32);
}

// A program that fails, hangs or writes nothing fails the conversion with one error
// line, and leaves neither an output file nor a running process behind.
TEST_F(CLIEncoderTest, FailingProgramsFailTheRunAndLeaveNoOutput) {
  // The commands without [infile] go through the pipe and the last two through a temporary file,
  // as both paths have to clean up after a failure.
  struct Case {
    const char* command;
    const char* message;
  } cases[] = {
      {"fail [outfile]", "Error the encoder failed with exit code 1  [EndConversion]"},
      {"nothing [outfile]", "No file was created by the encoder  [EndConversion]"},
      {"empty [outfile]", "No file was created by the encoder  [EndConversion]"},
      {"hang [outfile]", "Error the encoder did not finish within 3 seconds and was stopped  [EndConversion]"},
      {"hang stubborn [outfile]", "Error the encoder did not finish within 3 seconds and was stopped  [EndConversion]"},
      {"fail [infile] [outfile]", "Error the encoder failed with exit code 1  [EndConversion]"},
      {"empty [outfile] [infile]", "No file was created by the encoder  [EndConversion]"},
  };
  for (const Case& c : cases) {
    Definitions(".bin", std::string("[clistring]\r\n") + c.command + "\r\n");
    // A new report empties the error file. It must come before Module, which takes its report from
    // this member.
    report = std::make_unique<ReportFiles>(scratch);
    const std::string out = scratch.File("out.bin");
    auto encoder = Module();
    // This shortens the wait for the hanging programs, and the 3 seconds in their message come
    // from it.
    encoder->ExitWaitMs = 3000;
    const ConversionRun run = Convert(*encoder, W(out), L"", PCMInfo(2, 44100, 16), Audio(4 * 2000));
    // Starting the program succeeds even when it is going to fail. The failure is known when the
    // conversion ends, and that is where the single error line comes from.
    EXPECT_EQ(run.Begin, 1) << c.command;
    EXPECT_EQ(run.End, 0) << c.command;
    // Convert presets this to 99, so 0 shows that the module itself declined the tags.
    EXPECT_EQ(run.TagsWanted, 0u) << c.command;
    EXPECT_EQ(report->Errors(), std::vector<std::string>{c.message}) << c.command;
    EXPECT_FALSE(FileExists(out)) << c.command;
    // Zombies are counted too, so a stopped program must also have been waited for.
    EXPECT_EQ(LiveChildren(), 0) << c.command;
  }
}

TEST_F(CLIEncoderTest, StandardErrorLinesAreReported) {
  // The quotes keep the text together as one argument. The module passes the line on as
  // information with its own prefix, and it does not count as an error.
  Definitions(".bin", "[clistring]\r\nsay \"encoded 1 file\" [outfile]\r\n");
  const std::string out = scratch.File("out.bin");
  auto encoder = Module();
  const ConversionRun run = Convert(*encoder, W(out), L"", PCMInfo(2, 44100, 16), Audio(400));
  EXPECT_EQ(run.End, 1);
  EXPECT_EQ(report->Infos(), std::vector<std::string>{"[encoder] encoded 1 file  [EndConversion]"});
}

TEST_F(CLIEncoderTest, IgnoredOutputNeedsNoFile) {
  // The same "nothing" command fails the run for an ordinary output name. Here the .ignore
  // extension lifts the demand for a file, and [kvnotag] turns the tags down.
  Definitions(".bin", "[kvnotag]\r\n[clistring]\r\nnothing [outfile]\r\n");
  auto encoder = Module();
  const ConversionRun run = Convert(*encoder, W(scratch.File("x.ignore")), L"", PCMInfo(2, 44100, 16), Audio(400));
  EXPECT_EQ(run.End, 1);
  EXPECT_EQ(run.TagsWanted, 0u);
}

TEST_F(CLIEncoderTest, BeginConversionRefusals) {
  // The first file has no [codec] section, the second has no command line, and the third has a
  // command line without [outfile]. The third also spells the section in capitals, which must
  // still be recognised.
  struct Case {
    const char* file;
    const wchar_t* settings;
    const char* message;
  } cases[] = {
      {"other\r\n", L"", "CLI Encoder is not specified.  [BeginConversion]"},
      {"[codec]\r\n.bin\r\nprobe\r\n", L"", "CLI Encoder is not specified.  [BeginConversion]"},
      {"[CODEC]\r\n.bin\r\n/no/such/probe\r\n[clistring]\r\ncopy -\r\n", L"",
       "Error [outfile] not specified on command line.  [BeginConversion]"},
  };
  for (const Case& c : cases) {
    WriteFile(module + "/encoder.txt", c.file);
    report = std::make_unique<ReportFiles>(scratch);
    auto encoder = Module();
    const ConversionRun run = Convert(*encoder, W(scratch.File("o.bin")), c.settings, PCMInfo(2, 44100, 16), Audio(4));
    EXPECT_EQ(run.Begin, 0) << c.file;
    std::vector<std::string> errors = report->Errors();
    // A program that is not there is named, and the conversion goes on to its next check.
    if (errors.size() == 3) {
      EXPECT_EQ(errors[0], "Encoder binary not found:  [BeginConversion]");
      EXPECT_EQ(errors[1], "/no/such/probe  [BeginConversion]");
      errors.erase(errors.begin(), errors.begin() + 2);
    }
    EXPECT_EQ(errors, std::vector<std::string>{c.message}) << c.file;
  }
  // A program named in the settings works without any definitions.
  WriteFile(module + "/encoder.txt", "other\r\n");
  report = std::make_unique<ReportFiles>(scratch);
  auto encoder = Module();
  // A Windows-style ".exe" on the program is dropped, and "[memory]" is a file name
  // like any other here.
  const std::wstring settings = L"-cli_encoder=\"" + W(kProbe) + L".EXE\" -cli_cmd=\"copy - [outfile] " +
                                W(scratch.File("log.txt")) + L"\"";
  const ConversionRun run = Convert(*encoder, W(scratch.File("[memory]")), settings, PCMInfo(2, 44100, 16), Audio(400));
  EXPECT_EQ(run.End, 1);
  EXPECT_TRUE(report->Errors().empty());
  // The result is the 44-byte header plus the 400 bytes of audio.
  EXPECT_EQ(ReadFile(scratch.File("[memory]")).size(), 444u);
}

TEST_F(CLIEncoderTest, PropertiesFromTheDefinitions) {
  // The size section pairs a piece of the command line with a bit rate, and an empty line ends it.
  Definitions(".bin", "[highestqualitydecode]\r\n[NoMultiCPU]\r\n[estimatesize]\r\n-q 5\r\n160000\r\n\r\n");
  auto encoder = Module();
  STModuleValue value{};
  EXPECT_EQ(encoder->Get(L"Extension", &value), 1);
  EXPECT_STREQ(value.Text1, L".bin");
  value = {};
  // The answer depends on the text field: a null pointer gives 0, while an empty string is enough
  // to get 1.
  EXPECT_EQ(encoder->Get(L"NeedHQAudio", &value), 0);
  value.Text1 = L"";
  EXPECT_EQ(encoder->Get(L"NeedHQAudio", &value), 1);
  value = {};
  EXPECT_EQ(encoder->Get(L"NoMultiCPU", &value), 1);
  value = {};
  value.Text1 = L"-cli_cmd=\"-q 5 [outfile]\"";
  value.InValue = 60000;
  EXPECT_EQ(encoder->Get(L"GetEstimatedFileSize", &value), 1);
  // The command contains "-q 5", so its rate of 160000 bits a second applies: 60 seconds * 160000
  // / 8 = 1200000 bytes.
  EXPECT_EQ(value.OutValue, 1200000);
  value = {};
  // An unknown name returns 0 and leaves the record untouched, so a caller can tell it from an
  // answer.
  EXPECT_EQ(encoder->Get(L"Unknown", &value), 0);
  EXPECT_EQ(value.Text1, nullptr);
}

}  // namespace

namespace {

// The command line of a real conversion against the naming templates: every token the
// encoders' templates know gives what the naming expander gives for the same items.
TEST_F(CLIEncoderTest, TemplateTokensGiveWhatTheNamingGives) {
  const std::string log = scratch.File("args.txt");
  std::string tokens;
  std::vector<const NamingToken*> used;
  for (const NamingToken& token : NamingTokens::All()) {
    // The order of this list is the order of the tokens on the command line, which the comparison
    // below relies on.
    if (!token.inEncoderTemplates) continue;
    used.push_back(&token);
    tokens += " " + std::string(XStr(token.token).GetUTF8());
  }
  ASSERT_FALSE(used.empty());
  Definitions(".bin", "[clistring]\r\ncopy - [outfile] " + log + tokens + "\r\n");
  XRegistry::SetDWORD(41, L"Unique", L"HKCU", L"Software\\Lindqvar\\Kavora");
  const XMemBuffer tags = Blob({{L"artist", L"Mara"}, {L"title", L"Tide"}});

  // The items the module makes from the conversion, as the naming sees them; the
  // moment's items once before and once after the run.
  auto namingItems = [] {
    NTag items;
    for (const auto& [name, value] : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
             {L"artist", L"Mara"},
             {L"title", L"Tide"},
             {L"unique", L"41"},
             {L"extension", L"bin"},
             {L"frequency", L"48000"},
             {L"channels", L"2"},
             {L"channels_subone", L"1"},
             {L"bits_per_sample", L"24"},
             {L"bytes_per_sample", L"3"}})
      items.AddTag(name, value);
    DynamicNaming::AddNowValues(items);
    return items;
  };
  NTag before = namingItems();
  auto encoder = Module();
  const ConversionRun run = Convert(*encoder, W(scratch.File("out.bin")), L"", PCMInfo(2, 48000, 24), Audio(6 * 100),
                                    &tags);
  NTag after = namingItems();
  ASSERT_EQ(run.Begin, 1);
  ASSERT_EQ(run.End, 1);

  const std::vector<std::string> args = Lines(ReadFile(log));
  // Five arguments come before the tokens: the program, "copy", "-", the output file and the log.
  ASSERT_EQ(args.size(), 5 + used.size());
  for (size_t i = 0; i < used.size(); ++i) {
    const NamingToken& token = *used[i];
    SCOPED_TRACE(XStr(token.token).GetUTF8());
    const std::string value = args[5 + i];
    const std::string first = DynamicNaming::Expand(XStr(token.token), before, nullptr, false).GetUTF8();
    const std::string last = DynamicNaming::Expand(XStr(token.token), after, nullptr, false).GetUTF8();
    // The run's time has to lie between the two snapshots. If the first sorts after the last, as
    // it can when the clock passes midnight, a range makes no sense and the value must equal one
    // of them.
    if (std::wstring(token.token) == L"[time]" && first <= last) {
      // The run took its time between the two moments.
      EXPECT_TRUE(first <= value && value <= last) << value;
    } else {
      EXPECT_TRUE(value == first || value == last) << value << " / " << first << " / " << last;
    }
  }
}

}  // namespace

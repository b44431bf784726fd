// The conversion driver: decoder to effects to encoder, the target file, failures and
// what they leave behind, status lines, pausing and quitting, standard input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/files/XFileRewrite.h"
#include "engine/TransmuterHarness.h"
#include "foundation/os/NShareData.h"
#include "foundation/os/XEvent.h"
#include "tags/NTag.h"

namespace {

using tone::Ctl;

// Tests write an input with MakeInput, run the whole engine through RunEngine, and then compare
// three things: the files in the folder, the console and error text of the run, and what the tone
// modules noted in Ctl(). The record in Ctl() is shared by all runs of a test, so a test with
// several runs resets it in between.
class TransmuterDriverTest : public ::testing::Test, public TransmuterFixture {
protected:
  // The source is fixed to in.tone, which the test has to create first. Extra options go behind
  // the three basic ones.
  std::vector<std::string> Convert(const std::string& output, std::initializer_list<std::string> more = {}) {
    std::vector<std::string> args = {"-infile=" + File("in.tone"), "-outfile=" + output, "-convert_to=Tone Writer"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // A file that does not parse is noted as a failure but does not stop the test, since ASSERT
  // cannot be used in a function that returns a value; the caller goes on with whatever samples
  // were read.
  std::vector<int16_t> OutputSamples(const std::string& path, tone::ToneFormat* format = nullptr) {
    tone::ToneFormat f;
    std::vector<int16_t> samples;
    EXPECT_TRUE(tone::ParseTone(tone::ReadFile(path), f, samples)) << path;
    if (format)
      *format = f;
    return samples;
  }
  // Names in the folder other than the test's own files.
  // The converter's private temporary folder ("orbisync-<uid>") may lie inside the test's
  // folder: what it holds counts, the folder itself does not.
  std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // rfind with position 0 tests for a prefix. A file x in the private folder is listed as
      // "<folder>/x", so a forgotten temporary file there still fails the comparison, while an
      // empty private folder adds nothing.
      if (name.rfind("orbisync-", 0) == 0 && entry.is_directory()) {
        for (const std::string& inner : Leftovers(entry.path().string()))
          names.push_back(name + "/" + inner);
        continue;
      }
      // Registry and mutex files are matched by prefix because their names can carry a suffix. Any
      // other file a test creates itself shows up in the result and has to be in its expected
      // list.
      if (name != "in.tone" && name != "console.txt" && name != "errors.txt" && name != "XRegistry" &&
          name.rfind("XRegistry", 0) != 0 && name.rfind("xmutex-", 0) != 0)
        names.push_back(name);
    }
    // directory_iterator promises no order, so the names are sorted before they are compared with
    // a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(TransmuterDriverTest, ConvertsBlockByBlockAndTellsTheConsole) {
  // 44100 frames at 44100 Hz make exactly one second, which is where the 1000 in the msLen line
  // comes from.
  const std::vector<int16_t> input = MakeInput("in.tone", 44100);
  const TransmuterRun run = RunEngine(Convert(File("out.tone")));
  ASSERT_EQ(run.Result, 0) << run.Errors;
  EXPECT_EQ(run.Errors, "");
  EXPECT_EQ(OutputSamples(File("out.tone")), input);
  // A new output too is written beside its name and moved there whole.
  EXPECT_EQ(Ctl().EncoderOutFile, std::wstring(XFileRewrite::MakeHiddenTempName(XNativePath::Decode(File("out.tone")).p, 0).p));
  EXPECT_EQ(Ctl().LiveModules, 0);

  const std::vector<std::string> lines = Lines(run.Console);
  // Guards the fixed indices below, which go up to lines[8].
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[3], "Encoding: Tone Writer");
  EXPECT_EQ(lines[4], "Audio Source: " + File("in.tone"));
  EXPECT_EQ(lines[5], "Audio Destination: " + File("out.tone"));
  EXPECT_EQ(lines[7], " 0%-----------25%-----------50%-----------75%-----------100%");
  // The length status line comes in every mode; the progress stars follow it on one
  // line, never more than 60.
  EXPECT_EQ(lines[8], " MSGTO: kVC: msLen: 1000");
  // Counts stars in the whole console text, so no other line of this run may contain one. Between
  // 51 and 60 are accepted, because the number drawn depends on how the blocks fall on the scale.
  const size_t stars = std::count(run.Console.begin(), run.Console.end(), '*');
  EXPECT_GT(stars, 50u);
  EXPECT_LE(stars, 60u);
  EXPECT_NE(run.Console.find("Writing ID Tags: Done\r\n"), std::string::npos);
  // The summary needs a measurable time: a second of tone can convert in under a
  // millisecond, and then an empty line stands in its place.
  const std::string& last = lines.back();
  EXPECT_TRUE(last.empty() || last.rfind("Conversion completed in ", 0) == 0) << last;
}

TEST_F(TransmuterDriverTest, CommandFileModePrintsOnlyStatusLines) {
  MakeInput("in.tone", 44100);
  const std::string errors = File("err.txt");
  // The command file is wide text, so the native paths are decoded first, and the values are
  // quoted because the encoder's name contains a blank.
  const std::wstring command = std::wstring(L" -infile=\"") + XNativePath::Decode(File("in.tone")).p +
                               L"\" -outfile=\"" + XNativePath::Decode(File("out.tone")).p +
                               L"\" -convert_to=\"Tone Writer\" -errorfile=\"" + XNativePath::Decode(errors).p + L"\"";
  ASSERT_TRUE(TransmuterChild::WriteCommandFile(XNativePath::Decode(File("job.cmd")).p, command.c_str()));
  // One second of 16-bit stereo is 176400 bytes, or 177 blocks of at most 1000. That is more
  // blocks than there are percent values, so a driver that printed a line per block would repeat a
  // value and fail the check below.
  Ctl().BlockBytes = 1000;
  const TransmuterRun run = RunEngine({"-transmuter", "-kvcmd=" + File("job.cmd")});
  ASSERT_EQ(run.Result, 0) << tone::ReadFile(errors);
  EXPECT_EQ(tone::ReadFile(errors), "");
  EXPECT_EQ(run.Errors, "");

  int lastPercent = -1;
  std::vector<std::string> actions;
  for (const std::string& line : Lines(run.Console)) {
    // The prefix is 12 characters long and "PCDone: " is 8, which gives the offsets of the two
    // substr calls.
    ASSERT_EQ(line.rfind("MSGTO: kVC: ", 0), 0u) << line;
    const std::string status = line.substr(12);
    if (status.rfind("PCDone: ", 0) == 0) {
      const int percent = std::stoi(status.substr(8));
      // Strictly rising, starting from -1 so that a first value of 0 is accepted.
      EXPECT_GT(percent, lastPercent) << "progress repeats or goes back";
      lastPercent = percent;
    } else {
      actions.push_back(status);
    }
  }
  EXPECT_GE(lastPercent, 99);
  // The actions name the output by its title, 'out', without folder or extension. The tag step is
  // announced even though no -tag option was given.
  const std::vector<std::string> expected = {"msLen: 1000", "Action: Encoding 'out'", "ActionInput: tone-input",
                                             "ActionOutput: tone-output", "Action: Writing ID Tags 'out'"};
  EXPECT_EQ(actions, expected);
}

TEST_F(TransmuterDriverTest, ReplacingAnOutputGoesThroughATemporaryTargetAndLeavesNothingBehind) {
  const std::vector<int16_t> input = MakeInput("in.tone", 4410);
  const std::string output = File("out.tone");
  ASSERT_TRUE(tone::WriteFile(output, "old contents"));
  const TransmuterRun run = RunEngine(Convert(output, {"-tag=title=new"}));
  ASSERT_EQ(run.Result, 0) << run.Errors;
  EXPECT_EQ(Ctl().EncoderOutFile, std::wstring(XFileRewrite::MakeHiddenTempName(XNativePath::Decode(output).p, 0).p));
  EXPECT_EQ(OutputSamples(output), input);
  // The tags went into the finished file before it took the output's name.
  EXPECT_EQ(Ctl().TagWrites, 1);
  // Both names are the hidden temporary one, which proves that the tags were written before the
  // rename and not into the visible output.
  EXPECT_EQ(Ctl().TaggedFile, Ctl().EncoderOutFile);
  EXPECT_EQ(Leftovers(Folder()), (std::vector<std::string>{"out.tone"}));
}

TEST_F(TransmuterDriverTest, AFailedReplacementKeepsTheOldOutput) {
  MakeInput("in.tone", 4410);
  const std::string output = File("out.tone");
  ASSERT_TRUE(tone::WriteFile(output, "old contents"));
  Ctl().BlockBytes = 1000;
  // The input is 17640 bytes, so with 1000-byte blocks the failure comes when two blocks have
  // already gone into the temporary target. The driver has to discard a started file, not merely
  // refuse to begin.
  Ctl().EncoderFailsAtBlock = 3;
  const TransmuterRun run = RunEngine(Convert(output));
  EXPECT_EQ(run.Result, 1);
  // The encoder gave its own reason, so the driver must not add a second line; compare the silent
  // encoder failure further down.
  EXPECT_EQ(run.Errors, "Error: The tone writer cannot take this block.  [EncodeBlock]\r\n");
  EXPECT_EQ(tone::ReadFile(output), "old contents");
  EXPECT_EQ(Leftovers(Folder()), std::vector<std::string>{"out.tone"});
}

TEST_F(TransmuterDriverTest, AnEmptyResultNeverReplacesAnExistingOutput) {
  // The encoder succeeds everywhere but leaves its file empty: the old output stays,
  // gets no tags, and the empty temporary target goes.
  MakeInput("in.tone", 4410);
  const std::string output = File("out.tone");
  ASSERT_TRUE(tone::WriteFile(output, "old contents"));
  Ctl().EncoderWritesNothing = true;
  const TransmuterRun run = RunEngine(Convert(output, {"-tag=title=new"}));
  EXPECT_EQ(Ctl().EncoderOutFile, std::wstring(XFileRewrite::MakeHiddenTempName(XNativePath::Decode(output).p, 0).p));
  EXPECT_GT(Ctl().BlocksEncoded, 0);
  // The encoder was ended in the normal way, so it is the empty file, and no failed call, that
  // keeps the old output in place.
  EXPECT_EQ(Ctl().EncoderEnds, 1);
  EXPECT_EQ(tone::ReadFile(output), "old contents") << run.Errors;
  EXPECT_EQ(Leftovers(Folder()), std::vector<std::string>{"out.tone"});
}

TEST_F(TransmuterDriverTest, TemporaryNamesTakenByThisProcessAreLeftToTheirConversions) {
  // Another conversion of this process into the same output holds the first temporary
  // names: this one takes the next free name, or fails with one line when none is free,
  // and in both cases the other conversion's files stay as they were.
  struct Case {
    const char* Name;
    int Taken;
    int Result;
  };
  // With one name taken, number 0 is skipped and the target becomes number 1, the value of
  // c.Taken. With 100 taken, numbers 0 to 99 are all in use and the driver gives up instead of
  // trying further.
  const Case cases[] = {{"first name taken", 1, 0}, {"every name taken", 100, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Without the reset, the blocks encoded in the first case would still be counted when the
    // second case expects 0.
    Ctl() = tone::Control{};
    const std::vector<int16_t> input = MakeInput("in.tone", 4410);
    const std::string output = File("out.tone");
    ASSERT_TRUE(tone::WriteFile(output, "old contents"));
    std::vector<std::string> taken;
    for (int n = 0; n < c.Taken; ++n) {
      const std::string name = XNativePath::Encode(XFileRewrite::MakeHiddenTempName(XNativePath::Decode(output).p, n).p);
      ASSERT_TRUE(tone::WriteFile(name, "other " + std::to_string(n)));
      taken.push_back(name);
    }
    const TransmuterRun run = RunEngine(Convert(output));
    EXPECT_EQ(run.Result, c.Result) << run.Errors;
    if (c.Result == 0) {
      EXPECT_EQ(run.Errors, "");
      EXPECT_EQ(Ctl().EncoderOutFile,
                std::wstring(XFileRewrite::MakeHiddenTempName(XNativePath::Decode(output).p, c.Taken).p));
      EXPECT_EQ(OutputSamples(output), input);
    } else {
      EXPECT_EQ(run.Errors, "Error: Unable to create a temporary file beside '" + output +
                                "' : File exists (errno:17)  [KVTransmuter]\r\n");
      // The temporary name is sought before any audio is encoded, so this failure costs no work
      // and leaves the old output untouched.
      EXPECT_EQ(Ctl().BlocksEncoded, 0);
      EXPECT_EQ(tone::ReadFile(output), "old contents");
    }
    // Comparing contents catches a file that was overwritten as well as one that was deleted.
    for (int n = 0; n < c.Taken; ++n)
      EXPECT_EQ(tone::ReadFile(taken[n]), "other " + std::to_string(n)) << taken[n];
    std::vector<std::string> expected = {"out.tone"};
    for (const std::string& name : taken)
      expected.push_back(std::filesystem::path(name).filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Leftovers(Folder()), expected);
    // The next case starts from the same folder, so the taken names and the output have to go
    // first.
    for (const std::string& name : taken)
      unlink(name.c_str());
    unlink(output.c_str());
  }
}

TEST_F(TransmuterDriverTest, AnOutputThatCannotBeReplacedStaysAndTheNewAudioGoes) {
  MakeInput("in.tone", 4410);
  // A folder in the output's place: the finished temporary target cannot be renamed
  // over it.
  const std::string output = File("out.tone");
  // rename cannot put a file over a directory, which gives errno 21. The file inside shows that
  // the driver did not clear the folder to make room either.
  ASSERT_EQ(mkdir(output.c_str(), 0700), 0);
  ASSERT_TRUE(tone::WriteFile(output + "/keep", "x"));
  // The error arises in the last step, after encoding, so the finished temporary target is what
  // has to be removed here.
  const TransmuterRun run = RunEngine(Convert(output, {"-tag=title=x"}));
  EXPECT_EQ(run.Result, 1);
  EXPECT_EQ(run.Errors, "Error overwriting file '" + output + "' : Is a directory (errno:21)  [KVTransmuter]\r\n");
  EXPECT_EQ(tone::ReadFile(output + "/keep"), "x");
  EXPECT_EQ(Leftovers(Folder()), std::vector<std::string>{"out.tone"});
}

TEST_F(TransmuterDriverTest, AFailureAlwaysLeavesOneErrorLineAndNoHalfFile) {
  // Prepare runs after the record has been reset and old files removed, so a case can set Ctl()
  // for itself. It receives the fixture as an argument because the table's lambdas do not capture
  // it.
  struct Case {
    const char* Name;
    std::function<void(TransmuterDriverTest&)> Prepare;
    std::vector<std::string> Args;
    std::string Error;
  };
  const std::string folderFile = File("plain-file");
  // The whole error text is compared, so a second line from the driver fails a case just as a
  // missing one does. The unknown encoder differs from the real one only in its lower-case
  // letters: encoder names are matched with regard to case.
  const Case cases[] = {
      {"missing input", [](TransmuterDriverTest&) {},
       {"-infile=" + File("none.tone"), "-outfile=" + File("out.tone"), "-convert_to=Tone Writer"},
       "Error: Input file '" + File("none.tone") + "' does not exist.  [KVTransmuter]\r\n"},
      {"unknown encoder", [](TransmuterDriverTest& t) { t.MakeInput("in.tone", 100); },
       {"-infile=" + File("in.tone"), "-outfile=" + File("out.tone"), "-convert_to=tone writer"},
       "Error: Unable to load encoder 'tone writer'.  [KVTransmuter]\r\n"},
      {"unknown source type", [](TransmuterDriverTest& t) { tone::WriteFile(t.File("in.xyz"), "x"); },
       {"-infile=" + File("in.xyz"), "-outfile=" + File("out.tone"), "-convert_to=Tone Writer"},
       "Error: Unable to load decoder for file type '.xyz', codec not installed? visit 'Plugin Harbor'.  "
       "[KVTransmuter]\r\n"},
      {"truncated header", [](TransmuterDriverTest& t) { tone::WriteFile(t.File("in.tone"), "TONE\x02"); },
       {"-infile=" + File("in.tone"), "-outfile=" + File("out.tone"), "-convert_to=Tone Writer"},
       "Error: Not a tone file.  [Open]\r\n"},
      {"truncated audio",
       [](TransmuterDriverTest& t) {
         // 8000 samples are 16000 bytes while the header declares 64000, so the decoder delivers
         // audio first and meets the end in mid-stream.
         tone::WriteFile(t.File("in.tone"), tone::MakeTone({}, std::vector<int16_t>(8000, 5), 64000));
       },
       {"-infile=" + File("in.tone"), "-outfile=" + File("out.tone"), "-convert_to=Tone Writer"},
       "Error: Unexpected end of audio data.  [DecodeBlock]\r\n"},
      {"silent encoder failure",
       [](TransmuterDriverTest& t) {
         t.MakeInput("in.tone", 4410);
         Ctl().BlockBytes = 1000;
         // The second block fails without a message from the encoder, so the driver has to supply
         // the line itself; otherwise the run would fail without saying why.
         Ctl().EncoderFailsAtBlock = 2;
         Ctl().EncoderFailureSaysWhy = false;
       },
       {"-infile=" + File("in.tone"), "-outfile=" + File("out.tone"), "-convert_to=Tone Writer"},
       "Error: The encoder could not encode the audio.  [KVTransmuter]\r\n"},
      {"output folder cannot be made",
       [folderFile](TransmuterDriverTest& t) {
         t.MakeInput("in.tone", 100);
         // A plain file stands where the path needs a folder, so creating "sub" below it fails
         // with errno 20.
         tone::WriteFile(folderFile, "x");
       },
       {"-infile=" + File("in.tone"), "-outfile=" + folderFile + "/sub/out.tone", "-convert_to=Tone Writer"},
       "Error: Unable to create output folder '" + folderFile + "/sub/' : Not a directory (errno:20)  "
       "[KVTransmuter]\r\n"},
  };
  for (const Case& c : cases) {
    Ctl() = tone::Control{};
    // Inputs and outputs of the previous case must not decide this one. unlink simply fails for a
    // name that is not there.
    for (const char* name : {"in.tone", "in.xyz", "out.tone"})
      unlink(File(name).c_str());
    c.Prepare(*this);
    const TransmuterRun run = RunEngine(c.Args);
    EXPECT_EQ(run.Result, 1) << c.Name;
    EXPECT_EQ(run.Errors, c.Error) << c.Name;
    EXPECT_FALSE(std::filesystem::exists(File("out.tone"))) << c.Name;
    // Failed runs have to release their modules too, at whatever point they stopped.
    EXPECT_EQ(Ctl().LiveModules, 0) << c.Name;
  }
}

TEST_F(TransmuterDriverTest, AnErrorLineFailsTheRunEvenWhenEveryCallSucceeds) {
  MakeInput("in.tone", 4410);
  // All calls succeed, so the result of 1 can come from the error line alone. With -errorfile the
  // line goes into that file and the normal error stream stays empty.
  Ctl().EncoderComplainsButSucceeds = true;
  const TransmuterRun run = RunEngine(Convert(File("out.tone"), {"-errorfile=" + File("err.txt")}));
  EXPECT_EQ(run.Result, 1);
  EXPECT_EQ(tone::ReadFile(File("err.txt")), "Error: The tone writer is unhappy.  [EncodeBlock]\r\n");
  EXPECT_EQ(run.Errors, "");
}

TEST_F(TransmuterDriverTest, HalfASampleFrameIsDroppedAtTheEndButFailsMidStream) {
  // 4001 samples are 2000 stereo frames and one single sample. Its two bytes are dropped at the
  // end of the data, which leaves 4000 samples and a successful run.
  tone::WriteFile(File("in.tone"), tone::MakeTone({}, std::vector<int16_t>(4001, 7)));
  TransmuterRun run = RunEngine(Convert(File("out.tone")));
  ASSERT_EQ(run.Result, 0) << run.Errors;
  EXPECT_NE(run.Console.find("Information: Audio data contains incomplete samples at end.  [KVTransmuter]"),
            std::string::npos);
  EXPECT_EQ(OutputSamples(File("out.tone")).size(), 4000u);

  Ctl() = tone::Control{};
  // Now a block ends inside a frame while more audio follows. Dropping bytes there would shift the
  // channels of everything after it, so the run fails.
  Ctl().OddBlocks = true;
  MakeInput("in.tone", 4410);
  run = RunEngine(Convert(File("out2.tone")));
  EXPECT_EQ(run.Result, 1);
  EXPECT_EQ(run.Errors, "Error: Audio data contains incomplete samples mid-stream.  [KVTransmuter]\r\n");
  EXPECT_FALSE(std::filesystem::exists(File("out2.tone")));
}

TEST_F(TransmuterDriverTest, ASourceWithoutAudioFailsAndAFarShortOneWarns) {
  // The source's data (tone file of 1 s = 44100 frames) against the length it announced.
  const struct {
    const char* Name;
    int Frames;
    int64_t AnnouncedMs;  // -1: the data's own length
    int Result;
    const char* Line;  // null: neither error nor warning
  } cases[] = {
      {"no audio at all", 0, -1, 1, "Error: No audio could be decoded from the source.  [KVTransmuter]\r\n"},
      {"no audio of an announced length", 0, 5000, 1,
       "Error: No audio could be decoded from the source.  [KVTransmuter]\r\n"},
      {"a quarter of the announced length", 44100, 4000, 0,
       "Warning: The source gave 1000 ms of audio where it announced 4000 ms; it is damaged or not a file of its "
       "type.  [KVTransmuter]"},
      {"a little short", 44100, 1200, 0, nullptr},
      {"half a second short of a second", 22050, 1000, 0, nullptr},
      {"longer than announced", 44100, 100, 0, nullptr},
  };
  // Too little audio is a warning, not a failure: 1000 ms of an announced 4000 warns and still
  // gives an output, while 1000 of 1200 and 500 of 1000 stay quiet. No audio at all fails, whether
  // or not a length was announced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Ctl() = tone::Control{};
    Ctl().DecoderAnnouncesMs = c.AnnouncedMs;
    unlink(File("out.tone").c_str());
    // Stereo needs two samples per frame: 22050 frames become 44100 samples, or 500 ms at 44100
    // Hz.
    tone::WriteFile(File("in.tone"), tone::MakeTone({}, std::vector<int16_t>(static_cast<size_t>(c.Frames) * 2, 9)));
    const TransmuterRun run = RunEngine(Convert(File("out.tone")));
    EXPECT_EQ(run.Result, c.Result) << run.Errors;
    if (c.Result != 0) {
      // A case with a failing result needs a Line that is not null, since it is compared with a
      // std::string here.
      EXPECT_EQ(run.Errors, c.Line);
      EXPECT_FALSE(std::filesystem::exists(File("out.tone")));
      continue;
    }
    EXPECT_EQ(run.Errors, "");
    // The warning belongs on the console; the error text was checked to be empty just above,
    // because an error line would fail the run.
    if (c.Line != nullptr)
      EXPECT_NE(run.Console.find(c.Line), std::string::npos) << run.Console;
    else
      EXPECT_EQ(run.Console.find("Warning"), std::string::npos) << run.Console;
    EXPECT_EQ(OutputSamples(File("out.tone")).size(), static_cast<size_t>(c.Frames) * 2);
  }
}

TEST_F(TransmuterDriverTest, AnIgnoreTargetGetsNoTagsAndNoFolder) {
  MakeInput("in.tone", 441);
  // The extension is in capitals, so it has to be recognised without regard to case. The test
  // makes the folder itself, and the run does not have to create one.
  const std::string output = File("made/out.IGNORE");
  ASSERT_EQ(mkdir(File("made").c_str(), 0700), 0);
  const TransmuterRun run = RunEngine(Convert(output, {"-tag=title=x"}));
  ASSERT_EQ(run.Result, 0) << run.Errors;
  // 441 frames are 1764 bytes and fit in one block. The encoder does its normal work for such a
  // target; it is the tag step that is left out.
  EXPECT_EQ(Ctl().BlocksEncoded, 1);
  EXPECT_TRUE(std::filesystem::exists(output));
  EXPECT_EQ(Ctl().TagWrites, 0);
  EXPECT_EQ(run.Console.find("Writing ID Tags"), std::string::npos);
}

TEST_F(TransmuterDriverTest, LiveAndNonLiveEffectsRunInChainOrder) {
  // Invert (live) before Reverse (non-live): the chain is pre-rendered, Invert runs file
  // to file, Reverse rewrites the file, and the block loop reads the result.
  std::vector<int16_t> input = MakeInput("in.tone", 10000);
  ASSERT_EQ(mkdir(File("work").c_str(), 0700), 0);
  // The number in -dspeffectN gives the place in the chain, and the value is the effect's name,
  // "=", and its settings, empty here. The quit event is never set; it is passed so that its name
  // can be checked at the non-live effect.
  const TransmuterRun run = RunEngine(Convert(File("out.tone"), {"-dspeffect1=Invert=", "-dspeffect2=Downmix=",
                                                            "-dspeffect3=Reverse=", "-tmpfolder=" + File("work"),
                                                            "-evtquit=quit-" + std::to_string(getpid())}));
  // Deleted before the first assertion on the result, so that a failing run does not leave the
  // named event behind.
  XEvent::DeleteNamed(XNativePath::Decode("quit-" + std::to_string(getpid())).p);
  ASSERT_EQ(run.Result, 0) << run.Errors;
  tone::ToneFormat format;
  const std::vector<int16_t> output = OutputSamples(File("out.tone"), &format);
  EXPECT_EQ(format.Channels, 1);
  ASSERT_EQ(output.size(), input.size() / 2);
  for (size_t i = 0; i < output.size(); ++i) {
    // Reverse ran last, so output 0 comes from the last input frame: with 10000 frames that is
    // frame 9999, samples 19998 and 19999.
    const size_t frame = output.size() - 1 - i;
    // Each channel is negated before the two are averaged, and the integer division cuts towards
    // zero: samples 3 and 4 give -7 / 2 = -3.
    const int expected = (-input[2 * frame] + -input[2 * frame + 1]) / 2;
    ASSERT_EQ(output[i], expected) << i;
  }
  const std::vector<std::string> calls = Ctl().EffectCalls;
  // Invert finishes its pass over the file before Downmix begins, as pre-rendering works effect by
  // effect. End and After wait until Reverse has run and then follow chain order; Reverse itself
  // gets no Begin or End.
  const std::vector<std::string> expected = {"Invert:Begin", "Invert:Block",  "Downmix:Begin", "Downmix:Block",
                                             "Reverse:NonLive", "Invert:End", "Downmix:End",  "Invert:After",
                                             "Downmix:After", "Reverse:After"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(Ctl().NonLiveQuitEventName, L"quit-" + std::to_wstring(getpid()));
  // The effects that ran during pre-rendering are not run again; no rendered file stays.
  EXPECT_TRUE(std::filesystem::is_empty(File("work")));
}

TEST_F(TransmuterDriverTest, LiveEffectsAloneWorkInsideTheBlockLoop) {
  std::vector<int16_t> input = MakeInput("in.tone", 4410);
  // The folder "work" is named but not created. A chain of live effects needs no rendered file, so
  // it must still be missing after the run.
  const TransmuterRun run = RunEngine(Convert(File("out.tone"), {"-dspeffect1=Invert=", "-tmpfolder=" + File("work")}));
  ASSERT_EQ(run.Result, 0) << run.Errors;
  const std::vector<int16_t> output = OutputSamples(File("out.tone"));
  ASSERT_EQ(output.size(), input.size());
  EXPECT_EQ(output[0], -input[0]);
  EXPECT_EQ(output.back(), -input.back());
  EXPECT_FALSE(std::filesystem::exists(File("work")));
  EXPECT_NE(run.Console.find("DSP Effects: Invert\r\n"), std::string::npos);
  // The input fills five decoder blocks of at most 4000 bytes, yet Invert:Block is expected once:
  // the list shows the order of the entries, not the number of blocks.
  EXPECT_EQ(Ctl().EffectCalls, (std::vector<std::string>{"Invert:Begin", "Invert:Block", "Invert:End", "Invert:After"}));
}

TEST_F(TransmuterDriverTest, EveryEffectHearsOfEveryOutputFileAnEncoderReports) {
  MakeInput("in.tone", 441);
  // The source's properties outlive the decoder's Close: the file list is read later.
  Ctl().SourceProperties = std::string(8, '\0');
  Ctl().EncoderReportsFiles = {L"/out/part1.tone", L"/out/part2.tone"};
  TransmuterRun run = RunEngine(Convert(File("out.tone"), {"-dspeffect1=Invert="}));
  ASSERT_EQ(run.Result, 0) << run.Errors;
  EXPECT_EQ(Ctl().AfterConversionFiles, (std::vector<std::wstring>{L"/out/part1.tone", L"/out/part2.tone"}));

  // The reset also clears the reported files, so this run covers an encoder that names none. The
  // properties blob is cleared with them and has to be set again.
  Ctl() = tone::Control{};
  Ctl().SourceProperties = std::string(8, '\0');
  run = RunEngine(Convert(File("out.tone"), {"-dspeffect1=Invert="}));
  ASSERT_EQ(run.Result, 0) << run.Errors;
  // Without a report the effect hears the output's final name, not the hidden temporary name it
  // was encoded under.
  EXPECT_EQ(Ctl().AfterConversionFiles, std::vector<std::wstring>{std::wstring(XNativePath::Decode(File("out.tone")).p)});
}

TEST_F(TransmuterDriverTest, AnEncoderThatReadsTheSourceItselfOnlyGetsTheBeginning) {
  MakeInput("in.tone", 4410);
  Ctl().EncoderReadsSource = true;
  const TransmuterRun run = RunEngine(Convert(File("out.tone"), {"-tag=title=x", "-priority=low"}));
  ASSERT_EQ(run.Result, 0) << run.Errors;
  EXPECT_EQ(Ctl().EncoderInFile, std::wstring(XNativePath::Decode(File("in.tone")).p));
  // Here the encoder gets the final name itself, unlike in the block-by-block runs, where it
  // writes to a temporary target.
  EXPECT_EQ(Ctl().EncoderOutFile, std::wstring(XNativePath::Decode(File("out.tone")).p));
  // The encoder received the tags as a raw blob, so they are parsed again to look up the title.
  NTag tags;
  tags.FromRawData(Ctl().EncoderTags.data(), static_cast<int64_t>(Ctl().EncoderTags.size()));
  EXPECT_EQ(tags.GetTag(L"title"), L"x");
  EXPECT_EQ(Ctl().Priority, L"low");
  // The driver sends no blocks and does not end the encoder either, yet the module must still be
  // released.
  EXPECT_EQ(Ctl().BlocksEncoded, 0);
  EXPECT_EQ(Ctl().EncoderEnds, 0);
  EXPECT_EQ(Ctl().LiveModules, 0);
}

TEST_F(TransmuterDriverTest, ACallerCanFailAFinishedConversionThroughItsEvent) {
  MakeInput("in.tone", 4410);
  const std::string output = File("out.tone");
  ASSERT_TRUE(tone::WriteFile(output, "old contents"));
  // The process id keeps test processes that run at the same time from sharing one named event.
  const std::string name = "failafter-" + std::to_string(getpid());
  XEvent failAfter(XNativePath::Decode(name).p);
  // Set before the run starts, so the driver finds the signal whenever it looks. One encoder end
  // shows that the conversion was complete by then, and still the old output has to stay.
  failAfter.Set();
  const TransmuterRun run = RunEngine(Convert(output, {"-evtafterconvseterror=" + name}));
  XEvent::DeleteNamed(XNativePath::Decode(name).p);
  EXPECT_EQ(run.Result, 1);
  EXPECT_EQ(Ctl().EncoderEnds, 1);
  EXPECT_EQ(Lines(run.Errors).size(), 1u) << run.Errors;
  EXPECT_EQ(tone::ReadFile(output), "old contents");
  EXPECT_EQ(Leftovers(Folder()), std::vector<std::string>{"out.tone"});
}

TEST_F(TransmuterDriverTest, AnUnknownEffectFailsBeforeAnythingIsWritten) {
  MakeInput("in.tone", 441);
  // No effect in the tables is called Echo. Effects are loaded before the target is created, so
  // there is no file to clean up.
  const TransmuterRun run = RunEngine(Convert(File("out.tone"), {"-dspeffect1=Echo=x"}));
  EXPECT_EQ(run.Result, 1);
  EXPECT_EQ(run.Errors, "Error: Unable to load DSP Effect 'Echo'.  [LoadDSPEffects]\r\n");
  EXPECT_FALSE(std::filesystem::exists(File("out.tone")));
}

TEST_F(TransmuterDriverTest, PauseFreezesAfterTheCurrentBlockAndQuitEndsTheRun) {
  MakeInput("in.tone", 44100);
  const std::string output = File("out.tone");
  ASSERT_TRUE(tone::WriteFile(output, "old contents"));
  const std::string pauseName = "pause-" + std::to_string(getpid());
  const std::string quitName = "quit-" + std::to_string(getpid());
  XEvent pause(XNativePath::Decode(pauseName).p);
  XEvent quit(XNativePath::Decode(quitName).p);
  ASSERT_GE(pause.fd[0], 0);
  // A signal left in either event would spoil the test: pause would let the converter run on after
  // the first block, and quit would end it too early.
  pause.Drain();
  quit.Drain();
  // Small blocks leave plenty of audio after the first one, and make the shared byte count exactly
  // 1000 at the pause.
  Ctl().BlockBytes = 1000;

  std::atomic<int> result{-1};
  std::thread converter([&] {
    result = RunEngine(Convert(output, {"-evtpause=" + pauseName, "-evtquit=" + quitName, "-shrbytesencoded=bytes"})).Result;
  });
  // The first block goes through, then the converter waits for the pause event.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Ctl().BlocksEncoded < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Gives a converter that ignored the pause time to encode more of its 177 blocks, which the
  // check for exactly one would then reveal.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Ctl().BlocksEncoded, 1);
  // The name is the one given with -shrbytesencoded and the size is that of an int64_t. It is read
  // while the converter is still held, so the count cannot move.
  NShareData shared(L"bytes", 8);
  int64_t bytes = 0;
  ASSERT_TRUE(shared.Read(&bytes));
  EXPECT_EQ(bytes, 1000);

  // The pause event is never set, so the quit has to reach the converter inside its wait for the
  // pause; otherwise the join would not return.
  quit.Set();
  converter.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Ctl().BlocksEncoded, 1);
  EXPECT_EQ(tone::ReadFile(output), "old contents");
  EXPECT_FALSE(std::filesystem::exists(XNativePath::Encode(XFileRewrite::MakeHiddenTempName(XNativePath::Decode(output).p, 0).p)));
  XEvent::DeleteNamed(XNativePath::Decode(pauseName).p);
  XEvent::DeleteNamed(XNativePath::Decode(quitName).p);
}

TEST_F(TransmuterDriverTest, StandardInputIsCutIntoWholeFrames) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // An odd count: 10000 stereo frames and one sample that has no partner.
  std::vector<int16_t> samples(20001);
  // From i = 10923 on, the product exceeds 32767 and wraps: 32769 becomes -32767. The input thus
  // covers negative values too.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(i * 3);
  // A pipe holds a limited amount, so the writing needs its own thread; otherwise it could block
  // before the engine starts to read.
  std::thread feeder([&] {
    // Seven bytes at a time: most reads end inside a frame.
    const char* bytes = reinterpret_cast<const char*>(samples.data());
    // The 40002 bytes go out as 5714 pieces of 7 and a last one of 4. Frames are 4 bytes long, so
    // the reader has to keep the rest of a frame until the next read, where a decoder's odd block
    // would fail the run.
    for (size_t at = 0; at < samples.size() * 2; at += 7) {
      const size_t n = std::min<size_t>(7, samples.size() * 2 - at);
      (void)!write(fds[1], bytes + at, n);
    }
    // Closing the write end is what tells the converter that the input is over.
    close(fds[1]);
  });
  // Raw samples carry no header, so the options describe them. 10000 frames at 48000 Hz last about
  // 208 ms.
  const TransmuterRun run = RunEngine({"-infile=-", "-outfile=" + File("out.tone"), "-convert_to=Tone Writer",
                                 "-sourcefreq=48000", "-sourcechannels=2", "-sourcebits=16", "-sourcelength=208"},
                                fds[0]);
  feeder.join();
  close(fds[0]);
  ASSERT_EQ(run.Result, 0) << run.Errors;
  EXPECT_NE(run.Console.find("Audio Source: Standard Input"), std::string::npos);
  tone::ToneFormat format;
  const std::vector<int16_t> output = OutputSamples(File("out.tone"), &format);
  EXPECT_EQ(format.Rate, 48000u);
  // The odd sample at the very end is half a frame: dropped with an information line.
  samples.pop_back();
  EXPECT_EQ(output, samples);
  EXPECT_EQ(Ctl().EncoderInFile, L"-");
}

TEST_F(TransmuterDriverTest, QuitEndsARunWhoseStandardInputStaysSilent) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string quitName = "quit-stdin-" + std::to_string(getpid());
  XEvent quit(XNativePath::Decode(quitName).p);
  quit.Drain();
  std::atomic<int> result{-1};
  std::thread converter([&] {
    result = RunEngine({"-infile=-", "-outfile=" + File("out.tone"), "-convert_to=Tone Writer", "-sourcefreq=48000",
                        "-sourcechannels=2", "-sourcebits=16", "-evtquit=" + quitName},
                       fds[0])
                 .Result;
  });
  // Nothing is ever written and the pipe stays open: only the quit can end the run.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  quit.Set();
  converter.join();
  // Both ends are closed after the join. Closing the write end earlier would signal the end of
  // input, and the run could stop for that reason instead of the quit.
  close(fds[0]);
  close(fds[1]);
  XEvent::DeleteNamed(XNativePath::Decode(quitName).p);
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(std::filesystem::exists(File("out.tone")));
}

TEST_F(TransmuterDriverTest, StandardInputNeedsItsFormat) {
  // The same call as above without frequency, channels and bits: the driver does not guess a
  // format for the stream but fails with one line.
  const TransmuterRun run = RunEngine({"-infile=-", "-outfile=" + File("out.tone"), "-convert_to=Tone Writer"});
  EXPECT_EQ(run.Result, 1);
  EXPECT_EQ(run.Errors, "Error: RIFF WAVE StdInput not supported yet.  [OpenDecoder]\r\n");
}

TEST_F(TransmuterDriverTest, ModulesTalkThroughTheHostAtFixedPoints) {
  MakeInput("in.tone", 441);
  Ctl().EncoderCommunicates = true;
  // The encoder's need has to reach the decoder: DecodeAs is expected to read "Highest Quality"
  // although no option on the command line asks for it.
  Ctl().EncoderNeedsHQ = true;
  const TransmuterRun run = RunEngine(Convert(File("out.tone"), {"-application=Sync"}));
  ASSERT_EQ(run.Result, 0) << run.Errors;
  // The decoder answered the forwarded Get; a request to the host itself gets 0.
  EXPECT_EQ(Ctl().CommunicateResults, (std::vector<int>{4242, 0}));
  EXPECT_EQ(Ctl().DecodeAs, L"Highest Quality");
  EXPECT_EQ(Ctl().CallingApplication, L"Sync");
}

}  // namespace

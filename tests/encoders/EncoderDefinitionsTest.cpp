/*
 * Tests how an encoder's definition text is read and applied, and how naming tokens in a command
 * line are filled in. Loading splits the text into an extension, a program and option lines; the
 * option lines then shape the target format, give a size estimate and yield the default command
 * line. Most tests skip the file and set the option lines directly from a string split at
 * newlines, so one table row is one small definition. The tests that need files or folders make
 * them in a scratch folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "CLIEncoderTestSupport.h"
#include "encoders/ExpandNamingTokens.h"
#include "encoders/clEncoderDefinitions.h"
#include "engine/pcm/clWaveFormat.h"

namespace {

// Builds definitions from text in memory, taking the path a loaded file takes once it is split
// into lines.
clEncoderDefinitions FromText(const wchar_t* text) {
  XStrList lines;
  lines.Split(text, L"\n");
  clEncoderDefinitions definitions;
  definitions.LoadLines(lines);
  return definitions;
}

XStr DefaultLine(const wchar_t* options) {
  XStrList lines;
  lines.Split(options, L"\n");
  return clEncoderDefinitions::DefaultCLICommandLine(lines);
}

TEST(EncoderDefinitions, HeaderExtensionProgramAndOptionLines) {
  const clEncoderDefinitions full = FromText(L"[CoDeC]\n.m4a\nfdkaac\n[kvnotag]\n");
  EXPECT_EQ(full.Extension, XStr(L".m4a"));
  EXPECT_EQ(full.Program, XStr(L"fdkaac"));
  EXPECT_EQ(full.OptionLines.Count(), 2);  // the word and the empty last piece
  // Without the [codec] header only the first line is used, as the extension; the program stays
  // empty and the later lines are not kept as options.
  const clEncoderDefinitions bare = FromText(L".ogg\nprogram\n[kvnotag]");
  EXPECT_EQ(bare.Extension, XStr(L".ogg"));
  EXPECT_TRUE(bare.Program.IsEmpty());
  EXPECT_EQ(bare.OptionLines.Count(), 0);
}

TEST(EncoderDefinitions, FileIsReadInByteModeWithAnyLineEnd) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  // The explicit length of 32 keeps the zero byte inside the string. The text mixes the line ends
  // \r, \r\n and \n; the zero byte is dropped and byte E4 becomes the character U+00E4, not part
  // of a UTF-8 sequence.
  WriteFile(scratch.File("encoder.txt"), std::string("[codec]\r.m\xe4\0x\r\nprog\n[NOMULTICPU]", 32));
  clEncoderDefinitions definitions;
  ASSERT_TRUE(definitions.Load(XStr(W(scratch.Path()).c_str())));
  EXPECT_EQ(definitions.Extension, XStr(L".m\u00e4x"));
  EXPECT_EQ(definitions.Program, XStr(L"prog"));
  EXPECT_TRUE(clEncoderDefinitions::FileAsksNoMultiCPU(definitions.ModuleFolder));
  // A failed load also clears what the earlier load left, so no stale extension survives.
  EXPECT_FALSE(definitions.Load(XStr(W(scratch.File("missing")).c_str())));
  EXPECT_TRUE(definitions.Extension.IsEmpty());
}

TEST(EncoderDefinitions, ModuleFolderBesideTheExecutable) {
  EXPECT_EQ(clEncoderDefinitions::ModuleFolderFor(XStr(L"/opt/o/bin"), L"Apple AAC"), XStr(L"/opt/o/bin/Apple AAC"));
  // In a macOS bundle the module folders are in Resources, beside the MacOS folder; the trailing
  // slash must not disturb the match.
  EXPECT_EQ(clEncoderDefinitions::ModuleFolderFor(XStr(L"/A.app/Contents/MacOS/"), L"Apple AAC"),
            XStr(L"/A.app/Contents/Resources/Apple AAC"));
}

// A build tree keeps the module folders beside the program; an installed tree keeps them
// in <prefix>/lib/orbisync, out of <prefix>/bin. Where neither has the file, the folder
// beside the program is the one named.
TEST(EncoderDefinitions, ModuleFolderBesideTheProgramElseInstalledBelowLib) {
  struct Case {
    const char* beside;     // "encoder.txt" made in <root>/bin/Apple AAC, or not
    const char* installed;  // in <root>/lib/orbisync/Apple AAC, or not
    const char* found;
  } cases[] = {
      {"yes", "yes", "bin/Apple AAC"},
      {"yes", "no", "bin/Apple AAC"},
      {"no", "yes", "lib/orbisync/Apple AAC"},
      {"no", "no", "bin/Apple AAC"},
  };
  for (const Case& c : cases) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.Valid());
    // Both folders exist in every case, so only the presence of encoder.txt can decide between
    // them.
    std::filesystem::create_directories(scratch.File("bin/Apple AAC"));
    std::filesystem::create_directories(scratch.File("lib/orbisync/Apple AAC"));
    if (std::string(c.beside) == "yes") WriteFile(scratch.File("bin/Apple AAC/encoder.txt"), "[codec]\r\n.m4a\r\n");
    if (std::string(c.installed) == "yes")
      WriteFile(scratch.File("lib/orbisync/Apple AAC/encoder.txt"), "[codec]\r\n.m4a\r\n");
    EXPECT_EQ(clEncoderDefinitions::ModuleFolderFor(XStr(W(scratch.File("bin")).c_str()), L"Apple AAC"),
              XStr(W(scratch.File(c.found)).c_str()))
        << c.beside << " " << c.installed;
  }
}

// Each flag word takes its number from the next line. A max word only lowers a value, a min word
// only raises it and a force word sets it: from 44100, [maxfreq] 96000 changes nothing, [maxfreq]
// 22050 gives 22050 and [forcefreq] 96000 gives 96000. A missing or non-numeric value leaves the
// target as it was.
TEST(EncoderDefinitions, FlagWordsShapeTheTargetInFileOrder) {
  struct Case {
    const wchar_t* options;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    uint16_t tag;
  } cases[] = {
      {L"[maxfreq]\n96000", 2, 44100, 16, 1},
      {L"[MaxFreq]\n22050", 2, 22050, 16, 1},
      {L"[forcefreq]\n96000", 2, 96000, 16, 1},
      {L"[minfreq]\n48000\n[maxchannels]\n1", 1, 48000, 16, 1},
      {L"[minbits]\n24\n[forcechannels]\n6", 6, 44100, 24, 1},
      {L"[maxbits]\n8\n[minchannels]\n4", 4, 44100, 8, 1},
      {L"[forcebits]\n32", 2, 44100, 32, 1},
      {L"[forcefreq]", 2, 44100, 16, 1},  // the number would be on a line that is not there
      {L"[forcefreq]\nabc", 2, 44100, 16, 1},
  };
  for (const Case& c : cases) {
    XStrList lines;
    lines.Split(c.options, L"\n");
    clEncoderDefinitions definitions;
    definitions.OptionLines.Copy(lines);
    clWaveFormat target(2, 44100, 16);
    definitions.ApplyFlagWords(target);
    EXPECT_EQ(target.GetChannels(), c.channels) << XStr(c.options).GetUTF8();
    EXPECT_EQ(target.GetSampleRate(), c.rate) << XStr(c.options).GetUTF8();
    EXPECT_EQ(target.GetBitsPerSample(), c.bits) << XStr(c.options).GetUTF8();
    // The block size must follow changed channels and bits: 6 channels of 24 bits make 18 bytes.
    EXPECT_EQ(target.GetBlockAlign(), c.channels * c.bits / 8) << XStr(c.options).GetUTF8();
  }
  XStrList lines;
  lines.Split(L"[noallowfloat]\n[KVNOTAG]\n[nowavehdr]\n[forceextension]\n[allowextensible]\n[afterencoderun]\nrun\n-a [outfile]", L"\n");
  clEncoderDefinitions definitions;
  definitions.OptionLines.Copy(lines);
  clWaveFormat target(2, 44100, 32);
  // Format tag 3 is IEEE float and 1 is integer PCM; [noallowfloat] changes the tag but keeps the
  // 32 bits.
  target.SetFormatTag(3);
  const auto effects = definitions.ApplyFlagWords(target);
  EXPECT_EQ(target.GetFormatTag(), 1);
  EXPECT_EQ(target.GetBitsPerSample(), 32);
  EXPECT_TRUE(effects.NoEngineTags && effects.NoWaveHeader && effects.ForceExtension && effects.AllowExtensible);
  EXPECT_EQ(effects.AfterRunProgram, XStr(L"run"));
  EXPECT_EQ(effects.AfterRunArguments, XStr(L"-a [outfile]"));
}

// After the word come pairs of an option text and a bit rate, ended by a blank line. The pair
// whose text occurs in the command line gives the estimate in bytes: "-V 5" finds 130000, and
// 130000 / 8 = 16250. A blank line before that pair hides it, and a pair without its rate or with
// different letter case gives 0.
TEST(EncoderDefinitions, EstimateSizePairs) {
  struct Case {
    const wchar_t* options;
    const wchar_t* commandLine;
    uint32_t bytesPerSecond;
  } cases[] = {
      {L"[estimatesize]\n-V 2\n190000\n-V 5\n130000\n\n", L"-V 5 [outfile]", 16250},
      {L"[estimatesize]\n-V 2\n190000\n\n-V 5\n130000", L"-V 5 [outfile]", 0},
      {L"[EstimateSize]\n-b\n256000", L"-b 1", 32000},
      {L"[estimatesize]\n-b", L"-b 1", 0},
      {L"[estimatesize]\n-B\n256000", L"-b 1", 0},
  };
  for (const Case& c : cases) {
    XStrList lines;
    lines.Split(c.options, L"\n");
    clEncoderDefinitions definitions;
    definitions.OptionLines.Copy(lines);
    EXPECT_EQ(definitions.EstimateBytesPerSecond(XStr(c.commandLine)), c.bytesPerSecond)
        << XStr(c.options).GetUTF8();
  }
}

// Each control adds the option that its preset state selects, and the pieces are joined by single
// spaces in file order. Choices count from 1, so a [combo] with 2 takes its second pair, "-m 2". A
// checked [disablecheckbox] adds its custom option and skips everything up to its closing word; an
// unchecked one adds the standard option and keeps what follows.
TEST(EncoderDefinitions, DefaultCommandLineFromTheTemplate) {
  struct Case {
    // In the [radio&slider] row, the 2 picks the second group, whose "-c" comes first, followed by
    // the "-b 128" chosen by that group's own slider. Purely visual controls such as [image] and
    // [label] add nothing, but their lines must be passed over to reach the next word.
    const wchar_t* options;
    const wchar_t* line;
  } cases[] = {
      {L"[clistring]\n-a\n[clistring]\n-b", L"-a -b"},
      {L"[checkbox]\ncap\nx\n1\nx\n-on\n-off", L"-on"},
      {L"[checkbox]\ncap\nx\n0\nx\n-on\n-off", L"-off"},
      {L"[checkbox]\ncap\nx\n1\nx\n-on", L""},  // one line short: not a checkbox
      {L"[combo]\nc\nx\nx\n2\none\n-m 1\ntwo\n-m 2\n\n[clistring]\n-z", L"-m 2 -z"},
      {L"[slider]\nc\nx\nx\n1\nlow\n-q 1\nhigh\n-q 9", L"-q 1"},
      {L"[radio]\n2\nA\nx\nx\n-ra\nB\nx\nx\n-rb\n", L"-rb"},
      {L"[disablecheckbox]\nc\nx\n1\nx\n-custom\n-std\n[clistring]\n-hidden\n[/disablecheckbox]\nx\nx\nx\nx\nx\nx\n"
       L"[clistring]\n-shown",
       L"-custom -shown"},
      {L"[disablecheckbox]\nc\nx\n0\nx\n-custom\n-std\n[clistring]\n-kept", L"-std -kept"},
      {L"[radio&slider]\nc\nx\nx\n2\nVBR\nx\nx\n-v\n2\nlow\n-q 1\nhigh\n-q 2\n[/sliderend]\nCBR\nx\nx\n-c\n1\n128\n-b "
       L"128\n[/sliderend]\n\n[clistring]\n-end",
       L"-c -b 128 -end"},
      {L"[image]\na\nb\nc\nd\n[label]\na\nb\nc\nd\n[helpbutton]\na\nb\nc\n[msgifnoencoder]\nm\n[clistring]\n-x",
       L"-x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DefaultLine(c.options), XStr(c.line)) << XStr(c.options).GetUTF8();
}

// Item names such as [Artist] match in any case, while a token from the extra list has to match
// exactly, so [OUTFILE] stays as written. A known item without a value, here [title], becomes
// empty; an unknown token or a lone bracket is left in the text.
TEST(NamingTokens, TokensBecomeItemValues) {
  NTag tags;
  tags.AddTag(L"artist", L"A [title] B");
  tags.AddTag(L"outfile", L"/o.m4a");
  XStrList extra;
  extra.Add(L"[outfile]");
  struct Case {
    const wchar_t* text;
    const wchar_t* expanded;
  } cases[] = {
      {L"[artist]", L"A [title] B"},  // a value is never expanded again
      {L"-o [outfile] [OUTFILE]", L"-o /o.m4a [OUTFILE]"},
      {L"[title]x", L"x"},
      {L"[[Artist]]", L"[A [title] B]"},
      {L"[unknown] [", L"[unknown] ["},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExpandNamingTokens(XStr(c.text), tags, extra), XStr(c.expanded)) << XStr(c.text).GetUTF8();
  // The values depend on the clock, so only their lengths are fixed: 10 characters for the date, 8
  // for the time and 4 for the year.
  AddNamingDateItems(tags);
  EXPECT_EQ(tags.GetTag(L"date").Length(), 10);
  EXPECT_EQ(tags.GetTag(L"time").Length(), 8);
  EXPECT_EQ(tags.GetTag(L"now_year").Length(), 4);
  EXPECT_FALSE(tags.GetTag(L"day_of_week").IsEmpty());
}

}  // namespace

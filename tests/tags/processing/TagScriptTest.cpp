// The tag script step: the exchange file, the command split, and the script run from this
// computer's own setting, without a shell, under a time limit, keeping the tags whenever
// it fails.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "foundation/containers/XStrList.h"
#include "foundation/settings/XRegistry.h"
#include "tags/processing/TagProcessingTestSupport.h"
#include "tags/processing/clTagScript.h"

using namespace tagfxtest;

namespace {

// Encodes text as UTF-16, low byte first, with FF FE in front when bom is set: L"A" with bom gives
// FF FE 41 00. Just the low 16 bits of each wchar_t are kept, so texts passed here must stay at or
// below U+FFFF.
std::vector<uint8_t> Utf16(const std::wstring& text, bool bom) {
  std::vector<uint8_t> out;
  if (bom) {
    out.push_back(0xFF);
    out.push_back(0xFE);
  }
  for (wchar_t c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// A line ends at CR LF, a lone CR or a lone LF. The name is split off at the "=" before escapes
// are decoded, which is how name{_EQ_}x=B{_MUL_}C becomes the name "name=x" with the value B, CR,
// C. A line without "=" is a name with an empty value; an empty line or one without a name gives
// no item.
TEST(TagScriptFile, ReadsEveryLineEndAndEscape) {
  // The literal is broken after \xFEFF because the "b" of "bom" is a hex digit and would otherwise
  // be read as part of the escape.
  const std::vector<uint8_t> bytes =
      Utf16(L"title=A\r\nname{_EQ_}x=B{_MUL_}C\rlyrics=1{_LF_}2\n\xFEFF" L"bom=yes\r\nbare\r\n=skipped\r\n\r\nlast=", true);
  NTag tags;
  clTagScript::ReadExchangeFile(bytes.data(), bytes.size(), XStr(L"/nonexistent/"), tags);
  EXPECT_EQ(Dump(tags), (Items{{L"title", L"A"},
                               {L"name=x", L"B\rC"},
                               {L"lyrics", L"1\n2"},
                               {L"bom", L"yes"},
                               {L"bare", L""},
                               {L"last", L""}}));
}

// EF BB BF in front marks UTF-8 and is dropped, so it does not end up in the first name; C3 A9
// then decodes to a single é.
TEST(TagScriptFile, ReadsUtf8WrittenByTools) {
  const std::string text = "\xEF\xBB\xBFtitle=caf\xC3\xA9\nartist=A{_MUL_}B\n";
  NTag tags;
  clTagScript::ReadExchangeFile(reinterpret_cast<const uint8_t*>(text.data()), text.size(), XStr(L"/x/"), tags);
  EXPECT_EQ(Dump(tags), (Items{{L"title", L"café"}, {L"artist", L"A\rB"}}));
}

TEST(TagScriptFile, WritesItemsAndBinaryFiles) {
  ScratchFolder scratch;
  // The folder is handed over with its closing slash, as the written path of the binary file is
  // the folder text directly followed by 1.bin.
  const XStr folder = XStr((Wide(scratch.Path()) + L"/").c_str());
  NTag tags;
  tags.AddTag(L"a=b", L"x\ry");
  const uint8_t data[3] = {1, 2, 3};
  tags.AddTagData(L"_albumart_1_Front Album Cover", data, 3);
  XStr path;
  ASSERT_TRUE(clTagScript::WriteExchangeFile(tags, folder, path));
  // "=" in a name and CR in a value are escaped because they would otherwise split the line in the
  // wrong place when it is read back. A binary item carries the path of its own file in place of a
  // value.
  const std::wstring expected = L"a{_EQ_}b=x{_MUL_}y\r\n_albumart_1_Front Album Cover=" + Wide(scratch.Path()) + L"/1.bin\r\n";
  EXPECT_EQ(ReadFile(scratch.File("idtags.txt")), Utf16(expected, true));
  EXPECT_EQ(ReadFile(scratch.File("1.bin")), std::vector<uint8_t>(data, data + 3));
}

struct SplitCase {
  const wchar_t* Command;
  std::vector<std::wstring> Expected;  // empty: refused
};

TEST(TagScriptCommand, SplitsProgramAndArguments) {
  // A leading quoted part is the program. Without one, the program is everything before the first
  // quote, so /my dir/run.sh %idtagstxt% stays a single word, blanks included. After the program,
  // arguments split at blanks unless quoted, and shell characters are ordinary text. An empty
  // command, an empty program or one that cannot be found is refused.
  const SplitCase cases[] = {
      {L"\"/bin/echo\" \"%idtagstxt%\" x", {L"/bin/echo", L"/t/idtags.txt", L"x"}},
      {L"/bin/echo \"%idtagstxt%\" \"a b\"", {L"/bin/echo", L"/t/idtags.txt", L"a b"}},
      {L"/my dir/run.sh %idtagstxt%", {L"/my dir/run.sh /t/idtags.txt"}},
      {L"\"/my dir/run.sh\" ;rm $(x) `y` |z", {L"/my dir/run.sh", L";rm", L"$(x)", L"`y`", L"|z"}},
      {L"\"\" x", {}},
      {L"", {}},
      {L"no-such-program-anywhere \"x\"", {}},
  };
  for (const SplitCase& c : cases) {
    // A fresh list for each case, so arguments left by one case cannot satisfy the next.
    XStrList argv;
    const bool ok = clTagScript::SplitCommand(XStr(c.Command), XStr(L"/t/idtags.txt"), argv);
    std::vector<std::wstring> got;
    for (int64_t i = 0; i < argv.Count(); ++i)
      got.emplace_back(argv.GetText(i));
    // An empty expected list covers two demands: the split must return false and must leave no
    // arguments behind.
    EXPECT_EQ(ok, !c.Expected.empty()) << XStr(c.Command).GetUTF8();
    EXPECT_EQ(got, c.Expected) << XStr(c.Command).GetUTF8();
  }
  XStrList argv;
  // A bare program name is resolved to a full path. Which folder it is found in depends on the
  // computer, so just the ending is compared.
  ASSERT_TRUE(clTagScript::SplitCommand(XStr(L"sh \"-c\""), XStr(L"/t"), argv));
  EXPECT_TRUE(XStr(argv.GetText(0)).EndsWith(L"/sh"));
}

// A scratch folder with its own settings file, where scripts are written and their
// command set up as this computer's tag script.
class TagScript : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
    // without its folder. The settings file is moved there before any command is set or read.
    ASSERT_TRUE(scratch.Valid());
    XRegistry::SetFileLocation(Wide(scratch.File("XRegistry")).c_str(), true);
  }

  // Writes the script (sh text; MARK stands for the scratch folder) and returns the
  // command that runs it on the tag file.
  std::wstring Script(const std::string& name, std::string body) {
    // The search resumes where the path was just inserted, so the scratch path must not itself
    // contain MARK, or the loop would not end.
    for (size_t at = body.find("MARK"); at != std::string::npos; at = body.find("MARK", at))
      body.replace(at, 4, scratch.Path());
    const std::string path = scratch.File(name);
    // Needed for names with a folder part, such as "my scripts/run it.sh".
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteText(path, "#!/bin/sh\n" + body + "\n");
    // The script is started directly as a program through its #! line, which needs the execute
    // permission.
    chmod(path.c_str(), 0755);
    // The program path and the placeholder are both quoted, so blanks in either path do not split
    // it into several arguments.
    return L"\"" + Wide(path) + L"\" \"%idtagstxt%\"";
  }
  // Stores the command that the step compares with the one in its settings text. With seconds at 0
  // the time limit value is left unwritten. A failed ASSERT_TRUE returns from this method alone;
  // the calling test carries on.
  void SetLocal(const std::wstring& command, int seconds = 0) {
    ASSERT_TRUE(XRegistry::SetString(command.c_str(), clTagScript::kCommandValue, L"HKCU", clTagScript::kSettingsKey));
    if (seconds > 0)
      ASSERT_TRUE(XRegistry::SetDWORD(static_cast<uint32_t>(seconds), clTagScript::kTimeLimitValue, L"HKCU",
                                      clTagScript::kSettingsKey));
  }
  static std::wstring Settings(const std::wstring& command) {
    // The command sits inside a quoted value, so its own quotes must be escaped: "/a" x becomes
    // -scripttags="{_QUTE_}/a{_QUTE_} x". The inserted text holds no quote, so searching again
    // from the same position is enough.
    std::wstring quoted = command;
    for (size_t at = quoted.find(L'"'); at != std::wstring::npos; at = quoted.find(L'"', at))
      quoted.replace(at, 1, L"{_QUTE_}");
    return L"-scripttags=\"" + quoted + L"\"";
  }
  // The tags the step leaves, with the information lines in infos.
  Items RunStep(NTag& tags, const std::wstring& command, std::string* infos = nullptr) {
    // A new effect for each run, so infos holds the reports of this run and none from an earlier
    // one.
    Effect effect;
    effect.body.ProcessTags(tags, Settings(command).c_str(), XStr(), XStr());
    if (infos)
      *infos = effect.reports.Infos();
    // A script that fails or is refused must show up as an information line; an error report fails
    // the test on every path through here.
    EXPECT_EQ(effect.reports.Errors(), "");
    return Dump(tags);
  }
  // Seven items, each awkward for the exchange file or for a shell: "=" in a name, several values
  // parted by CR, line breaks inside a value, quotes and shell commands, an empty value and binary
  // data ending in a zero byte. The picture must stay last, since a test reads it with GetAt(6).
  static void Fill(NTag& tags) {
    tags.AddTag(L"title", L"Title");
    tags.AddTag(L"a=b", L"equals");
    tags.AddTag(L"artist", L"A\rB");
    tags.AddTag(L"lyrics", L"one\r\ntwo\nthree");
    tags.AddTag(L"comment", L"$(touch pwned); `touch pwned`; \"q\" 'x' | rm -rf / &");
    tags.AddTag(L"empty", L"");
    const uint8_t picture[5] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00};
    tags.AddTagData(L"_albumart_1_Front Album Cover", picture, sizeof picture);
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(scratch.File(name)); }

  ScratchFolder scratch;
};

TEST_F(TagScript, UnchangedFileGivesTheSameItemsBackAndTheFolderGoes) {
  // The script leaves the tag file alone and just records the folder it was given, which the test
  // can no longer ask for once the step has ended.
  const std::wstring command = Script("keep.sh", "dirname \"$1\" > MARK/folder.txt");
  SetLocal(command);
  NTag tags;
  Fill(tags);
  const Items before = Dump(tags);
  const std::vector<uint8_t> picture = DataOf(tags.GetAt(6));
  EXPECT_EQ(RunStep(tags, command), before);
  EXPECT_EQ(DataOf(tags.GetAt(6)), picture);
  const std::vector<uint8_t> line = ReadFile(scratch.File("folder.txt"));
  std::string folder(line.begin(), line.end());
  ASSERT_FALSE(folder.empty());
  // Drops the line end that dirname prints, which would otherwise make the path name a folder that
  // does not exist and the check below pass for the wrong reason.
  folder.pop_back();
  EXPECT_NE(folder.find("/kvz"), std::string::npos) << folder;
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_FALSE(Exists("pwned"));
}

TEST_F(TagScript, ScriptEditsComeBack) {
  const std::wstring command = Script("edit.sh", "printf 'title=New\\nadded\\nartist=X{_MUL_}Y\\n' > \"$1\"");
  SetLocal(command);
  NTag tags;
  Fill(tags);
  // The file the script leaves replaces the whole tag set: three lines give three items, and the
  // lyrics, the picture and the others that it does not list are gone.
  EXPECT_EQ(RunStep(tags, command), (Items{{L"title", L"New"}, {L"added", L""}, {L"artist", L"X\rY"}}));
}

TEST_F(TagScript, QuotedProgramPathWithSpaces) {
  // The script writes its argument count as the title. The value 1 shows that the blanks in the
  // program path produced no extra arguments.
  const std::wstring command = Script("my scripts/run it.sh", "printf 'title=%s\\n' \"$#\" > \"$1\"");
  SetLocal(command);
  NTag tags;
  Fill(tags);
  EXPECT_EQ(RunStep(tags, command), (Items{{L"title", L"1"}}));
}

TEST_F(TagScript, FailuresKeepTheTags) {
  struct Case {
    const char* Body;
    const char* Info;
  };
  // A failing exit code outweighs a properly changed file. An empty file and one holding nothing
  // but the FF FE mark (\377\376 in octal) count as the same failure, as do a deleted file and a
  // folder in its place. In the last case the shell kills itself, so there is no exit code to
  // report.
  const Case cases[] = {
      {"printf 'title=Changed\\n' > \"$1\"; exit 1", "failed with exit code 1"},
      {": > \"$1\"", "left an empty tag file"},
      {"printf '\\377\\376' > \"$1\"", "left an empty tag file"},
      {"rm -f \"$1\"", "left no readable tag file"},
      {"rm -f \"$1\"; mkdir \"$1\"", "left no readable tag file"},
      {"kill -9 $$", "ended by a signal"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::wstring command = Script("fail" + std::to_string(n++) + ".sh", c.Body);
    // The setting is renewed for each case, because the step runs a command only when it matches
    // the one set up here.
    SetLocal(command);
    NTag tags;
    Fill(tags);
    const Items before = Dump(tags);
    std::string infos;
    EXPECT_EQ(RunStep(tags, command, &infos), before) << c.Body;
    EXPECT_NE(infos.find(c.Info), std::string::npos) << c.Body << ": " << infos;
  }
}

TEST_F(TagScript, HangingScriptIsStoppedAtItsTimeLimit) {
  // One sleep runs in the background and one in front, so a step that waited for either would take
  // 30 seconds. The limit of 1 second and the bound of 10 below leave room for a slow computer
  // while still telling the two apart.
  const std::wstring command = Script("hang.sh", "sleep 30 & sleep 30; touch MARK/late");
  SetLocal(command, 1);
  NTag tags;
  Fill(tags);
  const Items before = Dump(tags);
  std::string infos;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunStep(tags, command, &infos), before);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(infos.find("did not finish within 1 seconds"), std::string::npos) << infos;
  EXPECT_FALSE(Exists("late"));
}

TEST_F(TagScript, OnlyTheLocallySetCommandRuns) {
  const std::wstring command = Script("mark.sh", "touch MARK/ran");
  const std::wstring other = Script("other.sh", "touch MARK/other");
  NTag tags;
  Fill(tags);
  const Items before = Dump(tags);
  std::string infos;
  EXPECT_EQ(RunStep(tags, command, &infos), before);  // nothing set up on this computer
  EXPECT_NE(infos.find("no tag script command is set up"), std::string::npos) << infos;
  EXPECT_FALSE(Exists("ran"));

  SetLocal(command);
  EXPECT_EQ(RunStep(tags, other, &infos), before);  // a stored settings text naming another
  EXPECT_NE(infos.find("not the tag script command set up on this computer"), std::string::npos) << infos;
  EXPECT_FALSE(Exists("other"));
  EXPECT_FALSE(Exists("ran"));

  // The same script does run once both commands agree, which shows that the missing marks above
  // came from the refusal and not from a broken script.
  RunStep(tags, command);
  EXPECT_TRUE(Exists("ran"));
}

TEST_F(TagScript, ShellCharactersReachNoShell) {
  // Adds a quoted argument that begins with ";touch" and an unquoted $(touch ...) that splits at
  // its blank into two. The script writes down each argument it receives, so the test can see that
  // they arrive as plain text.
  const std::wstring command =
      Script("args.sh", "for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done > MARK/args.txt") +
      L" \";touch " + Wide(scratch.File("pwned1")) + L"\" $(touch " + Wide(scratch.File("pwned2")) + L")";
  SetLocal(command);
  NTag tags;
  Fill(tags);
  const Items before = Dump(tags);
  EXPECT_EQ(RunStep(tags, command), before);
  EXPECT_FALSE(Exists("pwned1"));
  EXPECT_FALSE(Exists("pwned2"));
  const std::vector<uint8_t> args = ReadFile(scratch.File("args.txt"));
  const std::string text(args.begin(), args.end());
  EXPECT_NE(text.find("arg=;touch "), std::string::npos) << text;
  EXPECT_NE(text.find("arg=$(touch"), std::string::npos) << text;
}

TEST_F(TagScript, BinaryItemsComeOnlyFromTheTemporaryFolder) {
  WriteText(scratch.File("secret.txt"), "secret bytes");
  // The script offers five items: a .bin file of its own in the temporary folder, a path that
  // climbs out of it with "..", a link in it that leads outside, a file in it that is not a .bin,
  // and an absolute path elsewhere. MARK needs no slash before it, because the scratch path brings
  // its own.
  const std::wstring command = Script(
      "bins.sh",
      "d=$(dirname \"$1\")\n"
      "printf 'own' > \"$d/7.bin\"\n"
      "printf 'other' > \"$d/evil.txt\"\n"
      "ln -s MARK/secret.txt \"$d/8.bin\"\n"
      "{ printf '_own=%s/7.bin\\n' \"$d\"; printf '_up=%s/../../../../../../../..MARK/secret.txt\\n' \"$d\";\n"
      "  printf '_link=%s/8.bin\\n' \"$d\"; printf '_txt=%s/evil.txt\\n' \"$d\";\n"
      "  printf '_abs=MARK/secret.txt\\n'; } > \"$1\"");
  SetLocal(command);
  NTag tags;
  Fill(tags);
  RunStep(tags, command);
  // Each line still becomes an item, even where its file is not read.
  ASSERT_EQ(tags.Count(), 5);
  EXPECT_EQ(DataOf(tags.FindTag(L"_own")), (std::vector<uint8_t>{'o', 'w', 'n'}));
  // These values begin with the temporary folder but do not name a plain .bin file in it, so the
  // items stay, without data. The pointer is asserted first because the next line reads through
  // it.
  for (const wchar_t* name : {L"_up", L"_link", L"_txt"}) {
    ASSERT_NE(tags.FindTag(name), nullptr);
    EXPECT_EQ(tags.FindTag(name)->Data.size, 0u) << XStr(name).GetUTF8();
  }
  // A path outside the folder is plain text, never a file to read.
  EXPECT_EQ(tags.GetTag(L"_abs"), XStr(Wide(scratch.File("secret.txt")).c_str()));
}

}  // namespace

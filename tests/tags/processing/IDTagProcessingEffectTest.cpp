// The "ID Tag Processing" effect through its module record, and whole conversions through
// "orbisync -transmuter" with the effect in the chain.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "foundation/settings/XRegistry.h"
#include "foundation/text/XMD5.h"
#include "tags/processing/TagProcessingTestSupport.h"
#include "tags/processing/clTagScript.h"

using namespace tagfxtest;

namespace {

// One instance created through the record, with a begin record of its own.
class RecordRun {
public:
  // The report record is a local that ends with this constructor, but the descriptors in it belong
  // to `reports`. That member is declared first, so it is open before Create runs and stays open
  // until after Destroy.
  RecordRun() {
    const STNStdReport report = reports.Report();
    instance = kDSPModule_IDTagProcessing.Create(&report);
  }
  // Runs before any member is torn down, so the report files and the input buffer still exist
  // while the instance shuts down.
  ~RecordRun() { kDSPModule_IDTagProcessing.Destroy(instance); }
  // A copy would hold the same instance handle and pass it to Destroy a second time.
  RecordRun(const RecordRun&) = delete;
  RecordRun& operator=(const RecordRun&) = delete;

  // Serialises the tags into `input` and hands the record a pointer to those bytes. The effect may
  // replace begin.Tags during the call, so results are read back from `begin` and not from
  // `input`.
  int Begin(const NTag& tags, const wchar_t* settings) {
    // Without this, a collection with no items would reach the effect as the bytes of an earlier
    // call, because nothing is serialised for it below.
    input.Free();
    if (tags.Count() > 0)
      tags.ToRawData(input);
    begin = STEncoderBegin{};
    begin.InFile = L"";
    begin.OutFile = L"";
    // An empty collection is passed as a null pointer with size 0, the form that
    // NoTagsLeaveNoTagData relies on.
    begin.Tags = input.size ? input.data : nullptr;
    begin.TagsSize = static_cast<uint32_t>(input.size);
    return kDSPModule_IDTagProcessing.BeginConversion(instance, &begin, settings);
  }
  // Takes the bytes by value, so the block points at a private buffer. Comparing that buffer with
  // a copy taken before the call checks that the effect only reads the audio.
  int Pass(std::vector<uint8_t> bytes) {
    STAudioBlock block{};
    block.Data = bytes.data();
    block.DataLen = static_cast<uint32_t>(bytes.size());
    const std::vector<uint8_t> copy = bytes;
    const int result = kDSPModule_IDTagProcessing.PassAudioBlock(instance, &block);
    EXPECT_EQ(bytes, copy);
    return result;
  }
  // Passes the same begin record as Begin did, so tag data that the effect swaps in here is what
  // Tags() reads afterwards.
  int End() { return kDSPModule_IDTagProcessing.EndConversion(instance, &begin); }
  // Gives back only the return code, 1 for an answered key and 0 for an unknown one in the tests
  // below; the value itself is dropped.
  int Get(const wchar_t* key) {
    STModuleValue value{};
    return kDSPModule_IDTagProcessing.Get(instance, key, &value);
  }
  int Set(const wchar_t* key) {
    STModuleValue value{};
    return kDSPModule_IDTagProcessing.Set(instance, key, &value);
  }
  // Parses whatever `begin` points at now, which after Begin or End can be a buffer of the effect.
  // A null pointer gives an empty list.
  Items Tags() const {
    NTag tags;
    if (begin.Tags)
      tags.FromRawData(begin.Tags, begin.TagsSize);
    return Dump(tags);
  }

  Reports reports;
  tModuleInstance instance = nullptr;
  STEncoderBegin begin{};
  // Backs begin.Tags when a conversion begins, so it must stay unchanged while the record still
  // points into it.
  XMemBuffer input;
};

// Two upper-case digits per byte, so 0x0A becomes "0A". The third char of `two` is for the
// terminating null that snprintf writes.
std::string Hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(two, sizeof two, "%02X", bytes[i]);
    out += two;
  }
  return out;
}

// Property names are matched with case: "IsLive" answers 1 and "islive" answers 0.
TEST(IDTagProcessingRecord, AnswersItsProperties) {
  RecordRun run;
  ASSERT_NE(run.instance, nullptr);
  EXPECT_EQ(run.Get(L"IsLive"), 1);
  EXPECT_EQ(run.Get(L"islive"), 0);
  EXPECT_EQ(run.Get(L"SendOverReplayGainTags"), 0);
  EXPECT_EQ(run.Set(L"BatchID"), 0);
  EXPECT_EQ(kDSPModule_IDTagProcessing.AfterConversion(run.instance, &run.begin), 1);
  EXPECT_EQ(kDSPModule_IDTagProcessing.PassNonLive(run.instance, L"", nullptr, L"", L""), 1);
  EXPECT_STREQ(kDSPModule_IDTagProcessing.Name, L"ID Tag Processing");
}

TEST(IDTagProcessingRecord, EmptySettingsHandBackTheSameItemsInItsOwnBuffer) {
  RecordRun run;
  NTag tags;
  Fill(tags, {{L"title", L"T"}, {L"artist", L"A\rB"}});
  EXPECT_EQ(run.Begin(tags, L""), 1);
  // The tag pointer must have moved away from the caller's buffer even though no rule changed an
  // item.
  EXPECT_NE(run.begin.Tags, static_cast<void*>(run.input.data));
  EXPECT_EQ(run.Tags(), Dump(tags));
  const std::string debug = run.reports.Debugs();
  EXPECT_NE(debug.find("->->  [BeginConversion]"), std::string::npos) << debug;
  EXPECT_NE(debug.find("<-<-  [BeginConversion]"), std::string::npos) << debug;
}

TEST(IDTagProcessingRecord, NoTagsLeaveNoTagData) {
  RecordRun run;
  EXPECT_EQ(run.Begin(NTag(), L"-case=2"), 1);
  EXPECT_EQ(run.begin.Tags, nullptr);
  EXPECT_EQ(run.begin.TagsSize, 0u);
  EXPECT_EQ(run.End(), 1);
  EXPECT_EQ(run.begin.Tags, nullptr);
}

// With no block passed, the sums are those of empty input: CRC-32 is 0, written as eight digits,
// and MD5 is its well-known empty digest. The old fields go whatever their case, and the new ones
// are appended after the title with the spelling given in the settings.
TEST(IDTagProcessingRecord, ChecksumsOfNoAudio) {
  RecordRun run;
  NTag tags;
  Fill(tags, {{L"audiocrc", L"old"}, {L"title", L"T"}, {L"AudioMD5", L"old"}});
  run.Begin(tags, L"-crcemb=AudioCRC -md5emb=AUDIOMD5");
  EXPECT_EQ(run.End(), 1);
  EXPECT_EQ(run.Tags(), (Items{{L"title", L"T"}, {L"AudioCRC", L"00000000"},
                               {L"AUDIOMD5", L"D41D8CD98F00B204E9800998ECF8427E"}}));
}

TEST(IDTagProcessingRecord, ChecksumsCoverEveryBlockInOrder) {
  std::vector<uint8_t> audio(100000);
  // The term i * 7 alone repeats every 256 bytes. Adding i >> 9 shifts the pattern by one every
  // 512 bytes, so blocks summed in the wrong order give another result.
  for (size_t i = 0; i < audio.size(); ++i)
    audio[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  uint8_t digest[16];
  XMD5::Digest(digest, audio.data(), audio.size());
  char crc[9];
  snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(crc32(0, audio.data(), static_cast<uInt>(audio.size()))));

  for (int conversion = 0; conversion < 2; ++conversion) {  // a second conversion starts afresh
    // Each round has its own instance, so a sum carried into the second round could only come from
    // state outside the instance.
    RecordRun run;
    NTag tags;
    Fill(tags, {{L"title", L"T"}});
    run.Begin(tags, L"-crcemb=\"CRC\" -md5emb=\"MD5\"");
    // 4099 is 64 * 64 + 3, so this cut falls inside a 64-byte MD5 block and the three leftover
    // bytes must be kept for the next call. The empty block in between must leave both sums as
    // they are.
    run.Pass(std::vector<uint8_t>(audio.begin(), audio.begin() + 4099));
    run.Pass({});
    run.Pass(std::vector<uint8_t>(audio.begin() + 4099, audio.end()));
    run.End();
    EXPECT_EQ(run.Tags(), (Items{{L"title", L"T"}, {L"CRC", Wide(crc)}, {L"MD5", Wide(Hex(digest, 16))}}));
  }
}

TEST(IDTagProcessingRecord, WithoutChecksumNamesEndConversionLeavesTheRecord) {
  RecordRun run;
  NTag tags;
  Fill(tags, {{L"title", L"t"}});
  run.Begin(tags, L"-case=2");
  // End must leave this very pointer in place when neither -crcemb nor -md5emb is given; equal
  // contents in a new buffer would fail the test.
  const void* afterBegin = run.begin.Tags;
  run.Pass({1, 2, 3});
  run.End();
  EXPECT_EQ(run.begin.Tags, afterBegin);
  EXPECT_EQ(run.Tags(), (Items{{L"title", L"T"}}));
}

// --- whole conversions ---

int RunProgram(const std::vector<std::string>& args, const std::string& home, std::string& out) {
  // execve takes pointers to writable chars, so the arguments are copied here. `argv` points into
  // these strings, and they must not change or move before the call.
  std::vector<std::string> store = args;
  std::vector<char*> argv;
  for (auto& a : store)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // This is the whole environment of the program; nothing is inherited. The registry path lies in
  // the scratch home, so the program reads the settings a test has written there.
  std::vector<std::string> envStore = {"XCLASS_XREGISTRY_LOCATION=" + home + "/XRegistry", "HOME=" + home,
                                       "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  std::vector<char*> envp;
  for (auto& e : envStore)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string outPath = home + "/output.txt";
  // Text still waiting in stdio buffers would otherwise be duplicated into the child by fork.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Both streams share one open file and so one offset, which keeps their output from
    // overwriting each other. Exit code 120 marks a failed setup and 122 a failed execve.
    const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || dup2(o, 1) < 0 || dup2(o, 2) < 0 || chdir(home.c_str()) != 0)
      _exit(120);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test process.
    _exit(122);
  }
  int status = 0;
  // A failed fork, a failed wait and death by signal all give -1, which no normal exit code can
  // equal.
  const int code = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::vector<uint8_t> text = ReadFile(outPath);
  out.assign(text.begin(), text.end());
  return code;
}

// Captures standard output only, so commands whose error text matters add 2>&1 themselves. Returns
// the exit code, or -1 when the shell did not start or did not exit normally.
int Shell(const std::string& command, std::string* out = nullptr) {
  std::string line = command;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe)
    return -1;
  char buffer[4096];
  std::string text;
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    text.append(buffer, n);
  const int status = pclose(pipe);
  if (out)
    *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The ID3 frames of a WAV file as mutagen reads them: "FRAME=value" lines, pictures as
// "APIC=<mime> <width>x<height>" from the image's own header.
std::map<std::string, std::string> WaveTags(const std::string& path) {
  // The quoted 'EOF' stops the shell from expanding anything in the Python text. A picture's bytes
  // are written to the path plus ".art", where the caller can decode them, and its line carries
  // the mime type.
  std::string out;
  Shell("/usr/bin/python3 - '" + path + "' <<'EOF'\n"
        "import sys, struct, mutagen.wave\n"
        "f = mutagen.wave.WAVE(sys.argv[1])\n"
        "for k, v in (f.tags or {}).items():\n"
        "    if k.startswith('APIC'):\n"
        "        open(sys.argv[1] + '.art', 'wb').write(v.data)\n"
        "        print('APIC=' + v.mime)\n"
        "    else:\n"
        "        print(k + '=' + '|'.join(str(t) for t in v.text))\n"
        "EOF",
        &out);
  std::map<std::string, std::string> tags;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first '=', so a value may contain more of them. Lines without one are dropped,
    // and a script that fails leaves the map empty.
    const size_t equals = line.find('=');
    if (equals != std::string::npos)
      tags[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return tags;
}

// Builds a tagged FLAC file with a cover in a scratch folder for each test, then converts it to
// o.wav with the effect in the chain.
class Conversion : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    home = scratch.Path();
    // The && chain makes one failing tool fail the setup. The cover is 1000 x 800, and the art
    // size expected later follows from that.
    ASSERT_EQ(Shell("cd '" + home + "' && sox -n -r 44100 -c 2 -b 16 t.wav synth 1.5 sine 440 vol 0.5 2>&1 && "
                    "convert -size 1000x800 gradient:red-blue cover.png 2>&1 && "
                    "flac -s -f -o t.flac '--picture=3|image/png|||cover.png' -T 'ARTIST=Some Artist' "
                    "-T 'TITLE=Hello World' -T 'ALBUM=The Album' t.wav 2>&1"),
              0);
  }
  // The file names are relative because RunProgram changes into `home` before it starts the
  // program.
  int Convert(const std::string& settings, std::string& out) {
    return RunProgram({std::string(ORBISYNC_BINARY_DIR) + "/app/orbisync", "-transmuter", "-infile=t.flac", "-outfile=o.wav",
                "-convert_to=Wave", "-dspeffect1=ID Tag Processing=" + settings},
               home, out);
  }
  ScratchFolder scratch;
  std::string home;
};

TEST_F(Conversion, RewritesTagsArtAndChecksums) {
  std::string out;
  // The added genre keeps its mixed case under -case=2, since additions run after the case step,
  // and "Rock; Pop" is split into two values.
  ASSERT_EQ(Convert("-case={qt}2{qt} -add0={qt}Genre=Rock; Pop{qt} -maxart={qt}500{qt} -crcemb={qt}AUDIOCRC{qt} "
                    "-md5emb={qt}AUDIOMD5{qt}",
                    out),
            0)
      << out;
  std::map<std::string, std::string> tags = WaveTags(home + "/o.wav");
  EXPECT_EQ(tags["TIT2"], "HELLO WORLD");
  EXPECT_EQ(tags["TPE1"], "SOME ARTIST");
  EXPECT_EQ(tags["TALB"], "THE ALBUM");
  // Two values, whichever separator this ID3 version stores them with.
  std::string genre = tags["TCON"];
  for (char& c : genre)
    c = c == ';' ? '|' : c;
  EXPECT_EQ(genre, "Rock|Pop");
  EXPECT_EQ(tags["APIC"], "image/jpeg");
  const std::vector<uint8_t> art = ReadFile(home + "/o.wav.art");
  EXPECT_TRUE(IsJpeg(art));
  // The limit of 500 applies to the longer side: 1000 x 800 is halved to 500 x 400.
  EXPECT_EQ(SizeOf(art), (std::pair<uint32_t, uint32_t>(500, 400)));

  std::string md5;
  // FLAC stores the MD5 of its unencoded samples, which gives a reference computed independently
  // of the effect. It is printed in lower case, hence the conversion below.
  ASSERT_EQ(Shell("metaflac --show-md5sum '" + home + "/t.flac'", &md5), 0);
  md5.erase(md5.find_last_not_of("\n") + 1);
  for (char& c : md5)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(tags["TXXX:AUDIOMD5"], md5);
  std::string crc;
  // Decodes to raw little-endian samples with no file header, so the reference CRC covers the
  // audio bytes alone.
  ASSERT_EQ(Shell("flac -s -d -c --force-raw-format --endian=little --sign=signed '" + home +
                      "/t.flac' | /usr/bin/python3 -c \"import sys, zlib; "
                      "print('%08X' % zlib.crc32(sys.stdin.buffer.read()))\"",
                  &crc),
            0);
  crc.erase(crc.find_last_not_of("\n") + 1);
  EXPECT_EQ(tags["TXXX:AUDIOCRC"], crc);
}

TEST_F(Conversion, FailingTagScriptKeepsTheTagsAndTheConversion) {
  struct Case {
    const char* Body;
    const char* Info;
  };
  // The first script changes the title but exits with 1, so its change must be discarded. The
  // second empties the tag file, and the third outlasts the one-second limit set below.
  const Case cases[] = {
      {"printf 'TITLE=changed\\n' > \"$1\"; exit 1", "failed with exit code 1"},
      {": > \"$1\"", "left an empty tag file"},
      {"sleep 20", "did not finish within 1 seconds"},
  };
  // Same file that RunProgram names in the program's environment, so values set here reach the
  // conversion.
  XRegistry::SetFileLocation(Wide(home + "/XRegistry").c_str(), true);
  ASSERT_TRUE(XRegistry::SetDWORD(1, clTagScript::kTimeLimitValue, L"HKCU", clTagScript::kSettingsKey));
  for (const Case& c : cases) {
    const std::string script = home + "/script.sh";
    WriteText(script, std::string("#!/bin/sh\n") + c.Body + "\n");
    chmod(script.c_str(), 0755);
    // The same command as in the -scripttags setting below, where {_QUTE_} stands for each quote.
    const std::string command = "\"" + script + "\" \"%idtagstxt%\"";
    ASSERT_TRUE(XRegistry::SetString(XStr(Wide(command).c_str()).p, clTagScript::kCommandValue, L"HKCU",
                                     clTagScript::kSettingsKey));
    std::string out;
    // The comment value is full of shell syntax that must remain plain text. A script failure must
    // not fail the conversion either, so 0 is expected in every case.
    ASSERT_EQ(Convert("-add0={qt}comment=$(touch pwned); `rm -rf x` | \\\"{qt} -scripttags={qt}{_QUTE_}" + script +
                          "{_QUTE_} {_QUTE_}%idtagstxt%{_QUTE_}{qt}",
                      out),
              0)
        << out;
    EXPECT_NE(out.find(c.Info), std::string::npos) << c.Body << "\n" << out;
    std::map<std::string, std::string> tags = WaveTags(home + "/o.wav");
    EXPECT_EQ(tags["TIT2"], "Hello World") << c.Body;
    EXPECT_EQ(tags["TPE1"], "Some Artist") << c.Body;
    // The program runs in `home`, so a `touch` executed from the comment value would have left its
    // file here.
    EXPECT_EQ(access((home + "/pwned").c_str(), F_OK), -1);
  }
}

}  // namespace

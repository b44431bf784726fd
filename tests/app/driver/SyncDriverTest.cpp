// The driver program over the sync engine: a whole sync of a tiny library through it, the
// re-run that finds nothing to do, its failures and exit statuses, and its log reading.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DriverShell.h"
#include "fixtures/MountNamespace.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XMemBuffer.h"
#include "sync/clsSyncManager.h"
#include "app/driver/SyncDriver.h"
#include "sync/destinations/clDeviceMarker.h"
#include "foundation/text/XStr.h"
#include "tags/NTag.h"

namespace {

using drivertest::Contains;
using drivertest::Outcome;
using drivertest::Quote;
using drivertest::Shell;

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SyncDriverTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.Valid());
    std::filesystem::create_directories(Library());
    std::filesystem::create_directories(Device());
  }

  std::string Library() const { return scratch_.File("library"); }
  std::string Device() const { return scratch_.File("device"); }

  // The driver with its data kept in the test's folder; the converters' temporary files too.
  Outcome Driver(const std::string& arguments) const {
    return Shell("TMPDIR=" + Quote(scratch_.Path()) + " " + Quote(SYNC_DRIVER) + " --data " +
                 Quote(scratch_.File("data")) + " --orbisync " + Quote(ORBISYNC_PROGRAM) + " --timeout 240 " +
                 arguments);
  }

  // A sync of the library to the device folder: FLAC converted to mp3, mp3 copied.
  std::string AddSync(const std::string& share) const {
    const Outcome added = Driver("add Type=2 uniqueid=4242 " + Quote("ShownName=Test sync") + " " +
                                 Quote("ShareLocation=" + share) + " " + Quote("LibPaths=" + Library()) + " " +
                                 Quote("Naming=[artist]/[album]/[title]") +
                                 " Copy1To1=.mp3 " + Quote("LossyEnc=mp3 (Lame)") + " " +
                                 Quote("LossyEncSettings=-b 128") + " DelMissingFiles=1");
    EXPECT_EQ(added.Status, 0) << added.Output;
    return added.Output;
  }

  ScratchFolder scratch_;
};

TEST_F(SyncDriverTest, SyncsATinyLibraryAndFindsNothingToDoTheSecondTime) {
  const std::string album = Library() + "/Mara/Harbour";
  std::filesystem::create_directories(album);
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(scratch_.File("tone.wav")) + " synth 1 sine 440 gain -6").Status, 0);
  ASSERT_EQ(Shell("flac -s -f -T ARTIST=Mara -T ALBUM=Harbour -T TITLE=Tide -o " + Quote(album + "/01.flac") + " " +
                  Quote(scratch_.File("tone.wav")))
                .Status,
            0);
  ASSERT_EQ(Shell("lame --silent -b 128 --ta Mara --tl Harbour --tt Gull " + Quote(scratch_.File("tone.wav")) + " " +
                  Quote(album + "/02.mp3"))
                .Status,
            0);

  EXPECT_EQ(AddSync(Device()), "4242\n");
  const Outcome listed = Driver("list");
  EXPECT_EQ(listed.Status, 0);
  EXPECT_TRUE(Contains(listed.Output, "4242  Type 2  \"Test sync\"  Never Synced")) << listed.Output;

  const Outcome first = Driver("run 4242");
  ASSERT_EQ(first.Status, 0) << first.Output;
  EXPECT_TRUE(Contains(first.Output, " Library contains 2 tracks, 2 tracks requiring syncing")) << first.Output;
  EXPECT_TRUE(Contains(first.Output, "Successfully completed in")) << first.Output;
  const std::string converted = Device() + "/Mara/Harbour/Tide.mp3";
  ASSERT_TRUE(std::filesystem::is_regular_file(converted)) << first.Output;
  EXPECT_EQ(Shell("soxi -t " + Quote(converted)).Output, "mp3\n");
  EXPECT_EQ(ReadAll(Device() + "/Mara/Harbour/Gull.mp3"), ReadAll(album + "/02.mp3"));

  const Outcome second = Driver("run 4242");
  EXPECT_EQ(second.Status, 0) << second.Output;
  EXPECT_TRUE(Contains(second.Output, " Library contains 2 tracks, 0 tracks requiring syncing")) << second.Output;

  // The summary log holds both runs, read back from its UTF-16 form.
  const Outcome log = Driver("log 4242");
  EXPECT_EQ(log.Status, 0);
  size_t starts = 0;
  for (size_t at = log.Output.find("Sync started on"); at != std::string::npos;
       at = log.Output.find("Sync started on", at + 1))
    ++starts;
  EXPECT_EQ(starts, 2u) << log.Output;
  EXPECT_TRUE(Contains(log.Output, " to Test sync\n")) << log.Output;
  EXPECT_FALSE(Contains(log.Output, "\r")) << log.Output;
  EXPECT_EQ(Driver("log 4242 --detailed").Status, 0);
}

// A 96 kHz, 24-bit, six-channel FLAC converted because it exceeds the limits 16 bits,
// 48000 Hz and two channels comes out within all three, as FLAC and as AAC; so does a
// 44.1 kHz FLAC converted for its format (FLAC is not copied here) whose chain of the
// user's own resamples it to 96 kHz, while without that chain it keeps its rate. Opus,
// coded at 48 kHz whatever it is given, cannot keep within 44100 Hz; mp3 (Lame) at 320 kb/s
// writes no rate below 32000 Hz; no effect makes fewer than 8 bits: the detailed log says
// so once, and says nothing where the files lie within the limits.
TEST_F(SyncDriverTest, AConvertedFileComesOutWithinTheFormatLimits) {
  ASSERT_EQ(Shell("sox -n -r 96000 -c 6 -b 24 " + Quote(Library() + "/deep.flac") + " synth 1 sine 440 gain -6").Status,
            0);
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(Library() + "/plain.flac") + " synth 1 sine 440 gain -6").Status,
            0);
  const std::string upTo96k = "DSPSettings=-dspeffect1=\"Resample=-frequency={qt}96000{qt}\"";
  const std::string opusNote = " The encoder \"Opus\" cannot keep its files within \"Frequency\" 44100 Hz: its format is "
                               "coded at 48000 Hz whatever rate it is given";
  const std::string lameNote = " The encoder \"mp3 (Lame)\" cannot keep its files within \"Frequency\" 22050 Hz with its "
                               "settings: they come out beyond it";
  const std::string depthNote = " The encoder \"FLAC\" cannot keep its files within \"BitDepth\" 4 bits with its settings: "
                                "they come out beyond it";
  const struct {
    const char* Id;
    const char* Encoder;
    const char* Settings;
    const char* Extension;
    std::string Chain;
    const char* Frequency;
    const char* Bits;
    const char* DeepRate;
    const char* PlainRate;
    const char* MadeBits;  // of a FLAC file
    std::string Note;  // the one note of the detailed log; empty: none
  } cases[] = {
      {"61", "LossyEnc=FLAC", "LossyEncSettings=", ".flac", "DSPSettings=", "48000", "16", "48000", "44100", "16", ""},
      {"62", "LossyEnc=m4a FDK (AAC)",
       "LossyEncSettings=-cli_cmd=\"-m 4 -p 2 --ignorelength -S -o {qt}[outfile]{qt} - \" -selection=\"0,3,0\"", ".m4a",
       "DSPSettings=", "48000", "16", "48000", "44100", "", ""},
      {"63", "LossyEnc=FLAC", "LossyEncSettings=", ".flac", upTo96k, "48000", "16", "48000", "48000", "16", ""},
      {"64", "LossyEnc=Opus", "LossyEncSettings=", ".opus", "DSPSettings=", "44100", "16", "48000", "48000", "", opusNote},
      {"65", "LossyEnc=mp3 (Lame)", "LossyEncSettings=-b 320", ".mp3", "DSPSettings=", "22050", "16", "44100", "44100", "",
       lameNote},
      {"66", "LossyEnc=FLAC", "LossyEncSettings=", ".flac", "DSPSettings=", "48000", "4", "48000", "44100", "8", depthNote},
      // A depth no effect makes takes the next below it: 16 bits within "BitDepth" 20.
      {"67", "LossyEnc=FLAC", "LossyEncSettings=", ".flac", "DSPSettings=", "48000", "20", "48000", "44100", "16", ""},
  };
  for (const auto& c : cases) {
    const std::string device = scratch_.File(std::string("device") + c.Id);
    std::filesystem::create_directories(device);
    const Outcome added = Driver(std::string("add Type=2 uniqueid=") + c.Id + " " + Quote("ShareLocation=" + device) +
                                 " " + Quote("LibPaths=" + Library()) + " Naming=[origfilename] Copy1To1=.mp3 " +
                                 Quote(c.Encoder) + " " + Quote(c.Settings) + " " + Quote(c.Chain) + " BitDepth=" +
                                 c.Bits + " Frequency=" + c.Frequency + " Channel=2");
    ASSERT_EQ(added.Status, 0) << added.Output;
    const Outcome run = Driver(std::string("run ") + c.Id);
    ASSERT_EQ(run.Status, 0) << run.Output;
    for (const auto& [name, rate] : {std::pair<std::string, std::string>{"deep", c.DeepRate}, {"plain", c.PlainRate}}) {
      const std::string stored = device + "/" + name + c.Extension;
      ASSERT_TRUE(std::filesystem::is_regular_file(stored)) << run.Output;
      const Outcome probe = Shell("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels "
                                  "-of default=noprint_wrappers=1 " + Quote(stored));
      EXPECT_TRUE(Contains(probe.Output, "sample_rate=" + rate)) << c.Id << " " << name << ": " << probe.Output;
      EXPECT_TRUE(Contains(probe.Output, "channels=2")) << c.Id << " " << name << ": " << probe.Output;
      if (*c.MadeBits) EXPECT_EQ(Shell("soxi -b " + Quote(stored)).Output, std::string(c.MadeBits) + "\n") << c.Id;
    }
    const Outcome detailed = Driver(std::string("log ") + c.Id + " --detailed");
    const std::string note = c.Note.empty() ? std::string("cannot keep its files within") : c.Note;
    size_t notes = 0;
    for (size_t at = detailed.Output.find(note); at != std::string::npos; at = detailed.Output.find(note, at + 1))
      ++notes;
    EXPECT_EQ(notes, c.Note.empty() ? 0U : 1U) << c.Id << ": " << detailed.Output;
  }
}

// A folder or a link in the way of a track's name is none of the sync's: it is kept as it
// is, the link's target untouched, and the track is stored beside it under a numbered name.
TEST_F(SyncDriverTest, AFolderOrALinkInTheWayOfATrackIsKeptAndTheTrackNumbered) {
  for (const char* name : {"a", "b", "c"})
    ASSERT_EQ(Shell("sox -n -r 8000 -c 1 -b 16 " + Quote(Library() + "/" + name + ".flac") + " synth 0.2 sine 440")
                  .Status,
              0);
  const std::string target = scratch_.File("elsewhere.txt");
  { std::ofstream(target) << "keep"; }
  std::filesystem::create_directories(Device() + "/b.flac/inside");
  std::filesystem::create_symlink(target, Device() + "/c.flac");
  const Outcome added = Driver("add Type=2 uniqueid=31 " + Quote("ShareLocation=" + Device()) + " " +
                               Quote("LibPaths=" + Library()) + " Naming=[origfilename] Copy1To1=.flac");
  ASSERT_EQ(added.Status, 0) << added.Output;
  const Outcome run = Driver("run 31");
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_EQ(ReadAll(Device() + "/a.flac"), ReadAll(Library() + "/a.flac"));
  EXPECT_EQ(ReadAll(Device() + "/b (2).flac"), ReadAll(Library() + "/b.flac"));
  EXPECT_EQ(ReadAll(Device() + "/c (2).flac"), ReadAll(Library() + "/c.flac"));
  EXPECT_TRUE(std::filesystem::is_directory(Device() + "/b.flac/inside"));
  EXPECT_TRUE(std::filesystem::is_symlink(Device() + "/c.flac"));
  const std::vector<char> kept = ReadAll(target);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
  const Outcome again = Driver("run 31");
  EXPECT_EQ(again.Status, 0) << again.Output;
  EXPECT_TRUE(Contains(again.Output, "0 tracks requiring syncing")) << again.Output;
}

// The summary itself says why: the folder is not there (a run does not make it).
TEST_F(SyncDriverTest, ARunThatCannotReachItsFolderExitsWithOne) {
  const std::string missing = scratch_.File("no such folder");
  EXPECT_EQ(AddSync(missing), "4242\n");
  const Outcome run = Driver("run 4242");
  EXPECT_EQ(run.Status, 1) << run.Output;
  EXPECT_TRUE(Contains(run.Output, "Sync incomplete (see detailed log).")) << run.Output;
  const std::string said = " Location " + missing + "/ does not exist.";
  EXPECT_TRUE(Contains(run.Output, said)) << run.Output;
  const Outcome summary = Driver("log 4242");
  EXPECT_TRUE(Contains(summary.Output, said + "\n")) << summary.Output;
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(SyncDriverTest, RefusesWhatItCannotDo) {
  struct Case {
    const char* Arguments;
    int Status;
    const char* Message;
  } cases[] = {
      {"", 2, "usage:"},
      {"frobnicate", 2, "unknown command frobnicate"},
      {"run", 2, "run takes one uniqueid"},
      {"--cores 0 list", 2, "--cores takes a whole number from 1 to 64"},
      {"--cores 2.5 list", 2, "--cores takes a whole number from 1 to 64"},
      {"--cores 2e0 list", 2, "--cores takes a whole number from 1 to 64"},
      {"--cores 65 list", 2, "--cores takes a whole number from 1 to 64"},
      // After "--" the words are the command's: a uniqueid, not an option.
      {"run -- 77", 1, "no sync has the uniqueid 77"},
      {"-- run --77", 1, "no sync has the uniqueid --77"},
      {"--bogus list", 2, "unknown option --bogus"},
      {"run 77", 1, "no sync has the uniqueid 77"},
      {"log 77", 1, "no sync has the uniqueid 77"},
      {"log 77 --detailed", 1, "no sync has the uniqueid 77"},
      {"add ShownName=x", 1, "a sync needs a \"Type\""},
      {"add Type=2 novalue", 1, "not a name=value pair: novalue"},
      {"add Type=9", 1, "unknown \"Type\" 9; the known ones: 1 a removable volume, 2 a local folder"},
      {"add Type=02", 1, "unknown \"Type\" 02;"},
      {"add Type=2 NoSuchSetting=1", 1, "unknown setting \"NoSuchSetting\"; the known ones: Type uniqueid"},
      {"add Type=2 filteredhashes8=1", 1, "unknown setting \"filteredhashes8\""},
      {"--data /proc/nope add Type=2 ShareLocation=/tmp", 1, "cannot make the data folder /proc/nope: "},
      // Each kind of sync needs the setting that names its destination.
      {"add Type=2", 1, "a sync of \"Type\" 2 (a local folder or mounted share) needs \"ShareLocation\""},
      {"add Type=2 ShareLocation=", 1, "needs \"ShareLocation\""},
      {"add Type=1 ShareLocation=/tmp", 1, "a sync of \"Type\" 1 (a removable volume) needs \"Removeable_Drive\""},
      {"add Type=3", 1, "a sync of \"Type\" 3 (the phone app) needs \"dariva2000_ClientID\""},
      {"add Type=4", 1, "a sync of \"Type\" 4 (a relayed remote device) needs \"Remote_AccessIDHigh\""},
      {"add Type=5 FTP_Path=/music", 1, "a sync of \"Type\" 5 (an FTP server) needs \"FTP_Host\""},
      // A login inside the address is refused, without repeating it.
      {"add Type=5 'FTP_Host=ftp://music:S3cretPW!@127.0.0.1:2121/'", 1, "\"FTP_Host\" holds a user name or password"},
      {"add Type=5 'FTP_Host=music:S3cretPW!@127.0.0.1'", 1, "\"FTP_Host\" holds a user name or password"},
      // An address no run could reach: a scheme, a folder, a port, a blank; a port that is none.
      {"add Type=5 FTP_Host=ftp://127.0.0.1", 1,
       "\"FTP_Host\" ftp://127.0.0.1 is an address with a scheme or a folder; give the host alone"},
      {"add Type=5 FTP_Host=nas.local/music", 1, "is an address with a scheme or a folder"},
      {"add Type=5 FTP_Host=127.0.0.1:2121", 1,
       "\"FTP_Host\" 127.0.0.1:2121 holds a port; give the host alone and the port as \"FTP_Port\""},
      {"add Type=5 'FTP_Host=[::1]:21'", 1, "holds a port"},
      {"add Type=5 'FTP_Host=nas local'", 1, "\"FTP_Host\" nas local holds a blank or a control character"},
      {"add Type=5 'FTP_Host=[::1]'", 1, "\"FTP_Host\" [::1] holds brackets; give an IPv6 address without them"},
      // What a refusal repeats shows control characters as such, never sends them on.
      {"add Type=5 \"$(printf 'FTP_Host=nas\\033[2Jx')\"", 1, "\"FTP_Host\" nas\\x1B[2Jx holds a blank or a control"},
      {"add Type=2 ShareLocation=/tmp \"$(printf 'uniqueid=1\\n2')\"", 1, "not \"1\\x0A2\""},
      // The C1 controls too (U+009B is a terminal's CSI on its own).
      {"add Type=2 ShareLocation=/tmp \"$(printf 'uniqueid=1\\302\\2332J')\"", 1, "not \"1\\xC2\\x9B2J\""},
      {"add Type=5 FTP_Host=127.0.0.1 FTP_Port=ftp", 1, "\"FTP_Port\" is a port number from 1 to 65535, not \"ftp\""},
      {"add Type=5 FTP_Host=127.0.0.1 FTP_Port=0", 1, "\"FTP_Port\" is a port number from 1 to 65535"},
      {"add Type=5 FTP_Host=127.0.0.1 FTP_Port=65536", 1, "\"FTP_Port\" is a port number from 1 to 65535"},
      {"add Type=5 FTP_Host=127.0.0.1 FTP_Port=99999999999999999999", 1, "\"FTP_Port\" is a port number"},
      // The id names the sync's files in the profile: a number, nothing else.
      {"add Type=2 ShareLocation=/tmp uniqueid=../../../evil", 1,
       "\"uniqueid\" is a signed 64-bit decimal number (such as 4242), not \"../../../evil\""},
      {"add Type=2 ShareLocation=/tmp uniqueid=12/34", 1, "\"uniqueid\" is a signed 64-bit decimal number"},
      {"add Type=2 ShareLocation=/tmp uniqueid=007", 1, "\"uniqueid\" is a signed 64-bit decimal number"},
      {"add Type=2 ShareLocation=/tmp uniqueid=9223372036854775808", 1, "\"uniqueid\" is a signed 64-bit"},
      {"pair uniqueid=x1", 1, "\"uniqueid\" is a signed 64-bit decimal number (such as 4242), not \"x1\""},
      // Id 0 is what a volume's marker without an id reads as: a volume sync of it would
      // never find its volume, so no sync takes it.
      {"add Type=2 ShareLocation=/tmp uniqueid=0", 1, "\"uniqueid\" 0 identifies no sync"},
      {"add Type=1 Removeable_Drive=/tmp uniqueid=0", 1, "\"uniqueid\" 0 identifies no sync"},
      {"pair uniqueid=0", 1, "\"uniqueid\" 0 identifies no sync"},
      {"add Type=2 ShareLocation=/tmp uniqueid=-0", 1, "\"uniqueid\" is a signed 64-bit decimal number"},
      {"add Type=2 ShareLocation=/tmp uniqueid=1e3", 1, "not \"1e3\""},
      {"add Type=2 ShareLocation=/tmp uniqueid=+5", 1, "not \"+5\""},
      {"add Type=2 ShareLocation=/tmp 'uniqueid=\xEF\xBC\x90\xEF\xBC\x91'", 1, "\"uniqueid\" is a signed 64-bit"},
      {"add Type=2 ShareLocation=/tmp uniqueid=99999999999999999999999", 1, "\"uniqueid\" is a signed 64-bit"},
      // A list of extensions whose entry can match no file.
      {"add Type=2 ShareLocation=/tmp 'Copy1To1=*.mp3'", 1,
       "\"Copy1To1\": the entry \"*.mp3\" is a pattern, not an extension; give file extensions, each with its dot, "
       "separated by \";\""},
      {"add Type=2 ShareLocation=/tmp extexcluded=.tar.gz", 1, "\"extexcluded\": the entry \".tar.gz\" holds a second dot"},
      {"add Type=2 ShareLocation=/tmp AdditionalExt=.cue,.log", 1, "\"AdditionalExt\": the entry \".cue,.log\""},
      {"add Type=2 ShareLocation=/tmp 'additionalext=. cue'", 1, "\"additionalext\": the entry \". cue\" holds a blank"},
      // A selection's count below 0 (a run takes none for any count below 1).
      {"add Type=2 ShareLocation=/tmp SPLRndTrackCount=-1", 1,
       "\"SPLRndTrackCount\" is how many albums or tracks the selection takes: -1 is below 0"},
      {"add Type=2 ShareLocation=/tmp splnewtrackcount=-5", 1, "\"splnewtrackcount\" is how many"},
      {"add Type=2 ShareLocation=/tmp SPLNewAlbumCount=-1", 1, "\"SPLNewAlbumCount\" is how many"},
      {"add Type=2 ShareLocation=/tmp SPLRndAlbumCount=-2147483649", 1, "\"SPLRndAlbumCount\" is how many"},
      {"list --timeout", 2, "--timeout takes a value"},
      {"--timeout -1 list", 2, "--timeout takes a number of seconds"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Driver(c.Arguments);
    EXPECT_EQ(outcome.Status, c.Status) << c.Arguments << ": " << outcome.Output;
    EXPECT_TRUE(Contains(outcome.Output, c.Message)) << c.Arguments << ": " << outcome.Output;
    EXPECT_FALSE(Contains(outcome.Output, "S3cretPW")) << c.Arguments << ": " << outcome.Output;
    EXPECT_FALSE(Contains(outcome.Output, "\x1B")) << c.Arguments << ": " << outcome.Output;
    EXPECT_FALSE(Contains(outcome.Output, "\xC2\x9B")) << c.Arguments << ": " << outcome.Output;
  }
  // Nothing of a refused sync is kept: the list never shows the password.
  const Outcome listed = Driver("list");
  EXPECT_FALSE(Contains(listed.Output, "S3cretPW")) << listed.Output;
  // Setting names are known whatever their case, as the engine reads them.
  EXPECT_EQ(Driver("add type=2 uniqueid=6 SHOWNNAME=x filteredhashes7=1 sharelocation=/tmp").Status, 0);
  // Extensions with blanks around them or without their dot are taken; so are a host and a
  // port given apart, an IPv6 address, a negative id and no id at all.
  EXPECT_EQ(Driver("add Type=2 uniqueid=8 ShareLocation=/tmp 'Copy1To1=mp3; .flac;;' 'extexcluded=wav\\r .ape' "
                   "'AdditionalExt= .cue ; log'")
                .Status,
            0);
  EXPECT_EQ(Driver("add Type=5 uniqueid=9 FTP_Host=127.0.0.1 FTP_Port=2121").Status, 0);
  EXPECT_EQ(Driver("add Type=5 uniqueid=-10 FTP_Host=::1").Status, 0);
  const Outcome noID = Driver("add Type=2 uniqueid= ShareLocation=/tmp");
  EXPECT_EQ(noID.Status, 0) << noID.Output;
  // A count of 0 selects nothing and is taken.
  EXPECT_EQ(Driver("add Type=2 uniqueid=7 ShareLocation=/tmp SPLRndTrackCount=0 SPLNewAlbumCount=3").Status, 0);
  // A uniqueid that exists is not added twice, and a disabled sync is not run.
  EXPECT_EQ(Driver("add Type=2 uniqueid=5 Disabled=1 ShareLocation=/tmp").Status, 0);
  const Outcome twice = Driver("add Type=2 uniqueid=5 ShareLocation=/tmp");
  EXPECT_EQ(twice.Status, 1);
  EXPECT_TRUE(Contains(twice.Output, "a sync with the uniqueid 5 exists already")) << twice.Output;
  const Outcome disabled = Driver("run 5");
  EXPECT_EQ(disabled.Status, 1);
  EXPECT_TRUE(Contains(disabled.Output, "the sync 5 is disabled")) << disabled.Output;
  // ... but it is listed, as switched off, beside the others.
  const Outcome all = Driver("list");
  EXPECT_EQ(all.Status, 0) << all.Output;
  EXPECT_TRUE(Contains(all.Output, "5  Type 2  \"/tmp\"  Never Synced  (switched off)\n")) << all.Output;
  EXPECT_TRUE(Contains(all.Output, "6  Type 2  \"x\"  Never Synced\n")) << all.Output;
  EXPECT_EQ(Driver("--cores 2 list").Output, all.Output);
  // A converter program that is not there: nothing runs, with a status of its own (not a
  // usage error's).
  const Outcome noConverter = Shell(Quote(SYNC_DRIVER) + " --data " + Quote(scratch_.File("data")) +
                                    " --orbisync " + Quote(scratch_.File("no-orbisync")) + " run 6");
  EXPECT_EQ(noConverter.Status, 3) << noConverter.Output;
  EXPECT_TRUE(Contains(noConverter.Output, "the converter program " + scratch_.File("no-orbisync") + " is not there"))
      << noConverter.Output;
  // The log of a sync that does not exist makes nothing in the profile.
  EXPECT_FALSE(std::filesystem::exists(scratch_.File("data/Orbisync/Logs-77")));
}

TEST_F(SyncDriverTest, HelpGoesToStandardOutputWithStatusZero) {
  for (const char* option : {"--help", "-h", "run 1 --help"}) {
    // Standard error is dropped: the usage must come on standard output.
    const Outcome help =
        Shell(Quote(SYNC_DRIVER) + " --data " + Quote(scratch_.File("data")) + " " + option + " 2>/dev/null; exit $?");
    EXPECT_EQ(help.Status, 0) << option;
    EXPECT_TRUE(Contains(help.Output, "usage: orbisync-sync-driver")) << option << help.Output;
    EXPECT_TRUE(Contains(help.Output, "--timeout S        \"run\" cancels the run after S seconds (default 3600;"))
        << help.Output;
  }
  // Asking for help does not touch the profile.
  EXPECT_FALSE(std::filesystem::exists(scratch_.File("data")));
}

// A refused sync, a run, a log or a list of syncs that do not exist answer before the
// engine starts: where there is no profile they make none, not even its folder or lock.
TEST_F(SyncDriverTest, NothingToAddRunOrListLeavesTheProfileEmpty) {
  EXPECT_EQ(Driver("add Type=9").Status, 1);
  EXPECT_EQ(Driver("add Type=2 NoSuchSetting=1").Status, 1);
  EXPECT_FALSE(std::filesystem::exists(scratch_.File("data")));
  for (const char* command : {"run 12345", "log 12345", "log --detailed 12345"}) {
    const Outcome outcome = Driver(command);
    EXPECT_EQ(outcome.Status, 1) << command;
    EXPECT_TRUE(Contains(outcome.Output, "no sync has the uniqueid 12345")) << command << ": " << outcome.Output;
  }
  const Outcome list = Driver("list");
  EXPECT_EQ(list.Status, 0);
  EXPECT_EQ(list.Output, "");
  EXPECT_FALSE(std::filesystem::exists(scratch_.File("data")));
  // An empty data folder stays empty too.
  std::filesystem::create_directories(scratch_.File("data"));
  EXPECT_EQ(Driver("run 1").Status, 1);
  EXPECT_EQ(Driver("list").Status, 0);
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.File("data")));
  // Where the profile exists but holds no sync, the answer is the same and only the lock
  // (the driver holds the profile while it looks) is made.
  std::filesystem::create_directories(scratch_.File("data/Orbisync"));
  const Outcome run = Driver("run 1");
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(Contains(run.Output, "no sync has the uniqueid 1")) << run.Output;
  std::string made;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch_.File("data")))
    if (!entry.is_directory() && entry.path().filename() != "lock") made += entry.path().string() + "\n";
  EXPECT_EQ(made, "");
}

// A "Type" no destination takes (a "Syncs.bin" written by other means) is refused at once
// instead of leaving the request pending until the time-out.
TEST_F(SyncDriverTest, AStoredSyncOfAnUnknownTypeIsNotRun) {
  EXPECT_EQ(AddSync(Device()), "4242\n");
  const std::string syncs = scratch_.File("data/Orbisync/Syncs.bin");
  const std::vector<char> stored = ReadAll(syncs);
  auto records = clsSyncManager::ParseSyncRecords(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
  ASSERT_EQ(records.size(), 1u);
  records[0]->SetTag(L"Type", L"9");
  XMemBuffer blob;
  ASSERT_TRUE(records[0]->ToRawData(blob));
  {
    std::ofstream out(syncs, std::ios::binary | std::ios::trunc);
    const uint32_t length = static_cast<uint32_t>(blob.used);
    const char size[4] = {static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
                          static_cast<char>(length >> 24)};
    out.write(size, 4);
    out.write(reinterpret_cast<const char*>(blob.data), static_cast<std::streamsize>(blob.used));
  }
  const Outcome listed = Driver("list");
  ASSERT_TRUE(Contains(listed.Output, "4242  Type 9")) << listed.Output;
  const Outcome run = Driver("run 4242");
  EXPECT_EQ(run.Status, 1) << run.Output;
  EXPECT_TRUE(Contains(run.Output, "the sync 4242 has the unknown \"Type\" 9; the known ones: 1 a removable volume"))
      << run.Output;
}

// A login written into "FTP_Host" by hand (or by an older version), which `add` would
// have refused: `run` fails at once with the reason and repeats the host nowhere, nor do
// `list` and `log`; the sync is listed by the host after the "@".
TEST_F(SyncDriverTest, AStoredFtpHostHoldingALoginIsRefusedWithoutRepeatingIt) {
  const Outcome added = Driver("add Type=5 uniqueid=4343 FTP_Host=127.0.0.1 FTP_Port=2213 FTP_User=u FTP_Password=pw " +
                               Quote("FTP_Path=/music") + " " + Quote("LibPaths=" + Library()));
  ASSERT_EQ(added.Status, 0) << added.Output;
  const std::string syncs = scratch_.File("data/Orbisync/Syncs.bin");
  const std::vector<char> stored = ReadAll(syncs);
  auto records = clsSyncManager::ParseSyncRecords(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
  ASSERT_EQ(records.size(), 1u);
  records[0]->SetTag(L"FTP_Host", L"ftp://u:S3cretPW@127.0.0.1");
  XMemBuffer blob;
  ASSERT_TRUE(records[0]->ToRawData(blob));
  {
    std::ofstream out(syncs, std::ios::binary | std::ios::trunc);
    const uint32_t length = static_cast<uint32_t>(blob.used);
    const char size[4] = {static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
                          static_cast<char>(length >> 24)};
    out.write(size, 4);
    out.write(reinterpret_cast<const char*>(blob.data), static_cast<std::streamsize>(blob.used));
  }
  const Outcome run = Driver("run 4343");
  EXPECT_NE(run.Status, 0) << run.Output;
  EXPECT_TRUE(Contains(run.Output, "\"FTP_Host\" holds a user name or password")) << run.Output;
  const Outcome listed = Driver("list");
  EXPECT_TRUE(Contains(listed.Output, "\"FTP: 127.0.0.1\"")) << listed.Output;
  const Outcome log = Driver("log 4343");
  const Outcome detailed = Driver("log 4343 --detailed");
  EXPECT_TRUE(Contains(detailed.Output, "\"FTP_Host\" holds a user name or password")) << detailed.Output;
  for (const Outcome* shown : {&run, &listed, &log, &detailed})
    EXPECT_FALSE(Contains(shown->Output, "S3cretPW")) << shown->Output;
}

#ifdef ORBISYNC_FAULT_LIBRARY
// A folder destination holds its copies back and makes them durable a group at a time;
// the last group is completed when the run ends. When the disk sync of that group fails
// (the fault library fails the driver's sync of the device folder with EIO), the track
// was not stored: the run ends incomplete, the detailed log says why, nothing stays under
// the track's name, and the next run stores it.
TEST_F(SyncDriverTest, AFailedDiskSyncOfTheLastStoresLeavesTheRunIncomplete) {
  const std::string album = Library() + "/Mara/Harbour";
  std::filesystem::create_directories(album);
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(scratch_.File("tone.wav")) + " synth 1 sine 440 gain -6").Status, 0);
  ASSERT_EQ(Shell("lame --silent -b 128 --ta Mara --tl Harbour --tt Gull " + Quote(scratch_.File("tone.wav")) + " " +
                  Quote(album + "/02.mp3"))
                .Status,
            0);
  EXPECT_EQ(AddSync(Device()), "4242\n");

  std::string preload = ORBISYNC_FAULT_LIBRARY;
#ifdef ORBISYNC_ASAN_RUNTIME
  // The sanitizer's runtime must be the first object of a sanitized process.
  preload = std::string(ORBISYNC_ASAN_RUNTIME) + ":" + preload;
#endif
  const std::string counts = scratch_.File("counts.txt");
  const Outcome failed = Shell("LD_PRELOAD=" + Quote(preload) +
                               " ORBISYNC_FAULT_CALL=fsync,fdatasync,syncfs ORBISYNC_FAULT_N=1"
                               " ORBISYNC_FAULT_ERRNO=EIO ORBISYNC_FAULT_PROGRAM=orbisync-sync-driver"
                               " ORBISYNC_FAULT_DIR=" +
                               Quote(Device()) + " ORBISYNC_FAULT_COUNT_FILE=" + Quote(counts) + " TMPDIR=" +
                               Quote(scratch_.Path()) + " " + Quote(SYNC_DRIVER) + " --data " +
                               Quote(scratch_.File("data")) + " --orbisync " + Quote(ORBISYNC_PROGRAM) +
                               " --timeout 240 run 4242");
  // The failed sync was the run's only one of the device folder: the group completed at
  // the end of the run.
  std::ifstream countsFile(counts);
  std::string program, pid;
  long long total = -1;
  countsFile >> program >> pid >> total;
  ASSERT_EQ(program, "orbisync-sync-driver") << failed.Output;
  EXPECT_EQ(total, 1) << "syncs of the device folder in the run";

  EXPECT_EQ(failed.Status, 1) << failed.Output;
  EXPECT_TRUE(Contains(failed.Output, "Sync incomplete")) << failed.Output;
  EXPECT_FALSE(Contains(failed.Output, "Successfully completed")) << failed.Output;
  const Outcome detailed = Driver("log 4242 --detailed");
  EXPECT_TRUE(Contains(detailed.Output, "  Unable to store '" + Device() +
                                            "/Mara/Harbour/Gull.mp3': the destination reported an error "
                                            "(Input/output error)\n"))
      << detailed.Output;
  EXPECT_FALSE(std::filesystem::exists(Device() + "/Mara/Harbour/Gull.mp3"));

  const Outcome next = Driver("run 4242");
  EXPECT_EQ(next.Status, 0) << next.Output;
  EXPECT_TRUE(Contains(next.Output, " Library contains 1 tracks, 1 tracks requiring syncing")) << next.Output;
  EXPECT_EQ(ReadAll(Device() + "/Mara/Harbour/Gull.mp3"), ReadAll(album + "/02.mp3"));
}
#endif

// A removable volume ("Type" 1) is found at every run by the marker at its root that
// names its sync: "add" writes it, as the wizard does, and keeps off a volume that is
// another sync's. The volume is a RAM disk mounted on the device folder in a mount
// namespace of the test's own.
TEST_F(SyncDriverTest, ARemovableVolumeGetsItsMarkerFromAdd) {
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(Library() + "/tone.wav") + " synth 1 sine 440 gain -6").Status,
            0);
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (mount("tmpfs", Device().c_str(), "tmpfs", 0, "size=8m") != 0)
      return std::string("SKIP: no tmpfs can be mounted here (") + std::strerror(errno) + ")";
    std::string problems;
    const Outcome added = Driver("add Type=1 uniqueid=41 " + Quote("Removeable_Drive=" + Device()) + " " +
                                 Quote("LibPaths=" + Library()) + " Naming=[origfilename] Copy1To1=.wav DSPSettings= " +
                                 Quote("WriteUntil=0MB free space remains"));
    if (added.Status != 0) return "not added: " + added.Output;
    NTag marker;
    if (!clDeviceMarker::Read(XStr::FromUTF8(Device().c_str()).p, marker) || !(marker.GetTag(L"uniqueid") == XStr(L"41")))
      problems += "no marker of 41; ";
    const Outcome run = Driver("run 41");
    if (run.Status != 0) problems += "the run failed: " + run.Output;
    if (ReadAll(Device() + "/tone.wav") != ReadAll(Library() + "/tone.wav")) problems += "the track did not arrive; ";

    const Outcome other = Driver("add Type=1 uniqueid=42 " + Quote("Removeable_Drive=" + Device()));
    if (other.Status != 1 || !Contains(other.Output, "the volume " + Device() + " is the volume of the sync 41"))
      problems += "another sync took the volume: " + other.Output;
    const Outcome missing = Driver("add Type=1 uniqueid=43 " + Quote("Removeable_Drive=" + scratch_.File("gone")));
    if (missing.Status != 1 || !Contains(missing.Output, "Unable to write to " + scratch_.File("gone")))
      problems += "a missing folder was taken: " + missing.Output;
    if (Contains(Driver("list").Output, "42  ")) problems += "a refused sync was added; ";
    umount(Device().c_str());
    return problems.empty() ? "ok" : problems;
  });
  if (report.rfind("SKIP:", 0) == 0 && MaySkipWithoutMounts()) GTEST_SKIP() << report;
  EXPECT_EQ(report, "ok");
}

// A folder sync learns its folder's file system at "add". Another RAM disk mounted at the
// folder's place later, holding files of the user's under the names the sync stored (the
// sync deleting one whose source is gone, sizes checked): the run stores and deletes
// nothing there, exits with 1, and its summary says why. The same holds for the sync's
// first run when the other disk is there already.
TEST_F(SyncDriverTest, AnotherDiskAtTheFoldersPlaceGetsNothing) {
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(Library() + "/one.wav") + " synth 1 sine 440 gain -6").Status,
            0);
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(Library() + "/two.wav") + " synth 1 sine 660 gain -6").Status,
            0);
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (mount("tmpfs", Device().c_str(), "tmpfs", 0, "size=8m") != 0)
      return std::string("SKIP: no tmpfs can be mounted here (") + std::strerror(errno) + ")";
    std::string problems;
    for (const char* id : {"51", "52"}) {
      const Outcome added = Driver(std::string("add Type=2 uniqueid=") + id + " " + Quote("ShareLocation=" + Device()) +
                                   " " + Quote("LibPaths=" + Library()) +
                                   " Naming=[origfilename] Copy1To1=.wav DSPSettings= DelMissingFiles=1 "
                                   "CheckFileSizes=1 " + Quote("WriteUntil=0MB free space remains"));
      if (added.Status != 0) return "not added: " + added.Output;
    }
    const Outcome first = Driver("run 51");
    if (first.Status != 0) problems += "the first run failed: " + first.Output;
    umount(Device().c_str());
    if (mount("tmpfs", Device().c_str(), "tmpfs", 0, "size=8m") != 0) return "the second tmpfs cannot be mounted";
    for (const char* name : {"one.wav", "two.wav"}) {
      std::ofstream mine(Device() + "/" + name, std::ios::binary);
      mine << "the user's own " << name;
    }
    std::filesystem::remove(Library() + "/two.wav");
    for (const char* id : {"51", "52"}) {
      const Outcome other = Driver(std::string("run ") + id);
      if (other.Status != 1 || !Contains(other.Output, "Sync incomplete") ||
          !Contains(other.Output, " Location " + Device() + " lies on another file system than before"))
        problems += std::string("the run of ") + id + " was not refused: " + other.Output;
    }
    for (const char* name : {"one.wav", "two.wav"}) {
      const std::vector<char> bytes = ReadAll(Device() + "/" + name);
      if (std::string(bytes.begin(), bytes.end()) != std::string("the user's own ") + name)
        problems += std::string("the user's ") + name + " was changed; ";
    }
    umount(Device().c_str());
    return problems.empty() ? "ok" : problems;
  });
  if (report.rfind("SKIP:", 0) == 0 && MaySkipWithoutMounts()) GTEST_SKIP() << report;
  EXPECT_EQ(report, "ok");
}

// "add" fills in only the settings that are not given: each name stands once in
// "Syncs.bin", with the given value, whatever the kind of destination.
TEST_F(SyncDriverTest, AddStoresEachSettingOnceWithTheGivenValue) {
  const Outcome added = Driver("add Type=2 uniqueid=44 " + Quote("ShareLocation=" + Device()) + " " +
                               Quote("LibPaths=" + Library()) + " " + Quote("Naming=[artist] - [title]") +
                               " Copy1To1=.flac " + Quote("LossyEncSettings=-b 128") + " BitDepth=24 ReSync=0");
  ASSERT_EQ(added.Status, 0) << added.Output;
  const std::vector<char> bytes = ReadAll(scratch_.File("data") + "/Orbisync/Syncs.bin");
  const auto records = clsSyncManager::ParseSyncRecords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_EQ(records.size(), 1u);
  NTag& stored = *records[0];
  const std::pair<const wchar_t*, std::string> given[] = {
      {L"LibPaths", Library()},   {L"Naming", "[artist] - [title]"}, {L"Copy1To1", ".flac"},
      {L"LossyEncSettings", "-b 128"}, {L"BitDepth", "24"},         {L"ReSync", "0"},
      {L"ShareLocation", Device()}};
  for (const auto& [name, value] : given) EXPECT_EQ(stored.GetTag(name).GetUTF8(), value) << XStr(name).GetUTF8();
  // The defaults stand for what was not given.
  EXPECT_EQ(stored.GetTag(L"LossyEnc").GetUTF8(), std::string("mp3 (Lame)"));
  std::vector<std::string> names;
  for (int64_t i = 0; i < stored.Count(); ++i) {
    std::string name = stored.GetAt(i)->Name.GetUTF8();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a setting is stored twice";
}

// The AAC modules are command-line encoders: the extension of their files, which the
// engine asks of them before it names a stored file, is in their definitions
// ("m4a FDK (AAC)/encoder.txt"), which lie with the converter program, not with the
// driver. A sync to each stores ".m4a" files; one without a "ShownName" is shown by its
// destination.
TEST_F(SyncDriverTest, CommandLineEncodersStoreFilesWithTheirExtension) {
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(Library() + "/tone.wav") + " synth 1 sine 440 gain -6").Status,
            0);
  struct Case {
    const char* Id;
    const char* Encoder;
  } cases[] = {{"31", "m4a FDK (AAC)"}, {"32", "Apple AAC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Encoder);
    const std::string dest = Device() + "/" + c.Id;
    std::filesystem::create_directories(dest);
    const Outcome added = Driver(std::string("add Type=2 uniqueid=") + c.Id + " " + Quote("ShareLocation=" + dest) +
                                 " " + Quote("LibPaths=" + Library()) + " Naming=[origfilename] Copy1To1=.mp3 " +
                                 Quote(std::string("LossyEnc=") + c.Encoder));
    ASSERT_EQ(added.Status, 0) << added.Output;
    const Outcome run = Driver(std::string("run ") + c.Id);
    EXPECT_EQ(run.Status, 0) << run.Output << Driver(std::string("log --detailed ") + c.Id).Output;
    EXPECT_FALSE(std::filesystem::exists(dest + "/tone"));
    ASSERT_TRUE(std::filesystem::is_regular_file(dest + "/tone.m4a")) << run.Output;
    EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name -of default=nw=1 " + Quote(dest + "/tone.m4a"))
                  .Output,
              "codec_name=aac\n");
    EXPECT_TRUE(Contains(Driver(std::string("log ") + c.Id).Output, " to " + dest + "\n"));
    EXPECT_TRUE(Contains(Driver("list").Output, std::string(c.Id) + "  Type 2  \"" + dest + "\""));
  }
}

// A converter program without the definitions of a command-line encoder beside it (a
// copy of the program alone in a folder): the encoder names no extension, and the file
// fails with the reason instead of being stored under a bare name as a success.
TEST_F(SyncDriverTest, AnEncoderThatNamesNoExtensionFailsTheFile) {
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(Library() + "/tone.wav") + " synth 1 sine 440 gain -6").Status,
            0);
  const std::string alone = scratch_.File("alone/orbisync");
  std::filesystem::create_directories(scratch_.File("alone"));
  std::filesystem::copy_file(ORBISYNC_PROGRAM, alone);
  const Outcome added = Driver("add Type=2 uniqueid=33 " + Quote("ShareLocation=" + Device()) + " " +
                               Quote("LibPaths=" + Library()) + " Naming=[origfilename] Copy1To1=.mp3 " +
                               Quote("LossyEnc=m4a FDK (AAC)"));
  ASSERT_EQ(added.Status, 0) << added.Output;
  const Outcome run = Shell("TMPDIR=" + Quote(scratch_.Path()) + " " + Quote(SYNC_DRIVER) + " --data " +
                            Quote(scratch_.File("data")) + " --orbisync " + Quote(alone) + " --timeout 240 run 33");
  EXPECT_EQ(run.Status, 1) << run.Output;
  EXPECT_TRUE(Contains(run.Output, "Sync incomplete")) << run.Output;
  const Outcome detailed = Driver("log --detailed 33");
  EXPECT_TRUE(Contains(detailed.Output, "the encoder \"m4a FDK (AAC)\" names no extension for its files"))
      << detailed.Output;
  EXPECT_TRUE(std::filesystem::is_empty(Device()));
}

// "cmake --install" puts the driver beside the program, and from there it finds the
// program, and the program's encoder definitions, without being told: a sync to
// "m4a FDK (AAC)" stores ".m4a" files.
TEST_F(SyncDriverTest, TheInstalledDriverSyncsWithTheInstalledProgram) {
  const std::string prefix = scratch_.File("installed");
  const Outcome install = Shell(Quote(ORBISYNC_CMAKE) + " --install " + Quote(ORBISYNC_BINARY_DIR) + " --prefix " +
                                Quote(prefix) + " >/dev/null");
  ASSERT_EQ(install.Status, 0) << install.Output;
  const std::string driver = prefix + "/bin/orbisync-sync-driver";
  ASSERT_TRUE(std::filesystem::is_regular_file(driver));
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(Library() + "/tone.wav") + " synth 1 sine 440 gain -6").Status,
            0);
  const std::string base = "TMPDIR=" + Quote(scratch_.Path()) + " " + Quote(driver) + " --data " +
                           Quote(scratch_.File("data")) + " --timeout 240 ";
  const Outcome added = Shell(base + "add Type=2 uniqueid=34 ShownName=Installed " + Quote("ShareLocation=" + Device()) +
                              " " + Quote("LibPaths=" + Library()) + " Naming=[origfilename] Copy1To1=.mp3 " +
                              Quote("LossyEnc=m4a FDK (AAC)"));
  ASSERT_EQ(added.Status, 0) << added.Output;
  const Outcome run = Shell(base + "run 34");
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_TRUE(std::filesystem::is_regular_file(Device() + "/tone.m4a")) << run.Output;
}

TEST(SyncDriverLogTest, DecodesUtf16LogText) {
  struct Case {
    std::vector<uint8_t> Bytes;
    std::string Text;
  } cases[] = {
      {{0xFF, 0xFE, 'A', 0, '\r', 0, '\n', 0}, "A\n"},
      {{'A', 0, '\r', 0, 'B', 0}, "A\rB"},
      {{0xE9, 0x00, 0x3C, 0xD8, 0xB5, 0xDF}, "\xC3\xA9\xF0\x9F\x8E\xB5"},  // é and a surrogate pair
      {{0x3D, 0xD8, 'x', 0}, "\xEF\xBF\xBDx"},                               // a lone high surrogate
      {{'x', 0, 0x20}, "x"},                                                 // an odd byte at the end
  };
  for (const Case& c : cases) EXPECT_EQ(SyncDriver::DecodeLog(c.Bytes), c.Text);
}

}  // namespace

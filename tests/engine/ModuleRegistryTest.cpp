/*
 * Checks how modules are found by name or by file type, how the wrappers clkVDecoder, clkVEncoder
 * and clkVDSP own the instances they create, and where outside tools are looked up. The registry
 * tests install small tables of test modules. These modules count their creations, destructions
 * and list calls in global counters, which the fixture clears first; the tests read them to see
 * which modules were touched and whether an instance is still alive. The tests at the end do
 * without the tables and deal with tag names, PATH and the program's own location.
 */
#include "engine/ModuleRegistry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/PipeCapture.h"
#include "engine/TestModules.h"
#include "engine/clkVDSP.h"
#include "engine/clkVDecoder.h"
#include "engine/clkVEncoder.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XStrList.h"

namespace {

using namespace testmodules;

// Global because the specs below hold their addresses. The tests share them, so SetUp has to clear
// them.
Counters alphaCount, betaCount, waveCount, flacCount, quietCount, gainCount;

// The first list holds file types, the second stream types. kBeta lists .shr as well, so that
// table order has to decide. The .alp.IGNORE entry must not appear in the open file filter.
const DecoderSpec kAlpha{
    {{L".alp", L"Alpha audio"}, {L".shr", L"Shared audio"}, {L".alp.IGNORE", L"Hidden"}}, {}, &alphaCount};
const DecoderSpec kBeta{{{L".bet", L"beta audio"}, {L".shr", L"Shared audio"}}, {L"audio/beta"}, &betaCount};
const DecoderSpec kWave{{{L".wav", L"Wave audio"}, {L".wave", L"Wave audio"}}, {}, &waveCount};
const EncoderSpec kFlacSpec{L".flac", &flacCount};
const EncoderSpec kQuietSpec{nullptr, &quietCount};

// The specs are template arguments, so they need static storage and can't be locals of a test.
const STDecoderModule kAlphaDecoder = MakeDecoderModule<ListingDecoder<kAlpha>>(L"Alpha");
const STDecoderModule kBetaDecoder = MakeDecoderModule<ListingDecoder<kBeta>>(L"beta");
const STDecoderModule kWaveDecoder = MakeDecoderModule<ListingDecoder<kWave>>(L"Wave");
const STEncoderModule kFlacEncoder = MakeEncoderModule<PlainEncoder<kFlacSpec>>();
const STEncoderModule kQuietEncoder = MakeEncoderModule<PlainEncoder<kQuietSpec>>();
const STDSPModule kGainEffect = MakeDSPModule<PlainEffect<&gainCount>>(L"Gain");

// A null entry ends each table. Encoder names stand in the table itself, while decoders and
// effects carry theirs in the module.
const STDecoderModule* const kDecoders[] = {&kAlphaDecoder, &kBetaDecoder, &kWaveDecoder, nullptr};
const STEncoderEntry kEncoders[] = {{L"FLAC", &kFlacEncoder}, {L"Quiet", &kQuietEncoder}, {nullptr, nullptr}};
const STDSPModule* const kDSPs[] = {&kGainEffect, nullptr};

class ModuleRegistryTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (Counters* c : {&alphaCount, &betaCount, &waveCount, &flacCount, &quietCount, &gainCount})
      *c = Counters{};
  }
  // Checks that each counted instance has been destroyed. A wrapper in scope keeps its instance
  // alive, so a test calls this once its wrappers are gone or emptied.
  void ExpectNothingAlive() {
    for (Counters* c : {&alphaCount, &betaCount, &waveCount, &flacCount, &quietCount, &gainCount})
      EXPECT_EQ(c->Live(), 0);
  }

  ScopedModuleTables tables{STModuleTables{kDecoders, kEncoders, kDSPs}};
  const STNStdReport silent = STNStdReport::Silent();
};

TEST_F(ModuleRegistryTest, TablesAreCountedAndIndexedInOrder) {
  EXPECT_EQ(ModuleRegistry::DecoderCount(), 3);
  EXPECT_EQ(ModuleRegistry::DecoderAt(0), &kAlphaDecoder);
  EXPECT_EQ(ModuleRegistry::DecoderAt(2), &kWaveDecoder);
  // 3 is one past the last decoder, where the terminator stands; like -1 it answers null.
  EXPECT_EQ(ModuleRegistry::DecoderAt(3), nullptr);
  EXPECT_EQ(ModuleRegistry::DecoderAt(-1), nullptr);
  EXPECT_EQ(ModuleRegistry::EncoderCount(), 2);
  EXPECT_EQ(ModuleRegistry::EncoderAt(1), &kQuietEncoder);
  EXPECT_STREQ(ModuleRegistry::EncoderNameAt(0), L"FLAC");
  EXPECT_EQ(ModuleRegistry::EncoderNameAt(2), nullptr);
  EXPECT_EQ(ModuleRegistry::DSPCount(), 1);
  EXPECT_EQ(ModuleRegistry::DSPAt(0), &kGainEffect);
}

TEST_F(ModuleRegistryTest, EmptyTablesFindNothing) {
  // Installed over the fixture's tables until the end of this test. Null tables count as empty.
  ScopedModuleTables empty(STModuleTables{nullptr, nullptr, nullptr});
  EXPECT_EQ(ModuleRegistry::DecoderCount(), 0);
  EXPECT_EQ(ModuleRegistry::EncoderCount(), 0);
  EXPECT_EQ(ModuleRegistry::DSPCount(), 0);
  clkVDecoder decoder;
  EXPECT_FALSE(clkVDecoder::LoadForFile(L"/music/a.wav", decoder, silent));
  EXPECT_FALSE(ModuleRegistry::HasEncoder(L"FLAC"));
}

TEST_F(ModuleRegistryTest, DisplayNamesCompareExactly) {
  EXPECT_EQ(ModuleRegistry::FindEncoder(L"FLAC"), &kFlacEncoder);
  EXPECT_EQ(ModuleRegistry::FindEncoder(L"flac"), nullptr);
  EXPECT_EQ(ModuleRegistry::FindEncoder(L"FLAC "), nullptr);
  EXPECT_EQ(ModuleRegistry::FindEncoder(nullptr), nullptr);
  EXPECT_TRUE(ModuleRegistry::HasEncoder(L"Quiet"));
  EXPECT_FALSE(ModuleRegistry::HasEncoder(L"quiet"));
  EXPECT_EQ(ModuleRegistry::FindDecoder(L"beta"), &kBetaDecoder);
  EXPECT_EQ(ModuleRegistry::FindDecoder(L"Beta"), nullptr);
  EXPECT_EQ(ModuleRegistry::FindDSP(L"Gain"), &kGainEffect);
  EXPECT_EQ(ModuleRegistry::FindDSP(L"gain"), nullptr);
}

TEST_F(ModuleRegistryTest, LoadForFileTakesTheFirstDecoderListingTheExtension) {
  struct Case {
    const wchar_t* path;
    bool stream;
    const wchar_t* decoder;  // null: none takes it
  };
  const Case cases[] = {
      {L"/music/track.alp", false, L"Alpha"},
      // Both Alpha and beta list it: table order decides.
      {L"/music/track.shr", false, L"Alpha"},
      {L"/music/track.bet", false, L"beta"},
      // Extensions compare without ASCII case.
      {L"/music/TRACK.WAV", false, L"Wave"},
      {L"/music/a.b/track.Wave", false, L"Wave"},
      {L"audio/beta", true, L"beta"},
      {L"AUDIO/BETA", true, L"beta"},
      // Only the stream list counts for streams, only the file list for files.
      {L"/music/x.audio/beta", false, nullptr},
      {L".bet", true, nullptr},
      {L"/music/track.ogg", false, nullptr},
      {L"/music/no-extension", false, nullptr},
      {L"/music.alp/track", false, nullptr},
  };
  for (const Case& c : cases) {
    // A new wrapper for every case: one that had loaded the same extension before would reuse its
    // record and skip the walk.
    clkVDecoder decoder;
    const bool found = clkVDecoder::LoadForFile(c.path, decoder, silent, c.stream);
    EXPECT_EQ(found, c.decoder != nullptr) << XStr(c.path).GetUTF8();
    EXPECT_EQ(decoder.IsCreated(), found);
    EXPECT_STREQ(decoder.GetName().p, c.decoder ? c.decoder : L"");
    if (!found) {
      EXPECT_FALSE(decoder.HasRecord());
      EXPECT_STREQ(decoder.GetExtension().p, L"");
    }
  }
  ExpectNothingAlive();
}

TEST_F(ModuleRegistryTest, LoadForFileWalksEachDecoderWithItsOwnInstance) {
  clkVDecoder decoder;
  ASSERT_TRUE(clkVDecoder::LoadForFile(L"/music/song.wav", decoder, silent));
  // Alpha and beta were each created, asked until they said "no more", and destroyed.
  EXPECT_EQ(alphaCount.Created, 1);
  EXPECT_EQ(alphaCount.Live(), 0);
  // Three file types and the final "no more" make 4 calls.
  EXPECT_EQ(alphaCount.ListCalls, 4);
  EXPECT_EQ(betaCount.Created, 1);
  EXPECT_EQ(betaCount.Live(), 0);
  // Two file types and the end make 3; the stream type isn't asked for when a file is looked up.
  EXPECT_EQ(betaCount.ListCalls, 3);
  EXPECT_EQ(waveCount.Live(), 1);
  EXPECT_STREQ(decoder.GetExtension().p, L".wav");

  STDecoderOpen open{};
  open.FileName = L"/music/song.wav";
  EXPECT_EQ(decoder.Open(&open), 1);
  // The length is supplied by the test decoder, so it shows that Open reached the instance.
  EXPECT_EQ(open.AudioInfo.Lengthmsec, 1234);
}

TEST_F(ModuleRegistryTest, ModulesWithStaticListsAreCreatedOnlyWhenTheyTakeTheFile) {
  using StaticAlpha = StaticListingDecoder<kAlpha>;
  using StaticWave = StaticListingDecoder<kWave>;
  const STDecoderModule staticAlpha = MakeDecoderModule<StaticAlpha>(L"Alpha");
  const STDecoderModule staticWave = MakeDecoderModule<StaticWave>(L"Wave");
  ASSERT_NE(staticAlpha.ListTypes, nullptr);
  ASSERT_EQ(kBetaDecoder.ListTypes, nullptr);
  const STDecoderModule* const decoders[] = {&staticAlpha, &kBetaDecoder, &staticWave, nullptr};
  // Alpha and Wave have static lists; beta between them keeps the way through an instance covered
  // in the same walk.
  ScopedModuleTables mixed{STModuleTables{decoders, kEncoders, kDSPs}};

  // These counters belong to the decoder classes and aren't cleared by SetUp.
  StaticAlpha::StaticListCalls = StaticWave::StaticListCalls = 0;
  clkVDecoder decoder;
  ASSERT_TRUE(clkVDecoder::LoadForFile(L"/music/SONG.WAV", decoder, silent));
  // Alpha's lists were read without an instance; beta, which has no static lists, was
  // created and asked as before; only Wave's instance lives.
  EXPECT_EQ(alphaCount.Created, 0);
  EXPECT_EQ(StaticAlpha::StaticListCalls, 4);
  EXPECT_EQ(betaCount.Created, 1);
  EXPECT_EQ(betaCount.Live(), 0);
  EXPECT_EQ(waveCount.Created, 1);
  EXPECT_EQ(waveCount.Live(), 1);
  // Wave's static lists settled the match, so its instance was never asked.
  EXPECT_EQ(waveCount.ListCalls, 0);
  EXPECT_STREQ(decoder.GetName().p, L"Wave");
  // The extension is kept as the path spells it, not as the module lists it.
  EXPECT_STREQ(decoder.GetExtension().p, L".WAV");

  // A type nobody lists creates only the module without static lists.
  clkVDecoder none;
  EXPECT_FALSE(clkVDecoder::LoadForFile(L"/music/song.ogg", none, silent));
  EXPECT_EQ(alphaCount.Created, 0);
  EXPECT_EQ(betaCount.Created, 2);
  EXPECT_EQ(waveCount.Created, 1);
  EXPECT_FALSE(none.HasRecord());
  // decoder is still in scope, so its instance must be destroyed by hand before the count.
  decoder.DestroyInstance();
  ExpectNothingAlive();
}

TEST_F(ModuleRegistryTest, SecondLoadForFileOfTheSameExtensionReusesTheRecord) {
  clkVDecoder decoder;
  ASSERT_TRUE(clkVDecoder::LoadForFile(L"/music/one.bet", decoder, silent));
  // Unchanged counts after the second load show that the registry wasn't walked again.
  const int alphaCalls = alphaCount.ListCalls;
  const int betaCalls = betaCount.ListCalls;

  ASSERT_TRUE(clkVDecoder::LoadForFile(L"/music/TWO.BET", decoder, silent));
  EXPECT_EQ(alphaCount.ListCalls, alphaCalls);
  EXPECT_EQ(betaCount.ListCalls, betaCalls);
  // The old instance went, a new one came.
  EXPECT_EQ(betaCount.Created, 2);
  EXPECT_EQ(betaCount.Live(), 1);

  // Another extension walks the registry again and replaces the module.
  ASSERT_TRUE(clkVDecoder::LoadForFile(L"/music/three.alp", decoder, silent));
  EXPECT_STREQ(decoder.GetName().p, L"Alpha");
  EXPECT_EQ(betaCount.Live(), 0);
  EXPECT_EQ(alphaCount.Live(), 1);
}

TEST_F(ModuleRegistryTest, WrapperDestroysItsInstance) {
  {
    clkVDecoder decoder;
    // LoadByName sets only the record; the instance comes with CreateInstance.
    ASSERT_TRUE(decoder.LoadByName(L"Wave", L".wav"));
    EXPECT_FALSE(decoder.IsCreated());
    ASSERT_TRUE(decoder.CreateInstance(silent));
    ASSERT_TRUE(decoder.CreateInstance(silent));  // replaces, never leaks
    EXPECT_EQ(waveCount.Created, 2);
    EXPECT_EQ(waveCount.Live(), 1);

    clkVEncoder encoder;
    ASSERT_TRUE(ModuleRegistry::LoadEncoder(L"FLAC", encoder, silent));
    // Loading into a wrapper that is in use destroys the FLAC instance it held.
    ASSERT_TRUE(ModuleRegistry::LoadEncoder(L"Quiet", encoder, silent));
    EXPECT_EQ(flacCount.Live(), 0);
    EXPECT_EQ(quietCount.Live(), 1);

    clkVDSP effect;
    ASSERT_TRUE(ModuleRegistry::LoadDSP(L"Gain", effect, silent));
    EXPECT_EQ(gainCount.Live(), 1);
    STModuleValue value{};
    EXPECT_NE(effect.Get(L"IsLive", &value), 0);
  }
  ExpectNothingAlive();
}

TEST_F(ModuleRegistryTest, FailedLoadsLeaveTheWrapperEmpty) {
  clkVEncoder encoder;
  ASSERT_TRUE(ModuleRegistry::LoadEncoder(L"FLAC", encoder, silent));
  // A failed load also drops what was there: the FLAC instance and its record are gone afterwards.
  EXPECT_FALSE(ModuleRegistry::LoadEncoder(L"flac", encoder, silent));
  EXPECT_FALSE(encoder.IsCreated());
  EXPECT_FALSE(encoder.HasRecord());

  clkVDSP effect;
  ASSERT_TRUE(ModuleRegistry::LoadDSP(L"Gain", effect, silent));
  EXPECT_FALSE(ModuleRegistry::LoadDSP(L"Volume", effect, silent));
  EXPECT_FALSE(effect.IsCreated());
  EXPECT_STREQ(effect.GetName().p, L"");

  clkVDecoder decoder;
  ASSERT_TRUE(decoder.LoadByName(L"Alpha", L".alp"));
  EXPECT_FALSE(decoder.LoadByName(L"alpha", L".alp"));
  EXPECT_FALSE(decoder.HasRecord());
  // The wrappers are still in scope here, so the failed loads themselves must have destroyed the
  // instances.
  ExpectNothingAlive();
}

TEST_F(ModuleRegistryTest, LoadEncoderTracesThroughTheReport) {
  PipeCapture debug;
  const STNStdReport report(0, 0, debug.WriteFd());
  clkVEncoder encoder;
  ASSERT_TRUE(ModuleRegistry::LoadEncoder(L"FLAC", encoder, report));
  EXPECT_FALSE(ModuleRegistry::LoadEncoder(L"nope", encoder, report));
  // The first load creates the instance. The second destroys it because the wrapper is emptied,
  // finds no encoder of that name, and ends without a closing LoadEncoder line.
  EXPECT_EQ(debug.Take(),
            "->->  [LoadEncoder]\r\n->->  [Create]\r\n<-<-  [Create]\r\n<-<-  [LoadEncoder]\r\n"
            "->->  [LoadEncoder]\r\n->->  [Destroy]\r\n<-<-  [Destroy]\r\n");
}

// Without an instance, with or without a record, every forwarder answers 0.
TEST_F(ModuleRegistryTest, WrappersAnswerZeroWithoutAnInstance) {
  STModuleValue value{};
  STDecoderOpen open{};
  open.FileName = L"/music/a.wav";
  STEncoderBegin begin{};
  STAudioBlock block{};
  STkVAudioInfo info{};
  // A value other than 0, so that the check at the end can tell whether EndConversion wrote to it.
  uint32_t tagsWanted = 5;

  clkVDecoder decoder;
  clkVEncoder encoder;
  clkVDSP effect;
  // The first round has empty wrappers, the second has records but still no instances.
  for (int withRecord = 0; withRecord < 2; ++withRecord) {
    if (withRecord) {
      ASSERT_TRUE(decoder.LoadByName(L"Wave", L".wav"));
      ASSERT_TRUE(encoder.LoadRecord(L"FLAC"));
      ASSERT_TRUE(effect.LoadRecord(L"Gain"));
    }
    EXPECT_EQ(decoder.Get(L"Decodes", &value), 0);
    EXPECT_EQ(decoder.Set(L"Decode As", &value), 0);
    EXPECT_EQ(decoder.Open(&open), 0);
    EXPECT_EQ(decoder.Close(&begin), 0);
    EXPECT_EQ(decoder.DecodeBlock(&block), 0);
    EXPECT_EQ(decoder.SetPosition(0), 0);
    EXPECT_EQ(decoder.DeleteATag(L"/music/a.wav", nullptr), 0);

    EXPECT_EQ(encoder.Get(L"Extension", &value), 0);
    EXPECT_EQ(encoder.Set(L"Priority", &value), 0);
    EXPECT_EQ(encoder.BeginConversion(&begin), 0);
    EXPECT_EQ(encoder.EndConversion(&begin, &tagsWanted), 0);
    EXPECT_EQ(encoder.EncodeBlock(&block), 0);
    EXPECT_EQ(encoder.Reserved1(), 0);
    EXPECT_EQ(encoder.Reserved2(), nullptr);

    EXPECT_EQ(effect.Get(L"IsLive", &value), 0);
    EXPECT_EQ(effect.Set(L"BatchID", &value), 0);
    EXPECT_EQ(effect.BeginConversion(&begin, L""), 0);
    EXPECT_EQ(effect.EndConversion(&begin), 0);
    EXPECT_EQ(effect.AfterConversion(&begin), 0);
    EXPECT_EQ(effect.PassNonLive(L"/tmp/r.wav", &info, L"", L""), 0);
    EXPECT_EQ(effect.PassAudioBlock(&block), 0);
    EXPECT_EQ(effect.Reserved1(), 0);
    EXPECT_EQ(effect.Reserved2(), nullptr);
  }
  EXPECT_EQ(tagsWanted, 5u);
  EXPECT_EQ(value.Text1, nullptr);
  ExpectNothingAlive();
}

TEST_F(ModuleRegistryTest, EncoderExtensionComesFromAShortLivedInstance) {
  EXPECT_STREQ(ModuleRegistry::GetEncoderExtension(L"FLAC").p, L".flac");
  EXPECT_STREQ(ModuleRegistry::GetEncoderExtension(L"Quiet").p, L"");
  EXPECT_STREQ(ModuleRegistry::GetEncoderExtension(L"flac").p, L"");
  // One creation for three questions: Quiet counts on its own, and the misspelt flac creates
  // nothing.
  EXPECT_EQ(flacCount.Created, 1);
  ExpectNothingAlive();
}

TEST_F(ModuleRegistryTest, NameListsAreSortedWithCaseSignificant) {
  XStrList list;
  // The list must be emptied before it is filled, or stale would show up in the result.
  list.Add(L"stale");
  ModuleRegistry::ListDecoders(list);
  // Capitals sort before small letters, W (0x57) before b (0x62), so Wave precedes beta.
  EXPECT_STREQ(list.Join(L",").p, L"Alpha,Wave,beta");
  ModuleRegistry::ListEncoders(list);
  EXPECT_STREQ(list.Join(L",").p, L"FLAC,Quiet");
  ModuleRegistry::ListDSPs(list);
  EXPECT_STREQ(list.Join(L",").p, L"Gain");
}

TEST_F(ModuleRegistryTest, OpenFileFilterGroupsExtensionsByDescription) {
  XStrList extensions, descriptions, lines;
  ModuleRegistry::BuildOpenFileFilter(true, &extensions, &descriptions, &lines);
  // The two lists run in parallel in table order and keep the second .shr; the hidden .alp.IGNORE
  // is left out.
  EXPECT_STREQ(extensions.Join(L"|").p, L".alp|.shr|.bet|.shr|.wav|.wave");
  EXPECT_STREQ(descriptions.Join(L"|").p,
               L"Alpha audio|Shared audio|beta audio|Shared audio|Wave audio|Wave audio");
  // One line for all files and one for each of the four descriptions. These are sorted without
  // case, so beta audio comes before Shared audio. Both .shr entries have the same description and
  // so share a line, with the extension repeated.
  ASSERT_EQ(lines.Count(), 5);
  EXPECT_STREQ(lines.GetText(0), L"All Audio Files\r*.alp;*.bet;*.shr;*.shr;*.wav;*.wave");
  EXPECT_STREQ(lines.GetText(1), L"Alpha audio  (*.alp)\r*.alp");
  EXPECT_STREQ(lines.GetText(2), L"beta audio  (*.bet)\r*.bet");
  EXPECT_STREQ(lines.GetText(3), L"Shared audio  (*.shr; *.shr)\r*.shr;*.shr");
  EXPECT_STREQ(lines.GetText(4), L"Wave audio  (*.wav; *.wave)\r*.wav;*.wave");

  // Lists that aren't wanted may be null. Four lines, not nine, show that lines is refilled and
  // not added to.
  ModuleRegistry::BuildOpenFileFilter(false, nullptr, nullptr, &lines);
  ASSERT_EQ(lines.Count(), 4);
  EXPECT_STREQ(lines.GetText(0), L"Alpha audio  (*.alp)\r*.alp");
  ExpectNothingAlive();
}

TEST(TagFieldTest, SingleValueTagsIgnoreASCIICase) {
  struct Case {
    const wchar_t* name;
    bool single;
  };
  // lyrics counts inside a longer name too, as in "lyricist lyrics x". An empty or null name is
  // not a single-value tag.
  const Case cases[] = {
      {L"title", true},         {L"Title", true},          {L"ALBUM SORT", true},
      {L"encoder settings", true}, {L"CUESHEET", true},    {L"eaclog", true},
      {L"original release year", true},                   {L"Lyrics", true},
      {L"UNSYNCED LYRICS", true}, {L"lyricist lyrics x", true},
      {L"artist", false},       {L"album artist", false},  {L"genre", false},
      {L"years", false},        {L"", false},              {nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TagFieldIsSingleValue(c.name), c.single) << (c.name ? XStr(c.name).GetUTF8() : "(null)");
}

TEST(TagFieldTest, SortTagPairs) {
  // Valid indexes run from 0 to 6; outside them the lookups return null.
  EXPECT_EQ(ModuleRegistry::SortTagCount, 7);
  EXPECT_STREQ(ModuleRegistry::TagNameAt(0), L"title");
  // Some sort names have a space and some don't, so they can't be derived from the tag name.
  EXPECT_STREQ(ModuleRegistry::SortTagNameAt(0), L"title sort");
  EXPECT_STREQ(ModuleRegistry::TagNameAt(4), L"soloists");
  EXPECT_STREQ(ModuleRegistry::SortTagNameAt(4), L"soloistssort");
  EXPECT_STREQ(ModuleRegistry::SortTagNameAt(6), L"conductorsort");
  EXPECT_EQ(ModuleRegistry::TagNameAt(7), nullptr);
  EXPECT_EQ(ModuleRegistry::SortTagNameAt(-1), nullptr);
}

// --- where outside tools are found ---

class ScopedPath {
public:
  // The old value is copied before setenv, which may invalidate the pointer from getenv.
  explicit ScopedPath(const std::string& value) {
    const char* old = getenv("PATH");
    had = old != nullptr;
    if (had)
      saved = old;
    setenv("PATH", value.c_str(), 1);
  }
  // An unset PATH and an empty one are different, so had decides between restoring and removing.
  ~ScopedPath() {
    if (had)
      setenv("PATH", saved.c_str(), 1);
    else
      unsetenv("PATH");
  }

private:
  bool had = false;
  std::string saved;
};

void MakeFile(const std::string& path, bool executable) {
  // The temporary stream closes the file at the end of this statement, before the mode is set.
  // chmod isn't subject to the umask.
  std::ofstream(path) << "#!/bin/sh\n";
  chmod(path.c_str(), executable ? 0755 : 0644);
}

// Two random numbers keep the name from matching a real tool or a file left by another run.
std::string UniqueToolName() {
  std::random_device random;
  return "orbisync-test-tool-" + std::to_string(random()) + std::to_string(random());
}

// Two levels up from the running program, then lib/orbisync/bin: a program at /x/bin/test gives
// /x/lib/orbisync/bin.
std::filesystem::path BundledBinFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib" / "orbisync" / "bin";
}

TEST(BinFolderTest, SearchesPathAfterTheBundledFolder) {
  ScratchFolder first, second;
  ASSERT_TRUE(first.Valid() && second.Valid());
  const std::string tool = UniqueToolName();
  MakeFile(first.File(tool), false);  // not executable: passed over
  MakeFile(second.File(tool), true);
  // The empty entries at the start and in the middle must not end the search.
  ScopedPath path(":" + first.Path() + "::" + second.Path());
  EXPECT_EQ(std::string(ModuleRegistry::GetBinFolder(XStr::FromUTF8(tool.c_str()).p).GetUTF8()),
            second.File(tool));
}

TEST(BinFolderTest, BundledToolWins) {
  ScratchFolder onPath;
  ASSERT_TRUE(onPath.Valid());
  const std::string tool = UniqueToolName();
  MakeFile(onPath.File(tool), true);
  std::error_code ignored;
  std::filesystem::create_directories(BundledBinFolder(), ignored);
  const std::string bundled = (BundledBinFolder() / tool).string();
  MakeFile(bundled, true);
  // The tool is now in both places, so the result shows which one is searched first.
  ScopedPath path(onPath.Path());
  XStr found = ModuleRegistry::GetBinFolder(XStr::FromUTF8(tool.c_str()).p);
  // Removed so that no bundled copy stays behind after the test; found already holds the path.
  std::filesystem::remove(bundled, ignored);
  EXPECT_EQ(std::string(found.GetUTF8()), bundled);
}

TEST(BinFolderTest, MissingToolNamesTheBundledPath) {
  ScratchFolder empty;
  ASSERT_TRUE(empty.Valid());
  const std::string tool = UniqueToolName();
  ScopedPath path(empty.Path());
  // With no tool anywhere the answer is still a full path, the one in the bundled folder.
  EXPECT_EQ(std::string(ModuleRegistry::GetBinFolder(XStr::FromUTF8(tool.c_str()).p).GetUTF8()),
            (BundledBinFolder() / tool).string());
}

}  // namespace

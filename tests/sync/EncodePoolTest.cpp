// The transcoding pool's rules: which files travel unchanged, which sources count as
// lossless, and the bookkeeping of run entries without any conversion.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

#include "SyncTestEnv.h"
#include "foundation/settings/XRegistry.h"
#include "sync/EncodePoolTestSupport.h"
#include "sync/clsSyncManager.h"

using namespace pooltest;

namespace {

struct CopyCase {
  const wchar_t* Copy1To1;
  const wchar_t* Extension;
  bool Lossless;
  bool Lossy;
  bool Expected;
};

void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << XNativePath::Encode(c.Copy1To1) << " " << XNativePath::Encode(c.Extension) << (c.Lossless ? " lossless" : "")
      << (c.Lossy ? " lossy" : "");
}

class ChooseConversionTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(ChooseConversionTest, FollowsTheCopyList) {
  const CopyCase& c = GetParam();
  NTag settings;
  settings.SetTag(L"Copy1To1", c.Copy1To1);
  EXPECT_EQ(clsEncodePool::ChooseConversion(c.Extension, settings, c.Lossless, c.Lossy), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ChooseConversionTest,
    ::testing::Values(
        // Apple Lossless is copied, AAC in the same container is not.
        CopyCase{L".m4aLOSSLESS;.mp3", L".m4a", true, false, true},
        CopyCase{L".m4aLOSSLESS;.mp3", L".m4a", false, true, false},
        // Extensions match without regard to case; ".mp4" counts as ".m4a".
        CopyCase{L".m4aLOSSLESS;.mp3", L".MP3", false, true, true},
        CopyCase{L".m4aLOSSLESS;.mp3", L".mp4", true, false, true},
        CopyCase{L".m4aLOSSLESS;.mp3", L".MP4", false, true, false},
        CopyCase{L".m4aLOSSLESS;.mp3", L".flac", true, false, false},
        // A lossy-only entry; an unsupported file counts as both kinds.
        CopyCase{L".oggLOSSY", L".ogg", false, true, true},
        CopyCase{L".oggLOSSY", L".ogg", true, false, false},
        CopyCase{L".oggLOSSY", L".ogg", true, true, true},
        // The markers are matched with case: a lower-case one is part of the extension.
        CopyCase{L".ogglossy", L".ogg", false, true, false},
        // The first entry that applies decides; later ones are still looked at.
        CopyCase{L".wavLOSSY;.wav", L".wav", true, false, true},
        CopyCase{L"", L".mp3", false, true, false},
        // Blanks around an entry, line breaks between entries and a missing dot change
        // nothing: a lossless file listed so is copied, never made lossy.
        CopyCase{L".mp3; .flac", L".flac", true, false, true},
        CopyCase{L".mp3 ;\r\n.flac ", L".FLAC", true, false, true},
        CopyCase{L"mp3;flac", L".flac", true, false, true},
        CopyCase{L" m4aLOSSLESS ; mp3", L".m4a", true, false, true},
        CopyCase{L" m4aLOSSLESS ; mp3", L".m4a", false, true, false},
        // Empty entries list no file without an extension.
        CopyCase{L".mp3;;", L"", true, true, false},
        CopyCase{L" ; ", L"", true, true, false}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return "Case" + std::to_string(info.index); });

TEST(EncodePoolRulesTest, LosslessByTheAudioQualityProperty) {
  const struct {
    const wchar_t* Quality;
    bool Lossless;
  } cases[] = {{L"Perfect (Lossless)", true}, {L"LOSSLESS", true}, {L"perfect", true},
               {L"Lossy (VBR)", false}, {L"", false}, {L"High", false}};
  for (const auto& c : cases) {
    NTag properties;
    if (*c.Quality != 0)
      properties.AddTag(L"Audio Quality", c.Quality);
    EXPECT_EQ(clsEncodePool::IsSourceLossless(properties), c.Lossless) << XNativePath::Encode(c.Quality);
  }
}

TEST(EncodePoolRulesTest, AlbumModeIsReplayGainWithAlbumModeArguments) {
  const struct {
    const wchar_t* Settings;
    bool Album;
  } cases[] = {
      {L"-dspeffect1=\"ReplayGain=-albummode=1\"", true},
      {L"-dspeffect1=\"Volume Normalize=\" -dspeffect2=\"replaygain=-ALBUMMODE=\"", true},
      {L"-dspeffect1=\"ReplayGain=-mode=2\"", false},
      // Only the chain up to the first missing number counts.
      {L"-dspeffect1=\"Fade=\" -dspeffect3=\"ReplayGain=-albummode=0\"", false},
      {L"-dspeffect1=\"ReplayGain (Apply)=-albummode=0\"", false},
      {L"-dspeffect1=\"ReplayGain={qt}-albummode=2{qt}\"", true},
      {L"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clsEncodePool::HasAlbumReplayGain(c.Settings), c.Album) << XNativePath::Encode(c.Settings);
}

TEST(EncodePoolRulesTest, ErrorFileLinesAreJoinedWithoutEmptyOnes) {
  const struct {
    std::string Bytes;
    const wchar_t* Text;
  } cases[] = {
      {"", L""},
      {"\xEF\xBB\xBF" "First\r\n\r\nSecond\n", L"First\r\nSecond"},
      {"only", L"only"},
      {"\n\n\r\n", L""},
      {"caf\xC3\xA9\r\r\nnext", L"caf\u00e9\r\nnext"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(XNativePath::Encode(clsEncodePool::ErrorTextFromBytes(c.Bytes.data(), c.Bytes.size()).p),
              XNativePath::Encode(c.Text))
        << c.Bytes;
}

TEST(EncodePoolRulesTest, UnsupportedFormatReports) {
  const struct {
    std::string Report;
    bool Unsupported;
  } cases[] = {
      {"Unsupported file format.  [Open]\r\n", true},
      {"Something else\r\nUNSUPPORTED FILE FORMAT here\r\n", true},
      {"Unable to decode m4a file (no supported audio track found).  [Open]\r\n", true},
      {"Unable to decode m4a file (no supported audio track found). Really\r\n", false},
      {"Error Cannot Create Wave Decoder (Unknown ACM ID: 0x0002)\r\n", true},
      {"error cannot create wave decoder (unknown ACM ID: 0x0002)\r\n", false},
      {"Error: Unsupported file format\r\n", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clsEncodePool::ReportSaysUnsupported(c.Report.data(), c.Report.size()), c.Unsupported) << c.Report;
}

class EncodePoolEntryTest : public EncodePoolTestBase {};

TEST_F(EncodePoolEntryTest, EntriesWithoutJobsAndUnknownIds) {
  clsEncodePool pool;
  Configure(pool, 2);
  EXPECT_EQ(pool.GetWantedWorkers(), 2u);
  pool.SetWantedWorkers(0);
  EXPECT_EQ(pool.GetWantedWorkers(), 1u);

  NTag settings;
  const uint32_t first = pool.OpenRunEntry(settings);
  const uint32_t second = pool.OpenRunEntry(settings);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);

  bool noMore = false;
  clsEncodePool::Job* job = pool.NextFinishedJob(first, noMore);
  EXPECT_TRUE(noMore);
  EXPECT_TRUE(job->SourcePath.IsEmpty());
  EXPECT_TRUE(job->OutputPath.Path.IsEmpty());
  EXPECT_TRUE(job->ErrorText.IsEmpty());
  // Nothing is to come for an entry without jobs, nor for one that does not exist: a
  // collector waiting for results is let go at once (the limit here would fail the test
  // by its length alone).
  EXPECT_TRUE(pool.WaitForFinishedJob(first, 600000));
  EXPECT_TRUE(pool.WaitForFinishedJob(77, 600000));

  // Jobs for an entry that does not exist go nowhere.
  pool.AddJobs(77, {Request(Library("nothing.wav"))});
  pool.NextFinishedJob(77, noMore);
  EXPECT_TRUE(noMore);

  pool.CloseRunEntry(first);
  pool.CloseRunEntry(first);
  pool.NextFinishedJob(first, noMore);
  EXPECT_TRUE(noMore);
  pool.CloseRunEntry(second);
}

TEST_F(EncodePoolEntryTest, MissingSourceFailsWithoutChild) {
  clsEncodePool pool;
  Configure(pool, 1);
  NTag settings;
  SetAll(settings, {{L"LossyEnc", L"Wave"}});
  const uint32_t entry = pool.OpenRunEntry(settings);
  const auto done = RunAll(pool, entry, {Library("gone.wav"), Library("file.nodecoder")});
  ASSERT_EQ(done.size(), 2u);
  const Finished* gone = Find(done, Library("gone.wav"));
  const Finished* unknown = Find(done, Library("file.nodecoder"));
  ASSERT_TRUE(gone && unknown);
  EXPECT_EQ(gone->Error, "Unable to decode file: " + Library("gone.wav"));
  EXPECT_EQ(unknown->Error, "Unable to find decoder for file " + Library("file.nodecoder"));
  pool.CloseRunEntry(entry);
  EXPECT_TRUE(TempFiles().empty());
}

}  // namespace

namespace {

class EncodePoolManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstallBuiltinModules(); }
  SyncTestEnv env;
};

// The engine makes one pool and gives it as many workers as "EncodeUsingCores" asks.
TEST_F(EncodePoolManagerTest, WorkerCountComesFromTheSettings) {
  const struct {
    int64_t Stored;  // -1: not stored
    uint32_t Workers;
  } cases[] = {{-1, 2}, {0, 2}, {3, 3}, {1, 1}};
  for (const auto& c : cases) {
    if (c.Stored < 0)
      XRegistry::DeleteValue(L"EncodeUsingCores", L"HKCU", L"Software\\Lindqvar\\Orbisync");
    else
      XRegistry::SetDWORD(static_cast<uint32_t>(c.Stored), L"EncodeUsingCores", L"HKCU",
                          L"Software\\Lindqvar\\Orbisync");
    clsSyncManager engine;
    EXPECT_EQ(engine.Pool().GetWantedWorkers(), c.Workers) << c.Stored;
  }
}

}  // namespace

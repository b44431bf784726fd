// Files through the transcoding pool with real converter processes: copies, conversions,
// the copy rule against real sources, album batches and what a closed entry leaves.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "sync/EncodePoolTestSupport.h"

using namespace pooltest;

namespace {

class EncodePoolConversionTest : public EncodePoolTestBase {};

TEST_F(EncodePoolConversionTest, ConvertsCopiesAndReportsUndecodableFiles) {
  std::vector<std::string> waves;
  for (int i = 1; i <= 3; ++i) {
    waves.push_back(Library("track" + std::to_string(i) + ".wav"));
    MakeTone(waves.back(), 0.5 + 0.25 * i, 24);
  }
  const std::string mp3 = Library("song.mp3");
  MakeTone(Library("for-mp3.wav"), 1.0, 16);
  ASSERT_EQ(Shell("lame --silent -b 128 " + Quote(Library("for-mp3.wav")) + " " + Quote(mp3)), 0);
  std::filesystem::remove(Library("for-mp3.wav"));
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i color=red:s=16x16 -frames:v 1 " + Quote(Library("cover.jpg"))), 0);
  const std::string notAudio = Library("x.flac");
  WriteBytes(notAudio, std::string(4096, 'z'));
  // An AAC file under an MPEG name is no track to copy or convert.
  const std::string misnamed = Library("misnamed.mp3");
  std::filesystem::copy_file(std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/m4a/fdk_he_v1.m4a", misnamed);

  clsEncodePool pool;
  Configure(pool, 2);
  NTag settings;
  SetAll(settings, {{L"Copy1To1", L".mp3"}, {L"LossyEnc", L"AIFF"}, {L"BitDepth", L"16"}, {L"Frequency", L"48000"},
                    {L"Channel", L"2"}, {L"ArtMode", L"3"}});
  const uint32_t entry = pool.OpenRunEntry(settings);
  std::vector<std::string> files = waves;
  files.push_back(mp3);
  files.push_back(notAudio);
  files.push_back(misnamed);
  const auto done = RunAll(pool, entry, files);
  ASSERT_EQ(done.size(), files.size());

  const std::vector<uint8_t> cover = ReadBytes(Library("cover.jpg"));
  for (const std::string& wave : waves) {
    const Finished* item = Find(done, wave);
    ASSERT_TRUE(item) << wave;
    EXPECT_EQ(item->Error, "") << wave;
    EXPECT_EQ(std::filesystem::path(item->OutputPath).extension(), ".aif");
    // Converted because it exceeds "BitDepth": the output keeps within it.
    EXPECT_EQ(Soxi("-s", item->OutputPath), Soxi("-s", wave)) << wave;
    EXPECT_EQ(Soxi("-b", item->OutputPath), "16");
    EXPECT_EQ(Soxi("-r", item->OutputPath), "44100");
    EXPECT_EQ(item->Info.WFXEx.Format.wBitsPerSample, 24);
    EXPECT_EQ(item->Art, cover);
  }
  const Finished* copied = Find(done, mp3);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->Error, "");
  EXPECT_EQ(std::filesystem::path(copied->OutputPath).extension(), ".mp3");
  EXPECT_EQ(copied->Output, ReadBytes(mp3));
  EXPECT_EQ(copied->Art, cover);
  // Its tags stay as they are (the cover goes beside it), so it is stored from the source
  // itself, which letting the job go must leave in place.
  EXPECT_EQ(copied->OutputPath, mp3);
  const std::vector<uint8_t> mp3Bytes = ReadBytes(mp3);
  const Finished* failed = Find(done, notAudio);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->Error, "Unable to decode file: " + notAudio);
  const Finished* refused = Find(done, misnamed);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Error, "Unable to decode file: " + misnamed);

  EXPECT_FALSE(TempFiles().empty());
  pool.CloseRunEntry(entry);
  EXPECT_EQ(TempFiles(), std::vector<std::string>());
  EXPECT_EQ(ReadBytes(mp3), mp3Bytes);
}

// A file converted because it exceeds a format limit comes out within every limit, each
// limit alone and all together, after the effects of the sync's own chain; a file within
// the limits converted for its format keeps its own.
TEST_F(EncodePoolConversionTest, AConvertedFileKeepsWithinTheFormatLimits) {
  const std::string deep = Library("deep.flac");
  ASSERT_EQ(Shell("sox -n -r 96000 -c 6 -b 24 " + Quote(deep) + " synth 0.5 sine 440 vol 0.5"), 0);
  const std::string plain = Library("plain.flac");
  ASSERT_EQ(Shell("sox -n -r 48000 -c 2 -b 16 " + Quote(plain) + " synth 0.5 sine 440 vol 0.5"), 0);
  const struct {
    const wchar_t* Bits;
    const wchar_t* Rate;
    const wchar_t* Channels;
    const wchar_t* Chain;
    const char* Source;
    const char* WantBits;
    const char* WantRate;
    const char* WantChannels;
  } cases[] = {
      {L"16", L"48000", L"2", L"", "deep", "16", "48000", "2"},
      // After a chain of the user's own: the limits still apply.
      {L"16", L"48000", L"2", L"-dspeffect1=\"Bit Depth=-depth={qt}24{qt}\"", "deep", "16", "48000", "2"},
      {L"24", L"48000", L"8", L"", "deep", "24", "48000", "6"},
      {L"32", L"192000", L"2", L"", "deep", "24", "96000", "2"},
      {L"16", L"192000", L"7", L"", "deep", "16", "96000", "6"},
      {L"8", L"8000", L"1", L"", "deep", "8", "8000", "1"},
      // Equal to the limits: converted for its format only, and left as it is (its samples
      // are the source's, checked below).
      {L"16", L"48000", L"2", L"", "plain", "16", "48000", "2"},
      // Within the limits, the format the user's chain makes is judged, not the source's:
      // a chain that raises the rate, the depth or the channels is brought back within.
      {L"16", L"48000", L"2", L"-dspeffect1=\"Resample=-frequency={qt}96000{qt}\"", "plain", "16", "48000", "2"},
      {L"16", L"48000", L"2", L"-dspeffect1=\"Bit Depth=-depth={qt}24{qt}\"", "plain", "16", "48000", "2"},
      {L"16", L"48000", L"2", L"-dspeffect1=\"Channel Count=-channels={qt}4{qt}\"", "plain", "16", "48000", "2"},
      {L"16", L"44100", L"2",
       L"-dspeffect1=\"Resample=-frequency={qt}96000{qt}\" -dspeffect2=\"Bit Depth=-depth={qt}32 float{qt}\"", "plain",
       "16", "44100", "2"},
      // A chain that stays within keeps what it makes; so does a file within wider limits.
      {L"16", L"48000", L"2", L"-dspeffect1=\"Resample=-frequency={qt}22050{qt}\"", "plain", "16", "22050", "2"},
      {L"24", L"96000", L"6", L"", "plain", "16", "48000", "2"},
      {L"32", L"192000", L"7", L"-dspeffect1=\"Resample=-frequency={qt}96000{qt}\"", "plain", "16", "96000", "2"},
  };
  for (const auto& c : cases) {
    const std::string source = c.Source == std::string("deep") ? deep : plain;
    const std::string label = std::string(c.Source) + " " + XStr(c.Bits).GetUTF8() + "/" + XStr(c.Rate).GetUTF8() +
                              "/" + XStr(c.Channels).GetUTF8() + " " + XStr(c.Chain).GetUTF8();
    clsEncodePool pool;
    Configure(pool, 1);
    NTag settings;
    SetAll(settings, {{L"LossyEnc", L"FLAC"}, {L"BitDepth", c.Bits}, {L"Frequency", c.Rate},
                      {L"Channel", c.Channels}, {L"DSPSettings", c.Chain}});
    const uint32_t entry = pool.OpenRunEntry(settings);
    const auto done = RunAll(pool, entry, {source});
    ASSERT_EQ(done.size(), 1u) << label;
    EXPECT_EQ(done[0].Error, "") << label;
    EXPECT_EQ(std::filesystem::path(done[0].OutputPath).extension(), ".flac") << label;
    EXPECT_EQ(Soxi("-b", done[0].OutputPath), c.WantBits) << label;
    EXPECT_EQ(Soxi("-r", done[0].OutputPath), c.WantRate) << label;
    EXPECT_EQ(Soxi("-c", done[0].OutputPath), c.WantChannels) << label;
    // Half a second whatever the rate.
    EXPECT_NEAR(std::atof(Soxi("-D", done[0].OutputPath).c_str()), 0.5, 0.01) << label;
    // A file within its limits and with no chain is only re-encoded: the same samples.
    if (source == plain && *c.Chain == 0) {
      EXPECT_EQ(ShellOutput("sox -V1 " + Quote(done[0].OutputPath) + " -t raw - | sha256sum"),
                ShellOutput("sox -V1 " + Quote(plain) + " -t raw - | sha256sum"))
          << label;
    }
    pool.CloseRunEntry(entry);
  }
}

TEST_F(EncodePoolConversionTest, AQuoteInAFileNameAddsNoOption) {
  const std::string source = Library("a\"b -outfile=x.wav.wav");
  MakeTone(source, 0.5, 16);
  clsEncodePool pool;
  Configure(pool, 1);
  NTag settings;
  SetAll(settings, {{L"LossyEnc", L"Wave"}, {L"DSPSettings", L"-dspeffect1=\"Bit Depth=-depth=8\""}});
  const uint32_t entry = pool.OpenRunEntry(settings);
  const auto done = RunAll(pool, entry, {source});
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Error, "");
  // The effect of the sync's chain ran on the right file into the right output.
  EXPECT_EQ(std::filesystem::path(done[0].OutputPath).extension(), ".wav");
  EXPECT_EQ(Soxi("-b", done[0].OutputPath), "8");
  EXPECT_EQ(Soxi("-s", done[0].OutputPath), Soxi("-s", source));
  pool.CloseRunEntry(entry);
  // No option of the file name took effect: no file named after it anywhere.
  for (const std::string& folder : {scratch_.Path(), std::filesystem::current_path().string()})
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
      EXPECT_NE(item.path().filename().string().rfind("x.wav", 0), 0u) << item.path();
}

// The converter's status lines ("MSGTO: kVC: ...") are for a parent that reads them: the
// pool does not, and they must not end up in the program's own standard output.
TEST_F(EncodePoolConversionTest, TheConvertersStatusLinesStayOutOfTheProgramsOutput) {
  const std::string source = Library("status.wav");
  MakeTone(source, 0.5, 16);
  const std::string captured = scratch_.Path() + "/stdout.txt";
  std::fflush(stdout);
  const int saved = dup(1);
  ASSERT_GE(saved, 0);
  const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(dup2(file, 1), 1);
  close(file);
  std::vector<Finished> done;
  {
    clsEncodePool pool;
    Configure(pool, 1);
    NTag settings;
    SetAll(settings, {{L"LossyEnc", L"AIFF"}});
    const uint32_t entry = pool.OpenRunEntry(settings);
    done = RunAll(pool, entry, {source});
    pool.CloseRunEntry(entry);
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Error, "");
  const std::vector<uint8_t> bytes = ReadBytes(captured);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.find("MSGTO"), std::string::npos) << text;
}

TEST_F(EncodePoolConversionTest, CopyRuleWithRealSources) {
  const std::string alac = Library("alac.m4a");
  const std::string alacMp4 = Library("alac.mp4");
  const std::string aac = Library("aac.m4a");
  const std::string upper = Library("loud.MP3");
  const std::string flac24 = Library("deep.flac");
  const std::string flac16 = Library("plain.flac");
  MakeTone(Library("src.wav"), 1.0, 16);
  const std::string src = Quote(Library("src.wav"));
  ASSERT_EQ(Shell("ffmpeg -v error -i " + src + " -c:a alac " + Quote(alac)), 0);
  ASSERT_EQ(Shell("ffmpeg -v error -i " + src + " -c:a alac -f mp4 " + Quote(alacMp4)), 0);
  ASSERT_EQ(Shell("ffmpeg -v error -i " + src + " -c:a aac -b:a 128k " + Quote(aac)), 0);
  ASSERT_EQ(Shell("lame --silent " + src + " " + Quote(upper)), 0);
  ASSERT_EQ(Shell("sox " + src + " -b 24 " + Quote(flac24)), 0);
  ASSERT_EQ(Shell("flac -s " + src + " -o " + Quote(flac16)), 0);
  std::filesystem::remove(Library("src.wav"));

  clsEncodePool pool;
  Configure(pool, 2);
  NTag settings;
  SetAll(settings, {{L"Copy1To1", L".m4aLOSSLESS;.mp3;.flac"}, {L"LossyEnc", L"Wave"}, {L"BitDepth", L"16"},
                    {L"Frequency", L"48000"}, {L"Channel", L"2"}});
  const uint32_t entry = pool.OpenRunEntry(settings);
  const std::vector<std::string> files = {alac, alacMp4, aac, upper, flac24, flac16};
  const auto done = RunAll(pool, entry, files);
  ASSERT_EQ(done.size(), files.size());
  const std::map<std::string, bool> copied = {{alac, true},    {alacMp4, true}, {aac, false},
                                              {upper, true},   {flac24, false}, {flac16, true}};
  for (const auto& [file, isCopy] : copied) {
    const Finished* item = Find(done, file);
    ASSERT_TRUE(item) << file;
    EXPECT_EQ(item->Error, "") << file;
    if (isCopy) {
      EXPECT_EQ(item->Output, ReadBytes(file)) << file;
      EXPECT_EQ(std::filesystem::path(item->OutputPath).extension(), std::filesystem::path(file).extension());
    } else {
      EXPECT_EQ(std::filesystem::path(item->OutputPath).extension(), ".wav") << file;
      EXPECT_NE(Soxi("-s", item->OutputPath), "") << file;
    }
  }
  pool.CloseRunEntry(entry);
}

TEST_F(EncodePoolConversionTest, LosslessSourcesTakeTheLosslessEncoderWhenThereIsOne) {
  const std::string flac = Library("a.flac");
  const std::string mp3 = Library("b.mp3");
  MakeTone(Library("src.wav"), 0.5, 16);
  ASSERT_EQ(Shell("flac -s " + Quote(Library("src.wav")) + " -o " + Quote(flac)), 0);
  ASSERT_EQ(Shell("lame --silent " + Quote(Library("src.wav")) + " " + Quote(mp3)), 0);
  std::filesystem::remove(Library("src.wav"));

  const struct {
    const wchar_t* Lossless;
    const char* FlacOutput;
    const char* FlacBits;
  } cases[] = {
      // No lossless encoder: the lossy one with its own settings.
      {L"", ".wav", "8"},
      {L"WavPack", ".wv", "16"},
  };
  for (const auto& c : cases) {
    clsEncodePool pool;
    Configure(pool, 2);
    NTag settings;
    SetAll(settings, {{L"LossyEnc", L"Wave"}, {L"LossyEncSettings", L"-bits=8"}, {L"LosslessEnc", c.Lossless},
                      {L"LosslessEncSettings", L""}});
    const uint32_t entry = pool.OpenRunEntry(settings);
    const auto done = RunAll(pool, entry, {flac, mp3});
    ASSERT_EQ(done.size(), 2u);
    const Finished* fromFlac = Find(done, flac);
    const Finished* fromMp3 = Find(done, mp3);
    ASSERT_TRUE(fromFlac && fromMp3);
    EXPECT_EQ(fromFlac->Error, "");
    EXPECT_EQ(fromMp3->Error, "");
    EXPECT_EQ(std::filesystem::path(fromFlac->OutputPath).extension(), c.FlacOutput);
    EXPECT_EQ(Soxi("-b", fromFlac->OutputPath), c.FlacBits);
    EXPECT_EQ(std::filesystem::path(fromMp3->OutputPath).extension(), ".wav");
    EXPECT_EQ(Soxi("-b", fromMp3->OutputPath), "8");
    pool.CloseRunEntry(entry);
  }
}

TEST_F(EncodePoolConversionTest, UnsupportedFormatIsCopiedOnlyWhenListed) {
  const std::string strange = Library("strange.ogg");
  WriteBytes(strange, std::string(8192, 'q'));
  const struct {
    const wchar_t* Copy1To1;
    bool Copied;
  } cases[] = {{L".ogg", true}, {L".oggLOSSY", true}, {L".mp3", false}};
  for (const auto& c : cases) {
    clsEncodePool pool;
    Configure(pool, 1);
    NTag settings;
    SetAll(settings, {{L"Copy1To1", c.Copy1To1}, {L"LossyEnc", L"Wave"}, {L"BitDepth", L"16"}});
    const uint32_t entry = pool.OpenRunEntry(settings);
    const auto done = RunAll(pool, entry, {strange});
    ASSERT_EQ(done.size(), 1u);
    if (c.Copied) {
      EXPECT_EQ(done[0].Error, "");
      EXPECT_EQ(done[0].Output, ReadBytes(strange));
      EXPECT_EQ(done[0].Info.WFXEx.Format.nChannels, 0);
      EXPECT_EQ(done[0].Info.WFXEx.Format.nSamplesPerSec, 0u);
    } else {
      EXPECT_EQ(done[0].Error, "Unsupported file format: " + strange);
    }
    pool.CloseRunEntry(entry);
  }
}

// A file whose tags cannot be written is not passed off as a finished one: an Ogg Vorbis
// file cut short decodes and is copied, but its comment header cannot be rewritten.
TEST_F(EncodePoolConversionTest, ATagWriteThatKeepsFailingFailsTheJob) {
  const std::string whole = Library("whole.ogg");
  const std::string cut = Library("cut.ogg");
  MakeTone(Library("src.wav"), 2.0, 16);
  ASSERT_EQ(Shell("oggenc -Q -t Song -a Someone " + Quote(Library("src.wav")) + " -o " + Quote(whole)), 0);
  const std::vector<uint8_t> bytes = ReadBytes(whole);
  ASSERT_GT(bytes.size(), 4000u);
  WriteBytes(cut, std::string(bytes.begin(), bytes.end() - 1500));

  clsEncodePool pool;
  Configure(pool, 2);
  NTag settings;
  SetAll(settings, {{L"Copy1To1", L".ogg"}, {L"LossyEnc", L"Wave"}, {L"BitDepth", L"32"},
                    {L"Frequency", L"48000"}, {L"Channel", L"2"}, {L"RewriteTags", L"1"}});
  const uint32_t entry = pool.OpenRunEntry(settings);
  const auto done = RunAll(pool, entry, {whole, cut});
  ASSERT_EQ(done.size(), 2u);
  const Finished* good = Find(done, whole);
  const Finished* bad = Find(done, cut);
  ASSERT_TRUE(good && bad);
  EXPECT_EQ(good->Error, "");
  EXPECT_EQ(bad->Error.rfind("Unable to write tags to ", 0), 0u) << bad->Error;
  EXPECT_NE(bad->Error.find("  for source file: " + cut), std::string::npos) << bad->Error;
  pool.CloseRunEntry(entry);
}

// With album ReplayGain each source folder is one batch: none of its files is handed out
// before all of them are converted and the batch end has written the album's gain.
TEST_F(EncodePoolConversionTest, AlbumModeReleasesAFolderAfterItsBatchEnd) {
  std::vector<std::string> files;
  std::map<std::string, std::string> folderOf;
  for (const std::string folder : {"loud", "quiet"}) {
    std::filesystem::create_directories(Library(folder));
    for (int i = 1; i <= 3; ++i) {
      const std::string file = Library(folder + "/t" + std::to_string(i) + ".wav");
      MakeTone(file, 0.5 + 0.2 * i, 16, 44100, 2, folder == std::string("loud") ? 0.8 : 0.1);
      // The folders' files are queued interleaved; the pool groups them.
      files.push_back(file);
      folderOf[file] = folder;
    }
  }
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return std::filesystem::path(a).filename() < std::filesystem::path(b).filename();
  });

  clsEncodePool pool;
  Configure(pool, 1);
  NTag settings;
  SetAll(settings, {{L"LossyEnc", L"FLAC"}, {L"DSPSettings", L"-dspeffect1=\"ReplayGain=-albummode=1\""}});
  const uint32_t entry = pool.OpenRunEntry(settings);
  std::vector<STEncodeJobRequest> requests;
  for (const std::string& file : files)
    requests.push_back(Request(file));
  pool.AddJobs(entry, requests);

  std::vector<std::string> order;
  std::map<std::string, std::set<std::string>> albumGains;
  ForEachFinished(pool, entry, [&](clsEncodePool::Job& job) {
    const std::string source = XNativePath::Encode(job.SourcePath.p);
    EXPECT_EQ(XNativePath::Encode(job.ErrorText.p), "") << source;
    // Read when the job is handed out: the batch end must have run already.
    const std::string gain = ShellOutput("metaflac --show-tag=REPLAYGAIN_ALBUM_GAIN " +
                                         Quote(XNativePath::Encode(job.OutputPath.Path.p)));
    EXPECT_NE(gain, "") << source;
    order.push_back(folderOf[source]);
    albumGains[folderOf[source]].insert(gain);
  });
  ASSERT_EQ(order.size(), 6u);
  // Three of one folder, then three of the other.
  EXPECT_EQ(std::count(order.begin(), order.begin() + 3, order[0]), 3);
  EXPECT_EQ(std::count(order.begin() + 3, order.end(), order[3]), 3);
  EXPECT_NE(order[0], order[3]);
  ASSERT_EQ(albumGains.size(), 2u);
  EXPECT_EQ(albumGains["loud"].size(), 1u);
  EXPECT_EQ(albumGains["quiet"].size(), 1u);
  EXPECT_NE(*albumGains["loud"].begin(), *albumGains["quiet"].begin());
  pool.CloseRunEntry(entry);
  EXPECT_EQ(TempFiles(), std::vector<std::string>());
}

}  // namespace

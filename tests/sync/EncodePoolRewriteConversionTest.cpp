// The tag rewrite inside real conversions of the transcoding pool: what the stored files
// carry when the rewrite changes tags, removes art and shares an album batch with
// ReplayGain.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image/STPictureInfo.h"
#include "sync/EncodePoolTestSupport.h"

using namespace pooltest;

namespace {

// The lines of metaflac's output that hold a comment ("NAME=value"), in order.
std::vector<std::string> CommentLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find('=') != std::string::npos)
      lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

class EncodePoolRewriteConversionTest : public EncodePoolTestBase {
protected:
  // The values of one field of a FLAC file, in order.
  static std::vector<std::string> FlacValues(const std::string& path, const std::string& field) {
    std::vector<std::string> values;
    for (const std::string& line : CommentLines(ShellOutput("metaflac --show-tag=" + field + " " + Quote(path))))
      values.push_back(line.substr(line.find('=') + 1));
    return values;
  }
  static int PictureBlocks(const std::string& path) {
    const std::string count = ShellOutput("metaflac --list --block-type=PICTURE " + Quote(path) +
                                          " | grep -c 'type: 6'");
    return std::atoi(count.c_str());
  }
};

TEST_F(EncodePoolRewriteConversionTest, StoredFilesCarryTheRewrittenTagsAndTheAlbumGain) {
  // One album folder of FLAC files with two artists each and an embedded PNG cover, at
  // different levels so that track gains differ and the album gain is shared.
  std::filesystem::create_directories(Library("album"));
  const std::string png = Library("front.png");
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i color=blue:s=120x80 -frames:v 1 " + Quote(png)), 0);
  std::vector<std::string> files;
  for (int i = 1; i <= 3; ++i) {
    const std::string wave = Library("album/t" + std::to_string(i) + ".wav");
    MakeTone(wave, 0.6 + 0.2 * i, 16, 44100, 2, 0.15 * i);
    const std::string flac = Library("album/t" + std::to_string(i) + ".flac");
    ASSERT_EQ(Shell("flac -s -f -o " + Quote(flac) + " " + Quote(wave)), 0);
    std::filesystem::remove(wave);
    ASSERT_EQ(Shell("metaflac --set-tag=ARTIST=First --set-tag=ARTIST=Second --set-tag=ALBUM=Record "
                    "--set-tag=TITLE=T" + std::to_string(i) + " --import-picture-from=" + Quote(png) + " " +
                    Quote(flac)),
              0);
    ASSERT_EQ(PictureBlocks(flac), 1);
    files.push_back(flac);
  }

  clsEncodePool pool;
  Configure(pool, 2);
  NTag settings;
  SetAll(settings, {{L"LossyEnc", L"FLAC"},
                    {L"DSPSettings",
                     L"-dspeffect1=\"ID Tag Processing=-add0={qt}comment=rewritten{qt}\" "
                     // Album mode by tags, as the ReplayGain settings page writes it.
                     L"-dspeffect2=\"ReplayGain=-albummode={qt}0{qt}\""},
                    {L"ArtMode", L"4"},
                    {L"RemoveMultiArtists", L"1"}});
  const uint32_t entry = pool.OpenRunEntry(settings);
  pool.AddJobs(entry, [&] {
    std::vector<STEncodeJobRequest> requests;
    for (const std::string& file : files)
      requests.push_back(Request(file));
    return requests;
  }());

  std::set<std::string> albumGains;
  std::set<std::string> trackGains;
  int collected = 0;
  ForEachFinished(pool, entry, [&](clsEncodePool::Job& job) {
    ++collected;
    const std::string source = XNativePath::Encode(job.SourcePath.p);
    const std::string output = XNativePath::Encode(job.OutputPath.Path.p);
    ASSERT_EQ(XNativePath::Encode(job.ErrorText.p), "") << source;
    // The rewrite's tags, written over the converter's.
    EXPECT_EQ(FlacValues(output, "ARTIST"), std::vector<std::string>{"First"}) << source;
    EXPECT_EQ(FlacValues(output, "COMMENT"), std::vector<std::string>{"rewritten"}) << source;
    EXPECT_EQ(FlacValues(output, "ALBUM"), std::vector<std::string>{"Record"}) << source;
    EXPECT_EQ(PictureBlocks(output), 0) << source;
    // The cover travels beside the track, as JPEG.
    const STPictureInfo art(job.ArtBytes.data, static_cast<size_t>(job.ArtBytes.used));
    EXPECT_STREQ(art.TypeName, "JPEG") << source;
    EXPECT_EQ(art.Width, 120u);
    EXPECT_EQ(art.Height, 80u);
    // The track items survive the rewrite; the album items come from the batch end.
    const auto track = FlacValues(output, "REPLAYGAIN_TRACK_GAIN");
    const auto album = FlacValues(output, "REPLAYGAIN_ALBUM_GAIN");
    ASSERT_EQ(track.size(), 1u) << source;
    ASSERT_EQ(album.size(), 1u) << source;
    trackGains.insert(track[0]);
    albumGains.insert(album[0]);
  });
  EXPECT_EQ(collected, 3);
  EXPECT_EQ(trackGains.size(), 3u);
  EXPECT_EQ(albumGains.size(), 1u);
  pool.CloseRunEntry(entry);
}

// The comments of a FLAC file as "NAME=value" lines, the names in capitals (comment
// names are case-blind), sorted.
std::vector<std::string> FlacComments(const std::string& path) {
  std::vector<std::string> lines = CommentLines(ShellOutput("metaflac --export-tags-to=- " + Quote(path)));
  for (std::string& line : lines)
    std::transform(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(line.find('=')), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct OnceCase {
  const char* Name;
  std::vector<std::pair<const wchar_t*, const wchar_t*>> Settings;
  bool FolderPicture;
  bool Converted;
};

class EncodePoolRewriteOnceTest : public EncodePoolRewriteConversionTest,
                                  public ::testing::WithParamInterface<OnceCase> {};

// The comments of a FLAC file as "NAME=value" lines with the names as the file spells
// them, sorted.
std::vector<std::string> FlacCommentsAsSpelled(const std::string& path) {
  std::vector<std::string> lines = CommentLines(ShellOutput("metaflac --export-tags-to=- " + Quote(path)));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Whether the file is copied and retagged or converted, each of the source's items is
// stored once, under the source's own name: the stored file's items are not the
// rewrite's tags plus the file's own, and "date=" does not become "Date=".
TEST_P(EncodePoolRewriteOnceTest, EachSourceItemOnce) {
  const OnceCase& c = GetParam();
  std::filesystem::create_directories(Library("album"));
  // One source for each spelling of two fields that the comment mapping renames; the
  // second is spelled as the writer spells them.
  const std::pair<const char*, const char*> kSpellings[] = {
      {"date", "tracknumber"}, {"Date", "TRACKNUMBER"}, {"DATE", "TrackNumber"}};
  std::vector<std::string> flacs;
  std::map<std::string, std::vector<std::string>> sources;
  for (const auto& [date, track] : kSpellings) {
    const std::string wave = Library("album/one.wav");
    MakeTone(wave, 0.3, 16);
    const std::string flac = Library("album/s" + std::to_string(flacs.size()) + ".flac");
    ASSERT_EQ(Shell("flac -s -f -o " + Quote(flac) + " " + Quote(wave)), 0);
    std::filesystem::remove(wave);
    ASSERT_EQ(Shell("metaflac --remove-all-tags --set-tag=ENCODER=MyEnc --set-tag=TITLE=One "
                    "--set-tag=ARTIST=Band --set-tag=ALBUM=Record --set-tag=COMMENT=kept --set-tag=" +
                    std::string(date) + "=2001 --set-tag=" + track + "=3 " + Quote(flac)),
              0);
    flacs.push_back(flac);
    sources[flac] = FlacCommentsAsSpelled(flac);
    ASSERT_EQ(sources[flac].size(), 7u);
  }
  if (c.FolderPicture) {
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i color=red:s=40x30 -frames:v 1 " + Quote(Library("album/folder.jpg"))),
              0);
  }

  clsEncodePool pool;
  Configure(pool, 1);
  NTag settings;
  SetAll(settings, {{L"BitDepth", L"32"}, {L"Frequency", L"192000"}, {L"Channel", L"8"}});
  for (const auto& [name, value] : c.Settings)
    settings.SetTag(name, value);
  const uint32_t entry = pool.OpenRunEntry(settings);
  const std::vector<Finished> done = RunAll(pool, entry, flacs);
  ASSERT_EQ(done.size(), flacs.size());
  for (const Finished& one : done) {
    SCOPED_TRACE(one.Source);
    ASSERT_EQ(one.Error, "");
    // A retagged copy is a file of its own; the source is never written.
    ASSERT_NE(one.OutputPath, one.Source);
    const std::vector<std::string>& source = sources[one.Source];
    EXPECT_EQ(FlacCommentsAsSpelled(one.Source), source);
    const std::vector<std::string> stored = FlacCommentsAsSpelled(one.OutputPath);
    // A new encoding names its own encoder in place of the source's.
    for (const std::string& line : source) {
      if (!c.Converted || line.rfind("ENCODER=", 0) != 0) {
        EXPECT_EQ(std::count(stored.begin(), stored.end(), line), 1) << line;
      }
    }
    const std::vector<std::string> folded = FlacComments(one.OutputPath);
    const auto encoderItems = std::count_if(folded.begin(), folded.end(),
                                            [](const std::string& line) { return line.rfind("ENCODER=", 0) == 0; });
    EXPECT_EQ(encoderItems, 1);
    if (!c.Converted) {
      EXPECT_EQ(stored, source);
    }
    // The note of the names is no comment of the copy.
    EXPECT_EQ(ShellOutput("grep -c commentnames " + Quote(one.OutputPath)), "0");
    EXPECT_EQ(PictureBlocks(one.OutputPath), c.FolderPicture ? 1 : 0);
  }
  pool.CloseRunEntry(entry);
}

const OnceCase kOnceCases[] = {
    {"CopyRewritten", {{L"Copy1To1", L".flac"}, {L"RewriteTags", L"1"}, {L"ArtMode", L"1"}}, false, false},
    {"CopyWithImportedPicture", {{L"Copy1To1", L".flac"}, {L"ArtMode", L"0"}}, true, false},
    {"Converted", {{L"Copy1To1", L".none"}, {L"LosslessEnc", L"FLAC"}, {L"LossyEnc", L"FLAC"}, {L"RewriteTags", L"1"}},
     false, true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, EncodePoolRewriteOnceTest, ::testing::ValuesIn(kOnceCases),
                         [](const ::testing::TestParamInfo<OnceCase>& info) { return std::string(info.param.Name); });

}  // namespace

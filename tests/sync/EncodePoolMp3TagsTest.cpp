// The tags of mp3 files a sync converts: whatever the pace of the workers and of the
// converters beside them, every run leaves the same tag kinds with every field in each
// converted file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "sync/EncodePoolTestSupport.h"
#include "tags/NTag.h"
#include "tags/id3v2/TagID3v2.h"

using namespace pooltest;

namespace {

// What was read back from one converted file. The two flags come from raw bytes and V2 from the
// tag reader, so HasV2 with an empty map means a tag header was there but no fields were read.
struct Mp3Tags {
  bool HasV2 = false;
  bool HasV1 = false;
  std::map<std::string, std::string> V2;  // field name, lower case, to its value
};

// An ID3v2 tag opens the file with "ID3" in a 10-byte header; an ID3v1 tag is the last 128 bytes
// and starts with "TAG". The size checks stand first so that a short or empty file is never
// indexed out of range.
Mp3Tags ReadMp3Tags(const std::string& path) {
  Mp3Tags result;
  const std::vector<uint8_t> bytes = ReadBytes(path);
  result.HasV2 = bytes.size() >= 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3';
  result.HasV1 = bytes.size() >= 128 && bytes[bytes.size() - 128] == 'T' && bytes[bytes.size() - 127] == 'A' &&
                 bytes[bytes.size() - 126] == 'G';
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return result;
  {
    // The inner block ends the reader before the descriptor it works on is closed.
    TagID3v2 reader(fd, 0);
    NTag tags;
    if (reader.HasTag() && reader.ReadTags(tags, false)) {
      for (int64_t i = 0; i < tags.Count(); ++i) {
        const STInternalTag* item = tags.GetAt(i);
        std::string name = XNativePath::Encode(item->Name.p);
        // Lower-case names let the test look up "title" however the tag spells it. The cast
        // matters because tolower is undefined for negative char values, which UTF-8 bytes can be.
        for (char& c : name)
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A name that occurs twice keeps its last value.
        result.V2[name] = XNativePath::Encode(item->Value.p);
      }
    }
  }
  ::close(fd);
  return result;
}

class EncodePoolMp3TagsTest : public EncodePoolTestBase {};

TEST_F(EncodePoolMp3TagsTest, EveryRunGivesEveryConvertedFileTheSameTags) {
  // Titles longer than an ID3v1 field and a name outside ASCII: only an ID3v2 tag holds
  // them whole.
  struct Track {
    const char* Name;
    const char* Title;
    double Seconds;
    bool Mp3;  // an mp3 source, copied and retagged; otherwise FLAC, converted
  };
  const Track tracks[] = {{"01 Joga", "Jóga (String and Vocal Mix by the Brodsky Quartet)", 2.0, false},
                          {"02 Hunter", "Hunter (Live at the Royal Albert Hall, 1997 edition)", 1.0, false},
                          {"03 Bachelorette", "Bachelorette, sung in Icelandic for the film", 1.5, false},
                          {"04 All Neon Like", "All Neon Like (the longer version of the album)", 1.0, true}};
  std::vector<std::string> files;
  for (const Track& track : tracks) {
    const std::string wave = Library(std::string(track.Name) + ".wav");
    MakeTone(wave, track.Seconds, 16, 44100, 2);
    // "01 Joga" gives "01", the track number written to the source.
    const std::string number = std::string(track.Name).substr(0, 2);
    std::string file;
    if (track.Mp3) {
      file = Library(std::string(track.Name) + ".mp3");
      ASSERT_EQ(Shell("lame --quiet -b 96 --add-id3v2 --ta Björk --tl Homogenic --ty 1997 --tn " + number +
                      " --tg Electronic --tt " + Quote(track.Title) + " " + Quote(wave) + " " + Quote(file)),
                0);
    } else {
      file = Library(std::string(track.Name) + ".flac");
      ASSERT_EQ(Shell("flac -s -f -o " + Quote(file) + " " + Quote(wave)), 0);
      // The title is quoted together with its option, since its spaces and parentheses would
      // otherwise split or break the shell command.
      ASSERT_EQ(Shell("metaflac --set-tag=ARTIST=Björk --set-tag=ALBUM=Homogenic --set-tag=DATE=1997 "
                      "--set-tag=TRACKNUMBER=" + number + " --set-tag=GENRE=Electronic " +
                      Quote("--set-tag=TITLE=" + std::string(track.Title)) + " " + Quote(file)),
                0);
    }
    std::filesystem::remove(wave);
    files.push_back(file);
  }

  constexpr int kRuns = 4;
  // Keyed by the source's stem, so the order in which jobs finish does not matter.
  std::map<std::string, Mp3Tags> first;
  for (int run = 0; run < kRuns; ++run) {
    // A new pool for each run: no worker or entry is carried over from the run before.
    clsEncodePool pool;
    // The program itself as the converter: it finds lame in its tool folder.
    pool.SetTransmuterExecutable(XNativePath::Decode(ORBISYNC_BINARY_DIR "/app/orbisync"));
    pool.SetWantedWorkers(3);
    NTag settings;
    // The DSP value already sits in double quotes, so the pair inside it is written as {qt}.
    SetAll(settings, {{L"LossyEnc", L"mp3 (Lame)"},
                      {L"LossyEncSettings", L"-b=\"56\""},
                      {L"DSPSettings", L"-dspeffect1=\"Channel Count=-channels={qt}1{qt}\""},
                      {L"Copy1To1", L".mp3"},
                      // The rewrite of the tags runs on every converted file.
                      {L"RemoveMultiArtists", L"1"}});
    const uint32_t entry = pool.OpenRunEntry(settings);
    const std::vector<Finished> done = RunAll(pool, entry, files);
    ASSERT_EQ(done.size(), files.size());
    for (const Finished& item : done) {
      ASSERT_EQ(item.Error, "") << item.Source;
      const Mp3Tags tags = ReadMp3Tags(item.OutputPath);
      SCOPED_TRACE(item.Source + " in run " + std::to_string(run));
      EXPECT_TRUE(tags.HasV2);
      // Leads from the job back to its track: "02 Hunter.flac" has the stem "02 Hunter", which
      // equals Track::Name.
      const std::string base = std::filesystem::path(item.Source).stem().string();
      const Track* track = nullptr;
      for (const Track& t : tracks)
        if (base == t.Name)
          track = &t;
      ASSERT_NE(track, nullptr);
      // A missing field compares as "" and fails the expectation; at() alone would throw and end
      // the test.
      EXPECT_EQ(tags.V2.count("title") ? tags.V2.at("title") : "", track->Title);
      EXPECT_EQ(tags.V2.count("artist") ? tags.V2.at("artist") : "", "Björk");
      EXPECT_EQ(tags.V2.count("album") ? tags.V2.at("album") : "", "Homogenic");
      EXPECT_EQ(tags.V2.count("genre") ? tags.V2.at("genre") : "", "Electronic");
      EXPECT_EQ(tags.V2.count("year") ? tags.V2.at("year") : "", "1997");
      // Compared as numbers, so "1", "01" and "1/4" all match "01 Joga", where atoi stops at the
      // space.
      EXPECT_EQ(std::atoi(tags.V2.count("track") ? tags.V2.at("track").c_str() : ""), std::atoi(track->Name));
      // emplace leaves an existing entry alone: run 0 stores its tags, and runs 1 to 3 are
      // compared with those.
      auto [at, fresh] = first.emplace(base, tags);
      if (!fresh) {
        // Whether an ID3v1 tag exists is left open, but it must not vary between runs. Comparing
        // whole maps also catches fields beyond the six checked above.
        EXPECT_EQ(tags.HasV1, at->second.HasV1);
        EXPECT_EQ(tags.V2, at->second.V2);
      }
    }
    pool.CloseRunEntry(entry);
  }
}

}  // namespace

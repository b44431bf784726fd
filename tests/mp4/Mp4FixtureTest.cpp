// Files written by ffmpeg and by other encoders, opened through the reader bridge: the
// sample lists and stream properties must be what ffprobe reports for the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "Mp4Listing.h"
#include "fixtures/ScratchFolder.h"

using namespace mp4test;

namespace {

void WriteBytes(const std::string& path, const Bytes& bytes, size_t count) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(std::min(count, bytes.size())));
}

const char* const kTone = "sine=frequency=440:sample_rate=44100:duration=3";
const char* const kSixChannels =
    "aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t)|sin(660*2*PI*t)|0.1*sin(55*2*PI*t)|sin(880*2*PI*t)|"
    "sin(990*2*PI*t):s=48000:d=1";

struct Generated {
  const char* name;
  std::string command;  // ffmpeg arguments behind the input
};

class Mp4Fixtures : public testing::Test {
protected:
  static void SetUpTestSuite() {
    folder_ = new ScratchFolder();
    const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    const std::string fs = folder_->File("aac_faststart.m4a");
    commandsOk_ = true;
    auto run = [&](const std::string& command) {
      bool ok = false;
      mp4test::Run(command + " 2>&1", &ok);
      commandsOk_ = commandsOk_ && ok;
    };
    run(ff + "-f lavfi -i " + kTone + " -ac 2 -c:a aac -b:a 96k -movflags +faststart " + Quote(fs));
    // The same packets with the movie box at the end, and as fragments.
    run(ff + "-i " + Quote(fs) + " -c copy " + Quote(folder_->File("aac_moov_end.m4a")));
    run(ff + "-i " + Quote(fs) + " -c copy -movflags frag_keyframe+empty_moov " +
        Quote(folder_->File("aac_fragmented.m4a")));
    run(ff + "-f lavfi -i \"" + kSixChannels + "\" -af aformat=channel_layouts=5.1 -c:a alac -sample_fmt s32p " +
        Quote(folder_->File("alac_24_51.m4a")));
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string Path(const char* name) { return folder_->File(name); }

  static ScratchFolder* folder_;
  static bool commandsOk_;
};

ScratchFolder* Mp4Fixtures::folder_ = nullptr;
bool Mp4Fixtures::commandsOk_ = false;

void ExpectLikeProbe(const std::string& path, const Listing& list) {
  bool ok = false;
  const std::vector<Sample> probe = ProbeSamples(path, &ok);
  ASSERT_TRUE(ok) << path;
  ASSERT_FALSE(probe.empty()) << path;
  EXPECT_EQ(list.samples, probe) << path;
  EXPECT_EQ(std::to_string(list.rate), ProbeStreamField(path, "sample_rate")) << path;
  EXPECT_EQ(std::to_string(list.channels), ProbeStreamField(path, "channels")) << path;
  EXPECT_TRUE(list.framesMatch) << path;
  EXPECT_EQ(list.framesRead, list.samples.size()) << path;
}

TEST_F(Mp4Fixtures, SampleListsAndPropertiesEqualFfprobe) {
  ASSERT_TRUE(commandsOk_);
  for (const char* name : {"aac_faststart.m4a", "aac_moov_end.m4a", "aac_fragmented.m4a", "alac_24_51.m4a"}) {
    SCOPED_TRACE(name);
    const Listing list = ListSamples(Path(name));
    ASSERT_TRUE(list.opened) << list.error;
    EXPECT_EQ(list.error, "");
    ExpectLikeProbe(Path(name), list);
  }
  const Listing alac = ListSamples(Path("alac_24_51.m4a"));
  EXPECT_EQ(alac.codec, lib4qv::kCodecALAC);
  EXPECT_EQ(alac.bits, 24u);
  EXPECT_EQ(alac.channels, 6u);
}

TEST_F(Mp4Fixtures, FaststartMoovAtEndAndFragmentsGiveTheSameSamples) {
  ASSERT_TRUE(commandsOk_);
  auto sizes = [](const Listing& l) {
    std::vector<uint64_t> s;
    for (const Sample& x : l.samples) s.push_back(x.size);
    return s;
  };
  const Listing fs = ListSamples(Path("aac_faststart.m4a"));
  const Listing end = ListSamples(Path("aac_moov_end.m4a"));
  const Listing frag = ListSamples(Path("aac_fragmented.m4a"));
  ASSERT_GT(fs.samples.size(), 100u);
  EXPECT_EQ(sizes(fs), sizes(end));
  EXPECT_EQ(sizes(fs), sizes(frag));
  // The same bytes, wherever each layout puts them.
  const Bytes a = ReadWhole(Path("aac_faststart.m4a"));
  const Bytes c = ReadWhole(Path("aac_fragmented.m4a"));
  for (size_t i = 0; i < fs.samples.size(); ++i)
    ASSERT_EQ(0, std::memcmp(a.data() + fs.samples[i].offset, c.data() + frag.samples[i].offset, fs.samples[i].size))
        << "sample " << i;
  // The fragments' durations rebuild the same time-to-sample table.
  lib4qv::mp4file one, two;
  clM4AFile f1, f2;
  ASSERT_TRUE(f1.Open(Wide(Path("aac_faststart.m4a")).c_str(), STNStdReport::Silent(), false));
  ASSERT_TRUE(f2.Open(Wide(Path("aac_fragmented.m4a")).c_str(), STNStdReport::Silent(), false));
  EXPECT_EQ(f1.Model->stts_duration(0), f2.Model->stts_duration(0));
}

TEST_F(Mp4Fixtures, CopiesCutBeforeTheMediaDataFailAsIncomplete) {
  ASSERT_TRUE(commandsOk_);
  const std::string source = Path("aac_faststart.m4a");
  const Bytes whole = ReadWhole(source);
  clM4AFile file;
  ASSERT_TRUE(file.Open(Wide(source).c_str(), STNStdReport::Silent(), false));
  const uint64_t moovEnd = file.Model->moov_offset + file.Model->moov_size;
  const Listing full = ListSamples(source);
  ASSERT_FALSE(full.samples.empty());
  // ffmpeg puts a "free" box between the movie box and the media data.
  const uint64_t media = full.samples[0].offset;
  ASSERT_LT(moovEnd + 8, media);

  // Inside "ftyp", inside the movie box at its start, middle and end, right behind it, and
  // inside the media data's header.
  for (uint64_t cut : {uint64_t{10}, file.Model->moov_offset + 12, moovEnd / 2, moovEnd - 3, moovEnd, media - 4}) {
    SCOPED_TRACE(cut);
    const std::string path = Path("cut.m4a");
    WriteBytes(path, whole, cut);
    const Listing list = ListSamples(path);
    EXPECT_FALSE(list.opened);
    EXPECT_EQ(list.error, "invalid or incomplete data");
    EXPECT_NE(list.reportLines.find("Error opening tag reader.  [Open]"), std::string::npos) << list.reportLines;
  }
  // Cut inside the media data, the file opens and every whole sample before the cut reads.
  for (uint64_t cut : {media + 1, media + (whole.size() - media) / 2, uint64_t(whole.size() - 1)}) {
    SCOPED_TRACE(cut);
    const std::string path = Path("cut.m4a");
    WriteBytes(path, whole, cut);
    const Listing list = ListSamples(path);
    ASSERT_TRUE(list.opened) << list.error;
    EXPECT_EQ(list.samples, full.samples);
    size_t inside = 0;
    for (const Sample& s : full.samples) inside += s.offset + s.size <= cut ? 1 : 0;
    EXPECT_EQ(list.framesRead, inside);
    EXPECT_TRUE(list.framesMatch);
  }
}

TEST_F(Mp4Fixtures, CutMovieAtEndAndCutFragmentsFailCleanly) {
  ASSERT_TRUE(commandsOk_);
  struct Case {
    const char* name;
    double where;  // share of the file kept
  };
  for (const Case& c : {Case{"aac_moov_end.m4a", 0.5}, Case{"aac_moov_end.m4a", 0.99}, Case{"aac_fragmented.m4a", 0.03},
                        Case{"aac_fragmented.m4a", 0.045}}) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.where));
    const Bytes whole = ReadWhole(Path(c.name));
    const std::string path = Path("cut2.m4a");
    WriteBytes(path, whole, size_t(whole.size() * c.where));
    const Listing list = ListSamples(path);
    EXPECT_FALSE(list.opened);
    EXPECT_TRUE(list.error == "invalid or incomplete data" || list.error == "moov box not found") << list.error;
  }
}

// The public test files: each opens with ffprobe's sample list, or fails with an error line.
TEST(Mp4PublicFiles, OpenWithFfprobesSamplesOrFailCleanly) {
  const std::filesystem::path folder = std::filesystem::path(ORBISYNC_SOURCE_DIR) / "tests/fixtures/m4a";
  std::map<std::string, bool> expectOpen = {
      {"alac-mono-tail.m4a", true}, {"alac_s16_stereo.m4a", true}, {"alac_s32_stereo.m4a", true},
      {"empty_alac.m4a", true},     {"fdk_he_v1.m4a", true},       {"itunes811.m4a", true},
      {"m4a_codec_alac.m4a", true}, {"zero-length-mdat.m4a", true},
      // Cut short: every chunk offset lies behind the end of the file (ffprobe lists no packet).
      {"malformed/ilst-is-last.m4a", false},
  };
  for (const auto& [name, opens] : expectOpen) {
    SCOPED_TRACE(name);
    const std::string path = (folder / name).string();
    ASSERT_TRUE(std::filesystem::exists(path));
    const Listing list = ListSamples(path);
    ASSERT_EQ(list.opened, opens) << list.error << list.reportLines;
    if (!list.opened) continue;
    bool ok = false;
    const std::vector<Sample> probe = ProbeSamples(path, &ok);
    const uint64_t size = std::filesystem::file_size(path);
    // ffprobe stops at the end of a cut file; the tables name the samples behind it too.
    size_t inside = 0;
    for (const Sample& s : list.samples) inside += s.offset + s.size <= size ? 1 : 0;
    ASSERT_GE(list.samples.size(), probe.size());
    for (size_t i = 0; i < probe.size(); ++i) EXPECT_EQ(list.samples[i], probe[i]) << "sample " << i;
    for (size_t i = probe.size(); i < list.samples.size(); ++i)
      EXPECT_GT(list.samples[i].offset + list.samples[i].size, size) << "sample " << i;
    EXPECT_EQ(list.framesRead, inside);
    EXPECT_TRUE(list.framesMatch);
    // HE-AAC that signals its SBR layer only inside the audio data: the configuration (all
    // the container says) gives the core rate, half of what ffprobe's decoder finds.
    const std::string rate = ProbeStreamField(path, "sample_rate");
    if (name == "fdk_he_v1.m4a" || name == "zero-length-mdat.m4a") {
      EXPECT_EQ(list.codec, lib4qv::kCodecMP4A);
      EXPECT_EQ(std::to_string(2 * list.rate), rate);
    } else {
      EXPECT_EQ(std::to_string(list.rate), rate);
    }
    EXPECT_EQ(std::to_string(list.channels), ProbeStreamField(path, "channels"));
  }
}

}  // namespace

// Conversions through the program ("orbisync -transmuter") from a tagged WAV file to WAV,
// AIFF, FLAC and MP3, onto a new output and onto an older one, with every file call of
// the program failing in turn and with kills at moments spread over the run.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "faults/FaultDriver.h"
#include "fixtures/ScratchFolder.h"

namespace {

struct Format {
  const char* Module;     // the encoder module's name
  const char* Extension;  // of the output
  bool Lossless;
};

const Format kFormats[] = {
    {"Wave", "wav", true},
    {"AIFF", "aif", true},
    {"FLAC", "flac", true},
    {"mp3 (Lame)", "mp3", false},
};

constexpr const char* kTitle = "Fault Tone";
constexpr const char* kArtist = "The Drivers";

// The source and the older outputs, made once with sox and ffmpeg and copied into the
// work folder before every run.
class Material {
 public:
  static Material& Get() {
    static Material material;
    return material;
  }
  std::string Source;
  std::string SourcePCM;  // 16-bit little-endian samples, as ffmpeg decodes the source
  std::string Older(const Format& format) {
    std::lock_guard<std::mutex> lock(Mutex);
    const std::string path = Folder.File(std::string("older.") + format.Extension);
    if (faults::ReadFile(path).empty())
      faults::RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "sine=frequency=220:sample_rate=44100:duration=2", "-ac", "2", "-metadata", "title=Older",
                       path});
    return faults::ReadFile(path);
  }

 private:
  Material() {
    const std::string tone = Folder.File("tone.wav");
    const std::string tagged = Folder.File("source.wav");
    faults::RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "1", "sine", "440", "sine",
                     "660", "vol", "0.5"});
    faults::RunTool({"ffmpeg", "-loglevel", "error", "-y", "-i", tone, "-metadata", std::string("title=") + kTitle,
                     "-metadata", std::string("artist=") + kArtist, "-c", "copy", tagged});
    Source = faults::ReadFile(tagged);
    SourcePCM = faults::RunTool({"ffmpeg", "-loglevel", "error", "-i", tagged, "-f", "s16le", "-"});
  }
  ScratchFolder Folder;
  std::mutex Mutex;
};

std::string OutputName(const Format& format) { return std::string("out.") + format.Extension; }

// Decodes the clean run's output and reads its tags with ffmpeg's tools: the lossless
// ones must give the source's samples, the MP3 its length; each keeps title and artist.
std::string VerifyOutput(const faults::Workspace& ws, const Format& format, bool tagged = true) {
  const std::string out = ws.WorkFile(OutputName(format));
  const std::string pcm = faults::RunTool({"ffmpeg", "-loglevel", "error", "-i", out, "-f", "s16le", "-"});
  const std::string& expected = Material::Get().SourcePCM;
  if (expected.empty()) return "the source could not be decoded";
  if (format.Lossless) {
    if (pcm != expected)
      return "decodes to " + std::to_string(pcm.size()) + " bytes unlike the source's " +
             std::to_string(expected.size());
  } else if (std::llabs(static_cast<long long>(pcm.size()) - static_cast<long long>(expected.size())) > 4 * 4410) {
    return "decodes to " + std::to_string(pcm.size()) + " bytes, not about " + std::to_string(expected.size());
  }
  if (!tagged) return "";
  const std::string tags = faults::RunTool({"ffprobe", "-loglevel", "error", "-show_entries", "format_tags=title,artist",
                                            "-of", "default=noprint_wrappers=1", out});
  if (tags.find(kTitle) == std::string::npos || tags.find(kArtist) == std::string::npos)
    return "its tags are not the source's: " + tags;
  return "";
}

faults::Operation Conversion(const Format& format, bool existing, bool tagged = true) {
  faults::Operation op;
  op.Name = std::string(format.Extension) + (existing ? " over an older output" : " as a new output") +
            (tagged ? "" : " without tags");
  op.Prepare = [format, existing](const faults::Workspace& ws) {
    faults::WriteFile(ws.WorkFile("in.wav"), Material::Get().Source);
    if (existing) faults::WriteFile(ws.WorkFile(OutputName(format)), Material::Get().Older(format));
  };
  op.Command = [format, tagged](const faults::Workspace& ws) {
    std::vector<std::string> command = {faults::ProgramPath(),
                                        "-transmuter",
                                        "-infile=" + ws.WorkFile("in.wav"),
                                        "-outfile=" + ws.WorkFile(OutputName(format)),
                                        std::string("-convert_to=") + format.Module,
                                        "-silent"};
    if (!tagged) command.push_back("-noidtag");
    return command;
  };
  op.Targets = {OutputName(format)};
  op.VerifyClean = [format, tagged](const faults::Workspace& ws) { return VerifyOutput(ws, format, tagged); };
  // The MP3 tag writer reads the encoder's output in a stretch of small reads, each
  // deciding what the file holds; a sample of that stretch once missed a failed read
  // taken for "no tag here", so the MP3 conversions try every call.
  op.SampleLimit = std::string(format.Extension) == "mp3" ? 0 : 16;
  return op;
}

struct Case {
  Format Fmt;
  bool Existing;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.Fmt.Extension << (c.Existing ? " over an older output" : " as a new output"); }

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Format& format : kFormats)
    for (bool existing : {false, true}) cases.push_back({format, existing});
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.Fmt.Extension) + (info.param.Existing ? "_over_older" : "_new");
}

class ConversionFaults : public ::testing::TestWithParam<Case> {};

TEST_P(ConversionFaults, EveryFailedCallLeavesOldOrNewOutput) {
  ASSERT_FALSE(Material::Get().Source.empty()) << "sox and ffmpeg made no source";
  faults::ExpectFaultRule(Conversion(GetParam().Fmt, GetParam().Existing));
}

TEST_P(ConversionFaults, KillsLeaveOldOrNewOutput) {
  ASSERT_FALSE(Material::Get().Source.empty()) << "sox and ffmpeg made no source";
  faults::ExpectKillRule(Conversion(GetParam().Fmt, GetParam().Existing), faults::KillPoints());
}

// Without tags no tag writer reads the file again after the encoder: a write failure the
// encoder does not notice shows only here.
TEST(ConversionFaultsWithoutTags, EveryFailedCallLeavesOldOrNewOutput) {
  ASSERT_FALSE(Material::Get().Source.empty()) << "sox and ffmpeg made no source";
  faults::ExpectFaultRule(Conversion(kFormats[0], false, false));
}

INSTANTIATE_TEST_SUITE_P(Formats, ConversionFaults, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace

namespace {

// The samples a WavPack file (with the correction file beside it) restores, as 16-bit raw
// audio; empty when wvunpack finds the pair damaged (a correction file that does not go
// with its file fails its check).
std::string RestoredPCM(const std::string& wv) {
  int status = -1;
  faults::RunTool({"wvunpack", "-q", "-v", wv}, &status);
  if (status != 0) return "";
  return faults::RunTool({"wvunpack", "-q", "-r", "-y", wv, "-o", "-"});
}

// A hybrid WavPack file with its correction file, re-encoded from another source over the
// old pair, killed just before each rename the conversion makes in the folder: afterwards,
// once the next conversion into the folder has cleared what the killed one left, the pair
// restores either the old source or the new one, sample for sample, and nothing else is
// left beside it. The main file and its correction file take their names one after the
// other; a kill between the two renames is the case the cleanup finishes. An output name
// near the file system's limit (its temporary names shortened) fares as a short one.
class HybridWavPackKills : public ::testing::TestWithParam<size_t> {};

TEST_P(HybridWavPackKills, AKillAtEveryRenameLeavesTheOldPairOrTheNewOne) {
  ScratchFolder material;
  const std::string oldWav = material.File("old.wav");
  const std::string newWav = material.File("new.wav");
  faults::RunTool({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", oldWav, "synth", "1", "pinknoise"});
  faults::RunTool({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", newWav, "synth", "1", "brownnoise"});
  const std::string oldPCM = faults::RunTool({"sox", oldWav, "-t", "raw", "-"});
  const std::string newPCM = faults::RunTool({"sox", newWav, "-t", "raw", "-"});
  ASSERT_FALSE(oldPCM.empty());
  ASSERT_NE(oldPCM, newPCM);

  ScratchFolder root;
  const std::string work = root.File("work");
  const std::string home = root.File("home");
  // The stem: "h", or one that makes the correction file's name GetParam() bytes long.
  std::string stem = "h";
  while (GetParam() > 6 && stem.size() + 4 < GetParam()) stem += "\xC3\xA9";
  const std::string wv = work + "/" + stem + ".wv";
  const std::string wvc = work + "/" + stem + ".wvc";
  const auto convert = [&](const std::string& source, const std::string& output) {
    return std::vector<std::string>{"env",
                                    "XCLASS_XREGISTRY_LOCATION=" + home + "/XRegistry",
                                    "TMPDIR=" + home,
                                    "HOME=" + home,
                                    faults::ProgramPath(),
                                    "-transmuter",
                                    "-infile=" + source,
                                    "-outfile=" + output,
                                    "-convert_to=WavPack",
                                    "-b=256",
                                    "-c",
                                    "-tag=title=New",
                                    "-silent"};
  };
  std::string oldPair[2];
  const auto prepare = [&]() {
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(home);
    if (oldPair[0].empty()) {
      int status = -1;
      faults::RunTool(convert(oldWav, wv), &status);
      oldPair[0] = faults::ReadFile(wv);
      oldPair[1] = faults::ReadFile(wvc);
      return;
    }
    faults::WriteFile(wv, oldPair[0]);
    faults::WriteFile(wvc, oldPair[1]);
  };
  prepare();
  ASSERT_FALSE(oldPair[0].empty());
  ASSERT_FALSE(oldPair[1].empty());
  ASSERT_EQ(RestoredPCM(wv), oldPCM);

  // The renames a clean run makes in the folder.
  prepare();
  int status = -1;
  std::map<std::string, std::string> counts =
      faults::CountCalls(convert(newWav, wv), work, "orbisync", &status, nullptr, {"ORBISYNC_FAULT_CALL=rename"});
  ASSERT_EQ(status, 0);
  ASSERT_EQ(RestoredPCM(wv), newPCM);
  const std::string newMain = faults::ReadFile(wv);
  const int renames = std::stoi(counts["rename"]);
  ASSERT_GE(renames, 2) << "the main file and its correction file each take their name";

  // Kills that found the main file renamed and its correction file not yet.
  int between = 0;
  for (int n = 1; n <= renames; ++n) {
    SCOPED_TRACE("killed before rename " + std::to_string(n) + " of " + std::to_string(renames));
    prepare();
    faults::CountCalls(convert(newWav, wv), work, "orbisync", &status, nullptr,
                       {"ORBISYNC_FAULT_CALL=rename", "ORBISYNC_FAULT_N=" + std::to_string(n), "ORBISYNC_FAULT_KILL=1"});
    EXPECT_NE(status, 0);
    // The main file is whole, old or new, at once.
    const std::string main = faults::ReadFile(wv);
    EXPECT_TRUE(main == oldPair[0] || main == newMain) << "the .wv is neither its old nor its new self";
    if (main == newMain && faults::ReadFile(wvc) == oldPair[1]) ++between;
    // The next conversion into the folder clears the leftovers, finishing a commit.
    faults::RunTool(convert(newWav, work + "/other.wv"), &status);
    EXPECT_EQ(status, 0);
    const std::string restored = RestoredPCM(wv);
    EXPECT_TRUE(restored == oldPCM || restored == newPCM)
        << "the pair restores neither source (" << restored.size() << " bytes)";
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{stem + ".wv", stem + ".wvc", "other.wv", "other.wvc"}));
  }
  EXPECT_EQ(between, 1) << "of " << renames << " renames";
}

INSTANTIATE_TEST_SUITE_P(Names, HybridWavPackKills, ::testing::Values(size_t{6}, size_t{250}, size_t{255}),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return info.param <= 6 ? std::string("Short") : "Bytes" + std::to_string(info.param);
                         });

}  // namespace

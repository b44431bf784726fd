// The encoders that feed an outside program through a pipe: "Opus" (opusenc) and
// "mp3 (Lame)" (lame). Options and estimates are checked as lists; real encodes run
// the Debian programs; stand-in programs that fail, hang or write nothing show that a
// run fails with one error line, leaves no output and leaves no program behind.

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "CLIEncoderTestSupport.h"
#include "encoders/clEncoderExternal.h"
#include "encoders/clEncoderProgram.h"
#include "encoders/clEncoder_Lame.h"
#include "encoders/EncoderConventions.h"
#include "encoders/clEncoder_Opus.h"
#include "engine/pcm/clWaveFormat.h"

namespace {

std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::vector<std::wstring> ToVector(const XStrList& list) {
  std::vector<std::wstring> out;
  for (int64_t i = 0; i < list.Count(); ++i)
    out.emplace_back(list.GetText(i));
  return out;
}

// Two tones, 16-bit, interleaved, frames long.
std::vector<uint8_t> Tones(uint16_t channels, uint32_t rate, size_t frames) {
  std::vector<uint8_t> data(frames * channels * 2);
  for (size_t f = 0; f < frames; ++f) {
    for (uint16_t c = 0; c < channels; ++c) {
      const double v = 0.3 * std::sin(2 * M_PI * (440.0 + 110.0 * c) * static_cast<double>(f) / rate);
      const auto s = static_cast<int16_t>(std::lround(v * 32767));
      data[(f * channels + c) * 2] = static_cast<uint8_t>(s & 0xFF);
      data[(f * channels + c) * 2 + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
    }
  }
  return data;
}

class OutsideEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    signal(SIGPIPE, SIG_IGN);
    report = std::make_unique<ReportFiles>(scratch);
    tools = scratch.File("tools");
    mkdir(tools.c_str(), 0700);
  }

  // A stand-in program of the given name in the tools folder.
  void StandIn(const std::string& name, const std::string& body) {
    const std::string path = tools + "/" + name;
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0700);
  }

  ScratchFolder scratch;
  std::unique_ptr<ReportFiles> report;
  std::string tools;
};

// --- Opus ---------------------------------------------------------------------------

TEST_F(OutsideEncoderTest, StreamHeaderCarriesNoLengths) {
  clWaveFormat stereo(2, 44100, 16);
  const std::vector<uint8_t> plain = clEncoderExternal::MakeStreamHeader(stereo);
  ASSERT_EQ(plain.size(), 46u);
  const std::string text(plain.begin(), plain.end());
  EXPECT_EQ(text.substr(0, 4), "RIFF");
  EXPECT_EQ(Le32(text, 4), 0u);
  EXPECT_EQ(text.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le32(text, 16), 18u);
  EXPECT_EQ(Le16(text, 20), 1);
  EXPECT_EQ(Le16(text, 22), 2);
  EXPECT_EQ(text.substr(38, 4), "data");
  EXPECT_EQ(Le32(text, 42), 0u);

  clWaveFormat wide(6, 48000, 24);
  ASSERT_TRUE(wide.MakeExtensible());
  const std::vector<uint8_t> extensible = clEncoderExternal::MakeStreamHeader(wide);
  ASSERT_EQ(extensible.size(), 68u);
  const std::string ext(extensible.begin(), extensible.end());
  EXPECT_EQ(Le32(ext, 16), 40u);
  EXPECT_EQ(Le16(ext, 20), 0xFFFE);
  EXPECT_EQ(ext.substr(60, 4), "data");
}

TEST_F(OutsideEncoderTest, OpusOptionsFollowTheSettingsAndTagsStayWhole) {
  clEncoder_Opus opus(report->Report());
  const XMemBuffer tags = Blob({{L"artist", L"x -o /home/u/.profile"}, {L"title", L"Song"}, {L"_riff_1", L"x"}});
  // Each field under the one name the tag write after the encode uses as well.
  const XMemBuffer numbers =
      Blob({{L"Track", L"3/12"}, {L"Disc", L"1/2"}, {L"Year", L"2019"}, {L"Album Artist", L"AA"}, {L"a=b", L"c"}});
  // A field name outside ASCII is written as single bytes by the tag write; it is left
  // to that write whole, while a value outside ASCII travels as it is.
  const XMemBuffer accents = Blob({{L"ar\u00F9ist", L"x t"}, {L"title", L"Caf\u00E9"}});
  const struct {
    std::wstring Out;
    std::wstring Settings;
    const XMemBuffer* Tags;
    std::vector<std::wstring> Expected;
  } cases[] = {
      {L"/o/a.opus", L" -bitrate=96 -vbr", nullptr, {L"opusenc", L"--bitrate", L"96", L"--vbr", L"-", L"/o/a.opus"}},
      // The converter's own switch does not become an option opusenc would refuse.
      {L"[MEMORY]", L" -transmuter -bitrate=\"64\"", nullptr, {L"opusenc", L"--bitrate", L"64", L"-", L"-"}},
      {L"b.opus", L"", &tags,
       {L"opusenc", L"--comment", L"artist=x -o /home/u/.profile", L"--comment", L"title=Song", L"-", L"b.opus"}},
      {L"c.opus", L"", &numbers,
       {L"opusenc", L"--comment", L"Date=2019", L"--comment", L"ALBUMARTIST=AA", L"--comment", L"a_b=c",
        L"--comment", L"TRACKNUMBER=3", L"--comment", L"TRACKTOTAL=12", L"--comment", L"DISCNUMBER=1",
        L"--comment", L"DISCTOTAL=2", L"-", L"c.opus"}},
      {L"d.opus", L"", &accents, {L"opusenc", L"--comment", L"title=Caf\u00E9", L"-", L"d.opus"}},
  };
  for (const auto& c : cases) {
    STkVAudioInfo info = PCMInfo(2, 44100, 16);
    STEncoderBegin begin{};
    begin.OutFile = c.Out.c_str();
    begin.EncoderSettings = c.Settings.c_str();
    begin.AudioInfo = &info;
    if (c.Tags) {
      begin.Tags = c.Tags->data;
      begin.TagsSize = static_cast<uint32_t>(c.Tags->used);
    }
    XStrList args;
    XStr program;
    opus.BuildCommandLine(begin, args, program);
    // The stream serial drawn from what the file is made of comes before the comments.
    std::vector<std::wstring> got = ToVector(args);
    const auto serial = std::find(got.begin(), got.end(), L"--serial");
    ASSERT_TRUE(serial != got.end() && serial + 1 != got.end());
    EXPECT_EQ(serial[1], std::to_wstring(EncoderConventions::StreamSerial(begin) & 0x7FFFFFFFu));
    got.erase(serial, serial + 2);
    EXPECT_EQ(got, c.Expected) << std::string(XStr(c.Settings.c_str()).GetUTF8());
    EXPECT_TRUE(XStr(program).EndsWith(L"/encoder/opusenc"));
  }
}

// One source converted twice with the same tags and settings gives the same bytes (a
// sync takes back a copy it has no record of only where it holds the bytes it would
// store); other tags give another stream serial. A serial the settings give is kept.
TEST_F(OutsideEncoderTest, OggStreamsOfOneSourceAreTheSameBytes) {
  const std::vector<uint8_t> audio = Tones(2, 48000, 48000);
  const XMemBuffer one = Blob({{L"artist", L"A"}, {L"title", L"One"}});
  const XMemBuffer two = Blob({{L"artist", L"A"}, {L"title", L"Two"}});
  const auto encode = [&](const std::string& name, const XMemBuffer& tags, const std::wstring& settings) {
    const std::string out = scratch.File(name);
    unlink(out.c_str());
    clEncoder_Opus opus(report->Report());
    opus.ProgramFolder = L"/usr/bin";
    const ConversionRun run = Convert(opus, W(out), settings, PCMInfo(2, 48000, 16), audio, &tags);
    EXPECT_EQ(run.End, 1) << name;
    return ReadFile(out);
  };
  const std::string first = encode("a.opus", one, L" -bitrate=96");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(encode("b.opus", one, L" -bitrate=96"), first);
  const std::string other = encode("c.opus", two, L" -bitrate=96");
  ASSERT_GT(other.size(), 18u);
  EXPECT_NE(other.substr(14, 4), first.substr(14, 4));
  const std::string given = encode("d.opus", one, L" -bitrate=96 -serial=4660");
  ASSERT_GT(given.size(), 18u);
  EXPECT_EQ(given.substr(14, 4), std::string("\x34\x12\0\0", 4));

  STkVAudioInfo info = PCMInfo(2, 48000, 16);
  STEncoderBegin begin{};
  begin.AudioInfo = &info;
  begin.EncoderSettings = L" -bitrate=96";
  begin.Tags = one.data;
  begin.TagsSize = static_cast<uint32_t>(one.used);
  const uint32_t serial = EncoderConventions::StreamSerial(begin);
  // Hidden tags (the run's own notes) do not count.
  const XMemBuffer hidden = Blob({{L"artist", L"A"}, {L"title", L"One"}, {L"_riff_1", L"x"}});
  begin.Tags = hidden.data;
  begin.TagsSize = static_cast<uint32_t>(hidden.used);
  EXPECT_EQ(EncoderConventions::StreamSerial(begin), serial);
  begin.EncoderSettings = L" -bitrate=64";
  EXPECT_NE(EncoderConventions::StreamSerial(begin), serial);
  EXPECT_TRUE(report->Errors().empty());
}

TEST_F(OutsideEncoderTest, OpusPropertiesAndEstimates) {
  clEncoder_Opus opus(report->Report());
  STModuleValue value{};
  ASSERT_EQ(opus.Get(L"Extension", &value), 1);
  EXPECT_EQ(std::wstring(value.Text1), L".opus");
  const struct {
    const wchar_t* Settings;
    int64_t Ms;
    int64_t Bytes;
  } cases[] = {{L"-bitrate=96 -vbr", 60000, 720000}, {L"", 1000, 16000}, {L"-bitrate=0", 1000, 0}};
  for (const auto& c : cases) {
    STModuleValue estimate{};
    estimate.Text1 = c.Settings;
    estimate.InValue = c.Ms;
    EXPECT_EQ(opus.Get(L"GetEstimatedFileSize", &estimate), c.Bytes ? 1 : 0);
    EXPECT_EQ(estimate.OutValue, c.Bytes);
  }
  STModuleValue untouched{};
  untouched.Choice = 7;
  EXPECT_EQ(opus.Get(L"NeedHQAudio", &untouched), 0);
  EXPECT_EQ(opus.Get(L"extension", &untouched), 0);
  EXPECT_EQ(untouched.Choice, 7);
  EXPECT_EQ(untouched.Text1, nullptr);
}

// Sources opusenc reads as they are and those it cannot read (32-bit integer, 64-bit
// float), which go to it as 32-bit float: each decodes back to the source's length.
TEST_F(OutsideEncoderTest, OpusEncodesEverySampleFormat) {
  const struct {
    uint16_t Tag;
    uint16_t Bits;
    uint16_t Channels;
  } cases[] = {{1, 16, 1}, {1, 24, 2}, {1, 32, 2}, {3, 32, 2}, {3, 64, 2}, {1, 16, 6}};
  const uint32_t rate = 48000;
  const size_t frames = 48000;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Tag) + "/" + std::to_string(c.Bits) + "/" + std::to_string(c.Channels));
    const std::vector<uint8_t> pcm16 = Tones(c.Channels, rate, frames);
    std::vector<uint8_t> audio;
    for (size_t i = 0; i < pcm16.size(); i += 2) {
      const int16_t s = static_cast<int16_t>(pcm16[i] | pcm16[i + 1] << 8);
      if (c.Tag == 3 && c.Bits == 32) {
        const float f = s / 32768.0f;
        const auto* b = reinterpret_cast<const uint8_t*>(&f);
        audio.insert(audio.end(), b, b + 4);
      } else if (c.Tag == 3) {
        const double d = s / 32768.0;
        const auto* b = reinterpret_cast<const uint8_t*>(&d);
        audio.insert(audio.end(), b, b + 8);
      } else {
        const int32_t wide = static_cast<int32_t>(s) * 65536;
        const auto* b = reinterpret_cast<const uint8_t*>(&wide);
        audio.insert(audio.end(), b + (4 - c.Bits / 8), b + 4);
      }
    }
    const std::string out = scratch.File("out.opus");
    unlink(out.c_str());
    clEncoder_Opus opus(report->Report());
    opus.ProgramFolder = L"/usr/bin";
    const ConversionRun run = Convert(opus, W(out), L" -bitrate=96", PCMInfo(c.Channels, rate, c.Bits, c.Tag), audio);
    EXPECT_EQ(run.Begin, 1);
    EXPECT_EQ(run.Blocks, 1);
    ASSERT_EQ(run.End, 1);
    EXPECT_EQ(run.TagsWanted, 1u);
    const std::string decoded = scratch.File("decoded.wav");
    Shell("opusdec --quiet --rate 48000 '" + out + "' '" + decoded + "' 2>&1");
    EXPECT_EQ(Shell("soxi -s '" + decoded + "'"), std::to_string(frames) + "\n");
    EXPECT_EQ(Shell("soxi -c '" + decoded + "'"), std::to_string(c.Channels) + "\n");
  }
  EXPECT_TRUE(report->Errors().empty());
}

TEST_F(OutsideEncoderTest, OpusMemoryOutputComesBackThroughTheBlocks) {
  clEncoder_Opus opus(report->Report());
  opus.ProgramFolder = L"/usr/bin";
  STkVAudioInfo info = PCMInfo(2, 48000, 16);
  const std::vector<uint8_t> audio = Tones(2, 48000, 96000);
  STEncoderBegin begin{};
  begin.OutFile = L"[MEMORY]";
  begin.EncoderSettings = L"";
  begin.AudioInfo = &info;
  ASSERT_EQ(opus.BeginConversion(&begin), 1);
  std::string encoded;
  for (size_t at = 0; at < audio.size(); at += 19200) {
    STAudioBlock block{};
    block.Data = const_cast<uint8_t*>(audio.data() + at);
    block.DataLen = static_cast<uint32_t>(std::min<size_t>(19200, audio.size() - at));
    block.LastBlock = at + 19200 >= audio.size();
    ASSERT_EQ(opus.EncodeBlock(&block), 1);
    if (block.DataLen)
      encoded.append(static_cast<const char*>(block.Data), block.DataLen);
  }
  uint32_t tags = 0;
  EXPECT_EQ(opus.EndConversion(&begin, &tags), 1);
  EXPECT_FALSE(FileExists("[MEMORY]"));
  ASSERT_GT(encoded.size(), 1000u);
  EXPECT_EQ(encoded.substr(0, 4), "OggS");
  const std::string out = scratch.File("memory.opus");
  WriteFile(out, encoded);
  EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + out + "'"), "opus\n");
}

// --- mp3 ----------------------------------------------------------------------------

TEST_F(OutsideEncoderTest, LameOptionsAndTargetFormat) {
  const struct {
    const wchar_t* Settings;
    uint16_t Channels;
    uint32_t Rate;
    const wchar_t* Options;
    uint16_t TargetChannels;
    uint32_t TargetRate;
  } cases[] = {
      {L"-V=2 -channels=\"joint stereo\"", 2, 48000, L"-V 2 --noreplaygain -r --little-endian -s 48 --bitwidth 16 -m j",
       2, 48000},
      {L"-b=150", 2, 44100, L"-b 160 --noreplaygain -r --little-endian --bitwidth 16", 2, 44100},
      {L"-b=8", 2, 44100, L"-b 8 --noreplaygain -r --little-endian -s 22.05 --bitwidth 16", 2, 22050},
      {L"-b=320", 2, 22050, L"-b 320 --noreplaygain -r --little-endian --bitwidth 16", 2, 44100},
      {L"", 2, 44100, L"-V 4 --noreplaygain -r --little-endian --bitwidth 16", 2, 44100},
      {L"-cbr_only", 1, 32000, L"-b 128 --noreplaygain -r --little-endian -s 32 --bitwidth 16 -m m", 1, 32000},
      {L"", 6, 96000, L"-V 4 --noreplaygain -r --little-endian -s 96 --bitwidth 16", 2, 96000},
      {L"", 1, 4000, L"-V 4 --noreplaygain -r --little-endian -s 8 --bitwidth 16 -m m", 1, 8000},
      {L"-b=128 -abr -q=3 -crc -channels=mono", 2, 44100,
       L"--abr 128 -q 3 -p --noreplaygain -r --little-endian --bitwidth 16 -m m", 1, 44100},
      {L"-freq=32000 -encoding=SLOW -extracli=\"--ta {_lameqt_}A B{_lameqt_}\"", 2, 48000,
       L"-q 2 --ta \"A B\" -V 4 --noreplaygain -r --little-endian -s 32 --resample 32 --bitwidth 16", 2, 32000},
  };
  for (const auto& c : cases) {
    clWaveFormat target(c.Channels, c.Rate, 16);
    const XStr options = clEncoder_Lame::BuildOptions(c.Settings, target);
    EXPECT_EQ(std::wstring(options.p), std::wstring(c.Options)) << XStr(c.Settings).GetUTF8();
    EXPECT_EQ(target.GetChannels(), c.TargetChannels);
    EXPECT_EQ(target.GetSampleRate(), c.TargetRate);
  }
}

TEST_F(OutsideEncoderTest, LamePropertiesAndEstimates) {
  clEncoder_Lame lame(report->Report());
  STModuleValue value{};
  ASSERT_EQ(lame.Get(L"Extension", &value), 1);
  EXPECT_EQ(std::wstring(value.Text1), L".mp3");
  EXPECT_EQ(lame.Get(L"NeedHQAudio", &value), 1);
  EXPECT_EQ(lame.Get(L"Options", &value), 0);
  const struct {
    const wchar_t* Settings;
    int64_t Ms;
    int64_t Bytes;
  } cases[] = {{L"-V=0", 1000, 30000},          {L"", 8000, 160000},       {L"-b=700 -freeformat", 1000, 48000},
               {L"-b=400 -freeformat", 1000, 50000}, {L"-cbr_only", 1000, 20000}, {L"-V=9.5", 1000, 20000}};
  for (const auto& c : cases) {
    STModuleValue estimate{};
    estimate.Text1 = c.Settings;
    estimate.InValue = c.Ms;
    EXPECT_EQ(lame.Get(L"GetEstimatedFileSize", &estimate), 1);
    EXPECT_EQ(estimate.OutValue, c.Bytes) << XStr(c.Settings).GetUTF8();
  }
}

TEST_F(OutsideEncoderTest, LameTagValuesStayOneArgument) {
  const XMemBuffer tags = Blob({{L"Artist", L"x -o /home/u/.profile"}, {L"title", L"--help"}, {L"genre", L""}});
  EXPECT_EQ(ToVector(clEncoder_Lame::TagArguments(tags.data, static_cast<uint32_t>(tags.used))),
            (std::vector<std::wstring>{L"--tt", L"--help", L"--ta", L"x -o /home/u/.profile", L"--add-id3v2"}));

  // Through the real program: the artist arrives as one text, and nothing else is made.
  clEncoder_Lame lame(report->Report());
  lame.ProgramFolder = L"/usr/bin";
  const std::string out = scratch.File("tagged.mp3");
  const ConversionRun run = Convert(lame, W(out), L"-V=5", PCMInfo(2, 44100, 16), Tones(2, 44100, 44100), &tags);
  ASSERT_EQ(run.End, 1);
  EXPECT_EQ(Shell("ffprobe -v error -show_entries format_tags=artist -of default=nw=1:nk=1 '" + out + "'"),
            "x -o /home/u/.profile\n");
  EXPECT_FALSE(FileExists("/home/u/.profile"));
}

TEST_F(OutsideEncoderTest, LameMemoryOutputAndCapitalsAsAFileName) {
  clEncoder_Lame lame(report->Report());
  lame.ProgramFolder = L"/usr/bin";
  STkVAudioInfo info = PCMInfo(6, 48000, 16);
  const std::vector<uint8_t> audio = Tones(6, 48000, 48000);
  STEncoderBegin begin{};
  begin.OutFile = L"[memory]";
  begin.EncoderSettings = L"-b=128";
  begin.AudioInfo = &info;
  ASSERT_EQ(lame.BeginConversion(&begin), 1);
  // The caller learns the format lame is given.
  EXPECT_EQ(begin.AudioInfo->WFXEx.Format.nChannels, 2);
  EXPECT_NE(begin.AudioInfo, &info);
  std::string encoded;
  for (size_t at = 0; at < audio.size(); at += 24000) {
    STAudioBlock block{};
    block.Data = const_cast<uint8_t*>(audio.data() + at);
    block.DataLen = static_cast<uint32_t>(std::min<size_t>(24000, audio.size() - at));
    block.Info = info;
    block.LastBlock = at + 24000 >= audio.size();
    ASSERT_EQ(lame.EncodeBlock(&block), 1);
    EXPECT_EQ(block.Info.WFXEx.Format.nChannels, 2);
    if (block.DataLen)
      encoded.append(static_cast<const char*>(block.Data), block.DataLen);
  }
  uint32_t tagsWanted = 0;
  EXPECT_EQ(lame.EndConversion(&begin, &tagsWanted), 1);
  const std::string out = scratch.File("memory.mp3");
  WriteFile(out, encoded);
  EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 '" + out + "'"), "mp3,2\n");

  // For this module only the exact name asks for memory output.
  const std::string folder = scratch.File("caps");
  mkdir(folder.c_str(), 0700);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  clEncoder_Lame file(report->Report());
  file.ProgramFolder = L"/usr/bin";
  const ConversionRun run = Convert(file, L"[MEMORY]", L"", PCMInfo(2, 44100, 16), Tones(2, 44100, 4410));
  EXPECT_EQ(run.End, 1);
  EXPECT_GT(ReadFile(folder + "/[MEMORY]").size(), 0u);
  ASSERT_EQ(chdir("/"), 0);
}

// --- failing programs -------------------------------------------------------------------

// A program that exits 1, one that hangs after reading its input, one that writes
// nothing: each fails the run with exactly one error line, no output file is left and
// no program is left running.
TEST_F(OutsideEncoderTest, FailingProgramsFailTheRunCleanly) {
  // A program that ends by itself is waited for as long as a hang needs to be bounded
  // (a busy machine may take a while to run it to its end); the one that hangs is given
  // up on after a short wait, which is what it tests.
  const struct {
    const char* Name;
    const char* Body;
    const char* Error;
    int ExitWaitMs;
  } cases[] = {
      {"exits 1", "cat > /dev/null; echo partial > \"$last\"; exit 1", "exit code 1", 60000},
      {"exits at once", "exit 1", "exit code 1", 60000},
      {"hangs", "cat > /dev/null; exec sleep 600", "terminat", 300},
      {"writes nothing", "cat > /dev/null; exit 0", "Encoder", 60000},
  };
  for (const auto& c : cases) {
    for (const bool mp3 : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (mp3 ? " lame" : " opusenc"));
      report = std::make_unique<ReportFiles>(scratch);
      const std::string body = std::string("for last; do :; done\n") + c.Body;
      StandIn(mp3 ? "lame" : "opusenc", body);
      const std::string out = scratch.File(mp3 ? "out.mp3" : "out.opus");
      unlink(out.c_str());
      ConversionRun run;
      if (mp3) {
        clEncoder_Lame lame(report->Report());
        lame.ProgramFolder = XStr(W(tools).c_str());
        lame.ExitWaitMs = c.ExitWaitMs;
        run = Convert(lame, W(out), L"", PCMInfo(2, 44100, 16), Tones(2, 44100, 4410));
      } else {
        clEncoder_Opus opus(report->Report());
        opus.ProgramFolder = XStr(W(tools).c_str());
        opus.ExitWaitMs = c.ExitWaitMs;
        run = Convert(opus, W(out), L"", PCMInfo(2, 44100, 16), Tones(2, 44100, 4410));
      }
      EXPECT_EQ(run.Begin, 1);
      EXPECT_EQ(run.End, 0);
      EXPECT_EQ(run.TagsWanted, 0u);
      const std::vector<std::string> errors = report->Errors();
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find(c.Error), std::string::npos) << errors[0];
      EXPECT_FALSE(FileExists(out));
      EXPECT_EQ(LiveChildren(), 0);
    }
  }
}

// A program that ignores SIGTERM and would write into the output later is killed
// before EndConversion returns, so nothing rewrites the file after the engine tags it.
// The stand-in writes its late line when a line arrives on a pipe it holds open (or after
// a minute, which only bounds the test should it be left running): once the conversion
// has ended, nothing may hold that pipe any more.
TEST_F(OutsideEncoderTest, AnOverrunningProgramIsKilledBeforeTheEnd) {
  const std::string late = scratch.File("late.txt");
  const std::string signal = scratch.File("go");
  ASSERT_EQ(mkfifo(signal.c_str(), 0600), 0);
  const std::string path = tools + "/opusenc";
  WriteFile(path, "#!/bin/bash\ntrap '' TERM\ncat > /dev/null\nexec 3<> '" + signal + "'\nread -r -t 60 line <&3\necho late > '" +
                      late + "'\n");
  chmod(path.c_str(), 0700);
  clEncoder_Opus opus(report->Report());
  opus.ProgramFolder = XStr(W(tools).c_str());
  opus.ExitWaitMs = 200;
  const ConversionRun run =
      Convert(opus, W(scratch.File("o.opus")), L"", PCMInfo(2, 44100, 16), Tones(2, 44100, 4410));
  EXPECT_EQ(run.End, 0);
  EXPECT_EQ(LiveChildren(), 0);
  // No reader is left on the pipe: the program is gone, and the line it waits for would
  // reach nobody.
  const int writer = open(signal.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  const int error = errno;
  if (writer >= 0) {
    ASSERT_EQ(write(writer, "go\n", 3), 3);
    close(writer);
  }
  EXPECT_LT(writer, 0);
  EXPECT_EQ(error, ENXIO);
  EXPECT_FALSE(FileExists(late));
  ASSERT_EQ(report->Errors().size(), 1u);
  EXPECT_EQ(report->Errors()[0].rfind("Decoder unresponsive, terminating.", 0), 0u);
}

// The pipe into the program is topped up without blocking: a reader that starts late
// or reads in small pieces still gets every byte in order, and a program that stops
// reading and ends fails the write instead of leaving it waiting.
TEST_F(OutsideEncoderTest, ThePipeDeliversEveryByteToSlowReadersAndFailsWhenTheReaderEnds) {
  std::string data(6 * 1024 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>((i * 2654435761u) >> 13);
  struct Case {
    const char* name;
    std::string script;
    bool delivered;
  } cases[] = {
      {"late start", "sleep 0.3; exec cat > '" + scratch.File("late.bin") + "'", true},
      {"small pieces", "exec dd bs=512 status=none of='" + scratch.File("small.bin") + "'", true},
      {"stops reading", "exec head -c 100000 > /dev/null", false},
  };
  for (const Case& c : cases) {
    StandIn("reader", c.script);
    clEncoderProgram program;
    XStrList args;
    args.Add(XStr(W(tools + "/reader").c_str()));
    ASSERT_TRUE(program.Start(args, false)) << c.name;
    const auto start = std::chrono::steady_clock::now();
    bool wrote = true;
    for (size_t at = 0; at < data.size() && wrote; at += 65536)
      wrote = program.Write(data.data() + at, std::min<size_t>(65536, data.size() - at));
    EXPECT_EQ(wrote, c.delivered) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
    int code = -1;
    program.Finish(5000, &code);
    if (c.delivered) {
      EXPECT_EQ(code, 0) << c.name;
      const std::string out = ReadFile(scratch.File(c.name[0] == 'l' ? "late.bin" : "small.bin"));
      EXPECT_TRUE(out == data) << c.name << ": " << out.size() << " of " << data.size() << " bytes";
    }
  }
  EXPECT_EQ(LiveChildren(), 0);
}

TEST_F(OutsideEncoderTest, AMissingProgramFailsAtTheStart) {
  clEncoder_Lame lame(report->Report());
  lame.ProgramFolder = XStr(W(tools).c_str());
  const std::string out = scratch.File("x.mp3");
  EXPECT_EQ(Convert(lame, W(out), L"", PCMInfo(2, 44100, 16), Tones(2, 44100, 441)).Begin, 0);
  EXPECT_FALSE(FileExists(out));
  clEncoder_Opus opus(report->Report());
  opus.ProgramFolder = XStr(W(tools).c_str());
  EXPECT_EQ(Convert(opus, W(out), L"", PCMInfo(2, 44100, 16), Tones(2, 44100, 441)).Begin, 0);
  const std::vector<std::string> errors = report->Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].rfind("Could not start encoder process", 0), 0u);
}

// --- through the program -----------------------------------------------------------

class OutsideEncoderConversion : public OutsideEncoderTest {
 protected:
  // Runs "orbisync -transmuter" with the debug log on; the exit status.
  int Transmute(const std::string& args) {
    const std::string home = scratch.File("home");
    mkdir(home.c_str(), 0700);
    const std::string command = "cd '" + scratch.Path() + "' && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME='" + home +
                                "' TMPDIR='" + home + "' XCLASS_XREGISTRY_LOCATION='" + home +
                                "/settings.json' KAVORA_DEBUG=1 '" ORBISYNC_PROGRAM_PATH "' -transmuter " + args +
                                " > /dev/null 2>&1; echo $?";
    return std::atoi(Shell(command).c_str());
  }
  std::string DebugLog() { return Shell("cat '" + scratch.File("home") + "'/Documents/KVDebug-*.txt"); }
};

TEST_F(OutsideEncoderConversion, Mp3FromTheCommandLine) {
  ASSERT_EQ(Shell("cd '" + scratch.Path() +
                "' && ffmpeg -v error -f lavfi -i 'sine=f=440:d=3:r=48000' -ac 2 -c:a pcm_s16le "
                "-metadata artist='x -o /home/u/.profile' -metadata title=Tone t48k16.wav; echo $?"),
            "0\n");
  EXPECT_EQ(Transmute("-infile=t48k16.wav -outfile=o.mp3 -convert_to=\"mp3 (Lame)\" -errorfile=e.txt -V=\"2\" "
                      "-channels=\"joint stereo\""),
            0);
  EXPECT_EQ(ReadFile(scratch.File("e.txt")), "");
  const std::string out = scratch.File("o.mp3");
  EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" + out + "'"),
            "mp3,48000,2\n");
  const double duration = std::atof(
      Shell("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + out + "'").c_str());
  // Within one mp3 frame (1152 samples), give or take the rounding of the printed value.
  EXPECT_NEAR(duration, 3.0, 1152.0 / 48000 + 0.001);
  EXPECT_EQ(Shell("ffprobe -v error -show_entries format_tags=artist -of default=nw=1:nk=1 '" + out + "'"),
            "x -o /home/u/.profile\n");
  EXPECT_NE(DebugLog().find("Lame encoder settings: -V 2 --noreplaygain -r --little-endian -s 48 --bitwidth 16 -m j "),
            std::string::npos);
}

// Track and disc with totals, the year and the album artist reach an Opus output once
// each, under their Vorbis-comment names, and from there a FLAC output once each.
TEST_F(OutsideEncoderConversion, OpusWritesEachFieldOnce) {
  ASSERT_EQ(Shell("cd '" + scratch.Path() +
                  "' && sox -n -r 48000 -c 2 -b 16 s.wav synth 1 sine 440 && flac -s -f -T TRACKNUMBER=3 "
                  "-T TRACKTOTAL=12 -T DISCNUMBER=1 -T DISCTOTAL=2 -T DATE=2019 -T ALBUMARTIST=AA -T TITLE=T "
                  "-o in.flac s.wav; echo $?"),
            "0\n");
  EXPECT_EQ(Transmute("-infile=in.flac -outfile=o.opus -convert_to=Opus -errorfile=e.txt -bitrate=96"), 0);
  EXPECT_EQ(ReadFile(scratch.File("e.txt")), "");
  const std::string listing = Shell(
      "/usr/bin/python3 -c 'import sys, mutagen.oggopus as o; t = o.OggOpus(sys.argv[1]).tags\n"
      "for k in sorted(t.keys()):\n  if not k.startswith(\"encoder\"): print(k, t[k])' '" + scratch.File("o.opus") + "'");
  EXPECT_EQ(listing,
            "albumartist ['AA']\ndate ['2019']\ndiscnumber ['1']\ndisctotal ['2']\ntitle ['T']\n"
            "tracknumber ['3']\ntracktotal ['12']\n");
  EXPECT_EQ(Transmute("-infile=o.opus -outfile=again.flac -convert_to=FLAC -errorfile=e2.txt"), 0);
  EXPECT_EQ(ReadFile(scratch.File("e2.txt")), "");
  // The fields keep the source's own names ("DATE", not the writer's "Date") through both
  // conversions.
  EXPECT_EQ(Shell("metaflac --show-tag=TRACKTOTAL --show-tag=TRACKNUMBER --show-tag=DATE '" +
                  scratch.File("again.flac") + "'"),
            "TRACKTOTAL=12\nTRACKNUMBER=3\nDATE=2019\n");
}

TEST_F(OutsideEncoderConversion, OpusKeepsLengthAndTags) {
  const struct {
    const char* Format;
    int Channels;
  } cases[] = {{"pcm_s16le", 1}, {"pcm_s24le", 2}, {"pcm_s24le", 6}, {"pcm_s32le", 2}, {"pcm_f64le", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + " " + std::to_string(c.Channels));
    const std::string in = scratch.File("in.wav");
    const std::string out = scratch.File("o.opus");
    unlink(out.c_str());
    unlink(scratch.File("e.txt").c_str());
    ASSERT_EQ(Shell("ffmpeg -y -v error -f lavfi -i 'sine=f=440:d=2:r=44100' -ac " + std::to_string(c.Channels) +
                  " -c:a " + c.Format + " -metadata artist='A; B' -metadata title='T \"q\"' '" + in + "'; echo $?"),
              "0\n");
    EXPECT_EQ(Transmute("-infile=in.wav -outfile=o.opus -convert_to=Opus -errorfile=e.txt -bitrate=96"), 0);
    EXPECT_EQ(ReadFile(scratch.File("e.txt")), "");
    const std::string decoded = scratch.File("d.wav");
    Shell("opusdec --quiet --rate 44100 '" + out + "' '" + decoded + "' 2>&1");
    EXPECT_EQ(Shell("soxi -s '" + decoded + "'"), "88200\n");
    EXPECT_EQ(Shell("soxi -c '" + decoded + "'"), std::to_string(c.Channels) + "\n");
    EXPECT_EQ(Shell("ffprobe -v error -show_entries stream_tags=artist,title -of default=nw=1:nk=1 '" + out + "'"),
              "A; B\nT \"q\"\n");
  }
}

}  // namespace

// The "Ogg Vorbis" module: decoding against oggdec, channel order, output options,
// decode ranges, damaged and chained streams, the hand-over of Ogg FLAC and Ogg Opus
// files, and comment writing and removal through the comment-header editor.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/modules/BuiltinModules.h"
#include "decoders/OggStreamEnd.h"
#include "decoders/OggTestSupport.h"
#include "decoders/clDecoder_OggVorbis.h"
#include "decoders/clDecoder_FLAC.h"
#include "decoders/clDecoder_Opus.h"

using namespace oggtest;
using wvtest::ReadBytes;
using wvtest::Shell;
using wvtest::SplitWav;
using wvtest::WriteBytes;

// vorbisfile (an open that fails half-way) and opusfile (a later link with broken
// headers) lose a few bytes of their own on some damaged files.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this hook up by its C name, so it stays outside the unnamed namespace
  // below. The text holds one pattern per line; a leak whose stack passes through either library
  // is not counted, while leaks elsewhere still fail the run.
  return "leak:libvorbisfile.so\nleak:libopusfile.so\n";
}

namespace {

// Open flags of the tests that decode audio or read Request.AudioInfo. Tests about tags and
// properties pass ReadIDTags or FillAudioProps instead.
constexpr uint32_t kDecode = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo;

// The files of a folder, the settings store's own left out.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // rfind with start 0 can match at the beginning of the name alone, so this is a prefix test:
    // "XRegistry" and names that continue it are skipped, a name with it further in is kept.
    if (entry.path().filename().string().rfind("XRegistry", 0) != 0)
      names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives entries in no stated order; sorting lets the tests compare the
  // result with a fixed, alphabetical list.
  std::sort(names.begin(), names.end());
  return names;
}

// Shared ground of the module tests: each test gets a scratch folder, a settings file inside it,
// and helpers that make Vorbis files with oggenc and decode them with oggdec or with a module.
// Googletest builds a new fixture object per test, so neither files nor serial numbers carry over.
class OggVorbisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here keeps the test body from running, so no test works with paths in a
    // folder that could not be made. The settings are redirected before the modules are installed,
    // so what is read from then on comes from the test's own file.
    ASSERT_TRUE(scratch.Valid());
    UseSettings(scratch.File("XRegistry"));
    InstallBuiltinModules();
  }
  std::string F(const std::string& name) const { return scratch.File(name); }
  // A stereo 44.1 kHz Vorbis file of seconds of two tones (with noise: many pages), each
  // file under a serial number of its own.
  std::string MakeOgg(const std::string& name, double seconds = 2, const std::string& shape = "-r 44100 -c 2",
                      bool noise = false) {
    // The source WAV stays beside the result, as "t.ogg.wav" for "t.ogg", and therefore appears in
    // the folder lists that some tests compare. With -R sox repeats its random numbers, so the
    // noise is the same on every run.
    const std::string wav = F(name + ".wav");
    EXPECT_TRUE(Shell("sox -R -n " + shape + " -b 16 " + wav + " synth " + std::to_string(seconds) +
                      (noise ? " whitenoise" : " sine 440 sine 660") + " gain -3"));
    // The counter goes up before use, so the first file of a test gets serial 101 and the next
    // 102. Links of a chained Ogg file need different serial numbers, and tests join two of these
    // files into one.
    EXPECT_TRUE(Shell("oggenc -Q -q4 --serial " + std::to_string(++serial) + " -o " + F(name) + " " + wav));
    return F(name);
  }
  int serial = 100;
  // Each call overwrites ref.wav, but the samples are returned as a copy in memory, so a reference
  // taken before a file is changed can be compared with one taken after. The helper uses EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  Bytes Oggdec(const std::string& ogg) {
    EXPECT_TRUE(Shell("oggdec -Q -b 16 -o " + F("ref.wav") + " " + ogg));
    return SplitWav(F("ref.wav")).Data;
  }
  // Decodes a whole file through a module instance of its own that is gone on return. A failed
  // open or block marks the test as failed but does not stop it, so callers that go on to use the
  // samples check for an empty or unequal result.
  Bytes Decode(const std::string& path, const STDecoderModule& record = kDecoderModule_OggVorbis) {
    Module module(record, scratch.Path());
    EXPECT_EQ(module.Open(path, kDecode), 1) << module.Errors();
    Bytes pcm;
    EXPECT_TRUE(module.DecodeAll(pcm)) << module.Errors();
    EXPECT_EQ(module.Close(), 1);
    return pcm;
  }

  ScratchFolder scratch;
};

TEST_F(OggVorbisTest, ConvertsAsOggdecAndReadsSeveralValuesAndTotals) {
  const std::string ogg = MakeOgg("t.ogg");
  ASSERT_TRUE(Shell("vorbiscomment -a -t ARTIST=A -t ARTIST=B -t TRACKNUMBER=3 -t TRACKTOTAL=12 " + ogg));
  const wvtest::RunResult run = wvtest::RunConverter(scratch.Path(), ogg, F("o.wav"));
  ASSERT_EQ(run.Exit, 0) << run.Errors;
  const Bytes reference = Oggdec(ogg);
  ASSERT_FALSE(reference.empty());
  // Compared byte for byte without a tolerance: the converter's 16-bit output has to round exactly
  // as oggdec does.
  EXPECT_TRUE(SplitWav(F("o.wav")).Data == reference);

  Module module(kDecoderModule_OggVorbis, scratch.Path());
  ASSERT_EQ(module.Open(ogg, STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps), 1) << module.Errors();
  NTag tags = module.Tags();
  // Repeated fields come back as one tag with its values separated by a carriage return, and the
  // separate number and total fields come back joined as "3/12".
  EXPECT_EQ(Utf8(tags.GetTag(L"Artist")), "A\rB");
  EXPECT_EQ(Utf8(tags.GetTag(L"Track")), "3/12");
  NTag properties = module.Properties();
  // Two seconds at 44100 Hz are 88200 sample frames, counted per channel and shown with a
  // thousands separator.
  EXPECT_EQ(Utf8(properties.GetTag(L"Sample Count")), "88,200");
  EXPECT_EQ(Utf8(properties.GetTag(L"Gapless")), "Yes");
  EXPECT_EQ(Utf8(properties.GetTag(L"ID Tag")), "Vorbis Comment");
  EXPECT_NE(Utf8(properties.GetTag(L"Encoder Settings")).find("Variable Bit Rate"), std::string::npos);
}

// Index picks the entry of a list and Choice the alternative within that entry. The value is
// cleared before each later query so that text from the previous answer cannot satisfy the next
// check.
TEST_F(OggVorbisTest, AnswersItsDescriptionAndOptions) {
  Module module(kDecoderModule_OggVorbis, scratch.Path());
  STModuleValue value{};
  ASSERT_EQ(module.Get(L"Decodes", value), 1);
  EXPECT_STREQ(value.Text1, L".ogg");
  value = STModuleValue{};
  value.Index = 1;
  ASSERT_EQ(module.Get(L"Decodes", value), 1);
  EXPECT_STREQ(value.Text1, L".oga");
  value = STModuleValue{};
  value.Index = 1;
  value.Choice = 2;
  ASSERT_EQ(module.Get(L"Options", value), 1);
  // Text2 is the settings folder and value name joined by a backslash. It has to agree with where
  // the setting is really stored: the damage test below writes the same OggReportErrors value
  // through Codec().
  EXPECT_STREQ(value.Text2, L"CodecOptions\\OggReportErrors");
  EXPECT_STREQ(value.Text3, L"Ignore");
  value = STModuleValue{};
  value.Index = 8;
  value.Choice = 1;
  ASSERT_EQ(module.Get(L"ID Tag Options", value), 1);
  EXPECT_STREQ(value.Text2, L"Tagging\\OGGVC_AlbumArt");
  EXPECT_STREQ(value.Text3, L"Drop");
  // A vendor string that is recognised becomes a short release name; one that is not, like the
  // second, has to come back unchanged.
  EXPECT_EQ(clDecoder_OggVorbis::EncoderName("XIPH.ORG libVorbis I 20090709").GetUTF8(), std::string("Vorbis 1.2.3"));
  EXPECT_EQ(clDecoder_OggVorbis::EncoderName("Xiph.Org libVorbis I 20200704 (Reducing Environment)").GetUTF8(),
            std::string("Xiph.Org libVorbis I 20200704 (Reducing Environment)"));
}

// One tone per channel, in WAVE order in the source; the decoder must give them back in
// that order (the encoder stores them in Vorbis order).
struct STLayout {
  int Channels;
  const char* Encoder;  // "vorbis" or "opus"
};

class ChannelOrder : public OggVorbisTest, public ::testing::WithParamInterface<STLayout> {};

TEST_P(ChannelOrder, ComesOutInWaveOrder) {
  const STLayout layout = GetParam();
  // The LFE position (WAVE channel 3 from 6 channels up) gets a low tone: encoders
  // band-limit that channel.
  std::vector<double> tones = {300, 520, 740, 960, 1180, 1400, 1620, 1840};
  // The list is cut to the channel count, so index i is both the tone's number and the WAVE
  // channel it is put on: three channels keep 300, 520 and 740 Hz. With five channels, position 3
  // is an ordinary channel and keeps its 960 Hz.
  tones.resize(static_cast<size_t>(layout.Channels));
  if (layout.Channels >= 6)
    tones[3] = 80;
  std::string synth;
  // Sox gives each further "sine" of one synth effect to the next channel, so the order of this
  // string decides which channel carries which tone.
  for (double f : tones)
    synth += " sine " + std::to_string(static_cast<int>(f));
  ASSERT_TRUE(Shell("sox -n -r 48000 -c " + std::to_string(layout.Channels) + " -b 16 " + F("m.wav") + " synth 1" +
                    synth + " gain -6"));
  const bool opus = std::string(layout.Encoder) == "opus";
  const std::string file = F(opus ? "m.opus" : "m.ogg");
  if (opus)
    ASSERT_TRUE(Shell("opusenc --quiet --bitrate 512 " + F("m.wav") + " " + file));
  else
    ASSERT_TRUE(Shell("oggenc -Q -q6 -o " + file + " " + F("m.wav")));
  const Bytes pcm = Decode(file, opus ? kDecoderModule_Opus : kDecoderModule_OggVorbis);
  ASSERT_FALSE(pcm.empty());
  // StrongestTone returns the index of the loudest candidate, which must equal the channel number.
  // If three-channel Vorbis came out in its own order (left, centre, right), channel 1 would carry
  // 740 Hz and give 2 instead of 1.
  for (int c = 0; c < layout.Channels; ++c)
    EXPECT_EQ(StrongestTone(Channel(pcm, layout.Channels, c, false), tones, 48000), c) << "channel " << c;
}

// The same test runs once per layout, for both codecs, as their channel orders are mapped by
// different modules.
INSTANTIATE_TEST_SUITE_P(Layouts, ChannelOrder,
                         ::testing::Values(STLayout{3, "vorbis"}, STLayout{5, "vorbis"}, STLayout{6, "vorbis"},
                                           STLayout{7, "vorbis"}, STLayout{8, "vorbis"}, STLayout{3, "opus"},
                                           STLayout{6, "opus"}, STLayout{8, "opus"}),
                         [](const auto& info) {
                           // Gives names such as "vorbis6" and "opus8". Googletest wants each name
                           // unique and made of letters, digits or underscores, so a second entry
                           // with the same encoder and channel count would need another scheme.
                           return std::string(info.param.Encoder) + std::to_string(info.param.Channels);
                         });

TEST_F(OggVorbisTest, HighestQualityGivesFloatOfTheSameAudio) {
  const std::string ogg = MakeOgg("t.ogg", 1);
  const Bytes pcm16 = Decode(ogg);
  Module module(kDecoderModule_OggVorbis, scratch.Path());
  STModuleValue value{};
  // The output choice is made before Open, because Open reports the resulting format in AudioInfo.
  // The 0 that Set answers for this name does not mean that nothing changed: the format checked
  // below is float.
  value.Text1 = L"Highest Quality";
  EXPECT_EQ(module.Set(L"Decode As", value), 0);
  ASSERT_EQ(module.Open(ogg, kDecode), 1);
  const tWAVEFORMATEX format = module.Request.AudioInfo.WFXEx.Format;
  // Format tag 3 is IEEE float in the WAVE format. Samples of four bytes instead of two also make
  // the decoded data exactly twice as long for the same number of frames.
  EXPECT_EQ(format.wFormatTag, 3);
  EXPECT_EQ(format.wBitsPerSample, 32);
  Bytes floats;
  ASSERT_TRUE(module.DecodeAll(floats));
  ASSERT_EQ(floats.size(), pcm16.size() * 2);
  const std::vector<double> a = Channel(floats, 2, 1, true);
  const std::vector<double> b = Channel(pcm16, 2, 1, false);
  double worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::fabs(a[i] - b[i]));
  // Both outputs are scaled to the range of -1 to 1, where one 16-bit step is 1/32768. The limit
  // of two steps leaves room for rounding to 16 bits but would catch a wrong gain or a shift in
  // time.
  EXPECT_LT(worst, 2.0 / 32768);
}

TEST_F(OggVorbisTest, DecodeRangeStartsAtZeroAndEndsAtItsEnd) {
  const std::string ogg = MakeOgg("t.ogg", 3);
  const Bytes whole = Decode(ogg);
  Module module(kDecoderModule_OggVorbis, scratch.Path());
  STModuleValue range{};
  // The range is given in sample frames: 44100 to 88200 at 44100 Hz is the second second of the
  // file. It is set before Open, so the length that Open reports is already that of the range,
  // 1000 ms.
  range.InValue = 44100;
  range.OutValue = 88200;
  ASSERT_EQ(module.Set(L"Set Decode Range", range), 1);
  ASSERT_EQ(module.Open(ogg, kDecode), 1);
  const int64_t length = module.Request.AudioInfo.Lengthmsec;
  EXPECT_EQ(length, 1000);
  Bytes pcm;
  std::vector<STAudioBlock> blocks;
  ASSERT_TRUE(module.DecodeAll(pcm, &blocks));
  ASSERT_FALSE(blocks.empty());
  const int64_t firstPosition = blocks.front().Position;
  // Positions count from the start of the range, not of the file; otherwise the first block would
  // stand at 44100.
  EXPECT_EQ(firstPosition, 0);
  // The range ends with its last frame: nothing of what follows it is delivered.
  ASSERT_EQ(pcm.size(), 44100u * 4);
  // At four bytes per stereo frame the range starts 176400 bytes into the full decode. Equality
  // there shows that the seek lands on the exact frame and not merely on a nearby page.
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), whole.begin() + 44100 * 4));
}

TEST_F(OggVorbisTest, HandsOggOpusAndOggFlacToTheirModules) {
  ASSERT_TRUE(Shell("sox -n -r 48000 -c 2 -b 16 " + F("s.wav") + " synth 1 sine 440 sine 550 gain -3"));
  ASSERT_TRUE(Shell("opusenc --quiet " + F("s.wav") + " " + F("s.opus")));
  // A copy, not a second encode, so the two files differ in name alone and the direct and the
  // handed-over decode can be compared byte for byte.
  ASSERT_TRUE(Shell("cp " + F("s.opus") + " " + F("opus.ogg")));
  const Bytes direct = Decode(F("s.opus"), kDecoderModule_Opus);
  const Bytes handed = Decode(F("opus.ogg"));
  ASSERT_FALSE(direct.empty());
  EXPECT_TRUE(direct == handed);

  ASSERT_TRUE(Shell("flac -s -f --ogg " + F("s.wav") + " -o " + F("flac.oga")));
  // (The FLAC module must not take the end of the source for the end of the audio: the
  // Ogg layer has read ahead of the frames still to come.)
  EXPECT_TRUE(Decode(F("flac.oga"), kDecoderModule_FLAC) == SplitWav(F("s.wav")).Data);
  // FLAC is lossless, so the source WAV itself is the reference, both for the FLAC module directly
  // and for the hand-over by the Ogg Vorbis module.
  const Bytes flacPcm = Decode(F("flac.oga"));
  const Bytes wavPcm = SplitWav(F("s.wav")).Data;
  ASSERT_EQ(flacPcm.size(), wavPcm.size());
  EXPECT_TRUE(flacPcm == wavPcm);

  // Files were handed to two other modules before this point; a new instance must still describe
  // itself with its own extension.
  Module module(kDecoderModule_OggVorbis, scratch.Path());
  STModuleValue value{};
  ASSERT_EQ(module.Get(L"Decodes", value), 1);
  EXPECT_STREQ(value.Text1, L".ogg");
}

TEST_F(OggVorbisTest, RefusesWhatIsNotOggAndSurvivesACutFile) {
  Bytes noise(50000);
  // A fixed pattern that starts with a zero byte and so has no "OggS" at the front. Being
  // computed, it makes the refusal repeatable.
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
  WriteBytes(F("noise.ogg"), noise);
  Module module(kDecoderModule_OggVorbis, scratch.Path());
  EXPECT_EQ(module.Open(F("noise.ogg"), kDecode), 0);
  EXPECT_NE(module.Errors().find("Unsupported file format."), std::string::npos);
  EXPECT_EQ(module.Open(F("missing.ogg"), kDecode), 0);

  // Cut inside the headers, inside a page and at a page boundary: what is there decodes,
  // and a stream that ends without its end-of-stream page says it was cut short (and no
  // missing time: an Ogg stream states no length, a torn page only its own).
  const Bytes whole = ReadBytes(MakeOgg("t.ogg", 2, "-r 44100 -c 2", true));
  const std::vector<Page> pages = Pages(whole);
  // Enough pages are needed for the middle one to lie among the audio pages, since its offset is
  // used as a cut below.
  ASSERT_GE(pages.size(), 6u);
  const struct {
    size_t Cut;
    const char* Warning;
  } cuts[] = {
      {30, nullptr},
      {whole.size() / 2, "Warning: The audio ends without the last page of its stream; the file is cut short."},
      {pages[pages.size() / 2].Offset, "Warning: The audio ends without the last page of its stream; the file is cut short."},
      {whole.size(), nullptr},
  };
  // Thirty bytes hold the first page's header and little more, so the open may fail and then has
  // to leave an error line. The uncut file is the counter-check: it must give no warning, and its
  // size may reach the full 88200 frames of four bytes.
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.Cut);
    WriteBytes(F("cut.ogg"), Bytes(whole.begin(), whole.begin() + static_cast<long>(c.Cut)));
    Module cutModule(kDecoderModule_OggVorbis, scratch.Path(), "cut");
    if (cutModule.Open(F("cut.ogg"), kDecode) == 1) {
      Bytes pcm;
      EXPECT_TRUE(cutModule.DecodeAll(pcm));
      EXPECT_LE(pcm.size(), 88200u * 4);
      if (c.Cut != whole.size()) {
        EXPECT_LT(pcm.size(), 88200u * 4);
      }
    } else {
      EXPECT_FALSE(cutModule.Errors().empty());
    }
    if (c.Warning != nullptr) {
      EXPECT_NE(cutModule.Infos().find(c.Warning), std::string::npos) << cutModule.Infos();
    } else {
      EXPECT_EQ(cutModule.Infos().find("Warning"), std::string::npos) << cutModule.Infos();
    }
  }
}

// The scan is tested on pages built by hand, so that the exact byte at which a stream breaks off
// is known. The checksum fields stay zero, which means the expected answers do not depend on valid
// checksums.
TEST(OggStreamEndTest, TellsAWholeStreamFromACutOne) {
  // Pages of one stream: a header page (granule 0), audio pages, the last with the end-
  // of-stream flag. Each page here holds one segment of 100 bytes.
  auto page = [](uint32_t serial, int64_t granule, uint8_t flags, uint8_t fill) {
    // Layout of a built page: six bytes up to the flags, the granule in bytes 6 to 13, the serial
    // in 14 to 17, eight zero bytes, the segment count and one segment length. That is a 28-byte
    // header and 128 bytes in all; the cuts in the table are measured against it.
    Bytes p = {'O', 'g', 'g', 'S', 0, flags};
    for (int i = 0; i < 8; ++i)
      p.push_back(static_cast<uint8_t>(static_cast<uint64_t>(granule) >> (8 * i)));
    for (int i = 0; i < 4; ++i)
      p.push_back(static_cast<uint8_t>(serial >> (8 * i)));
    p.insert(p.end(), 8, 0);  // sequence number and checksum
    p.push_back(1);
    p.push_back(100);
    p.insert(p.end(), 100, fill);
    return p;
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
      out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Bytes head = page(7, 0, 2, 1);
  const Bytes a = page(7, 1000, 0, 2);
  const Bytes b = page(7, 2000, 0, 3);
  const Bytes last = page(7, 2500, 4, 4);
  // A different serial number with a higher granule: if the scan ignored serials, a torn piece of
  // this page would yield 9000 as the cut granule.
  const Bytes other = page(8, 9000, 0, 1);
  // A capture pattern inside a packet, before the first real page of a tail.
  Bytes decoy = {9, 9, 'O', 'g', 'g', 'S', 0, 0, 5, 5};
  decoy.insert(decoy.end(), 40, 0x77);
  const Bytes junk(20, 0x20);
  // CutGranule is the granule of a torn last page, or -1 without one. A piece of 60 or 20 bytes
  // still contains bytes 6 to 17, so 2500 can be read and its serial matched; a piece of 9 bytes
  // ends within the granule and gives -1. LastGranule counts whole pages and stays at 2000 in
  // those cases.
  const struct {
    const char* Name;
    Bytes File;
    bool Known;
    bool Complete;
    int64_t LastGranule;
    int64_t CutGranule;
  } cases[] = {
      {"whole", join({head, a, b, last}), true, true, 2500, -1},
      {"tail of a whole one", join({decoy, a, b, last}), true, true, 2500, -1},
      {"junk behind the pages", join({head, a, b, last, junk}), true, true, 2500, -1},
      {"cut at a page", join({head, a, b}), true, false, 2000, -1},
      {"cut inside a page", join({head, a, b, Bytes(last.begin(), last.begin() + 60)}), true, false, 2000, 2500},
      {"cut inside a header", join({head, a, b, Bytes(last.begin(), last.begin() + 20)}), true, false, 2000, 2500},
      {"cut before the granule", join({head, a, b, Bytes(last.begin(), last.begin() + 9)}), true, false, 2000, -1},
      {"another stream's cut page", join({head, a, b, Bytes(other.begin(), other.begin() + 60)}), true, false, 2000, -1},
      {"no pages", junk, false, false, -1, -1},
  };
  for (const auto& c : cases) {
    const OggStreamEnd::STResult r = OggStreamEnd::Scan(c.File.data(), c.File.size());
    EXPECT_EQ(r.Known, c.Known) << c.Name;
    EXPECT_EQ(r.Complete, c.Complete) << c.Name;
    EXPECT_EQ(r.LastGranule, c.LastGranule) << c.Name;
    EXPECT_EQ(r.CutGranule, c.CutGranule) << c.Name;
  }
}

// Damages the pages of a file from index first on, count of them.
void DamagePages(const std::string& path, size_t first, size_t count) {
  Bytes file = ReadBytes(path);
  const std::vector<Page> pages = Pages(file);
  // Strictly greater, so at least one page after the damaged ones stays intact. When this fails,
  // the helper returns with the file unchanged and the calling test goes on.
  ASSERT_GT(pages.size(), first + count);
  // The changed byte lies near the end of the page's data, so header and page size stay valid and
  // the file still splits into the same pages; just the checksum no longer matches. As the change
  // is an exclusive or, damaging the same page twice would restore it.
  for (size_t p = first; p < first + count; ++p)
    file[pages[p].Offset + pages[p].Size - 10] ^= 0x5A;
  WriteBytes(path, file);
}

TEST_F(OggVorbisTest, ReportsTheFirstDamageOnceByItsSetting) {
  const std::string ogg = MakeOgg("t.ogg", 8, "-r 44100 -c 2", true);
  // Two separate damaged places are needed to show that the message comes once per decode and not
  // once per damage.
  DamagePages(ogg, 4, 1);
  DamagePages(ogg, 9, 1);
  {
    Module module(kDecoderModule_OggVorbis, scratch.Path(), "info");
    ASSERT_EQ(module.Open(ogg, kDecode), 1);
    Bytes pcm;
    ASSERT_TRUE(module.DecodeAll(pcm)) << module.Errors();
    const std::string infos = module.Infos();
    const std::string line = "Error ogg vorbis audio stream is corrupted.";
    ASSERT_NE(infos.find(line), std::string::npos);
    // The second search starts one character after the first hit, so finding nothing there proves
    // that the line occurs once.
    EXPECT_EQ(infos.find(line, infos.find(line) + 1), std::string::npos);
    // Of eight seconds more than six must survive: decoding goes on behind a damaged page and
    // loses little around it.
    EXPECT_GT(pcm.size(), 44100u * 4 * 6);
  }
  // With this value the same damage ends decoding and goes to the error lines instead of the
  // information lines. It is written before the module is created, so the new instance meets it
  // whenever it reads its settings.
  Codec(L"OggReportErrors", 1);
  Module module(kDecoderModule_OggVorbis, scratch.Path(), "error");
  ASSERT_EQ(module.Open(ogg, kDecode), 1);
  Bytes pcm;
  EXPECT_FALSE(module.DecodeAll(pcm));
  EXPECT_NE(module.Errors().find("Error ogg vorbis audio stream is corrupted."), std::string::npos);
}

// Works on the decoder class itself instead of the module record, because it has to reach the open
// source descriptor. Twenty seconds of noise make the file large enough that much of it is still
// unread after Open.
TEST_F(OggVorbisTest, AFailedReadEndsDecodingWithAnError) {
  const std::string ogg = MakeOgg("t.ogg", 20, "-r 44100 -c 2", true);
  const int errorFd = open(F("e.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const STNStdReport report(errorFd, -1, 0);
  clDecoder_OggVorbis decoder(report);
  const XStr name = XStr::FromUTF8(ogg.c_str());
  STDecoderOpen request{};
  request.FileName = name.p;
  request.Flags = kDecode;
  ASSERT_EQ(decoder.Open(&request), 1);
  // From here on every read of the source fails (a folder cannot be read).
  const int folder = open(scratch.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  // dup2 puts the folder under the descriptor number the decoder already holds, so the decoder
  // notices nothing until its next read fails. The test's own descriptor can then be closed; the
  // duplicate remains open in the decoder.
  ASSERT_GE(dup2(folder, decoder.Source.Fd), 0);
  close(folder);
  // Data buffered before the switch may still decode, so several blocks can succeed first. The
  // loop stops at a failure, at a last block or after 100 blocks; a normal last block leaves 1 in
  // result and fails the test, as a read error must not pass for the end of the audio.
  int result = 1;
  for (int i = 0; i < 100 && result == 1; ++i) {
    STAudioBlock block{};
    result = decoder.DecodeBlock(&block, 0);
    if (block.LastBlock)
      break;
  }
  EXPECT_EQ(result, 0);
  close(errorFd);
  EXPECT_NE(wvtest::ReadText(F("e.txt")).find("Error reading file."), std::string::npos);
}

TEST_F(OggVorbisTest, ChainedLinksOfTheSameFormatPlayAndAnotherFormatEndsDecoding) {
  const std::string a = MakeOgg("a.ogg", 1);
  const std::string b = MakeOgg("b.ogg", 1);
  const std::string mono = MakeOgg("mono.ogg", 1, "-r 22050 -c 1");
  Concatenate(F("same.ogg"), {a, b});
  Concatenate(F("other.ogg"), {a, mono});
  // Two links of one second give 2 x 44100 frames of four bytes, 352800 bytes, with no frame lost
  // or added at the join.
  EXPECT_EQ(Decode(F("same.ogg")).size(), 2u * 44100 * 4);
  Module module(kDecoderModule_OggVorbis, scratch.Path());
  ASSERT_EQ(module.Open(F("other.ogg"), kDecode), 1);
  Bytes pcm;
  // A link of another format is not a decoding failure: DecodeAll succeeds with the first link's
  // full second, and an information line tells why the rest is absent.
  ASSERT_TRUE(module.DecodeAll(pcm));
  EXPECT_EQ(pcm.size(), 44100u * 4);
  EXPECT_NE(module.Infos().find("another format"), std::string::npos);
}

TEST_F(OggVorbisTest, DecodesTheSharedFixturesAsOggdec) {
  const std::string folder = std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/vorbis/";
  for (const char* name : {"full_test.ogg", "multipagecomment.ogg", "old1.ogg", "bug12615-aotuv.ogg"}) {
    SCOPED_TRACE(name);
    const Bytes reference = Oggdec(folder + name);
    ASSERT_FALSE(reference.empty());
    EXPECT_TRUE(Decode(folder + name) == reference);
  }
  // Broken checksums in the header pages: oggdec refuses it, and so does the module,
  // with its error line.
  EXPECT_FALSE(Shell("oggdec -Q -o " + F("x.wav") + " " + folder + "lowercase-fields.ogg"));
  Module module(kDecoderModule_OggVorbis, scratch.Path());
  EXPECT_EQ(module.Open(folder + "lowercase-fields.ogg", kDecode), 0);
  EXPECT_NE(module.Errors().find("Error opening ogg file (-133)"), std::string::npos);
}

// Files the fuzz targets found: vorbisfile and opusfile lose a few bytes of their own on
// them (suppressed below); the modules refuse or decode them cleanly.
TEST_F(OggVorbisTest, FuzzFindingsAreRefusedOrDecodedCleanly) {
  const std::string folder = std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/fuzz/";
  const Bytes vorbis = ReadBytes(folder + "ogg_vorbis-failed-open-leaks-in-vorbisfile.bin");
  ASSERT_GT(vorbis.size(), 1u);
  // The stored finding's first byte is left out and the rest is what the module opens. The size
  // check before it makes sure something remains after that byte.
  WriteBytes(F("v.ogg"), Bytes(vorbis.begin() + 1, vorbis.end()));
  Module module(kDecoderModule_OggVorbis, scratch.Path());
  EXPECT_EQ(module.Open(F("v.ogg"), kDecode), 0);
  EXPECT_NE(module.Errors().find("Error opening ogg file (-128)"), std::string::npos);

  const Bytes opus = ReadBytes(folder + "opus_decoder-chained-link-with-broken-header-leaks-in-opusfile.bin");
  ASSERT_GT(opus.size(), 1u);
  WriteBytes(F("o.opus"), Bytes(opus.begin() + 1, opus.end()));
  Module opusModule(kDecoderModule_Opus, scratch.Path(), "opus");
  // Either outcome of the open is accepted, and so is a failing block. What counts is that
  // decoding comes to an end and delivers at most 192000 bytes, one second of 16-bit stereo at 48
  // kHz.
  if (opusModule.Open(F("o.opus"), kDecode) == 1) {
    Bytes pcm;
    opusModule.DecodeAll(pcm);
    EXPECT_LE(pcm.size(), 48000u * 4);
  }
}

// --- comments written and removed ---

TEST_F(OggVorbisTest, WritesTagsThatVorbiscommentReadsWithTheAudioUnchanged) {
  const std::string ogg = MakeOgg("t.ogg");
  ASSERT_TRUE(Shell("vorbiscomment -a -t TITLE=Kept -t ARTIST=Old " + ogg));
  ASSERT_TRUE(Shell("convert -size 600x600 plasma:fractal " + F("cover.png")));
  // Taken before the tags are written; the same decode afterwards must match it exactly, since
  // writing comments may rebuild pages but not touch audio packets.
  const Bytes before = Oggdec(ogg);
  NTag tags;
  tags.AddTag(L"Artist", L"X\rY");
  tags.AddTag(L"Album", L"Al");
  tags.AddTag(L"Track", L"5/9");
  const Bytes cover = ReadBytes(F("cover.png"));
  tags.AddTagData(L"_albumart_1_Front Cover", cover.data(), cover.size());
  Module module(kDecoderModule_OggVorbis, scratch.Path());
  ASSERT_EQ(module.WriteTags(ogg, tags), 1) << module.Errors();
  const std::string listed = Capture("vorbiscomment -l " + ogg);
  // Fields not named in the new tags survive (TITLE), while a named one replaces the old field
  // whatever its letter case (Artist for ARTIST). A carriage return in a value becomes two fields,
  // and "5/9" is split into number and total.
  for (const char* line : {"TITLE=Kept\n", "Artist=X\n", "Artist=Y\n", "Album=Al\n", "TRACKNUMBER=5\n", "TRACKTOTAL=9\n"})
    EXPECT_NE(listed.find(line), std::string::npos) << line << listed.substr(0, 300);
  EXPECT_EQ(listed.find("ARTIST=Old"), std::string::npos);
  EXPECT_TRUE(Oggdec(ogg) == before);
  EXPECT_TRUE(Shell("ogginfo " + ogg));

  ASSERT_EQ(module.Open(ogg, STDecoderOpen::ReadIDTags), 1);
  XStr type, description;
  NTag read = module.Tags();
  // The picture is read back through the module and must have the very bytes of the PNG file, so
  // it went into the comment header and out again without being converted.
  const STInternalTag* art = read.GetAlbumArt(1, type, description);
  ASSERT_NE(art, nullptr);
  EXPECT_TRUE(Bytes(art->Data.data, art->Data.data + art->Data.size) == cover);
  module.Close();
  // The exact list shows that rewriting left no temporary file behind. The two text files are the
  // module's report lines, and ref.wav comes from Oggdec.
  EXPECT_EQ(FolderEntries(scratch.Path()),
            (std::vector<std::string>{"cover.png", "m-error.txt", "m-info.txt", "ref.wav", "t.ogg", "t.ogg.wav"}));
}

TEST_F(OggVorbisTest, DeleteATagRemovesNamedFieldsOrAllOfThem) {
  const std::string ogg = MakeOgg("t.ogg");
  ASSERT_TRUE(Shell("vorbiscomment -a -t TITLE=T -t ARTIST=A -t TRACKNUMBER=2 " + ogg));
  Module module(kDecoderModule_OggVorbis, scratch.Path());
  // The names form a list in which each ends with a null and an empty name ends the list; the
  // literal's own terminator supplies that last null. "Track" has to reach the field stored as
  // TRACKNUMBER.
  ASSERT_EQ(module.DeleteATag(ogg, L"Track\0Artist\0"), 1);
  EXPECT_EQ(Capture("vorbiscomment -l " + ogg), "TITLE=T\n");
  ASSERT_EQ(module.DeleteATag(ogg, nullptr), 1);
  EXPECT_EQ(Capture("vorbiscomment -l " + ogg), "");
  // A null list removes every field, but the vendor string is no field: it belongs to the comment
  // header itself and must remain.
  EXPECT_NE(Capture("ogginfo " + ogg).find("Vendor: Xiph.Org libVorbis"), std::string::npos);
}

TEST_F(OggVorbisTest, ACutOrDamagedSourceIsLeftAsItWas) {
  const std::string ogg = MakeOgg("t.ogg", 3, "-r 44100 -c 2", true);
  const Bytes whole = ReadBytes(ogg);
  NTag tags;
  tags.AddTag(L"Title", L"New");
  Module module(kDecoderModule_OggVorbis, scratch.Path());
  // Cut inside the last page, and a page in the middle damaged.
  WriteBytes(ogg, Bytes(whole.begin(), whole.end() - 100));
  EXPECT_EQ(module.WriteTags(ogg, tags), 0);
  EXPECT_TRUE(ReadBytes(ogg) == Bytes(whole.begin(), whole.end() - 100));
  // The whole file is put back first, so the second case is tested with the damaged page alone and
  // not with the cut as well.
  WriteBytes(ogg, whole);
  DamagePages(ogg, 5, 1);
  const Bytes damaged = ReadBytes(ogg);
  EXPECT_EQ(module.WriteTags(ogg, tags), 0);
  // Writing and removing both rewrite the file, so both must refuse a damaged source and leave its
  // bytes as they are.
  EXPECT_EQ(module.DeleteATag(ogg, nullptr), 0);
  EXPECT_TRUE(ReadBytes(ogg) == damaged);
  EXPECT_EQ(FolderEntries(scratch.Path()), (std::vector<std::string>{"m-error.txt", "m-info.txt", "t.ogg", "t.ogg.wav"}));
}

TEST_F(OggVorbisTest, AChainedSecondStreamIsKeptByteForByte) {
  const std::string a = MakeOgg("a.ogg", 1);
  const std::string b = MakeOgg("b.ogg", 1);
  Concatenate(F("c.ogg"), {a, b});
  NTag tags;
  // The longer title makes the first stream's comment header grow, so the second stream moves to
  // another offset. It is therefore compared from the end of the file backwards.
  tags.AddTag(L"Title", L"A rather longer title than before");
  Module module(kDecoderModule_OggVorbis, scratch.Path());
  ASSERT_EQ(module.WriteTags(F("c.ogg"), tags), 1) << module.Errors();
  const Bytes second = ReadBytes(b);
  const Bytes chained = ReadBytes(F("c.ogg"));
  ASSERT_GT(chained.size(), second.size());
  EXPECT_TRUE(std::equal(second.begin(), second.end(), chained.end() - static_cast<long>(second.size())));
  EXPECT_EQ(Decode(F("c.ogg")).size(), 2u * 44100 * 4);
}

TEST_F(OggVorbisTest, ALongPathIsRewrittenInItsOwnFolder) {
  // Folders whose names take the path past 300 characters; a temporary name made from
  // the path's first characters would land elsewhere.
  std::string folder = scratch.Path();
  // Each round adds a slash and 60 equal letters, "aaa..." then "bbb...", until the path has at
  // least 250 characters. Splitting it over several folders keeps each single name within the
  // usual limit of 255 bytes.
  for (int i = 0; folder.size() < 250; ++i) {
    folder += "/" + std::string(60, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  }
  const std::string ogg = folder + "/" + std::string(300 - folder.size(), 'x') + ".ogg";
  ASSERT_TRUE(Shell("cp " + MakeOgg("t.ogg") + " " + ogg));
  ASSERT_TRUE(Shell("vorbiscomment -a -t TITLE=T -t ARTIST=A " + ogg));
  Module module(kDecoderModule_OggVorbis, scratch.Path());
  ASSERT_EQ(module.DeleteATag(ogg, L"Artist\0"), 1);
  EXPECT_EQ(Capture("vorbiscomment -l " + ogg), "TITLE=T\n");
  EXPECT_EQ(FolderEntries(folder).size(), 1u);
  // Walks from the deepest folder up to just below the scratch folder. Each level must hold one
  // entry, the Ogg file or the next folder down, so a temporary file left on any level is found.
  // The scratch folder itself holds other files and is not counted.
  for (std::string up = folder; up.size() > scratch.Path().size(); up = up.substr(0, up.rfind('/')))
    EXPECT_EQ(FolderEntries(up).size(), 1u) << up;
}

}  // namespace

// Channel layouts through the M4A encoders (and, for 7.1 wide, Opus and Ogg Vorbis):
// every channel of a source carries a tone of its own; after "orbisync -transmuter" to
// "Apple Lossless", "m4a FDK (AAC)" or "Apple AAC" the file is decoded by ffmpeg and by
// the program's own M4A decoder (to "Wave"),
// and each decoded channel must carry the tone of the source speaker it stands for, or
// silence where the output's layout has a speaker the source lacks. A source with more
// channels than the encoder takes (Apple AAC, MP3) is mixed down by its speakers.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "LibraryEncoderTestSupport.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = kRate / 2;
constexpr double kAmplitude = 0.25;
// What is read: past the encoder's priming, before the end.
constexpr int kFirst = 4096;
constexpr int kLast = kFrames - 2048;

const char* const kSpeakerNames[] = {"FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC", "SL", "SR"};

// The names of a layout's channels in order; a source without names calls its channels
// c0, c1, ...
std::vector<std::string> ChannelNames(uint32_t mask, int channels) {
  std::vector<std::string> names;
  for (int bit = 0; bit < 11 && mask != 0; ++bit)
    if ((mask >> bit & 1) != 0)
      names.push_back(kSpeakerNames[bit]);
  for (int c = static_cast<int>(names.size()); c < channels; ++c)
    names.push_back("c" + std::to_string(c));
  return names;
}

// The tone of source channel c: an LFE channel gets one low enough to pass an AAC
// encoder's low-frequency filter.
double ToneOf(const std::vector<std::string>& names, size_t c) {
  return names[c] == "LFE" ? 70.0 : 400.0 + 300.0 * static_cast<double>(c);
}

void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>(value >> (8 * i)));
}

// A 16-bit WAV of one tone per channel; named: an extensible header with the mask (0
// included), else the plain header.
std::string ToneWav(uint32_t mask, int channels, bool extensible) {
  const std::vector<std::string> names = ChannelNames(mask, channels);
  std::string data;
  for (int f = 0; f < kFrames; ++f)
    for (int c = 0; c < channels; ++c) {
      const double v = kAmplitude * std::sin(2 * M_PI * ToneOf(names, static_cast<size_t>(c)) * f / kRate);
      PutLe(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))), 2);
    }
  std::string fmt;
  PutLe(fmt, extensible ? 0xFFFE : 1, 2);
  PutLe(fmt, static_cast<uint32_t>(channels), 2);
  PutLe(fmt, kRate, 4);
  PutLe(fmt, static_cast<uint32_t>(kRate * 2 * channels), 4);
  PutLe(fmt, static_cast<uint32_t>(2 * channels), 2);
  PutLe(fmt, 16, 2);
  if (extensible) {
    PutLe(fmt, 22, 2);
    PutLe(fmt, 16, 2);
    PutLe(fmt, mask, 4);
    fmt += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
  }
  std::string file = "WAVEfmt ";
  PutLe(file, static_cast<uint32_t>(fmt.size()), 4);
  file += fmt + "data";
  PutLe(file, static_cast<uint32_t>(data.size()), 4);
  file += data;
  std::string riff = "RIFF";
  PutLe(riff, static_cast<uint32_t>(file.size()), 4);
  return riff + file;
}

struct Decoded {
  int Channels = 0;
  uint32_t Mask = 0;
  std::vector<std::vector<double>> Samples;  // by channel
};

// A WAV of 16, 24 or 32-bit integers or 32-bit floats.
Decoded ReadWav(const std::string& bytes) {
  Decoded out;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0)
    return out;
  size_t at = 12;
  uint16_t tag = 0, bits = 0;
  while (at + 8 <= bytes.size()) {
    const uint32_t size = Le32(bytes, at + 4);
    if (bytes.compare(at, 4, "fmt ") == 0) {
      tag = Le16(bytes, at + 8);
      out.Channels = Le16(bytes, at + 10);
      bits = Le16(bytes, at + 22);
      if (tag == 0xFFFE && size >= 40) {
        out.Mask = Le32(bytes, at + 28);
        tag = Le16(bytes, at + 32);
      }
    } else if (bytes.compare(at, 4, "data") == 0 && out.Channels > 0 && bits >= 16) {
      const size_t width = bits / 8;
      const size_t end = std::min<size_t>(bytes.size(), at + 8 + size);
      out.Samples.assign(static_cast<size_t>(out.Channels), {});
      size_t c = 0;
      for (size_t p = at + 8; p + width <= end; p += width) {
        double v = 0;
        if (tag == 3 && bits == 32) {
          float f;
          const uint32_t word = Le32(bytes, p);
          std::memcpy(&f, &word, 4);
          v = f;
        } else {
          int64_t s = 0;
          for (size_t b = 0; b < width; ++b)
            s |= static_cast<int64_t>(static_cast<uint8_t>(bytes[p + b])) << (8 * b);
          const int shift = 64 - static_cast<int>(bits);
          v = static_cast<double>((s << shift) >> shift) / std::ldexp(1.0, bits - 1);
        }
        out.Samples[c].push_back(v);
        c = (c + 1) % out.Samples.size();
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  return out;
}

// The amplitude of a tone in a channel (Goertzel).
double Level(const std::vector<double>& x, double frequency) {
  const double w = 2 * M_PI * frequency / kRate;
  const double k = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  const size_t last = std::min<size_t>(x.size(), kLast);
  for (size_t i = kFirst; i < last; ++i) {
    const double s0 = x[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(last - kFirst);
}

// For each decoded channel, the name of the source channel whose tone it carries ("-"
// for silence, "?" for a mixture or a weak tone), joined by blanks.
std::string Carried(const Decoded& decoded, const std::vector<std::string>& names) {
  std::string result;
  for (const auto& channel : decoded.Samples) {
    std::string what = "-";
    size_t loudest = 0;
    double top = 0, rest = 0;
    for (size_t c = 0; c < names.size(); ++c) {
      const double level = Level(channel, ToneOf(names, c));
      if (level > top) {
        rest = std::max(rest, top);
        top = level;
        loudest = c;
      } else {
        rest = std::max(rest, level);
      }
    }
    if (top > kAmplitude / 2 && rest < top / 20)
      what = names[loudest];
    else if (top > 0.002)
      what = "?";
    result += (result.empty() ? "" : " ") + what;
  }
  return result;
}

std::string Hex(uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// One layout through one encoder, a case of its own so that the cases run side by side.
struct LayoutCase {
  const char* Name;
  uint32_t Mask;
  int Channels;
  bool Extensible;
  const char* Encoder;
  // The decoded layout (ours, then ffmpeg's: 0 where it names no speakers) and, for
  // each channel of it, the source channel it carries.
  uint32_t Ours;
  uint32_t Ffmpeg;
  const char* Carries;
};

// The case as ctest lists it beside the test's name.
void PrintTo(const LayoutCase& c, std::ostream* out) {
  *out << c.Name << " to " << c.Encoder;
}

class M4AChannelLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(M4AChannelLayoutTest, EveryLayoutKeepsItsSpeakers) {
  const LayoutCase& c = GetParam();
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string folder = scratch.Path();
  const std::vector<std::string> names = ChannelNames(c.Mask, c.Channels);
  WriteFile(scratch.File("src.wav"), ToneWav(c.Mask, c.Channels, c.Extensible));
  // Apple Lossless checks its file: what it decodes is what was encoded, placed.
  const std::string verify = std::string(c.Encoder) == "Apple Lossless" ? " -v" : "";
  ASSERT_EQ(libenc::Transmute(folder, std::string("-infile=src.wav -outfile=o.m4a \"-convert_to=") + c.Encoder +
                                          "\" -errorfile=e.txt" + verify),
            0)
      << ReadFile(scratch.File("e.txt"));
  EXPECT_EQ(libenc::Shell("ffmpeg -y -v error -i '" + scratch.File("o.m4a") + "' -c:a pcm_s16le '" +
                          scratch.File("ffmpeg.wav") + "'; echo $?"),
            "0\n");
  EXPECT_EQ(libenc::Transmute(folder, "-infile=o.m4a -outfile=ours.wav -convert_to=Wave -errorfile=e2.txt"), 0)
      << ReadFile(scratch.File("e2.txt"));
  const Decoded ffmpeg = ReadWav(ReadFile(scratch.File("ffmpeg.wav")));
  const Decoded ours = ReadWav(ReadFile(scratch.File("ours.wav")));
  EXPECT_EQ(Hex(ours.Mask & 0x3FFFF), Hex(c.Ours));
  EXPECT_EQ(Hex(ffmpeg.Mask & 0x3FFFF), Hex(c.Ffmpeg));
  EXPECT_EQ(Carried(ours, names), c.Carries);
  EXPECT_EQ(Carried(ffmpeg, names), c.Carries);
}

const LayoutCase kLayoutCases[] = {
    {"mono", 0, 1, false, "Apple Lossless", 0, 0, "c0"},
    {"stereo", 0, 2, false, "m4a FDK (AAC)", 0, 0, "c0 c1"},
    // Three channels that name no speakers are 3.0 (not 2.1 with the centre as LFE).
    {"3 unnamed", 0, 3, true, "Apple Lossless", 0x7, 0x7, "c0 c1 c2"},
    {"3 unnamed", 0, 3, true, "m4a FDK (AAC)", 0x7, 0x7, "c0 c1 c2"},
    {"3 unnamed", 0, 3, true, "Apple AAC", 0x7, 0x7, "c0 c1 c2"},
    {"3 plain", 0, 3, false, "m4a FDK (AAC)", 0x7, 0x7, "c0 c1 c2"},
    {"2.1", 0xB, 3, true, "Apple Lossless", 0x3F, 0x3F, "FL FR - LFE - -"},
    {"2.1", 0xB, 3, true, "m4a FDK (AAC)", 0xB, 0xB, "FL FR LFE"},
    // Quad is no 4.0: Apple Lossless has no quad of four channels, so a silent centre
    // joins; AAC carries quad.
    {"quad", 0x33, 4, true, "Apple Lossless", 0x37, 0x37, "FL FR - BL BR"},
    {"quad", 0x33, 4, true, "m4a FDK (AAC)", 0x33, 0x33, "FL FR BL BR"},
    {"quad", 0x33, 4, true, "Apple AAC", 0x33, 0x33, "FL FR BL BR"},
    {"3.1", 0xF, 4, true, "Apple Lossless", 0x3F, 0x3F, "FL FR FC LFE - -"},
    {"3.1", 0xF, 4, true, "m4a FDK (AAC)", 0xF, 0, "FL FR FC LFE"},
    {"5.0 side", 0x607, 5, true, "Apple Lossless", 0x37, 0x37, "FL FR FC SL SR"},
    {"5.0 side", 0x607, 5, true, "m4a FDK (AAC)", 0x37, 0x37, "FL FR FC SL SR"},
    {"5.1", 0x3F, 6, true, "Apple Lossless", 0x3F, 0x3F, "FL FR FC LFE BL BR"},
    {"5.1", 0x3F, 6, true, "m4a FDK (AAC)", 0x3F, 0x3F, "FL FR FC LFE BL BR"},
    {"6.1", 0x70F, 7, true, "Apple Lossless", 0x13F, 0x13F, "FL FR FC LFE SL SR BC"},
    {"6.1", 0x70F, 7, true, "m4a FDK (AAC)", 0, 0, "FL FR FC LFE BC SL SR"},
    {"7.0", 0x637, 7, true, "Apple Lossless", 0x63F, 0xFF, "FL FR FC - BL BR SL SR"},
    {"7.0", 0x637, 7, true, "m4a FDK (AAC)", 0x637, 0, "FL FR FC BL BR SL SR"},
    // Apple Lossless has no side pair in eight channels: it travels in the places
    // beside the centre (which ffmpeg names so) and comes back as the side pair.
    {"7.1", 0x63F, 8, true, "Apple Lossless", 0x63F, 0xFF, "FL FR FC LFE BL BR SL SR"},
    {"7.1", 0x63F, 8, true, "m4a FDK (AAC)", 0x63F, 0x63F, "FL FR FC LFE BL BR SL SR"},
};

// A name gtest takes: the layout's words joined by "_", then the encoder's letters
// ("5_1_AppleLossless").
std::string LayoutCaseName(const ::testing::TestParamInfo<LayoutCase>& info) {
  std::string name;
  for (const char* p = info.param.Name; *p != 0; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p)))
      name += *p;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  name += '_';
  for (const char* p = info.param.Encoder; *p != 0; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p)))
      name += *p;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, M4AChannelLayoutTest, ::testing::ValuesIn(kLayoutCases), LayoutCaseName);

// The source tones a decoded channel carries, in the source's channel order ("?" after a
// tone that is there but too weak to be a mixed-in speaker: a leak).
std::string Reached(const std::vector<double>& channel, const std::vector<std::string>& names) {
  std::string result;
  for (size_t c = 0; c < names.size(); ++c) {
    const double level = Level(channel, ToneOf(names, c));
    if (level > kAmplitude / 10)
      result += (result.empty() ? "" : " ") + names[c];
    else if (level > kAmplitude / 25)
      result += (result.empty() ? "" : " ") + names[c] + "?";
  }
  return result;
}

// "orbisync -transmuter <args>" as libenc::Transmute runs it, with what it prints and its
// error file kept: the exit status, and the text in `said`.
int TransmuteSaying(const std::string& folder, const std::string& args, std::string& said) {
  const std::string home = folder + "/home";
  libenc::Shell("mkdir -p '" + home + "'");
  const std::string command = "cd '" + folder + "' && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME='" + home +
                              "' TMPDIR='" + home + "' XCLASS_XREGISTRY_LOCATION='" + home +
                              "/settings.json' '" ORBISYNC_PROGRAM_PATH "' -transmuter " + args +
                              " -errorfile=said.err > said.out 2>&1; echo $?";
  const int status = std::atoi(libenc::Shell(command).c_str());
  said = ReadFile(folder + "/said.out") + ReadFile(folder + "/said.err");
  return status;
}

// The letters and digits of a text, for a case's name as gtest takes it.
std::string NameLetters(const char* text) {
  std::string name;
  for (const char* p = text; *p != 0; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p)))
      name += *p;
  return name;
}

// 6.1 (front pair, centre, LFE, back centre, side pair) mixed down by an encoder that
// takes fewer channels: every tone stays on its own side. To stereo MP3 (from the WAV and
// from its FLAC, whose reader names the same speakers), and to Apple AAC's six channels,
// where the side and back-centre tones share the back pair; each encoder says its mix
// down once. One source through one encoder is a case of its own.
struct MixDownCase {
  const char* Source;
  const char* Output;
  const char* Encoder;
  std::vector<std::string> Carries;  // by decoded channel
};

void PrintTo(const MixDownCase& c, std::ostream* out) {
  *out << c.Source << " to " << c.Encoder;
}

class M4AChannelLayoutMixDownTest : public ::testing::TestWithParam<MixDownCase> {};

TEST_P(M4AChannelLayoutMixDownTest, SixPointOneMixedDownKeepsEachToneOnItsSide) {
  const MixDownCase& c = GetParam();
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string folder = scratch.Path();
  const std::vector<std::string> names = ChannelNames(0x70F, 7);
  ASSERT_EQ(names, (std::vector<std::string>{"FL", "FR", "FC", "LFE", "BC", "SL", "SR"}));
  WriteFile(scratch.File("src.wav"), ToneWav(0x70F, 7, true));
  if (std::string(c.Source) == "src.flac") {
    ASSERT_EQ(libenc::Shell("flac -s -f -o '" + scratch.File("src.flac") + "' '" + scratch.File("src.wav") +
                            "'; echo $?"),
              "0\n");
  }
  std::string said;
  ASSERT_EQ(TransmuteSaying(folder,
                            std::string("-infile=") + c.Source + " -outfile=" + c.Output + " \"-convert_to=" +
                                c.Encoder + "\"",
                            said),
            0)
      << said;
  const std::string most = std::to_string(c.Carries.size());
  const std::string warning = std::string("Warning: ") + c.Encoder + " takes at most " + most +
                              " channels: the 7 channels of the source are mixed down to " + most + ".";
  EXPECT_NE(said.find(warning), std::string::npos) << said;
  EXPECT_EQ(said.find("Warning"), said.rfind("Warning")) << said;
  EXPECT_EQ(libenc::Shell("ffmpeg -y -v error -i '" + scratch.File(c.Output) + "' -c:a pcm_s16le '" +
                          scratch.File("ffmpeg.wav") + "'; echo $?"),
            "0\n");
  const Decoded decoded = ReadWav(ReadFile(scratch.File("ffmpeg.wav")));
  ASSERT_EQ(decoded.Samples.size(), c.Carries.size());
  for (size_t channel = 0; channel < c.Carries.size(); ++channel)
    EXPECT_EQ(Reached(decoded.Samples[channel], names), c.Carries[channel]) << "channel " << channel;
}

const MixDownCase kMixDownCases[] = {
    {"src.wav", "o.mp3", "mp3 (Lame)", {"FL FC LFE BC SL", "FR FC LFE BC SR"}},
    {"src.flac", "o.mp3", "mp3 (Lame)", {"FL FC LFE BC SL", "FR FC LFE BC SR"}},
    {"src.wav", "o.m4a", "Apple AAC", {"FL SL", "FR SR", "FC", "LFE", "BC SL", "BC SR"}},
    {"src.flac", "o.m4a", "Apple AAC", {"FL SL", "FR SR", "FC", "LFE", "BC SL", "BC SR"}},
};

// "wav_mp3Lame": the source's kind, then the encoder's letters.
std::string MixDownCaseName(const ::testing::TestParamInfo<MixDownCase>& info) {
  return NameLetters(std::strchr(info.param.Source, '.') + 1) + "_" + NameLetters(info.param.Encoder);
}

INSTANTIATE_TEST_SUITE_P(Sources, M4AChannelLayoutMixDownTest, ::testing::ValuesIn(kMixDownCases), MixDownCaseName);

// 7.1 wide (front pair, centre, LFE, back pair, the pair beside the centre) through the
// encoders whose formats name no such layout: AAC (ffmpeg's encoder would describe the
// pair beside the centre as a back one), Opus and Vorbis (their eight channels are 7.1
// with sides). The pair beside the centre is mixed into the front pair of its side, never
// put in the side places, and the output is the 5.1 it is labelled; the mix is said once.
// 7.1 with sides, which all three name, keeps its eight channels without a word. One
// source through one encoder is a case of its own.
struct WideCase {
  const char* Name;
  uint32_t Mask;
  const char* Layout;                // as ffprobe names the output's
  std::vector<std::string> Carries;  // by decoded channel
  int MixedTo;                       // 0: no warning
  const char* Encoder;
  const char* Output;
};

void PrintTo(const WideCase& c, std::ostream* out) {
  *out << c.Name << " to " << c.Encoder;
}

class M4AChannelLayoutWideTest : public ::testing::TestWithParam<WideCase> {};

TEST_P(M4AChannelLayoutWideTest, SevenOneWideKeepsThePairBesideTheCentreInFront) {
  const WideCase& c = GetParam();
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string folder = scratch.Path();
  const std::vector<std::string> names = ChannelNames(c.Mask, 8);
  WriteFile(scratch.File("src.wav"), ToneWav(c.Mask, 8, true));
  std::string said;
  ASSERT_EQ(TransmuteSaying(folder,
                            std::string("-infile=src.wav -outfile=") + c.Output + " \"-convert_to=" + c.Encoder +
                                "\"",
                            said),
            0)
      << said;
  const std::string warning = std::string("Warning: ") + c.Encoder +
                              " has no layout for the speakers of the source: its 8 channels are mixed to 6.";
  if (c.MixedTo != 0) {
    EXPECT_NE(said.find(warning), std::string::npos) << said;
    EXPECT_EQ(said.find(warning, said.find(warning) + 1), std::string::npos) << said;
    // The layout's mix is the only word: no second line calls it a limit of the count.
    EXPECT_EQ(said.find("Warning"), said.rfind("Warning")) << said;
  } else {
    EXPECT_EQ(said.find("Warning"), std::string::npos) << said;
  }
  EXPECT_EQ(libenc::Shell("ffprobe -v error -select_streams a:0 -show_entries stream=channel_layout -of "
                          "default=nw=1:nk=1 '" +
                          scratch.File(c.Output) + "'"),
            std::string(c.Layout) + "\n");
  // Opus decodes at 48 kHz: back to the tones' rate.
  EXPECT_EQ(libenc::Shell("ffmpeg -y -v error -i '" + scratch.File(c.Output) + "' -ar 44100 -c:a pcm_s16le '" +
                          scratch.File("ffmpeg.wav") + "'; echo $?"),
            "0\n");
  const Decoded decoded = ReadWav(ReadFile(scratch.File("ffmpeg.wav")));
  ASSERT_EQ(decoded.Samples.size(), c.Carries.size());
  for (size_t channel = 0; channel < c.Carries.size(); ++channel)
    EXPECT_EQ(Reached(decoded.Samples[channel], names), c.Carries[channel]) << "channel " << channel;
}

const std::vector<std::string> kWideCarries = {"FL FLC", "FR FRC", "FC", "LFE", "BL", "BR"};
const std::vector<std::string> kSevenOneCarries = {"FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"};

const WideCase kWideCases[] = {
    {"7.1 wide", 0xFF, "5.1", kWideCarries, 6, "m4a FDK (AAC)", "o.m4a"},
    {"7.1 wide", 0xFF, "5.1", kWideCarries, 6, "Opus", "o.opus"},
    {"7.1 wide", 0xFF, "5.1", kWideCarries, 6, "Ogg Vorbis", "o.ogg"},
    {"7.1", 0x63F, "7.1", kSevenOneCarries, 0, "m4a FDK (AAC)", "o.m4a"},
    {"7.1", 0x63F, "7.1", kSevenOneCarries, 0, "Opus", "o.opus"},
    {"7.1", 0x63F, "7.1", kSevenOneCarries, 0, "Ogg Vorbis", "o.ogg"},
};

// "7_1_wide_Opus", as the layout cases are named.
std::string WideCaseName(const ::testing::TestParamInfo<WideCase>& info) {
  std::string name;
  for (const char* p = info.param.Name; *p != 0; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p)))
      name += *p;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  return name + "_" + NameLetters(info.param.Encoder);
}

INSTANTIATE_TEST_SUITE_P(Sources, M4AChannelLayoutWideTest, ::testing::ValuesIn(kWideCases), WideCaseName);

// Sixteen channels, more than the mixer takes, through "m4a FDK (AAC)": one refusal that
// names its real limit, eight channels, and no line that names another.
TEST(M4AChannelLayoutTest, SixteenChannelsThroughFdkAreRefusedAtItsRealLimit) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  ASSERT_EQ(libenc::Shell("sox -n -r 48000 -c 16 -b 16 '" + scratch.File("src.wav") + "' synth 0.3 sine 440; echo $?"),
            "0\n");
  std::string said;
  EXPECT_NE(TransmuteSaying(scratch.Path(), "-infile=src.wav -outfile=o.m4a \"-convert_to=m4a FDK (AAC)\"", said), 0);
  EXPECT_NE(said.find("m4a FDK (AAC): the audio (48000 Hz, 16 channels, 16-bit whole numbers) cannot be converted "
                      "into the form the encoder takes (48000 Hz, 8 channels, 16-bit whole numbers)."),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("Warning"), std::string::npos) << said;
  EXPECT_EQ(said.find(" 6 channels"), std::string::npos) << said;
}

// 5.1 with back speakers is one of AAC's own channel configurations: through "m4a FDK
// (AAC)" it stays 5.1 with its back pair for any reader (ffprobe names it so), each tone
// on its speaker, and is not turned into a side pair that readers know only by order.
TEST(M4AChannelLayoutTest, FiveOneWithBackSpeakersStaysFiveOneThroughFdk) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::vector<std::string> names = ChannelNames(0x3F, 6);
  WriteFile(scratch.File("src.wav"), ToneWav(0x3F, 6, true));
  ASSERT_EQ(libenc::Transmute(scratch.Path(),
                              "-infile=src.wav -outfile=o.m4a \"-convert_to=m4a FDK (AAC)\" -errorfile=e.txt"),
            0)
      << ReadFile(scratch.File("e.txt"));
  EXPECT_EQ(libenc::Shell("ffprobe -v error -select_streams a:0 -show_entries stream=channels,channel_layout -of "
                          "default=nw=1 '" +
                          scratch.File("o.m4a") + "'"),
            "channels=6\nchannel_layout=5.1\n");
  EXPECT_EQ(libenc::Shell("ffmpeg -y -v error -i '" + scratch.File("o.m4a") + "' -c:a pcm_s16le '" +
                          scratch.File("ffmpeg.wav") + "'; echo $?"),
            "0\n");
  const Decoded ffmpeg = ReadWav(ReadFile(scratch.File("ffmpeg.wav")));
  EXPECT_EQ(Hex(ffmpeg.Mask & 0x3FFFF), Hex(0x3F));
  EXPECT_EQ(Carried(ffmpeg, names), "FL FR FC LFE BL BR");
}

// A raw AAC stream (ADTS) names its speakers as the M4A one does.
TEST(M4AChannelLayoutTest, RawAACStreamsNameTheirSpeakers) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::vector<std::string> names = ChannelNames(0x3F, 6);
  WriteFile(scratch.File("src.wav"), ToneWav(0x3F, 6, true));
  ASSERT_EQ(libenc::Shell("ffmpeg -y -v error -i '" + scratch.File("src.wav") + "' -c:a aac '" +
                          scratch.File("s.aac") + "'; echo $?"),
            "0\n");
  ASSERT_EQ(libenc::Transmute(scratch.Path(), "-infile=s.aac -outfile=ours.wav -convert_to=Wave -errorfile=e.txt"), 0)
      << ReadFile(scratch.File("e.txt"));
  const Decoded ours = ReadWav(ReadFile(scratch.File("ours.wav")));
  EXPECT_EQ(Hex(ours.Mask), "0x3f");
  EXPECT_EQ(Carried(ours, names), "FL FR FC LFE BL BR");
}

}  // namespace

// The header analysis of an MPEG stream's start (the headers-only open) finds over the
// file's image exactly what it finds reading the file itself, for files at the limits
// of what the image holds, and leaves the file's position where it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "decoders/Mp3TestSupport.h"
#include "decoders/clMpegFeedDecoder.h"
#include "foundation/files/XFileImage.h"
#include "foundation/net/XFileHTTP.h"

using namespace mp3test;

namespace {

constexpr size_t kHead = XFileImage::kHeadBytes;

Bytes Chars(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cut(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + std::min(count, bytes.size())); }

// An ID3v2.3 tag holding a picture of count bytes.
Bytes PictureTag(size_t count) {
  Bytes frame = Concat({Chars("APIC"), {static_cast<uint8_t>((count + 14) >> 24), static_cast<uint8_t>((count + 14) >> 16),
                                       static_cast<uint8_t>((count + 14) >> 8), static_cast<uint8_t>(count + 14), 0, 0},
                        {0}, Chars("image/png"), {0, 3, 0}, Bytes(count, 0x55)});
  const size_t size = frame.size();
  return Concat({Chars("ID3"), {3, 0, 0}, {static_cast<uint8_t>((size >> 21) & 0x7F), static_cast<uint8_t>((size >> 14) & 0x7F),
                                          static_cast<uint8_t>((size >> 7) & 0x7F), static_cast<uint8_t>(size & 0x7F)},
                 frame});
}

// An APEv2 tag (header, one binary item of count bytes, footer).
Bytes ApeTag(size_t count) {
  const auto le = [](uint32_t v) {
    return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                 static_cast<uint8_t>(v >> 24)};
  };
  const Bytes item = Concat({le(static_cast<uint32_t>(count)), le(2), Chars("Data"), {0}, Bytes(count, 0x33)});
  const auto frame = [&](uint32_t flags) {
    return Concat({Chars("APETAGEX"), le(2000), le(static_cast<uint32_t>(item.size() + 32)), le(1), le(flags), Bytes(8, 0)});
  };
  return Concat({frame(0xA0000000u), item, frame(0x80000000u)});
}

Bytes ID3v1() {
  Bytes block = Concat({Chars("TAGTitle"), Bytes(120, 0)});
  block[127] = 12;
  return block;
}

// Everything the analysis found, as one text.
std::string Findings(bool opened, const clMpegFeedDecoder& d) {
  const tWAVEFORMATEX* format = d.OutputFormat.Get();
  std::string text = "opened=" + std::to_string(opened) + " end=" + std::to_string(d.EndOfAudio) +
                     " file=" + std::to_string(d.FileEnd) + " read=" + std::to_string(d.BytesRead) +
                     " start=" + std::to_string(d.DataStart) + " samples=" + std::to_string(d.TotalSamples) +
                     " stated=" + std::to_string(d.StatedSamples) + " ms=" + std::to_string(d.LengthMs) +
                     " rate=" + std::to_string(d.AverageBitrate) + " vbr=" + std::to_string(d.VBR) +
                     " first=" + std::to_string(d.HaveFirstFrame) + std::to_string(d.XingPresent) +
                     std::to_string(d.InfoPresent) + std::to_string(d.VBRIPresent) + std::to_string(d.LamePresent) +
                     " encoder=" + Narrow(d.EncoderText) + " foreign=" + Narrow(XStr(d.ForeignFormat ? d.ForeignFormat : L"")) +
                     " captured=" + std::to_string(d.CapturedID3v2.used);
  if (format != nullptr)
    text += " format=" + std::to_string(format->nChannels) + "/" + std::to_string(format->nSamplesPerSec) + "/" +
            std::to_string(format->wBitsPerSample) + "/" + std::to_string(format->wFormatTag);
  return text;
}

// The leading tag the analysis kept for the tag reader.
std::string Captured(const clMpegFeedDecoder& d) {
  return d.CapturedID3v2.used == 0 ? std::string()
                                   : std::string(reinterpret_cast<const char*>(d.CapturedID3v2.data), d.CapturedID3v2.used);
}

TEST(Mp3SourceImage, HeaderAnalysisFindsOverTheImageWhatItFindsOverTheFile) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::vector<Bytes> cbr = LameFrames(scratch, "cbr", "-r 44100 -c 2", 3, 128);
  const std::vector<Bytes> low = LameFrames(scratch, "low", "-r 22050 -c 1", 2, 32);
  ASSERT_FALSE(cbr.empty());
  ASSERT_FALSE(low.empty());
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + scratch.File("v.wav") + " synth 3 sine 300 sine 900 gain -3"));
  ASSERT_TRUE(Shell("lame --quiet -V2 " + scratch.File("v.wav") + " " + scratch.File("xing.mp3")));
  ASSERT_TRUE(Shell("lame --quiet -t -V2 " + scratch.File("v.wav") + " " + scratch.File("noxing.mp3")));
  const Bytes stream = JoinFrames(cbr, 0, cbr.size());
  const Bytes xing = ReadBytes(scratch.File("xing.mp3"));
  const Bytes noXing = ReadBytes(scratch.File("noxing.mp3"));
  ASSERT_GT(noXing.size(), 30000u);
  struct Case {
    const char* Name;
    Bytes File;
    bool Opens;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"one byte", {0xFF}, false},
      {"a few frames and an ID3v1 block", Concat({JoinFrames(low, 0, 8), ID3v1()}), true},
      {"cut at the end of the start", Cut(stream, kHead), true},
      {"one byte longer", Cut(stream, kHead + 1), true},
      {"one byte shorter", Cut(stream, kHead - 1), true},
      {"a picture tag larger than the start", Concat({PictureTag(40000), stream, ID3v1()}), true},
      {"a tag larger than the first read", Concat({PictureTag(150000), JoinFrames(low, 0, 40)}), true},
      {"an APE tag larger than the end", Concat({stream, ApeTag(9000), ID3v1()}), true},
      {"junk past the start before the frames", Concat({Bytes(30000, 0), stream}), true},
      {"junk past the first read", Concat({Bytes(70000, 0), JoinFrames(low, 0, 40)}), true},
      {"Xing VBR", xing, true},
      {"VBR without Xing", Concat({noXing, ApeTag(100), ID3v1()}), true},
      {"a tag and nothing else", PictureTag(20000), false},
  };
  const std::string path = scratch.File("song.mp3");
  for (const Case& c : cases) {
    wvtest::WriteBytes(path, c.File);
    const XStr name = XStr::FromUTF8(path.c_str());
    XFileHTTP plainSource;
    ASSERT_TRUE(plainSource.Open(name.p)) << c.Name;
    clMpegFeedDecoder plain;
    const bool plainOpened = plain.InitFromHeaders(&plainSource, STNStdReport::Silent(), clMpegFeedDecoder::kOutput16);
    EXPECT_EQ(plainOpened, c.Opens) << c.Name;

    XFileHTTP source;
    ASSERT_TRUE(source.Open(name.p)) << c.Name;
    EXPECT_EQ(source.OpenedSize, static_cast<int64_t>(c.File.size())) << c.Name;
    XFileImage image;
    image.Take(source.Fd, source.OpenedSize);
    clMpegFeedDecoder imaged;
    const bool opened = imaged.InitFromHeaders(&source, STNStdReport::Silent(), clMpegFeedDecoder::kOutput16, &image);
    EXPECT_EQ(Findings(opened, imaged), Findings(plainOpened, plain)) << c.Name;
    EXPECT_EQ(std::memcmp(&imaged.FirstFrame, &plain.FirstFrame, sizeof plain.FirstFrame), 0) << c.Name;
    EXPECT_TRUE(Captured(imaged) == Captured(plain)) << c.Name;
    // The decode that may follow reads from the start.
    EXPECT_EQ(source.Tell(), 0) << c.Name;
  }
}

// A file cut, grown or replaced while the module opens it and reads its tags and headers:
// each open either fails or tells the format of the one stream there is, and the tags it
// gives are those of the file (the one title or none), never a crash.
TEST(Mp3SourceImage, AFileChangingWhileOpenedGivesAnErrorOrItsState) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::vector<Bytes> cbr = LameFrames(scratch, "cbr", "-r 44100 -c 2", 3, 128);
  ASSERT_FALSE(cbr.empty());
  const Bytes file = Concat({PictureTag(20000), JoinFrames(cbr, 0, cbr.size()), ApeTag(5000), ID3v1()});
  const std::string path = scratch.File("song.mp3");
  const std::string other = scratch.File("other.mp3");
  wvtest::WriteBytes(path, file);
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (size_t round = 0; !stop && round < 100000; ++round) {
      switch (round % 4) {
        case 0: ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>((round * 7919) % file.size())), 0); break;
        case 1: ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(file.size() + 50000)), 0); break;
        case 2: wvtest::WriteBytes(other, file); ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0); break;
        default: wvtest::WriteBytes(path, file); break;
      }
    }
  });
  constexpr uint32_t kInfo = STDecoderOpen::FillAudioInfo | STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;
  int opened = 0;
  for (int i = 0; i < 300; ++i) {
    Mp3Module module(scratch, "changing" + std::to_string(i % 2));
    const uint32_t flags = kInfo | (i % 2 == 0 ? STDecoderOpen::HeadersOnly : 0u);
    if (module.Open(path, flags) != 1) continue;
    ++opened;
    EXPECT_EQ(module.Request.AudioInfo.WFXEx.Format.nSamplesPerSec, 44100u) << i;
    EXPECT_EQ(module.Request.AudioInfo.WFXEx.Format.nChannels, 2u) << i;
    NTag tags = module.Tags();
    for (int64_t t = 0; t < tags.Count(); ++t) {
      const std::string name = Narrow(tags.GetAt(t)->Name);
      if (name == "Title") {
        EXPECT_EQ(Narrow(tags.GetAt(t)->Value), "Title") << i;
      }
    }
  }
  stop = true;
  changer.join();
  EXPECT_GT(opened, 0);
}

}  // namespace

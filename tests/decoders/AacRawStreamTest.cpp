// The raw AAC stream decoder: ADTS files made by ffmpeg and ADIF files made from them,
// leading and trailing tags, damaged and cut streams, properties and tag writes.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "decoders/WavPackTestSupport.h"
#include "decoders/clAACFrameReader.h"
#include "decoders/clDecoder_AAC.h"
#include "decoders/clFDKAACDecoder.h"
#include "foundation/settings/XRegistry.h"
#include "tags/NTag.h"

namespace {

using wvtest::Bytes;
using wvtest::ReadBytes;
using wvtest::ReadText;
using wvtest::Shell;
using wvtest::WriteBytes;

// A command's standard output; empty when it fails.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // The exit status is known only once pclose has waited for the command, so text already
  // collected is dropped here if the command failed; a comparison then sees an empty string
  // instead of half an answer.
  if (pclose(pipe) != 0) return std::string();
  return out;
}

// The default request of RawAAC::Open. The tests read AudioInfo, Tags and Properties out of the
// request afterwards, so the flags ask for those along with decoding.
constexpr uint32_t kAll = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo |
                          STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;

// The raw decoder with its report lines in files.
class RawAAC {
 public:
  explicit RawAAC(const ScratchFolder& scratch)
      : errorPath_(scratch.File("raw-error.txt")), infoPath_(scratch.File("raw-info.txt")) {
    // Objects made on the same scratch folder share these two paths, and O_TRUNC empties the files
    // again for a new object. Read Errors() before making the next RawAAC if the earlier lines
    // still matter.
    errorFd_ = open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    infoFd_ = open(infoPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Module = std::make_unique<clDecoder_AAC>(STNStdReport(errorFd_, infoFd_, 0));
  }
  ~RawAAC() {
    // The module was handed the descriptors, so it has to go before they are closed; anything it
    // reports while being destroyed still has an open file to go to.
    Module.reset();
    close(errorFd_);
    close(infoFd_);
  }

  int Open(const std::string& path, uint32_t flags = kAll) {
    // Request.FileName is a bare pointer into name_. The string is a member so that the pointer
    // stays good after Open returns, for as long as the request is used or until the next Open.
    name_ = XStr::FromUTF8(path.c_str());
    Request = STDecoderOpen{};
    Request.FileName = name_.p;
    Request.Flags = flags;
    return Module->Open(&Request);
  }

  // Every block to the end; false when a block fails.
  bool DecodeAll(Bytes& pcm, int maxBlocks = 100000) {
    // The block cap turns a decoder that never reports its last block into a plain false instead
    // of an endless loop. Samples are appended to pcm without clearing it, so what came before a
    // failure is still there for the caller to check.
    for (int i = 0; i < maxBlocks; ++i) {
      STAudioBlock block{};
      if (Module->DecodeBlock(&block, 0.0) == 0) return false;
      if (block.Data != nullptr && block.DataLen != 0) {
        const auto* bytes = static_cast<const uint8_t*>(block.Data);
        pcm.insert(pcm.end(), bytes, bytes + block.DataLen);
      }
      // The test for the end comes after the copy because the last block may carry samples of its
      // own.
      if (block.LastBlock) return true;
    }
    return false;
  }

  std::string Property(const wchar_t* name) {
    NTag props;
    props.FromRawData(Request.Properties, Request.PropertiesSize);
    XStr value = props.GetTag(name);
    // A property without text comes back as an empty string, so a missing name and an empty value
    // look the same to the caller.
    return value.GetUTF8() != nullptr ? value.GetUTF8() : "";
  }

  std::string Errors() const { return ReadText(errorPath_); }

  std::unique_ptr<clDecoder_AAC> Module;
  STDecoderOpen Request{};

 private:
  std::string errorPath_;
  std::string infoPath_;
  int errorFd_ = -1;
  int infoFd_ = -1;
  XStr name_;
};

class AacRawStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    settings = std::make_unique<wvtest::ScopedSettings>(F("XRegistry"));
  }
  std::string F(const std::string& name) const { return scratch.File(name); }

  // An ADTS file of seconds of a two-tone signal, and ffmpeg's 16-bit decode of it.
  void MakeAdts(const std::string& name, double seconds, int channels = 2, int rate = 44100) {
    // A fatal assertion leaves only this helper, not the test that called it; the test runs on and
    // fails again at the missing file.
    ASSERT_TRUE(Shell("ffmpeg -v error -f lavfi -i \"sine=frequency=440:duration=" + std::to_string(seconds) +
                      ":sample_rate=" + std::to_string(rate) + "\" -ac " + std::to_string(channels) +
                      " -c:a aac -b:a 96k -f adts -y " + F(name)));
  }
  Bytes FfmpegDecode(const std::string& name) {
    // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
    // function that returns Bytes.
    EXPECT_TRUE(Shell("ffmpeg -v error -i " + F(name) + " -f s16le -y " + F(name + ".raw")));
    return ReadBytes(F(name + ".raw"));
  }

  // Members are destroyed in reverse order, so the settings go before the scratch folder that
  // their path lies in.
  ScratchFolder scratch;
  std::unique_ptr<wvtest::ScopedSettings> settings;
};

// The sample count expected here is built from whole seconds: 108 frames x 1,024 = 110,592
// samples, divided by 44,100 and cut to 2, times 44,100 gives 88,200. One frame more or less does
// not change it.
TEST_F(AacRawStreamTest, AdtsDecodesAsFfmpegDoesWithoutGapless) {
  MakeAdts("t.aac", 2.5);
  const Bytes reference = FfmpegDecode("t.aac");
  RawAAC raw(scratch);
  ASSERT_EQ(raw.Open(F("t.aac")), 1) << raw.Errors();
  EXPECT_EQ(raw.Module->OutputFormat.GetChannels(), 2);
  EXPECT_EQ(raw.Module->OutputFormat.GetSampleRate(), 44100u);
  EXPECT_EQ(raw.Module->OutputFormat.GetBitsPerSample(), 16);
  EXPECT_EQ(raw.Property(L"Gapless"), "No");
  // Built before any block: the header kind alone names the encoder.
  EXPECT_EQ(raw.Property(L"Encoder"), "  (Header: ADTS)");
  // 2.5 s at 44100 Hz is 108 frames (and some): 2 whole seconds.
  EXPECT_EQ(raw.Property(L"Sample Count"), "88,200");
  // ADTS headers carry no nominal bit rate, so the figure depends on what the encoder spent; the
  // test accepts a band around the 96 kbit/s asked of ffmpeg.
  EXPECT_GT(raw.Request.AudioInfo.bps, 60000);
  EXPECT_LT(raw.Request.AudioInfo.bps, 140000);
  Bytes pcm;
  ASSERT_TRUE(raw.DecodeAll(pcm)) << raw.Errors();
  // Every frame is delivered, none trimmed: the same samples as ffmpeg's.
  EXPECT_LE(pcm.size() > reference.size() ? pcm.size() - reference.size() : reference.size() - pcm.size(),
            1024u * 4u);
  // This is the binding check. The size bound before it lets a difference of one stereo frame
  // pass, 1,024 samples x 4 bytes, while this line allows none.
  EXPECT_EQ(pcm, reference);
  EXPECT_EQ(raw.Errors(), "");
  EXPECT_EQ(raw.Module->Close(nullptr), 1);
}

TEST_F(AacRawStreamTest, OutputDepthsFollowTheSetting) {
  MakeAdts("t.aac", 0.5, 1);
  RawAAC base(scratch);
  ASSERT_EQ(base.Open(F("t.aac")), 1);
  Bytes pcm16;
  ASSERT_TRUE(base.DecodeAll(pcm16));
  const struct {
    uint32_t Choice;
    int Bits;
  } cases[] = {{1, 24}, {2, 32}};
  for (const auto& c : cases) {
    // The choice has to be stored before the decoder of this round is made and opened. The 16-bit
    // reference was decoded before any choice was stored, so it shows the default.
    XRegistry::SetDWORD(c.Choice, L"aacDecodeTo", L"HKCU", L"Software\\Lindqvar\\Kavora\\CodecOptions");
    RawAAC raw(scratch);
    ASSERT_EQ(raw.Open(F("t.aac")), 1);
    EXPECT_EQ(raw.Module->OutputFormat.GetBitsPerSample(), c.Bits);
    Bytes pcm;
    ASSERT_TRUE(raw.DecodeAll(pcm));
    const size_t width = static_cast<size_t>(c.Bits / 8);
    ASSERT_EQ(pcm.size() / width, pcm16.size() / 2);
    // The 16-bit value in the top bytes, zeros below.
    for (size_t i = 0; i < pcm16.size() / 2; ++i) {
      // With 24 bits the width is 3 and one byte must be zero; with 32 bits it is 4 and two must
      // be. A 16-bit sample stored as 34 12 becomes 00 34 12 or 00 00 34 12.
      for (size_t z = 0; z + 2 < width; ++z) ASSERT_EQ(pcm[i * width + z], 0) << i;
      ASSERT_EQ(pcm[i * width + width - 2], pcm16[i * 2]) << i;
      ASSERT_EQ(pcm[i * width + width - 1], pcm16[i * 2 + 1]) << i;
    }
  }
}

TEST_F(AacRawStreamTest, LeadingTagGarbageAndTrailingTagsAreSkipped) {
  MakeAdts("t.aac", 1.0);
  const Bytes audio = ReadBytes(F("t.aac"));
  RawAAC plain(scratch);
  ASSERT_EQ(plain.Open(F("t.aac")), 1);
  Bytes reference;
  ASSERT_TRUE(plain.DecodeAll(reference));

  // A 4096-byte ID3v2 tag (size field 4086), 100 bytes of garbage, the audio, then APEv2
  // and ID3v1 tags written by mutagen.
  Bytes file = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x1F, 0x76};
  // The size bytes 0x1F 0x76 hold seven bits each: 31 x 128 + 118 = 4,086. With the 10-byte tag
  // header that makes 4,096, and the zeros behind the title frame are the tag's padding.
  file.resize(4096, 0);
  const char* frame = "TIT2";
  std::memcpy(file.data() + 10, frame, 4);
  // Four bytes of frame size, two of flags, then the content: one text encoding byte and the five
  // letters of the title, which gives the size of 6.
  const uint8_t frameHead[] = {0, 0, 0, 6, 0, 0, 0, 'T', 'i', 't', 'l', 'e'};
  std::memcpy(file.data() + 14, frameHead, sizeof frameHead);
  // The values run from 0x00 to 0x66, so no 0xFF occurs and the garbage cannot be taken for a sync
  // word.
  for (int i = 0; i < 100; ++i) file.push_back(static_cast<uint8_t>(0x11 * (i % 7)));
  file.insert(file.end(), audio.begin(), audio.end());
  WriteBytes(F("tagged.aac"), file);
  ASSERT_TRUE(Shell("/usr/bin/python3 -c \"import sys; from mutagen.apev2 import APEv2; t = APEv2(); t['Album'] = 'Ape'; "
                    "t.save(sys.argv[1])\" " + F("tagged.aac")));
  // An ID3v1 tag is found as the last 128 bytes of a file, so it is added after mutagen has
  // written the APEv2 tag.
  Bytes v1(128, 0);
  std::memcpy(v1.data(), "TAGv1title", 10);
  Bytes all = ReadBytes(F("tagged.aac"));
  all.insert(all.end(), v1.begin(), v1.end());
  WriteBytes(F("tagged.aac"), all);

  RawAAC raw(scratch);
  ASSERT_EQ(raw.Open(F("tagged.aac")), 1) << raw.Errors();
  NTag tags;
  tags.FromRawData(raw.Request.Tags, raw.Request.TagsSize);
  // The album stands only in the APEv2 tag. The title stands in both ID3 tags, and the next check
  // shows that the ID3v2 text is taken over "v1title".
  EXPECT_EQ(std::string(tags.GetTag(L"ALBUM").GetUTF8()), "Ape");
  EXPECT_EQ(std::string(tags.GetTag(L"TITLE").GetUTF8()), "Title");
  Bytes pcm;
  ASSERT_TRUE(raw.DecodeAll(pcm)) << raw.Errors();
  EXPECT_EQ(pcm, reference);
  EXPECT_EQ(raw.Errors(), "");
}

TEST_F(AacRawStreamTest, SyncPastTheFirstHalfIsNoAacFile) {
  MakeAdts("t.aac", 0.5);
  // Garbage is tolerated up to a limit: the 100 bytes of the test above are skipped, while 2,400
  // bytes without a sync word get the file refused although good audio follows.
  Bytes file(2400, 0x20);
  const Bytes audio = ReadBytes(F("t.aac"));
  file.insert(file.end(), audio.begin(), audio.end());
  WriteBytes(F("late.aac"), file);
  RawAAC raw(scratch);
  EXPECT_EQ(raw.Open(F("late.aac")), 0);
  EXPECT_NE(raw.Errors().find("Unsupported AAC file type.  [Create]"), std::string::npos) << raw.Errors();

  // A sync word with too few bytes behind it for a 7-byte header is answered with a different line
  // than a file without any sync.
  WriteBytes(F("short.aac"), Bytes{0xFF, 0xF1, 0x50});
  RawAAC tiny(scratch);
  EXPECT_EQ(tiny.Open(F("short.aac")), 0);
  EXPECT_NE(tiny.Errors().find("Error reading first AAC frame.  [Create]"), std::string::npos);

  // Making this object empties the shared report file, so the line looked for below cannot come
  // from the earlier opens.
  RawAAC missing(scratch);
  EXPECT_EQ(missing.Open(F("none.aac")), 0);
  EXPECT_NE(missing.Errors().find("Unable to open file '" + F("none.aac") + "'"), std::string::npos);
}

TEST_F(AacRawStreamTest, AFrameLengthBelowTheHeaderEndsTheScanInsteadOfHanging) {
  MakeAdts("t.aac", 3.0);
  Bytes file = ReadBytes(F("t.aac"));
  // The tenth frame's length field becomes 0.
  size_t at = 0;
  // Ten steps leave at on the header that follows ten whole frames, index 10 when counting from 0.
  // That is the header changed below.
  for (int i = 0; i < 10; ++i) {
    STADTSHeader h;
    ASSERT_TRUE(clAACFrameReader::ReadADTSHeader(file.data() + at, static_cast<uint32_t>(file.size() - at), h));
    at += h.FrameLength;
  }
  // The 13-bit frame length spans three bytes: the low two bits of byte 3, all of byte 4 and the
  // top three bits of byte 5. The masks clear just those bits and keep the neighbouring fields.
  file[at + 3] &= 0xFC;
  file[at + 4] = 0;
  file[at + 5] &= 0x1F;
  WriteBytes(F("zero.aac"), file);
  // The work runs on a second thread so that this one can stop waiting for it. The lambda only
  // returns values; the checks on them are made after get().
  auto run = std::async(std::launch::async, [&] {
    RawAAC raw(scratch);
    const int opened = raw.Open(F("zero.aac"));
    Bytes pcm;
    // Decoding is tried only after a successful open. Three seconds are about 130 frames, so the
    // cap of 1,000 blocks leaves ample room.
    const bool decoded = opened == 1 && raw.DecodeAll(pcm, 1000);
    return std::make_tuple(opened, raw.Module->LengthFrames, decoded, pcm.size());
  });
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // The stuck thread cannot be stopped, and the future would wait for it forever.
    std::fprintf(stderr, "decoding a stream with a frame length of 0 does not end\n");
    std::_Exit(1);
  }
  const auto [opened, length, decoded, bytes] = run.get();
  // The scan stops at the broken header with ten frames, 10,240 samples. That is less than the
  // 44,100 of one second, so a length in whole seconds is 0.
  EXPECT_EQ(opened, 1);
  // Ten frames counted: under a second of audio.
  EXPECT_EQ(length, 0);
  // Decoding steps over the broken header to the frames behind it.
  EXPECT_TRUE(decoded);
  // Ten frames stand before the broken header, so more than 100 frames of output prove that
  // decoding found its way back to the audio behind it.
  EXPECT_GT(bytes, 100u * 1024u * 4u);
}

TEST_F(AacRawStreamTest, ACutStreamEndsWithTheCorruptLine) {
  MakeAdts("t.aac", 1.0);
  Bytes file = ReadBytes(F("t.aac"));
  // The end of the file now falls inside a frame whose header still promises the full length.
  file.resize(file.size() - 50);
  WriteBytes(F("cut.aac"), file);
  RawAAC raw(scratch);
  ASSERT_EQ(raw.Open(F("cut.aac")), 1);
  Bytes pcm;
  EXPECT_FALSE(raw.DecodeAll(pcm));
  EXPECT_NE(raw.Errors().find("Error aac audio file is corrupt.  [DecodeBlock]"), std::string::npos) << raw.Errors();
  EXPECT_GT(pcm.size(), 0u);

  // Damage inside frames is concealed with silence: the length stays that of the stream.
  Bytes damaged = ReadBytes(F("t.aac"));
  // The first and last 3,000 bytes stay whole, so Open still meets intact headers. The bound is an
  // unsigned subtraction and needs a file longer than 3,000 bytes; a second at 96 kbit/s is about
  // 12,000.
  for (size_t i = 3000; i < damaged.size() - 3000; i += 997) damaged[i] ^= 0x5A;
  WriteBytes(F("damaged.aac"), damaged);
  RawAAC hurt(scratch);
  ASSERT_EQ(hurt.Open(F("damaged.aac")), 1);
  Bytes out;
  EXPECT_TRUE(hurt.DecodeAll(out)) << hurt.Errors();
  const Bytes reference = FfmpegDecode("t.aac");
  EXPECT_EQ(out.size(), reference.size());
}

TEST_F(AacRawStreamTest, AdifDecodesTheSameSamplesAsItsAdtsSource) {
  MakeAdts("t.aac", 1.5);
  // The script is given the bit rate as an argument, and the ADIF file must report exactly that
  // figure below, unlike ADTS, where it has to be worked out.
  ASSERT_TRUE(Shell("/usr/bin/python3 " + std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/aac/adts_to_adif.py " + F("t.aac") +
                    " " + F("t.adif.aac") + " 96000"));
  RawAAC adts(scratch);
  ASSERT_EQ(adts.Open(F("t.aac")), 1);
  Bytes reference;
  ASSERT_TRUE(adts.DecodeAll(reference));
  RawAAC adif(scratch);
  ASSERT_EQ(adif.Open(F("t.adif.aac")), 1) << adif.Errors();
  EXPECT_EQ(adif.Property(L"Encoder"), "  (Header: ADIF)");
  EXPECT_EQ(adif.Request.AudioInfo.bps, 96000);
  Bytes pcm;
  ASSERT_TRUE(adif.DecodeAll(pcm)) << adif.Errors();
  EXPECT_EQ(pcm, reference);
}

TEST_F(AacRawStreamTest, TagsAreWrittenToTheKindsTheFileHasAndDeleted) {
  MakeAdts("t.aac", 0.3);
  const Bytes untagged = ReadBytes(F("t.aac"));
  NTag items;
  items.AddTag(L"TITLE", L"New title");
  // Names that start with an underscore are internal to the program; the item must be missing when
  // the file is read back.
  items.AddTag(L"_hidden", L"dropped");
  XMemBuffer blob;
  ASSERT_TRUE(items.ToRawData(blob));
  const XStr path = XStr::FromUTF8(F("t.aac").c_str());
  STModuleValue value{};
  value.Text1 = path.p;
  value.Data = blob.data;
  // Choice carries the size of the blob in bytes. Text1 and Data are borrowed pointers, so path
  // and blob have to outlive the Set calls.
  value.Choice = static_cast<int32_t>(blob.used);

  // No tag yet: the default kind, APEv2.
  RawAAC raw(scratch);
  // Set works on the file named in value; this decoder has not opened anything.
  ASSERT_EQ(raw.Module->Set(L"IDTags", &value), 1);
  EXPECT_EQ(Output("/usr/bin/python3 -c \"import sys; from mutagen.apev2 import APEv2; print(APEv2(sys.argv[1])['Title'])\" " +
                           F("t.aac")),
            "New title\n");
  RawAAC again(scratch);
  ASSERT_EQ(again.Open(F("t.aac")), 1);
  NTag read;
  read.FromRawData(again.Request.Tags, again.Request.TagsSize);
  EXPECT_EQ(std::string(read.GetTag(L"TITLE").GetUTF8()), "New title");
  EXPECT_EQ(read.GetTag(L"_hidden").Length(), 0);
  Bytes pcm;
  EXPECT_TRUE(again.DecodeAll(pcm)) << again.Errors();

  // A file that cannot be written answers 0.
  const XStr gone = XStr::FromUTF8(F("missing/x.aac").c_str());
  value.Text1 = gone.p;
  EXPECT_EQ(raw.Module->Set(L"IDTags", &value), 0);

  // The tag must have changed the file, or the comparison after the deletion would prove nothing.
  EXPECT_NE(ReadBytes(F("t.aac")), untagged);
  // A null list of names removes the tag as a whole, and the file must then equal its untagged
  // bytes again.
  EXPECT_EQ(clDecoder_AAC::DeleteATag(path.p, nullptr), 1);
  EXPECT_EQ(ReadBytes(F("t.aac")), untagged);
}

TEST(AacAdtsScanner, HeadersAndScans) {
  // A header of a 200-byte frame at 44100 Hz (index 4), LC, stereo, no CRC.
  const uint8_t head[] = {0xFF, 0xF1, 0x50, 0x80, 0x19, 0x1F, 0xFC};
  STADTSHeader h;
  ASSERT_TRUE(clAACFrameReader::ReadADTSHeader(head, 7, h));
  // Byte 3 adds no length bits, 0x19 << 3 is 200 and 0x1F >> 5 is 0. Byte 2, 0x50, is 01 0100 0 0
  // in binary: profile 1, rate index 4 and an empty high channel bit; the 2 channels come from the
  // top bits of 0x80.
  EXPECT_EQ(h.FrameLength, 200u);
  EXPECT_EQ(h.RateIndex, 4u);
  EXPECT_EQ(h.Profile, 1u);
  EXPECT_EQ(h.ChannelConfig, 2u);
  EXPECT_EQ(h.HeaderBytes, 7u);
  Bytes two(400, 0);
  std::memcpy(two.data(), head, 7);
  std::memcpy(two.data() + 200, head, 7);
  uint64_t frames = 0;
  uint64_t bytes = 0;
  uint32_t rate = 0;
  // The second header lies at offset 200, exactly where the first frame's length leads, and its
  // frame ends with the buffer at 400.
  clAACFrameReader::ScanFrames(two.data(), 400, frames, bytes, rate);
  EXPECT_EQ(frames, 2u);
  EXPECT_EQ(bytes, 400u);
  EXPECT_EQ(rate, 44100u);
  // A length of 6 and one of 0 are no frames.
  for (uint8_t low : {uint8_t{0x00}, uint8_t{0xC0}}) {
    // The length lies in the top three bits of low here: 0xC0 >> 5 is 6, one less than the header
    // itself takes.
    uint8_t bad[7] = {0xFF, 0xF1, 0x50, 0x80, 0x00, low, 0xFC};
    EXPECT_FALSE(clAACFrameReader::ReadADTSHeader(bad, 7, h));
  }
  EXPECT_EQ(clFDKAACDecoder::RateFromIndex(11), 8000u);
  EXPECT_EQ(clFDKAACDecoder::RateFromIndex(12), 0u);
  // Five bits of object type (2) and four of rate index (15) come first; index 15 means that a
  // 24-bit rate follows. Those bits start at the second bit of byte 1 and give 0x00BB80 x 2 =
  // 0x17700, or 96,000.
  const uint8_t explicitRate[] = {0x17, 0x80, 0xBB, 0x80, 0x10};
  EXPECT_EQ(clFDKAACDecoder::RateFromConfig(explicitRate, 5), 0x17700u);
  // The explicit rate ends at bit 33, so four bytes cut it off and the answer is 0.
  EXPECT_EQ(clFDKAACDecoder::RateFromConfig(explicitRate, 4), 0u);
}

}  // namespace

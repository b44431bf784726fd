// FLAC files through the built program and through the module itself, checked against
// what Debian's flac and metaflac make of the same files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/WavPackTestSupport.h"
#include "decoders/clDecoder_FLAC.h"
#include "foundation/text/XBase64.h"
#include "tags/VorbisPicture.h"

using namespace wvtest;

namespace {

std::string FixturePath(const std::string& name) {
  return std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/flac/" + name;
}

std::string ShellOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr)
    out += buffer;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

std::string MD5Of(const std::string& path) {
  const std::string line = ShellOutput("md5sum " + path);
  return line.substr(0, 32);
}

// One FLAC module instance behind its record, its report lines in files.
class FlacModule {
 public:
  explicit FlacModule(const ScratchFolder& scratch)
      : errorPath_(scratch.File("flac-error.txt")), infoPath_(scratch.File("flac-info.txt")) {
    errorFd_ = open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    infoFd_ = open(infoPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const STNStdReport report(errorFd_, infoFd_, 0);
    Instance = kDecoderModule_FLAC.Create(&report);
  }
  ~FlacModule() {
    kDecoderModule_FLAC.Destroy(Instance);
    close(errorFd_);
    close(infoFd_);
  }
  int Open(const std::string& path, uint32_t flags) {
    name_ = XStr::FromUTF8(path.c_str());
    Request = STDecoderOpen{};
    Request.FileName = name_.p;
    Request.Flags = flags;
    return kDecoderModule_FLAC.Open(Instance, &Request);
  }
  bool DecodeAll(Bytes& pcm) {
    for (int i = 0; i < 1000000; ++i) {
      STAudioBlock block{};
      if (kDecoderModule_FLAC.DecodeBlock(Instance, &block, 0.0) == 0)
        return false;
      const auto* bytes = static_cast<const uint8_t*>(block.Data);
      if (bytes != nullptr)
        pcm.insert(pcm.end(), bytes, bytes + block.DataLen);
      if (block.LastBlock)
        return true;
    }
    return false;
  }
  int Close() { return kDecoderModule_FLAC.Close(Instance, nullptr); }
  NTag Tags() const { return BlobTags(Request.Tags, Request.TagsSize); }
  std::string Errors() const { return ReadText(errorPath_); }
  std::string Infos() const { return ReadText(infoPath_); }

  tModuleInstance Instance = nullptr;
  STDecoderOpen Request{};

 private:
  std::string errorPath_;
  std::string infoPath_;
  int errorFd_ = -1;
  int infoFd_ = -1;
  XStr name_;
};

class FlacConversion : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.Valid()); }
  std::string F(const std::string& name) const { return scratch.File(name); }

  // The module's decode of in, compared with the data chunk of flac -d's WAV.
  void ExpectModuleSameAsFlac(const std::string& in) {
    ASSERT_TRUE(Shell("flac -d -s -f " + in + " -o " + F("ref.wav")));
    const WavParts reference = SplitWav(F("ref.wav"));
    ASSERT_TRUE(reference.Valid);
    FlacModule module(scratch);
    ASSERT_EQ(module.Open(in, STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo), 1)
        << module.Errors();
    Bytes pcm;
    ASSERT_TRUE(module.DecodeAll(pcm)) << module.Errors();
    EXPECT_EQ(module.Close(), 1) << module.Errors();
    EXPECT_EQ(module.Errors(), "");
    EXPECT_EQ(pcm.size(), reference.Data.size());
    EXPECT_TRUE(pcm == reference.Data);
  }

  ScratchFolder scratch;
};

class FlacTagged : public FlacConversion, public ::testing::WithParamInterface<int> {};

TEST_P(FlacTagged, ConvertsToTheStreamMD5AndReadsTagsAndCover) {
  const std::string bits = std::to_string(GetParam());
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b " + bits + " " + F("s.wav") + " synth 2 sine 440 sine 660 gain -2"));
  ASSERT_TRUE(Shell("flac -s -f " + F("s.wav") + " -o " + F("t.flac")));
  ASSERT_TRUE(Shell("convert -size 16x8 xc:red " + F("cover.png")));
  ASSERT_TRUE(Shell("metaflac --set-tag=ARTIST=A --set-tag=ARTIST=B --set-tag=TRACKNUMBER=3 --set-tag=TRACKTOTAL=12 "
                    "--import-picture-from=" + F("cover.png") + " " + F("t.flac")));
  const RunResult run = RunConverter(scratch.Path(), F("t.flac"), F("o.wav"));
  EXPECT_EQ(run.Exit, 0) << run.Errors;
  const WavParts ours = SplitWav(F("o.wav"));
  ASSERT_TRUE(ours.Valid);
  WriteBytes(F("data.raw"), ours.Data);
  EXPECT_EQ(MD5Of(F("data.raw")), ShellOutput("metaflac --show-md5sum " + F("t.flac")));

  FlacModule module(scratch);
  ASSERT_EQ(module.Open(F("t.flac"), STDecoderOpen::ReadIDTags), 1) << module.Errors();
  NTag tags = module.Tags();
  EXPECT_EQ(std::string(tags.GetTag(L"Artist").GetUTF8()), "A\rB");
  EXPECT_EQ(std::string(tags.GetTag(L"Track").GetUTF8()), "3/12");
  XStr typeName;
  XStr description;
  const STInternalTag* cover = tags.GetAlbumArt(1, typeName, description);
  ASSERT_NE(cover, nullptr);
  EXPECT_EQ(NTag::AlbumArtTypeFromName(typeName.p), 3);
  const Bytes png = ReadBytes(F("cover.png"));
  ASSERT_EQ(cover->Data.size, png.size());
  EXPECT_EQ(std::memcmp(cover->Data.data, png.data(), png.size()), 0);
  EXPECT_EQ(module.Close(), 1);
}

INSTANTIATE_TEST_SUITE_P(Depths, FlacTagged, ::testing::Values(16, 24));

struct STKind {
  const char* Name;
  const char* SoxFormat;
  const char* FlacOptions;
  const char* Extension;
};

class FlacKinds : public FlacConversion, public ::testing::WithParamInterface<STKind> {};

TEST_P(FlacKinds, DecodeAsFlacDoes) {
  const STKind& kind = GetParam();
  ASSERT_TRUE(Shell(std::string("sox -n ") + kind.SoxFormat + " " + F("s.wav") +
                    " synth 1 sine 300 sine 500 sine 700 sine 900 sine 1100 sine 1300 gain -3"));
  const std::string file = F(std::string("k") + kind.Extension);
  ASSERT_TRUE(Shell(std::string("flac -s -f ") + kind.FlacOptions + " " + F("s.wav") + " -o " + file));
  ExpectModuleSameAsFlac(file);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FlacKinds,
    ::testing::Values(STKind{"Mono16", "-r 44100 -c 1 -b 16", "", ".flac"},
                      STKind{"Surround51", "-r 48000 -c 6 -b 16", "", ".flac"},
                      STKind{"Eight", "-r 22050 -c 2 -b 8", "", ".flac"},
                      STKind{"HighRes24", "-r 192000 -c 2 -b 24", "-8", ".flac"},
                      STKind{"OggFlac", "-r 44100 -c 2 -b 16", "--ogg", ".oga"}),
    [](const ::testing::TestParamInfo<STKind>& info) { return std::string(info.param.Name); });

// A stream cut out of a file, starting right at a frame header (no "fLaC", no
// STREAMINFO): its shape comes from the first frame, and the audio starts with that
// frame's first sample. flac -d's samples are taken raw: the WAV it writes for such a
// stream keeps 24 bytes of its first, longer header inside the data chunk.
TEST_F(FlacConversion, AStreamStartingAtAFrameHeaderDecodesFromItsFirstSample) {
  const std::string in = F("headless.flac");
  ASSERT_TRUE(Shell("cp " + FixturePath("uncommon-10.flac") + " " + in));
  ASSERT_TRUE(Shell("flac -d -s -f --force-raw-format --endian=little --sign=signed " + in + " -o " +
                    F("headless-ref.raw")));
  const Bytes reference = ReadBytes(F("headless-ref.raw"));
  ASSERT_GT(reference.size(), 1000u);

  FlacModule module(scratch);
  ASSERT_EQ(module.Open(in, STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo), 1)
      << module.Errors();
  const tWAVEFORMATEX& format = module.Request.AudioInfo.WFXEx.Format;
  EXPECT_EQ(format.nChannels, 1);
  EXPECT_EQ(format.nSamplesPerSec, 44100u);
  EXPECT_EQ(format.wBitsPerSample, 16);
  Bytes pcm;
  ASSERT_TRUE(module.DecodeAll(pcm)) << module.Errors();
  EXPECT_EQ(module.Close(), 1) << module.Errors();
  EXPECT_EQ(module.Errors(), "");
  ASSERT_EQ(pcm.size(), reference.size());
  EXPECT_TRUE(pcm == reference);

  // The same through the program.
  const RunResult run = RunConverter(scratch.Path(), in, F("headless.wav"));
  EXPECT_EQ(run.Exit, 0) << run.Errors;
  const WavParts ours = SplitWav(F("headless.wav"));
  ASSERT_TRUE(ours.Valid);
  EXPECT_TRUE(ours.Data == reference);
}

// Depths between whole bytes sit in the high bits of their WAVE container, as flac -d
// writes them.
class FlacOddDepths : public FlacConversion, public ::testing::WithParamInterface<const char*> {};

TEST_P(FlacOddDepths, ConvertLikeTheWholeByteDepths) {
  const std::string in = FixturePath(GetParam());
  ASSERT_TRUE(Shell("cp " + in + " " + F("odd.flac")));
  ASSERT_TRUE(Shell("flac -d -s -f " + F("odd.flac") + " -o " + F("ref.wav")));
  const RunResult run = RunConverter(scratch.Path(), F("odd.flac"), F("o.wav"));
  EXPECT_EQ(run.Exit, 0) << run.Errors;
  const WavParts ours = SplitWav(F("o.wav"));
  const WavParts reference = SplitWav(F("ref.wav"));
  ASSERT_TRUE(ours.Valid);
  ASSERT_TRUE(reference.Valid);
  EXPECT_EQ(ours.Fmt, reference.Fmt);
  EXPECT_TRUE(ours.Data == reference.Data);
}

INSTANTIATE_TEST_SUITE_P(Depths, FlacOddDepths, ::testing::Values("subset-22.flac", "subset-62.flac"));

// A FLAC stream of 16-bit stereo whose frames hold blockSize samples each (the last one
// the rest), in verbatim subframes, numbered by frame as fixed-size streams are. Its
// STREAMINFO states the block size in its 16 bits (65536 does not fit: 0 there) and the
// total, and no MD5 signature.
Bytes LargeBlockFlac(const std::vector<int16_t>& interleaved, uint32_t blockSize) {
  const auto crc8 = [](const Bytes& data) {
    uint8_t c = 0;
    for (uint8_t b : data) {
      c ^= b;
      for (int i = 0; i < 8; ++i) c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
    }
    return c;
  };
  const auto crc16 = [](const Bytes& data) {
    uint16_t c = 0;
    for (uint8_t b : data) {
      c ^= static_cast<uint16_t>(b << 8);
      for (int i = 0; i < 8; ++i) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
    }
    return c;
  };
  const uint64_t total = interleaved.size() / 2;
  Bytes out = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
  const uint16_t stated = static_cast<uint16_t>(blockSize);
  for (uint16_t v : {stated, stated}) out.insert(out.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
  out.insert(out.end(), 6, 0);  // frame sizes unknown
  const uint64_t packed = uint64_t{44100} << 44 | uint64_t{1} << 41 | uint64_t{15} << 36 | total;
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(packed >> (8 * i)));
  out.insert(out.end(), 16, 0);  // no signature
  uint32_t frameNumber = 0;
  for (uint64_t at = 0; at < total; at += blockSize, ++frameNumber) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(blockSize, total - at));
    // Block size from the 16 bits at the header's end, 44.1 kHz, two independent
    // channels of 16 bits; the frame number coded as UTF-8 is.
    Bytes frame = {0xFF, 0xF8, 0x79, 0x18};
    if (frameNumber < 0x80) {
      frame.push_back(static_cast<uint8_t>(frameNumber));
    } else {
      frame.push_back(static_cast<uint8_t>(0xC0 | frameNumber >> 6));
      frame.push_back(static_cast<uint8_t>(0x80 | (frameNumber & 0x3F)));
    }
    frame.push_back(static_cast<uint8_t>((count - 1) >> 8));
    frame.push_back(static_cast<uint8_t>(count - 1));
    frame.push_back(crc8(frame));
    for (int channel = 0; channel < 2; ++channel) {
      frame.push_back(0x02);  // a verbatim subframe
      for (uint64_t i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>(interleaved[(at + i) * 2 + channel]);
        frame.push_back(static_cast<uint8_t>(v >> 8));
        frame.push_back(static_cast<uint8_t>(v));
      }
    }
    const uint16_t check = crc16(frame);
    frame.push_back(static_cast<uint8_t>(check >> 8));
    frame.push_back(static_cast<uint8_t>(check));
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

// Frames of 65536 samples, the most FLAC allows, which STREAMINFO's 16 bits cannot state:
// libFLAC numbers every frame's first sample 0 then. The stream is decoded whole, as flac
// decodes it, and nothing is said of a cut: the samples handed out show where it ends.
TEST_F(FlacConversion, FramesOfTheLargestSizeDecodeWholeWithoutAFalseCut) {
  struct Case {
    uint32_t BlockSize;
    uint64_t Frames;
  };
  const Case cases[] = {{65536, 202331}, {65536, 65536 * 2}, {65535, 202331}, {4096, 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.BlockSize) + " x " + std::to_string(c.Frames));
    std::vector<int16_t> pcm(c.Frames * 2);
    for (uint64_t i = 0; i < c.Frames; ++i) {
      pcm[i * 2] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * double(i) / 44100));
      pcm[i * 2 + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 660 * double(i) / 44100));
    }
    const std::string path = F("large.flac");
    WriteBytes(path, LargeBlockFlac(pcm, c.BlockSize));
    ExpectModuleSameAsFlac(path);
    FlacModule module(scratch);
    ASSERT_EQ(module.Open(path, STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo), 1);
    Bytes decoded;
    ASSERT_TRUE(module.DecodeAll(decoded));
    EXPECT_EQ(module.Close(), 1);
    EXPECT_EQ(decoded.size(), c.Frames * 4);
    EXPECT_EQ(module.Infos(), "");
    EXPECT_EQ(module.Errors(), "");
  }
  // The same stream of 65536-sample frames cut inside its third frame is cut short, and
  // says so: two whole frames are there.
  std::vector<int16_t> pcm(202331 * 2, 1000);
  Bytes whole = LargeBlockFlac(pcm, 65536);
  whole.resize(whole.size() * 2 / 3);
  const std::string cut = F("cut.flac");
  WriteBytes(cut, whole);
  FlacModule module(scratch);
  ASSERT_EQ(module.Open(cut, STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo), 1);
  Bytes decoded;
  module.DecodeAll(decoded);
  module.Close();
  EXPECT_EQ(decoded.size(), 65536u * 2 * 4);
  EXPECT_NE(module.Infos().find("Warning: The audio ends 1615 ms before the length its header states (4588 ms); "
                                "the file is cut short."),
            std::string::npos)
      << module.Infos();
}

TEST_F(FlacConversion, AFlippedByteInAFrameFailsWithTheFrameErrorLine) {
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("s.wav") + " synth 2 sine 440"));
  ASSERT_TRUE(Shell("flac -s -f " + F("s.wav") + " -o " + F("t.flac")));
  Bytes bytes = ReadBytes(F("t.flac"));
  bytes[bytes.size() / 2] ^= 0xFF;
  WriteBytes(F("t.flac"), bytes);
  const RunResult run = RunConverter(scratch.Path(), F("t.flac"), F("o.wav"));
  EXPECT_EQ(run.Exit, 1);
  // A damaged frame fails its checksum; damage that also breaks the frame's length
  // loses the sync instead, and the MD5 check at the end catches it.
  const bool frameLine = run.Errors.find("Encountered 'FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH' in "
                                         "FLAC File '" + F("t.flac") + "'") != std::string::npos;
  const bool md5Line = run.Errors.find("md5 did not match decoded data, file is corrupt.") != std::string::npos;
  EXPECT_TRUE(frameLine || md5Line) << run.Errors;
  EXPECT_FALSE(Exists(F("o.wav")));
}

TEST_F(FlacConversion, AFailedReadIsAReadErrorNotADamagedFile) {
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("s.wav") + " synth 20 sine 440 sine 661"));
  ASSERT_TRUE(Shell("flac -s -f " + F("s.wav") + " -o " + F("t.flac")));
  const int errorFd = open(F("e.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  {
    const STNStdReport report(errorFd, -1, 0);
    clDecoder_FLAC decoder(report);
    const XStr name = XStr::FromUTF8(F("t.flac").c_str());
    STDecoderOpen request{};
    request.FileName = name.p;
    request.Flags = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo;
    ASSERT_EQ(decoder.Open(&request), 1);
    STAudioBlock first{};
    ASSERT_EQ(decoder.DecodeBlock(&first, 0), 1);
    // From here on every read of the source fails while its size and position still
    // answer (the same file open for writing only), as a disk read error does.
    const int writeOnly = open(F("t.flac").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    ASSERT_NE(lseek(writeOnly, lseek(decoder.Source.Fd, 0, SEEK_CUR), SEEK_SET), -1);
    ASSERT_GE(dup2(writeOnly, decoder.Source.Fd), 0);
    close(writeOnly);
    int result = 1;
    for (int i = 0; i < 10000 && result == 1; ++i) {
      STAudioBlock block{};
      result = decoder.DecodeBlock(&block, 0);
      if (block.LastBlock) break;
    }
    EXPECT_EQ(result, 0) << "the decode ended as if the file had";
    decoder.Close(nullptr);
  }
  close(errorFd);
  const std::string errors = ReadText(F("e.txt"));
  EXPECT_NE(errors.find("Unable to read from File '" + F("t.flac") + "'"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("md5 did not match"), std::string::npos) << errors;
}

TEST_F(FlacConversion, IgnoredFrameErrorsAreListedAtClose) {
  ScopedSettings settings(F("XRegistry"));
  ScopedSettings::Codec(L"FLACIgnoreErrors", 1);
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 1 -b 16 " + F("s.wav") + " synth 2 sine 440"));
  ASSERT_TRUE(Shell("flac -s -f " + F("s.wav") + " -o " + F("t.flac")));
  Bytes bytes = ReadBytes(F("t.flac"));
  bytes[bytes.size() / 2] ^= 0xFF;
  WriteBytes(F("t.flac"), bytes);
  FlacModule module(scratch);
  ASSERT_EQ(module.Open(F("t.flac"), STDecoderOpen::PrepareToDecodeAudio), 1) << module.Errors();
  Bytes pcm;
  EXPECT_TRUE(module.DecodeAll(pcm)) << module.Errors();
  // A frame whose header broke is skipped; the others come through.
  EXPECT_GT(pcm.size(), 44100u * 2);
  EXPECT_LE(pcm.size(), 2u * 44100 * 2);
  // The damaged frame changed the audio: the MD5 check fails Close, as information.
  EXPECT_EQ(module.Close(), 0);
  EXPECT_EQ(module.Errors(), "");
  const std::string infos = module.Infos();
  EXPECT_NE(infos.find(" errors / information messages whilst decoding:"), std::string::npos) << infos;
  EXPECT_NE(infos.find("   Encountered 'FLAC__STREAM_DECODER_ERROR_STATUS_"), std::string::npos) << infos;
  EXPECT_NE(infos.find("md5 did not match decoded data, file is corrupt."), std::string::npos) << infos;
}

// A METADATA_BLOCK_PICTURE comment whose lengths point past its record is skipped; a
// sound one beside it is read.
TEST_F(FlacConversion, PictureCommentsWithLengthsPastTheirRecordAreSkipped) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 " + F("s.wav") + " synth 0.2 sine 440"));
  ASSERT_TRUE(Shell("flac -s -f " + F("s.wav") + " -o " + F("t.flac")));
  XMemBuffer good;
  const uint8_t picture[] = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  ASSERT_TRUE(VorbisPicture::Build(4, XStr(L"back"), picture, sizeof picture, good));
  Bytes hostile(good.data, good.data + good.size);
  // A data length that wraps when added to the others in 32 bits.
  const size_t dataLength = hostile.size() - sizeof picture - 4;
  hostile[dataLength] = 0xFF;
  hostile[dataLength + 1] = 0xFF;
  hostile[dataLength + 2] = 0xFF;
  hostile[dataLength + 3] = 0xF0;
  const XStr goodText = XBase64::EncodeToStr(good.data, good.size, XBase64::NoLineBreaks);
  const XStr badText = XBase64::EncodeToStr(hostile.data(), hostile.size(), XBase64::NoLineBreaks);
  XStr a = goodText;
  XStr b = badText;
  ASSERT_TRUE(Shell(std::string("metaflac --set-tag=METADATA_BLOCK_PICTURE=") + b.GetAnsi() +
                    " --set-tag=METADATA_BLOCK_PICTURE=" + a.GetAnsi() + " " + F("t.flac")));
  FlacModule module(scratch);
  ASSERT_EQ(module.Open(F("t.flac"), STDecoderOpen::ReadIDTags), 1) << module.Errors();
  NTag tags = module.Tags();
  XStr typeName;
  XStr description;
  const STInternalTag* art = tags.GetAlbumArt(1, typeName, description);
  ASSERT_NE(art, nullptr);
  EXPECT_EQ(NTag::AlbumArtTypeFromName(typeName.p), 4);
  EXPECT_EQ(std::string(description.GetUTF8()), "back");
  ASSERT_EQ(art->Data.size, sizeof picture);
  EXPECT_EQ(std::memcmp(art->Data.data, picture, sizeof picture), 0);
  EXPECT_EQ(tags.GetAlbumArt(2, typeName, description), nullptr);
  module.Close();
}

// The conformance files decode as flac -d decodes them, or fail with an error line;
// none crashes or hangs.
class FlacConformance : public FlacConversion, public ::testing::WithParamInterface<const char*> {};

TEST_P(FlacConformance, DecodeAsFlacDoesOrFailWithAnErrorLine) {
  const std::string in = F("c.flac");
  ASSERT_TRUE(Shell("cp " + FixturePath(GetParam()) + " " + in));
  const bool flacDecodes = Shell("flac -d -s -f " + in + " -o " + F("ref.wav") + " 2>/dev/null");
  FlacModule module(scratch);
  Bytes pcm;
  const bool opened = module.Open(in, STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::ReadIDTags) == 1;
  const bool decoded = opened && module.DecodeAll(pcm);
  const bool closed = module.Close() == 1;
  if (opened && decoded && closed) {
    ASSERT_TRUE(flacDecodes) << "flac refuses a file this module accepts";
    const WavParts reference = SplitWav(F("ref.wav"));
    ASSERT_TRUE(reference.Valid);
    // flac writes every sample of the stream but states in its header the total that
    // STREAMINFO gives: the samples run to the end of its file.
    const Bytes whole = ReadBytes(F("ref.wav"));
    const size_t data = std::string(whole.begin(), whole.end()).rfind("data") + 8;
    ASSERT_GE(whole.size(), data + reference.Data.size());
    EXPECT_TRUE(pcm == Bytes(whole.begin() + static_cast<long>(data), whole.end()));
  } else {
    EXPECT_NE(module.Errors(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FlacConformance,
                         ::testing::Values("subset-38.flac", "subset-45.flac", "subset-58.flac", "subset-60.flac",
                                           "subset-64.flac", "uncommon-03.flac",
                                           "faulty-01.flac", "faulty-03.flac", "faulty-05.flac", "faulty-07.flac",
                                           "faulty-09.flac", "faulty-11.flac"));

TEST_F(FlacConversion, AWrongTotalInStreamInfoDecodesToTheStreamsEnd) {
  // STREAMINFO states 39842 samples; the stream holds 109487, over which its MD5 runs.
  FlacModule module(scratch);
  ASSERT_EQ(module.Open(FixturePath("faulty-05.flac"), STDecoderOpen::PrepareToDecodeAudio), 1) << module.Errors();
  Bytes pcm;
  ASSERT_TRUE(module.DecodeAll(pcm)) << module.Errors();
  EXPECT_EQ(pcm.size(), 109487u * 2);
  EXPECT_EQ(module.Close(), 1);
  EXPECT_EQ(module.Errors(), "");
}

TEST_F(FlacConversion, PictureDimensionsAreThoseMetaflacGives) {
  // Each picture imported by metaflac, which works out width, height, depth and colours
  // itself, against the record this system writes for the same picture.
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 " + F("p.wav") + " synth 0.1 sine 440"));
  ASSERT_TRUE(Shell("flac -s -f " + F("p.wav") + " -o " + F("p.flac")));
  const struct {
    const char* Name;
    const char* Make;  // convert's arguments before the output
  } pictures[] = {
      {"rgb.png", "-size 33x17 plasma:fractal PNG24:"},
      {"rgba.png", "-size 33x17 plasma:fractal -alpha set -channel A -fx 0.5 +channel PNG32:"},
      {"grey.png", "-size 33x17 gradient:white-black -type Grayscale -define png:color-type=0 -depth 8 "},
      {"palette.png", "-size 33x17 plasma:fractal -colors 40 PNG8:"},
      {"clear.png", "-size 33x17 xc:red -fill blue -draw 'point 1,1' -transparent blue PNG8:"},
      {"p.gif", "-size 33x17 plasma:fractal -colors 100 "},
      {"p.jpg", "-size 33x17 plasma:fractal "},
  };
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.Name);
    const std::string picture = F(p.Name);
    ASSERT_TRUE(Shell(std::string("convert ") + p.Make + picture));
    ASSERT_TRUE(Shell("cp " + F("p.flac") + " " + F("q.flac") + " && metaflac --import-picture-from='3||||" + picture +
                      "' " + F("q.flac")));
    ASSERT_TRUE(Shell("metaflac --list --block-type=PICTURE " + F("q.flac") + " | tee " + F("list.txt")));
    const std::string listing = ReadText(F("list.txt"));
    auto field = [&](const char* name) {
      const size_t at = listing.find(std::string("  ") + name + ": ");
      return at == std::string::npos ? -1L : std::atol(listing.c_str() + at + std::strlen(name) + 4);
    };
    const Bytes bytes = ReadBytes(picture);
    const VorbisPicture::STDimensions d = VorbisPicture::DimensionsOf(bytes.data(), bytes.size());
    EXPECT_EQ(static_cast<long>(d.Width), field("width"));
    EXPECT_EQ(static_cast<long>(d.Height), field("height"));
    EXPECT_EQ(static_cast<long>(d.Depth), field("depth"));
    EXPECT_EQ(static_cast<long>(d.Colours), field("colors"));
  }
  // Bytes that are no picture: all four 0.
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const VorbisPicture::STDimensions none = VorbisPicture::DimensionsOf(junk, sizeof junk);
  EXPECT_EQ(none.Width + none.Height + none.Depth + none.Colours, 0u);
}

TEST(FlacPictureRecord, ChecksEveryLengthAgainstWhatIsLeft) {
  XMemBuffer record;
  const uint8_t data[] = {1, 2, 3, 4};
  ASSERT_TRUE(VorbisPicture::Build(3, XStr(L"d"), data, sizeof data, record));
  VorbisPicture::STParsed parsed;
  ASSERT_TRUE(VorbisPicture::Parse(record.data, record.size, parsed));
  EXPECT_EQ(parsed.DataLength, 4u);
  EXPECT_FALSE(VorbisPicture::Parse(record.data, record.size - 1, parsed));
  EXPECT_FALSE(VorbisPicture::Parse(record.data, 31, parsed));
  const struct {
    size_t Offset;
    uint8_t Value;
  } kHostile[] = {{4, 0xFF}, {8, 0xFF}, {12 + 1 + 16, 0xFF}};
  for (const auto& change : kHostile) {
    Bytes copy(record.data, record.data + record.size);
    copy[change.Offset] = change.Value;
    EXPECT_FALSE(VorbisPicture::Parse(copy.data(), copy.size(), parsed)) << change.Offset;
  }
}

}  // namespace

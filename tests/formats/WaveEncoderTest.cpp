// The "Wave" encoder module: format records, carried chunks, pad bytes, the 4 GB limit
// and RF64, the MPEG road through the MP3 encoder module, and its property keys.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/ModuleRegistry.h"
#include "engine/ModuleShims.h"
#include "engine/TestModules.h"
#include "formats/EncoderRun.h"
#include "formats/WaveTestSupport.h"
#include "formats/riff/clEncoder_Wave.h"
#include "formats/riff/clRIFFTemplateList.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/text/XStr2Number.h"

using namespace wavetest;

namespace {

// Builds on PlainFormat and fills in the fields that only the extensible record has. The 22 in
// cbSize counts the bytes after the 18-byte base record, which gives the 40-byte "fmt " payload
// that KeepsOrDropsTheExtensibleRecord expects. The valid bits equal the container bits, so no
// sample has unused low bits.
tWAVEFORMATEXTENSIBLE ExtensibleFormat(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t mask) {
  tWAVEFORMATEXTENSIBLE f = PlainFormat(0xFFFE, channels, rate, bits);
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = bits;
  f.dwChannelMask = mask;
  f.SubFormat = clWaveFormat::kSubFormatPCM;
  return f;
}

using Encoding = EncoderRun<clEncoder_Wave>;

// Audio bytes that can be made again for a comparison: byte i is i * 31 + 7 modulo 256, so 7, 38,
// 69 and so on. As 31 is odd, the pattern repeats only after 256 bytes, and a block that is lost,
// doubled or shifted by a few bytes shows up as a difference.
Bytes Ramp(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
  return b;
}

// Each test gets its own folder and its own settings store inside it, so a codec option set by one
// test does not reach the next. The store is declared after the folder and is therefore destroyed
// before it.
class WaveEncoder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    // Created here and not as a plain member, because its path is only usable once the folder is
    // known to be valid.
    settings = std::make_unique<ScopedSettings>(scratch.File("XRegistry"));
  }
  ScratchFolder scratch;
  std::unique_ptr<ScopedSettings> settings;
  ReportCapture capture;
};

}  // namespace

TEST_F(WaveEncoder, WritesPlainPCMAsItComes) {
  const std::string out = scratch.File("out.wav");
  Encoding e(out, PlainFormat(1, 2, 44100, 16), L"", capture);
  ASSERT_TRUE(e.started) << capture.Errors();
  const Bytes audio = Ramp(70000 * 4);
  // 65536 bytes are 16384 whole frames of 4 bytes, so the cut between the blocks does not split a
  // frame. The flag is true on the last block.
  ASSERT_TRUE(e.Block(Bytes(audio.begin(), audio.begin() + 65536), false));
  ASSERT_TRUE(e.Block(Bytes(audio.begin() + 65536, audio.end()), true));
  ASSERT_TRUE(e.End());
  EXPECT_EQ(capture.Errors(), "");

  const ParsedWave w = ParseWaveFile(out);
  EXPECT_EQ(w.Layout(), "fmt |data");
  EXPECT_EQ(w.FmtSize, 16u);
  EXPECT_EQ(w.StoredTag, 1);
  EXPECT_EQ(w.Channels, 2);
  EXPECT_EQ(w.Rate, 44100u);
  EXPECT_EQ(w.Bits, 16);
  EXPECT_EQ(w.Data, audio);
  const Bytes file = ReadFileBytes(out);
  // The RIFF size leaves out its own field and the "RIFF" name before it: a file of 44 + 280000
  // bytes stores 280036.
  EXPECT_EQ(ReadLe32(file, 4), file.size() - 8);
  EXPECT_EQ(RunCommand("soxi -s '" + out + "'"), "70000\n");
}

TEST_F(WaveEncoder, FloatOutputHasAnEighteenByteFormatRecord) {
  const std::string out = scratch.File("float.wav");
  Encoding e(out, PlainFormat(1, 1, 48000, 16), L"-bits=\"float\"", capture);
  ASSERT_TRUE(e.started) << capture.Errors();
  Bytes audio;
  // Zero, half scale and both ends of the 16-bit range, each written low byte first: -32768
  // becomes 00 80.
  for (int16_t s : {0, 16384, -32768, 32767}) {
    audio.push_back(static_cast<uint8_t>(s));
    audio.push_back(static_cast<uint8_t>(s >> 8));
  }
  ASSERT_TRUE(e.Block(audio, true));
  ASSERT_TRUE(e.End());
  const ParsedWave w = ParseWaveFile(out);
  // The 16 bytes of a PCM record plus the two-byte cbSize field.
  EXPECT_EQ(w.FmtSize, 18u);
  EXPECT_EQ(w.StoredTag, 3);
  EXPECT_EQ(w.Bits, 32);
  const std::vector<double> samples = SamplesAt24Bits(w);
  // A 16-bit value is 256 times larger on the 24-bit scale: 16384 becomes 4194304. The comparison
  // is exact, since a 32-bit float holds each of these values without rounding.
  EXPECT_EQ(samples, (std::vector<double>{0, 4194304, -8388608, 32767 * 256.0}));
}

TEST_F(WaveEncoder, KeepsOrDropsTheExtensibleRecord) {
  // Six channels of 3 bytes make a frame of 18 bytes, so this is 100 frames.
  const Bytes frames = Ramp(18 * 100);
  {
    // A remix to stereo: the source's speaker mask no longer applies.
    const std::string out = scratch.File("stereo.wav");
    Encoding e(out, ExtensibleFormat(6, 48000, 24, 0x3F), L"-channels=2", capture);
    ASSERT_TRUE(e.started) << capture.Errors();
    ASSERT_TRUE(e.Block(frames, true));
    ASSERT_TRUE(e.End());
    const ParsedWave w = ParseWaveFile(out);
    EXPECT_EQ(w.StoredTag, 1);
    EXPECT_EQ(w.FmtSize, 16u);
    EXPECT_EQ(w.Channels, 2);
    EXPECT_EQ(w.Frames(), 100u);
  }
  {
    const std::string out = scratch.File("ext.wav");
    Encoding e(out, ExtensibleFormat(6, 48000, 24, 0x3F), L"", capture);
    ASSERT_TRUE(e.started);
    ASSERT_TRUE(e.Block(frames, true));
    ASSERT_TRUE(e.End());
    const ParsedWave w = ParseWaveFile(out);
    EXPECT_EQ(w.StoredTag, 0xFFFE);
    EXPECT_EQ(w.FmtSize, 40u);
    EXPECT_EQ(w.Data, frames);
  }
  {
    // This case has to stay last: nothing in the test takes the setting back, so an extensible
    // encoding after it would get the plain record too.
    ScopedSettings::Codec(L"WaveEncNoExtensible", 1);
    const std::string out = scratch.File("plain.wav");
    Encoding e(out, ExtensibleFormat(6, 48000, 24, 0x3F), L"", capture);
    ASSERT_TRUE(e.started);
    ASSERT_TRUE(e.Block(frames, true));
    ASSERT_TRUE(e.End());
    const ParsedWave w = ParseWaveFile(out);
    EXPECT_EQ(w.StoredTag, 1);
    EXPECT_EQ(w.FmtSize, 16u);
    EXPECT_EQ(w.Data, frames);
  }
  EXPECT_EQ(capture.Errors(), "");
}

TEST_F(WaveEncoder, AnOddPayloadIsFollowedByAPadByte) {
  const std::string out = scratch.File("odd.wav");
  Encoding e(out, PlainFormat(1, 1, 8000, 8), L"", capture);
  ASSERT_TRUE(e.started);
  ASSERT_TRUE(e.Block(Ramp(101), false));
  // The empty last block ends the audio without adding to it. The odd count therefore comes from
  // an earlier block, and the pad byte must still appear.
  ASSERT_TRUE(e.Block({}, true));
  ASSERT_TRUE(e.End());
  const Bytes file = ReadFileBytes(out);
  // Offset 40 is the data size field: 12 bytes of file header, 8 + 16 of "fmt " and the four
  // letters "data".
  EXPECT_EQ(ReadLe32(file, 40), 101u);
  // The data size stays 101 while the file holds 102 bytes after the header. The RIFF size does
  // count the pad byte: 146 - 8 = 138.
  ASSERT_EQ(file.size(), 44u + 102u);
  EXPECT_EQ(file.back(), 0);
  EXPECT_EQ(ReadLe32(file, 4), file.size() - 8);
}

TEST_F(WaveEncoder, CarriedChunksKeepTheirPlacesAroundFmtAndData) {
  // The JUNK chunk in the expected layout comes from this option and not from the tags. Its 28
  // bytes match the ds64 payload that the four-gigabyte test finds.
  ScopedSettings::Codec(L"WaveSupportRIFF64", 1);
  NTag tags;
  tags.AddTag(L"title", L"ignored here");
  // Each numbered item is a four-letter chunk name followed by its payload. "fmt " and "data" come
  // without a payload and only mark where the encoder's own chunks stand among the carried ones.
  tags.AddTagData(L"_riff_1", "fmt ", 4);
  tags.AddTagData(L"_riff_2", "data", 4);
  tags.AddTagData(L"_riff_3", "LISTadtlXYZW", 12);
  // The length is passed because the payload contains zero bytes, at which a C string would end.
  // Nine bytes are the name and a payload of five, an odd size that also needs a pad byte.
  tags.AddTagData(L"_riff_4", "cue \x01\x00\x00\x00\x02", 9);
  tags.AddTagData(L"_riff_6", "smpl", 4);  // after a gap: not carried
  XMemBuffer blob;
  tags.ToRawData(blob);
  // The blob is handed over by pointer and is declared before the encoding, so it outlives it.
  const std::string out = scratch.File("carried.wav");
  Encoding e(out, PlainFormat(1, 2, 44100, 16), L"", capture, &blob);
  ASSERT_TRUE(e.started) << capture.Errors();
  ASSERT_TRUE(e.Block(Ramp(4000), true));
  ASSERT_TRUE(e.End());
  const ParsedWave w = ParseWaveFile(out);
  EXPECT_EQ(w.Layout(), "fmt |JUNK|data|LIST|cue ");
  EXPECT_EQ(w.Payloads.at("JUNK").size(), 28u);
  EXPECT_EQ(w.Payloads.at("LIST"), Bytes({'a', 'd', 't', 'l', 'X', 'Y', 'Z', 'W'}));
  EXPECT_EQ(w.Payloads.at("cue "), Bytes({1, 0, 0, 0, 2}));
  EXPECT_EQ(w.Data, Ramp(4000));
  const Bytes file = ReadFileBytes(out);
  EXPECT_EQ(ReadLe32(file, 4), file.size() - 8);
}

TEST_F(WaveEncoder, CarriedChunksAboveTheLimitsAreLeftOutAndSaid) {
  // One chunk above the single-chunk limit, then chunks that fill the total limit: what
  // does not fit is left out with an information line, what fits keeps its place.
  const uint64_t single = clRIFFTemplateList::kMaxCarriedChunk;
  const uint64_t half = clRIFFTemplateList::kMaxCarriedTotal / 2;
  auto chunk = [](const char* id, uint64_t size) {
    std::string item(id, 4);
    item.append(static_cast<size_t>(size), 'x');
    return item;
  };
  // "one " and "two " together fill the total exactly, which is still allowed, and the single byte
  // of "thr " is then too much. "big " must not count towards the total once it is left out, or
  // "two " would no longer fit.
  const std::vector<std::string> items = {"fmt ", chunk("big ", single + 1), chunk("one ", half),
                                          "data",  chunk("two ", half),        chunk("thr ", 1)};
  NTag tags;
  for (size_t n = 0; n < items.size(); ++n)
    tags.AddTagData((L"_riff_" + std::to_wstring(n + 1)).c_str(), items[n].data(), items[n].size());
  XMemBuffer blob;
  tags.ToRawData(blob);
  const std::string out = scratch.File("limits.wav");
  Encoding e(out, PlainFormat(1, 2, 44100, 16), L"", capture, &blob);
  ASSERT_TRUE(e.started) << capture.Errors();
  ASSERT_TRUE(e.Block(Ramp(400), true));
  ASSERT_TRUE(e.End());
  EXPECT_EQ(capture.Errors(), "");
  // The sizes named are payload bytes without the chunk name. Both lines come from
  // BeginConversion, so the choice is made before any audio arrives.
  EXPECT_EQ(capture.Infos(), "Information: The 'big ' chunk of " + std::to_string(single + 1) +
                                 " bytes is too large to carry into the new file; it is left out.  [BeginConversion]\r\n"
                                 "Information: The 'thr ' chunk of 1 bytes is too large to carry into the new file; it "
                                 "is left out.  [BeginConversion]\r\n");
  // Only the chunk headers are read: the file is tens of megabytes.
  std::string layout;
  const int fd = open(out.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  uint8_t header[8];
  // Starts behind the 12 bytes of "RIFF", size and "WAVE", and ends when fewer than 8 bytes are
  // left to read.
  for (off_t at = 12; pread(fd, header, 8, at) == 8;) {
    const uint32_t size = ReadLe32(Bytes(header, header + 8), 4);
    layout += (layout.empty() ? "" : "|") + std::string(reinterpret_cast<const char*>(header), 4) + ":" +
              std::to_string(size);
    // Steps over header, payload and the pad byte of an odd payload. The 16-byte "fmt " at 12
    // leads to 36.
    at += 8 + size + (size & 1);
  }
  close(fd);
  EXPECT_EQ(layout, "fmt :16|one :" + std::to_string(half) + "|data:400|two :" + std::to_string(half));
}

namespace {

// Reads only the start of a file, as the RF64 one is over 4 GB long. A file that cannot be opened
// or read gives an empty result and a short one gives fewer bytes, so callers must check the size
// before they index into it.
Bytes FileHead(const std::string& path, size_t n) {
  Bytes head(n);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd >= 0 ? pread(fd, head.data(), n, 0) : -1;
  if (fd >= 0) close(fd);
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return head;
}

}  // namespace

// The file is made sparse: the encoder is told it has already written almost 4 GB.
TEST_F(WaveEncoder, TheFourGigabyteLimitFailsPlainRIFFAndTurnsRF64On) {
  const uint32_t block = 1000;
  {
    const std::string out = scratch.File("limit.wav");
    Encoding e(out, PlainFormat(1, 2, 44100, 16), L"", capture);
    ASSERT_TRUE(e.started);
    // Puts the end of the next block 4 bytes, one frame, past the largest 32-bit value. With a
    // 44-byte header DataBytes is 4294966255, and 44 + 4294966255 + 1000 = 4294967299.
    e.encoder.DataBytes = 0xFFFFFFFFull - e.encoder.DataStartPosition - block + 4;
    EXPECT_FALSE(e.Block(Ramp(block), false));
    EXPECT_EQ(capture.Errors(),
              "Error 4GB wave limit reached, consider enabling RIFF64 support.  [EncodeBlock]\r\n");
  }
  ScopedSettings::Codec(L"WaveSupportRIFF64", 1);
  const std::string out = scratch.File("rf64.wav");
  Encoding e(out, PlainFormat(1, 2, 44100, 16), L"", capture);
  ASSERT_TRUE(e.started);
  // Header and pretended audio together end at exactly 4 GB. The data starts at 80 here, so this
  // is 4294967216, a whole number of 4-byte frames.
  const uint64_t already = 0x100000000ull - e.encoder.DataStartPosition;
  e.encoder.DataBytes = already;
  // The file position has to follow the pretended count. Without the seek the block would land
  // right behind the header, and the file's length would not agree with the sizes checked below.
  ASSERT_TRUE(e.encoder.Seek(static_cast<int64_t>(e.encoder.DataStartPosition + already), 0));
  ASSERT_TRUE(e.Block(Ramp(block), true));
  ASSERT_TRUE(e.End()) << capture.Errors();
  const Bytes head = FileHead(out, 100);
  ASSERT_EQ(head.size(), 100u);
  EXPECT_EQ(FourCC(head, 0), "RF64");
  // In RF64 a 32-bit size of all ones sends the reader to the 64-bit value in ds64.
  EXPECT_EQ(ReadLe32(head, 4), 0xFFFFFFFFu);
  EXPECT_EQ(FourCC(head, 12), "ds64");
  EXPECT_EQ(ReadLe32(head, 16), 28u);
  const uint64_t dataSize = already + block;
  // The ds64 payload begins at 20 with the RIFF size, then the data size at 28 and the frame count
  // at 36. Here they are 4294968216 bytes and, at 4 bytes a frame, 1073742054 frames.
  EXPECT_EQ(ReadLe64(head, 28), dataSize);
  EXPECT_EQ(ReadLe64(head, 36), dataSize / 4);
  EXPECT_EQ(FourCC(head, 48), "fmt ");
  EXPECT_EQ(FourCC(head, 72), "data");
  EXPECT_EQ(ReadLe32(head, 76), 0xFFFFFFFFu);
  EXPECT_EQ(ReadLe64(head, 20) + 8, static_cast<uint64_t>(XFile::GetSizeOfFile(XStr(out.c_str(), true).p)));
}

TEST_F(WaveEncoder, RefusesMemoryAndUnwritableTargets) {
  {
    Encoding e("[memory]", PlainFormat(1, 2, 44100, 16), L"", capture);
    EXPECT_FALSE(e.started);
    EXPECT_EQ(capture.Errors(), "Error unable to encode.  [BeginConversion]\r\n");
  }
  // A capture of its own, because the shared one already holds the error of the first case and the
  // texts are compared whole.
  ReportCapture local;
  const std::string out = scratch.File("no/such/folder/out.wav");
  Encoding e(out, PlainFormat(1, 2, 44100, 16), L"", local);
  EXPECT_FALSE(e.started);
  EXPECT_EQ(local.Errors(), "Error unable to open File '" + out + "' for writing.  [BeginConversion]\r\n");
}

TEST_F(WaveEncoder, BitsItCannotWriteAreRefusedBeforeTheFileExists) {
  // Depths the sample writer has no form for, numbers that wrap round in the 16-bit
  // field, and text that is no number at all.
  for (const wchar_t* bits : {L"1", L"7", L"12", L"20", L"64", L"65536", L"65544", L"-16", L"abc", L"16bit"}) {
    // Cut to 16 bits, 65536 would become 0, which asks for the source's depth, and 65544 would
    // become 8, a depth the encoder does write. Both must be refused on the number as it was
    // typed.
    const std::wstring value(bits);
    SCOPED_TRACE(std::string(value.begin(), value.end()));
    ReportCapture local;
    const std::string out = scratch.File("bad.wav");
    const std::wstring settingsText = L" -bits=\"" + value + L"\"";
    Encoding e(out, PlainFormat(1, 2, 44100, 16), settingsText.c_str(), local);
    EXPECT_FALSE(e.started);
    EXPECT_EQ(local.Errors(), "Error unsupported bits per sample '" + std::string(value.begin(), value.end()) +
                                  "', the Wave encoder writes 8, 16, 24, 32 or float.  [BeginConversion]\r\n");
    // All the refused values share one file name, so a file left by one of them would fail the
    // later ones too.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // What it can write, and what keeps the source's depth.
  const struct {
    const wchar_t* settings;
    uint16_t bits;
    uint16_t tag;
  } good[] = {{L" -bits=8", 8, 1},   {L" -bits=16", 16, 1}, {L" -bits=24", 24, 1}, {L" -bits=32", 32, 1},
              {L" -bits=float", 32, 3}, {L" -bits=0", 16, 1}, {L"", 16, 1}};
  // The source is 16-bit PCM, so a value of 0 and a missing option both give 16 bits.
  for (const auto& c : good) {
    const std::wstring text(c.settings);
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    ReportCapture local;
    const std::string out = scratch.File("good.wav");
    Encoding e(out, PlainFormat(1, 2, 44100, 16), c.settings, local);
    ASSERT_TRUE(e.started) << local.Errors();
    ASSERT_TRUE(e.Block(Ramp(400), true));
    ASSERT_TRUE(e.End());
    const ParsedWave w = ParseWaveFile(out);
    EXPECT_EQ(w.Bits, c.bits);
    EXPECT_EQ(w.StoredTag, c.tag);
    // 400 bytes of source are 100 stereo frames; at 24 bits they become 100 * 2 * 24 / 8 = 600
    // bytes.
    EXPECT_EQ(w.Payloads.at("data").size(), 100u * 2 * c.bits / 8);
  }
}

TEST_F(WaveEncoder, ACMRecordsComeFromTheCommandLine) {
  {
    ReportCapture local;
    Encoding e(scratch.File("acm.wav"), PlainFormat(1, 1, 8000, 16), L"-compression=acm", local);
    EXPECT_FALSE(e.started);
    EXPECT_NE(local.Errors().find("Error ACM command settings not specified.  [ACMSplitSettings]"), std::string::npos);
  }
  // An ACM record of plain 8-bit PCM is something the converter can make.
  const tWAVEFORMATEX pcm8 = PlainFormat(1, 1, 8000, 8).Format;
  // The target format travels on the command line as the raw bytes of the record, written in
  // hexadecimal.
  const XStr hex = XStr2Number::BytesToHexStr(&pcm8, sizeof pcm8);
  const std::wstring settingsText = L"-compression=ACM -acm=" + std::wstring(hex.p);
  const std::string out = scratch.File("acm8.wav");
  Encoding e(out, PlainFormat(1, 1, 8000, 16), settingsText.c_str(), capture);
  ASSERT_TRUE(e.started) << capture.Errors();
  // Two samples, 16384 and -16384, low byte first. Eight-bit WAV samples are unsigned with silence
  // at 128, so they become 64 + 128 = 0xC0 and -64 + 128 = 0x40.
  ASSERT_TRUE(e.Block(Bytes{0x00, 0x40, 0x00, 0xC0}, true));
  ASSERT_TRUE(e.End());
  const ParsedWave w = ParseWaveFile(out);
  EXPECT_EQ(w.Bits, 8);
  EXPECT_EQ(w.Data, (Bytes{0xC0, 0x40}));
}

// --- the WAVEMP3 road, with a stand-in "mp3 (Lame)" encoder working in memory ---
namespace {

struct Mp3Calls {
  std::wstring BeginOutFile;
  std::wstring BeginSettings;
  int EndCalls = 0;
};
Mp3Calls gMp3;

// One encoded byte per input frame, so that the test can count what came back.
class MemoryMp3Encoder {
 public:
  explicit MemoryMp3Encoder(const STNStdReport&) {}
  int Get(const wchar_t* key, STModuleValue* value) {
    if (XStr::CompareStatic(key, L"GetEstimatedFileSize") == 0) {
      // InValue is a length in milliseconds, so 24 bytes for each make 24000 bytes a second, which
      // is the 192 kbit/s the test asks for.
      value->OutValue = value->InValue * 24;
      return 1;
    }
    return 0;
  }
  int Set(const wchar_t*, STModuleValue*) { return 0; }
  int BeginConversion(STEncoderBegin* begin) {
    gMp3.BeginOutFile = begin->OutFile;
    gMp3.BeginSettings = begin->EncoderSettings;
    return 1;
  }
  int EncodeBlock(STAudioBlock* block) {
    const uint32_t frame = block->Info.WFXEx.Format.nBlockAlign;
    // 4000 bytes of 4-byte frames give 1000 bytes out. A frame size of zero is taken as 1 to avoid
    // dividing by it.
    out.assign(block->DataLen / (frame ? frame : 1), 0xAB);
    // The block is turned to point at this object's own buffer, which the next call overwrites.
    // The caller has to use the bytes before it encodes again.
    block->Data = out.empty() ? nullptr : out.data();
    block->DataLen = static_cast<uint32_t>(out.size());
    return 1;
  }
  int EndConversion(STEncoderBegin*, uint32_t*) {
    ++gMp3.EndCalls;
    return 1;
  }

 private:
  Bytes out;
};

const STEncoderModule kMemoryMp3 = MakeEncoderModule<MemoryMp3Encoder>();
// The pair of null pointers ends the table.
const STEncoderEntry kOnlyLame[] = {{L"mp3 (Lame)", &kMemoryMp3}, {nullptr, nullptr}};

}  // namespace

TEST_F(WaveEncoder, WaveMp3WritesWhatTheMp3EncoderMakesInMemory) {
  // Declared before the encoding, so the replaced tables stay in force until the encoding has been
  // destroyed.
  testmodules::ScopedModuleTables tables(STModuleTables{nullptr, kOnlyLame, nullptr});
  // The record is global and would otherwise still hold the calls of an earlier run in the same
  // process.
  gMp3 = {};
  const std::string out = scratch.File("mp3.wav");
  Encoding e(out, PlainFormat(1, 2, 44100, 16), L"-compression=WAVEMP3 -wavemp3=\"-b 192 -q {qt}2{qt}\"", capture);
  ASSERT_TRUE(e.started) << capture.Errors();
  EXPECT_EQ(gMp3.BeginOutFile, L"[memory]");
  // {qt} stands for a quote inside the quoted option and arrives as a real one. The Wave encoder
  // itself adds -cbr_only.
  EXPECT_EQ(gMp3.BeginSettings, L"-b 192 -q \"2\" -cbr_only");
  // The engine's own record still names the real output.
  EXPECT_EQ(std::wstring(e.begin.OutFile), e.outName);
  ASSERT_TRUE(e.Block(Ramp(4 * 1000), false));
  // 1000 and 501 frames give 1501 encoded bytes over two blocks. The count is odd, yet the parsed
  // data must come back without a pad byte.
  ASSERT_TRUE(e.Block(Ramp(4 * 501), true));
  ASSERT_TRUE(e.End());
  EXPECT_EQ(gMp3.EndCalls, 1);

  const ParsedWave w = ParseWaveFile(out);
  EXPECT_EQ(w.Layout(), "fmt |fact|data");
  EXPECT_EQ(w.StoredTag, 0x55);
  // The 18-byte base record plus the 12 extra bytes of the MP3 format record.
  EXPECT_EQ(w.FmtSize, 30u);
  // Offset 8 is the average number of bytes per second: 192000 bits / 8 = 24000.
  EXPECT_EQ(ReadLe32(w.Payloads.at("fmt "), 8), 192u * 125);
  EXPECT_EQ(ReadLe32(w.Payloads.at("fact"), 0), 1501u);
  EXPECT_EQ(w.Data, Bytes(1501, 0xAB));
  EXPECT_EQ(capture.Errors(), "");
}

TEST_F(WaveEncoder, WaveMp3WithoutAnMp3EncoderFailsClearly) {
  testmodules::ScopedModuleTables none(STModuleTables{nullptr, nullptr, nullptr});
  Encoding e(scratch.File("mp3.wav"), PlainFormat(1, 2, 44100, 16), L"-compression=WAVEMP3", capture);
  EXPECT_FALSE(e.started);
  EXPECT_EQ(capture.Errors(), "Error loading mp3 encoder.  [Mp3CreateEncoder]\r\n");
}

TEST_F(WaveEncoder, AnswersItsPropertyKeys) {
  // The keys are answered without a conversion having been started.
  clEncoder_Wave encoder(capture.Report());
  STModuleValue v{};
  ASSERT_TRUE(encoder.Get(L"Extension", &v));
  EXPECT_EQ(std::wstring(v.Text1), L".wav");

  v = {};
  v.Index = 1;
  v.Choice = 1;
  ASSERT_TRUE(encoder.Get(L"Options", &v));
  EXPECT_EQ(std::wstring(v.Text1), L"Enable RIFF64 Support");
  EXPECT_EQ(std::wstring(v.Text2), L"CodecOptions\\WaveSupportRIFF64");
  EXPECT_EQ(std::wstring(v.Text3), L"Yes: RIFF64 will be used for files larger than 4GB");
  // The record is deliberately not cleared, so Index is still 1 and only the choice is out of
  // range.
  v.Choice = 2;
  EXPECT_FALSE(encoder.Get(L"Options", &v));
  v = {};
  v.Index = 2;
  EXPECT_FALSE(encoder.Get(L"Options", &v));

  struct {
    const wchar_t* Settings;
    bool HQ;
    bool NoMultiCPU;
  } cases[] = {{L"-bits=24", true, true},
               {L"-bits=\"float\"", true, true},
               {L"-bits=32 -channels=2", true, true},
               {L"-bits=16", false, true},
               {L"", false, true},
               {L"-compression=ACM", false, false},
               {L"-compression=wavemp3", false, false}};
  for (const auto& c : cases) {
    v = {};
    // Text1 carries the settings in here, while for "Extension" it brought the answer back. The
    // record is cleared on each turn so that no earlier answer is taken for input.
    v.Text1 = c.Settings;
    // High-quality audio is wanted for output deeper than 16 bits. The ACM and MP3 roads do not
    // ask for it, and they alone leave NoMultiCPU off.
    EXPECT_EQ(encoder.Get(L"NeedHQAudio", &v) != 0, c.HQ) << XStr(c.Settings).GetUTF8();
    EXPECT_EQ(encoder.Get(L"NoMultiCPU", &v) != 0, c.NoMultiCPU) << XStr(c.Settings).GetUTF8();
  }

  const tWAVEFORMATEX cd = PlainFormat(1, 2, 44100, 16).Format;
  v = {};
  v.Text1 = L"-bits=24 -channels=1 -freq=48000";
  v.InValue = 2000;
  // Data is a pointer to non-const, hence the cast. It describes the source, whose rate, channels
  // and bits are each overridden by the settings.
  v.Data = const_cast<tWAVEFORMATEX*>(&cd);
  ASSERT_TRUE(encoder.Get(L"GetEstimatedFileSize", &v));
  // Two seconds of 48000 mono frames at 3 bytes are 288000 bytes; the estimate counts audio only,
  // without the header.
  EXPECT_EQ(v.OutValue, 2 * 48000 * 3);

  EXPECT_FALSE(encoder.Set(L"Priority", &v));
  EXPECT_EQ(encoder.Reserved1(), 0);
  EXPECT_EQ(std::wstring(encoder.Reserved2()), L"");
}

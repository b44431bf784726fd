// The CAF chunk handler and the "CAF" decoder body driven as the engine drives them, on
// CAF files built byte by byte in the test: descriptions the format record cannot
// hold, packet tables, byte orders, the "info" tags and their in-place edits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "formats/WaveTestSupport.h"
#include "formats/caf/clCAFFileDecoder.h"
#include "formats/caf/clCAFHandler.h"
#include "formats/caf/clDecoder_CAF.h"
#include "tags/NTag.h"

using namespace wavetest;

namespace {

// Big-endian CAF bytes built piece by piece.
class CafBytes {
 public:
  // Writes the 8-byte file header: the type, version 1 and flags 0. The first chunk therefore
  // starts at offset 8 and its size field at 12, offsets the damage tests rely on.
  CafBytes() { Tag("caff").BE(1, 2).BE(0, 2); }
  // Copies exactly four characters without looking for a terminator, so type must hold at least
  // four.
  CafBytes& Tag(const char* type) {
    bytes.insert(bytes.end(), type, type + 4);
    return *this;
  }
  // Appends the low n bytes of v, highest first: BE(1, 2) gives 00 01. Higher bytes are dropped
  // silently, and n must not exceed 8, the width of v.
  CafBytes& BE(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  CafBytes& Raw(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  // The size field counts the payload without the 12-byte chunk header, and an odd payload gets no
  // pad byte.
  CafBytes& Chunk(const char* type, const Bytes& payload) { return Tag(type).BE(payload.size(), 8).Raw(payload); }
  // UINT32_MAX as bytesPerPacket means "work it out": two channels of 24 bits give 2 * 3 = 6.
  // Compressed formats pass 0 and their own framesPerPacket instead. The fields add up to the 32
  // bytes announced as the chunk size.
  CafBytes& Desc(double rate, const char* format, uint32_t flags, uint32_t channels, uint32_t bits,
                 uint32_t bytesPerPacket = UINT32_MAX, uint32_t framesPerPacket = 1) {
    uint64_t rateBits = 0;
    // Takes the bit pattern of the double, which BE can then write in big-endian order like an
    // integer.
    std::memcpy(&rateBits, &rate, 8);
    if (bytesPerPacket == UINT32_MAX) bytesPerPacket = channels * ((bits + 7) / 8);
    Tag("desc").BE(32, 8).BE(rateBits, 8).Tag(format).BE(flags, 4).BE(bytesPerPacket, 4).BE(framesPerPacket, 4);
    return BE(channels, 4).BE(bits, 4);
  }
  // A sizeField of 0 means the real size: the samples plus the 4-byte edit count in front of them,
  // so 400 bytes of audio give 404. Another value is written as it stands, whether or not it fits
  // the audio; -1 becomes eight FF bytes.
  CafBytes& Data(const Bytes& audio, int64_t sizeField = 0) {
    Tag("data").BE(sizeField != 0 ? static_cast<uint64_t>(sizeField) : audio.size() + 4, 8).BE(0, 4);
    return Raw(audio);
  }
  // An "info" payload of key/value pairs.
  static Bytes Info(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The payload is a 4-byte big-endian count followed by zero-terminated keys and values. One
    // pair of "title" and "T" takes 4 + 6 + 2 = 12 bytes.
    Bytes out;
    const uint32_t n = static_cast<uint32_t>(entries.size());
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    for (const auto& [k, v] : entries) {
      out.insert(out.end(), k.begin(), k.end());
      out.push_back(0);
      out.insert(out.end(), v.begin(), v.end());
      out.push_back(0);
    }
    return out;
  }
  Bytes bytes;
};

// Neighbouring bytes differ and the pattern repeats only after 256 bytes, so swapped or shifted
// audio shows. A shorter ramp equals the start of a longer one, which lets tests compare against
// cut audio.
Bytes Ramp(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

// Does no bounds check: at + n must lie within b, and n must be at most 8.
uint64_t ReadBe(const Bytes& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

// The chunk types of a file in order, e.g. "desc|info|data", parsed without the
// system's own code.
std::string Layout(const Bytes& b) {
  std::string out;
  size_t at = 8;
  while (at + 12 <= b.size()) {
    out += (out.empty() ? "" : "|") + std::string(b.begin() + at, b.begin() + at + 4);
    const int64_t size = static_cast<int64_t>(ReadBe(b, at + 4, 8));
    // A "data" chunk of size -1 runs to the end of the file, so it is listed and the walk stops
    // there.
    if (size < 0) break;
    at += 12 + static_cast<size_t>(size);
  }
  return out;
}

// Offset of the first chunk of a type, or 0.
size_t ChunkAt(const Bytes& b, const std::string& type) {
  size_t at = 8;
  while (at + 12 <= b.size()) {
    if (std::string(b.begin() + at, b.begin() + at + 4) == type) return at;
    at += 12 + static_cast<size_t>(ReadBe(b, at + 4, 8));
  }
  // Offset 0 belongs to the file header, so it cannot be mistaken for a chunk's position.
  return 0;
}

// What one Decode call saw. When Opened is false, only Errors carries information and the other
// members keep their defaults.
struct Decoded {
  bool Opened = false;
  std::string Errors;
  tWAVEFORMATEX Format{};
  int64_t LengthMs = 0;
  int64_t FileSize = 0;
  Bytes Pcm;
  std::vector<uint32_t> BlockSizes;
  NTag Tags;
  NTag Properties;
};

class CafReader : public testing::Test {
 protected:
  void SetUp() override { settings_ = std::make_unique<ScopedSettings>(scratch_.Path() + "/XRegistry"); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = scratch_.Path() + "/" + name;
    WriteFileBytes(path, bytes);
    return path;
  }

  // Opens the file with the given flags, copies out what Open filled in, and pulls blocks if
  // decoding was asked for. The default range of 0 to -1 takes the whole audio.
  static Decoded Decode(const std::string& path, uint32_t flags = STDecoderOpen::PrepareToDecodeAudio |
                                                                   STDecoderOpen::ReadIDTags |
                                                                   STDecoderOpen::FillAudioProps,
                        int64_t rangeStart = 0, int64_t rangeEnd = -1) {
    // Declared before the decoder, so it is destroyed after it and the report stays valid for the
    // decoder's whole life.
    ReportCapture capture;
    clDecoder_CAF decoder(capture.Report());
    STModuleValue value{};
    value.InValue = rangeStart;
    value.OutValue = rangeEnd;
    // The range goes in before Open, because the length and sample count that Open fills in
    // already follow it.
    decoder.Set(L"Set Decode Range", &value);
    const XStr name(path.c_str(), true);
    STDecoderOpen open{};
    open.FileName = name.p;
    open.Flags = flags;
    Decoded d;
    d.Opened = decoder.Open(&open) != 0;
    if (d.Opened) {
      d.Format = open.AudioInfo.WFXEx.Format;
      d.LengthMs = open.AudioInfo.Lengthmsec;
      d.FileSize = open.AudioInfo.FileSize;
      if (open.Tags != nullptr) d.Tags.FromRawData(open.Tags, open.TagsSize);
      if (open.Properties != nullptr) d.Properties.FromRawData(open.Properties, open.PropertiesSize);
      // Without PrepareToDecodeAudio no block is requested. The guard ends the loop if a decoder
      // never marks a last block, so a fault gives a failed comparison and not a hanging test.
      for (int guard = 0; (flags & STDecoderOpen::PrepareToDecodeAudio) && guard < 100000; ++guard) {
        STAudioBlock block{};
        if (!decoder.DecodeBlock(&block, 0.0)) break;
        const uint8_t* p = static_cast<const uint8_t*>(block.Data);
        d.BlockSizes.push_back(block.DataLen);
        if (block.DataLen) d.Pcm.insert(d.Pcm.end(), p, p + block.DataLen);
        if (block.LastBlock) break;
      }
    }
    decoder.Close(nullptr);
    // Collected after Close, so a line reported while closing counts too.
    d.Errors = capture.Errors();
    return d;
  }

  // Hands the tags over as the engine does: the path in Text1, the tag blob in Data and its size
  // in Choice. The caller's error string is replaced, not added to, so one string can serve
  // several calls.
  static bool WriteTags(const std::string& path, const std::vector<std::pair<const wchar_t*, const wchar_t*>>& items,
                        std::string* errors = nullptr) {
    ReportCapture capture;
    clDecoder_CAF decoder(capture.Report());
    XMemBuffer blob = TagBlob(items);
    const XStr name(path.c_str(), true);
    STModuleValue value{};
    value.Text1 = name.p;
    value.Data = blob.data;
    value.Choice = static_cast<int32_t>(blob.size);
    const bool ok = decoder.Set(L"IDTags", &value) != 0;
    if (errors) *errors = capture.Errors();
    return ok;
  }

  ScratchFolder scratch_;
  // Declared after scratch_, so it is destroyed first, while the folder holding its store still
  // exists.
  std::unique_ptr<ScopedSettings> settings_;
};

// --- the description and the audio ---

TEST_F(CafReader, BigEndianSamplesArriveLittleEndianAndLittleEndianOnesUnchanged) {
  struct Case {
    const char* Name;
    uint32_t Flags;
    uint32_t Bits;
    uint16_t Tag;
  };
  // In the flags, 1 marks floating point and 2 little-endian samples, so 3 is both. The expected
  // format tag is 1 for integer PCM and 3 for floating point.
  const std::vector<Case> cases = {
      {"s16be", 0, 16, 1}, {"s24be", 0, 24, 1}, {"s32be", 0, 32, 1}, {"f32be", 1, 32, 3},
      {"f64be", 1, 64, 3}, {"s16le", 2, 16, 1}, {"s24le", 2, 24, 1}, {"f32le", 3, 32, 3},
  };
  for (const Case& c : cases) {
    const uint32_t width = c.Bits / 8;
    const Bytes audio = Ramp(width * 2 * 100);
    const std::string path = Write(std::string(c.Name) + ".caf",
                                   CafBytes().Desc(44100, "lpcm", c.Flags, 2, c.Bits).Data(audio).bytes);
    Decoded d = Decode(path);
    ASSERT_TRUE(d.Opened) << c.Name << d.Errors;
    EXPECT_EQ(d.Errors, "") << c.Name;
    EXPECT_EQ(d.Format.wFormatTag, c.Tag) << c.Name;
    EXPECT_EQ(d.Format.wBitsPerSample, c.Bits) << c.Name;
    EXPECT_EQ(d.Format.nBlockAlign, 2 * width) << c.Name;
    // Must hold before the loop below, which indexes both buffers by the same size.
    ASSERT_EQ(d.Pcm.size(), audio.size()) << c.Name;
    for (size_t i = 0; i < audio.size(); ++i) {
      // Big-endian samples are mirrored within their own width. For 24 bits, output byte 3 is the
      // first byte of the second sample and comes from input byte 1 * 3 + (2 - 0) = 5.
      const size_t expected = (c.Flags & 2) ? i : (i / width) * width + (width - 1 - i % width);
      ASSERT_EQ(d.Pcm[i], audio[expected]) << c.Name << " byte " << i;
    }
  }
}

TEST_F(CafReader, DescriptionsTheFormatRecordCannotHoldAreInvalidFiles) {
  struct Case {
    const char* Name;
    double Rate;
    const char* Format;
    uint32_t Channels;
    uint32_t Bits;
  };
  // The format record has 32 bits for the rate and 16 for the channels. Cut to 16 bits, 70,000
  // channels would pass as 4,464, so the value must be refused and not narrowed. Zero bits are an
  // error here for "lpcm"; the "alac" files further down open with 0.
  const std::vector<Case> cases = {
      {"nan rate", std::nan(""), "lpcm", 2, 16},
      {"zero rate", 0.0, "lpcm", 2, 16},
      {"negative rate", -44100.0, "lpcm", 2, 16},
      {"infinite rate", std::numeric_limits<double>::infinity(), "lpcm", 2, 16},
      {"rate beyond 32 bits", 1e12, "lpcm", 2, 16},
      {"zero channels", 44100, "lpcm", 0, 16},
      {"zero bits", 44100, "lpcm", 2, 0},
      {"channels beyond 16 bits", 44100, "lpcm", 70000, 16},
      {"zero channels, compressed", 44100, "alac", 0, 0},
  };
  for (const Case& c : cases) {
    const std::string path =
        Write("bad.caf", CafBytes().Desc(c.Rate, c.Format, 0, c.Channels, c.Bits, 4).Data(Ramp(400)).bytes);
    Decoded d = Decode(path);
    EXPECT_FALSE(d.Opened) << c.Name;
    EXPECT_EQ(d.Errors, "Invalid CAF File.  [CAFScanFile]\r\n") << c.Name;
  }
}

TEST_F(CafReader, MissingChunksAndDamagedHeadersFailWithOneErrorLine) {
  const Bytes good = CafBytes().Desc(44100, "lpcm", 0, 2, 16).Data(Ramp(4000)).bytes;
  Bytes negative = good;
  // Offset 12 is the highest byte of the size field, which covers offsets 12 to 19.
  negative[12] = 0x80;  // desc size with the top bit set
  Bytes mixedCase = good;
  mixedCase[0] = 'C';
  Bytes lyingDesc = good;
  // Offset 17 has the weight 2^16, so 0x10 there adds 1,048,576 to the size of 32.
  lyingDesc[17] = 0x10;  // desc claims 1 MB more than the file
  struct Case {
    const char* Name;
    Bytes File;
    const char* Error;
  };
  // Six bytes do not even hold the 8-byte file header, while the 30-byte cut ends inside the
  // "desc" payload.
  const std::vector<Case> cases = {
      {"no desc", CafBytes().Data(Ramp(40)).bytes, "Invalid CAF File.  [CAFScanFile]"},
      {"no data", CafBytes().Desc(44100, "lpcm", 0, 2, 16).bytes, "No Data Chunk Found.  [CAFScanFile]"},
      {"negative size", negative, "Error Chunk has minus size.  [ScanFile]"},
      {"mixed-case type", mixedCase, "Error first chunk unknown: Caff  [ScanFile]"},
      {"short header", Bytes(good.begin(), good.begin() + 6), "Error: File too small for CAF.  [ScanFile]"},
      {"cut inside desc", Bytes(good.begin(), good.begin() + 30), "Error Chunk is out of file.  [ScanFile]"},
      {"lying desc size", lyingDesc, "Error Chunk is out of file.  [ScanFile]"},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(Write("damaged.caf", c.File));
    EXPECT_FALSE(d.Opened) << c.Name;
    EXPECT_EQ(d.Errors, std::string(c.Error) + "\r\n") << c.Name;
  }
}

TEST_F(CafReader, AudioCutShortOrRunningToTheEndDeliversTheWholeFrames) {
  // Cut inside the data chunk: an error line for the size, then the frames there are.
  const Bytes full = CafBytes().Desc(48000, "lpcm", 2, 2, 16).Data(Ramp(4000)).bytes;
  Decoded cut = Decode(Write("cut.caf", Bytes(full.begin(), full.end() - 1001)));
  ASSERT_TRUE(cut.Opened);
  EXPECT_EQ(cut.Errors, "Error Chunk is out of file.  [ScanFile]\r\n");
  // The headers take 68 bytes and the whole file 4,068. Without the last 1,001 there are 2,999
  // audio bytes, which hold 749 frames of 4 bytes, or 2,996 bytes.
  EXPECT_EQ(cut.Pcm.size(), 2996u);
  // Size -1: the data runs to the end of the file; a partial frame there is dropped.
  Decoded open = Decode(Write("open.caf", CafBytes().Desc(48000, "lpcm", 2, 2, 16).Data(Ramp(4003), -1).bytes));
  ASSERT_TRUE(open.Opened) << open.Errors;
  EXPECT_EQ(open.Errors, "");
  EXPECT_EQ(open.Pcm, Ramp(4000));
  // FileSize counts the audio bytes in whole frames, not the size of the file on disk.
  EXPECT_EQ(open.FileSize, 4000);
  // 1,000 frames at 48,000 Hz last 20.83 ms; the fraction is cut off, giving 20.
  EXPECT_EQ(open.LengthMs, 1000 * 1000 / 48000);
}

TEST_F(CafReader, DecodeRangeAndSampleCount) {
  const Bytes audio = Ramp(4 * 1000);
  const std::string path = Write("range.caf", CafBytes().Desc(8000, "lpcm", 2, 2, 16).Data(audio).bytes);
  Decoded d = Decode(path, STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioProps, 100, 300);
  ASSERT_TRUE(d.Opened) << d.Errors;
  // The range counts frames and its end is exclusive. At 4 bytes a frame, 100 to 300 covers bytes
  // 400 to 1,200, and those 200 frames last 25 ms at 8,000 Hz. Length and "Sample Count" describe
  // the range, not the file.
  EXPECT_EQ(d.Pcm, Bytes(audio.begin() + 400, audio.begin() + 1200));
  EXPECT_EQ(d.LengthMs, 25);
  EXPECT_EQ(Narrow(d.Properties.GetTag(L"Sample Count")), "200");
  EXPECT_EQ(Narrow(d.Properties.GetTag(L"Encoder Settings")), "Uncompressed (lpcm)");
  EXPECT_EQ(Narrow(d.Properties.GetTag(L"Audio Quality")), "Perfect  (Lossless)");
  EXPECT_EQ(Narrow(d.Properties.GetTag(L"Gapless")), "Yes");
  EXPECT_EQ(Narrow(d.Properties.GetTag(L"Riff Chunks")).substr(0, 7), "'desc' ");
}

TEST_F(CafReader, SwapSampleBytesTurnsEachSampleAround) {
  struct Case {
    uint32_t Bits;
    Bytes In;
    Bytes Out;
  };
  const std::vector<Case> cases = {
      {16, {1, 2, 3, 4}, {2, 1, 4, 3}},
      {24, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
      {32, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {64, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {8, {1, 2, 3}, {1, 2, 3}},
  };
  // Takes a copy of each case because the swap works in place.
  for (Case c : cases) {
    clCAFFileDecoder::SwapSampleBytes(c.In.data(), c.In.size(), c.Bits);
    EXPECT_EQ(c.In, c.Out) << c.Bits;
  }
}

// --- the packet table and compressed files ---

TEST_F(CafReader, PacketCountIsBoundedByTheTableBytes) {
  // 2^40 packets claimed, 6 bytes of table: 6 entries at most, the ones whose counts
  // are cut off counting 0.
  CafBytes file;
  file.Desc(48000, "alac", 0, 2, 0, 0, 4096);
  // The table header is 24 bytes: the packet count, 9,000 valid frames, 100 priming frames and 50
  // remainder frames. Their sum is the 9,150 expected as TotalFrames.
  file.Tag("pakt").BE(24 + 6, 8).BE(1ull << 40, 8).BE(9000, 8).BE(100, 4).BE(50, 4);
  // Each byte carries 7 bits of a packet size, and a set top bit means another byte follows. 81 00
  // is 1 * 128 + 0 = 128, 7F is 127, and 82 80 01 is 2 * 16,384 + 0 + 1 = 32,769.
  file.Raw({0x81, 0x00, 0x7F, 0x82, 0x80, 0x01});
  file.Data(Ramp(1000));
  const std::string path = Write("pakt.caf", file.bytes);
  ReportCapture capture;
  XFile source;
  ASSERT_TRUE(source.OpenRead(XStr(path.c_str(), true).p));
  clCAFHandler handler;
  ASSERT_TRUE(handler.Initialize(source.Fd, capture.Report(), true));
  EXPECT_EQ(handler.TotalFrames, 9150);
  // A packet size takes at least one byte, so 6 bytes cap the table at 6 entries, whatever the
  // claimed count. Sizing it by the claim would ask for 2^40 entries.
  ASSERT_EQ(handler.PacketTable.used, 6 * sizeof(STCAFPacket));
  const auto* packets = reinterpret_cast<const STCAFPacket*>(handler.PacketTable.data);
  // Each offset is the sum of the sizes before it: 128, then 128 + 127 = 255, then 255 + 32,769.
  // The three entries without bytes add 0, so the last offsets stay equal.
  const std::vector<int64_t> offsets = {0, 128, 255, 255 + 32769, 255 + 32769, 255 + 32769};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(packets[i].ByteOffset, offsets[i]) << i;
  EXPECT_EQ(capture.Errors(), "");
}

TEST_F(CafReader, CompressedFilesReportLengthAndPropertiesButDoNotDecode) {
  CafBytes file;
  file.Desc(48000, "alac", 0, 2, 0, 0, 4096);
  // The two packet sizes, 16 and 32, add up to the 48 audio bytes. Two packets of 4,096 frames
  // would be 8,192, so the 96,000 valid frames prove that the length is taken from the table
  // header: 2,000 ms at 48,000 Hz.
  file.Tag("pakt").BE(24 + 2, 8).BE(2, 8).BE(96000, 8).BE(0, 4).BE(0, 4).Raw({0x10, 0x20});
  file.Data(Ramp(48));
  const std::string path = Write("alac.caf", file.bytes);
  Decoded info = Decode(path, STDecoderOpen::FillAudioInfo | STDecoderOpen::FillAudioProps);
  ASSERT_TRUE(info.Opened) << info.Errors;
  EXPECT_EQ(info.LengthMs, 2000);
  EXPECT_EQ(Narrow(info.Properties.GetTag(L"Encoder Settings")), "Apple Lossless");
  EXPECT_EQ(Narrow(info.Properties.GetTag(L"Sample Count")), "96,000");
  EXPECT_EQ(Narrow(info.Properties.GetTag(L"Gapless")), "Yes");
  // The default flags include PrepareToDecodeAudio, which is what turns the same file into a
  // failure.
  Decoded decode = Decode(path);
  EXPECT_FALSE(decode.Opened);
  EXPECT_EQ(decode.Errors, "Only uncompressed CAF files are supported.  [PrepareToDecodeAudio]\r\n");
}

// --- module answers ---

TEST_F(CafReader, ModuleAnswers) {
  ReportCapture capture;
  clDecoder_CAF decoder(capture.Report());
  STModuleValue v{};
  ASSERT_TRUE(decoder.Get(L"Decodes", &v));
  EXPECT_STREQ(v.Text1, L".caf");
  EXPECT_STREQ(v.Text2, L"Core Audio Format");
  // The engine counts Index up until Get fails, so the answer past the single entry must be false.
  v.Index = 1;
  EXPECT_FALSE(decoder.Get(L"Decodes", &v));
  EXPECT_FALSE(decoder.Get(L"StreamingDecodes", &v));
  v = STModuleValue{};
  v.Index = 1;
  ASSERT_TRUE(decoder.Get(L"ID Tag Options", &v));
  EXPECT_STREQ(v.Text1, L"Info Padding Size");
  EXPECT_STREQ(v.Text2, L"Tagging\\CAFInfoPaddingSize");
  EXPECT_STREQ(v.Text3, L"(no padding)");
  // Choice walks through the values of one option: 0 to 5 exist for the padding, and 6 ends the
  // list. Option 0 has no choice 2, and there is no option 2.
  v.Choice = 5;
  ASSERT_TRUE(decoder.Get(L"ID Tag Options", &v));
  EXPECT_STREQ(v.Text3, L"16 KB");
  v.Choice = 6;
  EXPECT_FALSE(decoder.Get(L"ID Tag Options", &v));
  v.Index = 0;
  v.Choice = 2;
  EXPECT_FALSE(decoder.Get(L"ID Tag Options", &v));
  v.Index = 2;
  v.Choice = 0;
  EXPECT_FALSE(decoder.Get(L"ID Tag Options", &v));
  STDecoderOpen open{};
  open.Flags = STDecoderOpen::ExternalPackets;
  // The request is refused although no file name is set. The exact error text below also shows
  // that the failed Get calls above reported nothing.
  EXPECT_FALSE(decoder.Open(&open));
  EXPECT_EQ(capture.Errors(), "Error cannot decode external-packet data.  [Open]\r\n");
}

// --- tags ---

TEST_F(CafReader, InfoKeysReadAsTagNamesAndWriteBackAsKeys) {
  const Bytes info = CafBytes::Info({{"artist", "Björk"}, {"title-sort", "Army"}, {"", "skipped"}, {"year", "1995"}});
  const std::string path =
      Write("tags.caf", CafBytes().Desc(44100, "lpcm", 2, 2, 16).Chunk("info", info).Data(Ramp(400)).bytes);
  Decoded d = Decode(path);
  ASSERT_TRUE(d.Opened) << d.Errors;
  // Four pairs are stored, but the one with the empty key gives no tag.
  ASSERT_EQ(d.Tags.Count(), 3);
  EXPECT_EQ(Narrow(d.Tags.GetTag(L"Artist")), "Björk");
  EXPECT_EQ(Narrow(d.Tags.GetTag(L"Title Sort")), "Army");
  EXPECT_EQ(Narrow(d.Tags.GetTag(L"Year")), "1995");

  // Only two tags are passed; the artist and year already in the file must survive the write.
  ASSERT_TRUE(WriteTags(path, {{L"Title Sort", L"Post"}, {L"Album Artist", L"B"}}));
  const Bytes after = ReadFileBytes(path);
  const size_t at = ChunkAt(after, "info");
  ASSERT_NE(at, 0u);
  const std::string payload(after.begin() + at + 12, after.begin() + at + 12 + ReadBe(after, at + 4, 8));
  // The explicit length keeps the zero bytes, at the first of which a plain literal would end.
  // "\000" is written with three digits so that the 1 of 1995 is not read as part of the escape.
  const std::string expected = std::string("\0\0\0\4title-sort\0Post\0album Artist\0B\0artist\0Björk\0year\0001995\0", 48);
  // Compared as a prefix, since padding may follow the entries inside the chunk.
  EXPECT_EQ(payload.substr(0, expected.size()), expected);
  Decoded again = Decode(path);
  EXPECT_EQ(again.Pcm, Ramp(400));
  EXPECT_EQ(Narrow(again.Tags.GetTag(L"Title Sort")), "Post");
}

TEST_F(CafReader, NewInfoChunkGoesInFrontOfDataWithPaddingOrBehindEverything) {
  const Bytes audio = Ramp(400);
  const Bytes plain = CafBytes().Desc(44100, "lpcm", 2, 2, 16).Data(audio).bytes;
  const std::vector<std::pair<const wchar_t*, const wchar_t*>> tags = {{L"Title", L"T"}, {L"Artist", L"A"}};
  // The count, "title", "T", "artist" and "A", each string with its terminating zero: 21 bytes.
  const size_t entries = 4 + 6 + 2 + 7 + 2;

  std::string path = Write("front.caf", plain);
  ScopedSettings::Tagging(L"CAFInfoPos", 1);
  // Choice 2 stands for 2,048 bytes of padding, which count as part of the chunk's size: 21 +
  // 2,048 = 2,069.
  ScopedSettings::Tagging(L"CAFInfoPaddingSize", 2);
  ASSERT_TRUE(WriteTags(path, tags));
  Bytes after = ReadFileBytes(path);
  EXPECT_EQ(Layout(after), "desc|info|data");
  EXPECT_EQ(ReadBe(after, ChunkAt(after, "info") + 4, 8), entries + 2048);
  EXPECT_EQ(after.size(), plain.size() + 12 + entries + 2048);
  Decoded d = Decode(path);
  EXPECT_EQ(d.Pcm, audio);
  EXPECT_EQ(Narrow(d.Tags.GetTag(L"Artist")), "A");

  // A grown tag fits into the padding: the audio does not move.
  const size_t dataAt = ChunkAt(after, "data");
  ASSERT_TRUE(WriteTags(path, {{L"Comment", L"a longer comment than before"}}));
  after = ReadFileBytes(path);
  // The "data" chunk keeps its offset because the longer entries use up padding and the "info"
  // chunk keeps its size.
  EXPECT_EQ(ChunkAt(after, "data"), dataAt);
  EXPECT_EQ(Decode(path).Pcm, audio);

  path = Write("behind.caf", plain);
  ScopedSettings::Tagging(L"CAFInfoPos", 0);
  ASSERT_TRUE(WriteTags(path, tags));
  after = ReadFileBytes(path);
  EXPECT_EQ(Layout(after), "desc|data|info");
  // The padding choice is still 2, yet the file grows by just the 12-byte header and the entries:
  // a chunk behind the audio gets no padding.
  EXPECT_EQ(after.size(), plain.size() + 12 + entries);
  EXPECT_EQ(Decode(path).Pcm, audio);
}

TEST_F(CafReader, AppendingBehindDataThatRunsToTheEndGivesDataItsSize) {
  // Without its real size the data chunk would swallow the new "info" chunk as audio.
  const Bytes audio = Ramp(400);
  const std::string path = Write("open.caf", CafBytes().Desc(44100, "lpcm", 2, 2, 16).Data(audio, -1).bytes);
  ASSERT_TRUE(WriteTags(path, {{L"Title", L"T"}}));
  const Bytes after = ReadFileBytes(path);
  EXPECT_EQ(Layout(after), "desc|data|info");
  // The size becomes 404, the 400 audio bytes and the 4-byte edit count, in place of -1.
  EXPECT_EQ(ReadBe(after, ChunkAt(after, "data") + 4, 8), audio.size() + 4);
  Decoded d = Decode(path);
  EXPECT_EQ(d.Pcm, audio);
  EXPECT_EQ(Narrow(d.Tags.GetTag(L"Title")), "T");
}

TEST_F(CafReader, FileCutShortIsNotEdited) {
  const Bytes full = CafBytes().Desc(44100, "lpcm", 2, 2, 16).Data(Ramp(400)).bytes;
  const Bytes cut(full.begin(), full.end() - 100);
  const std::string path = Write("cut.caf", cut);
  std::string errors;
  // Decoding tolerates a cut file and delivers its whole frames, but writing must refuse it and
  // leave every byte as it was.
  EXPECT_FALSE(WriteTags(path, {{L"Title", L"T"}}, &errors));
  EXPECT_NE(errors.find("Error the file ends inside its last chunk; its tags are not changed."), std::string::npos)
      << errors;
  EXPECT_EQ(ReadFileBytes(path), cut);
}

TEST_F(CafReader, TagsAreNotWrittenIntoMissingOrEmptyFiles) {
  const std::string missing = scratch_.Path() + "/missing.caf";
  std::string errors;
  EXPECT_FALSE(WriteTags(missing, {{L"Title", L"T"}}, &errors));
  EXPECT_NE(errors, "");
  // A failed write must not create the file as a side effect of opening it.
  EXPECT_FALSE(std::filesystem::exists(missing));
  const std::string empty = Write("empty.caf", Bytes());
  EXPECT_FALSE(WriteTags(empty, {{L"Title", L"T"}}, &errors));
  EXPECT_EQ(errors, "Error the file holds no CAF chunks; its tags are not changed.  [IDTagWriter]\r\n");
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

TEST_F(CafReader, ShorterInfoKeepsItsSizeAndDeletingAllRemovesTheChunk) {
  const Bytes info = CafBytes::Info({{"title", "A long title"}, {"artist", "Someone"}});
  const Bytes audio = Ramp(400);
  const Bytes original = CafBytes().Desc(44100, "lpcm", 2, 2, 16).Chunk("info", info).Data(audio).bytes;
  const std::string path = Write("shrink.caf", original);
  ReportCapture capture;
  clDecoder_CAF decoder(capture.Report());
  const XStr name(path.c_str(), true);
  // The list of names ends with an empty name: the written zero closes "Title" and the literal's
  // own zero closes the list.
  const wchar_t names[] = L"Title\0";
  ASSERT_TRUE(decoder.DeleteATag(name.p, names));
  Bytes after = ReadFileBytes(path);
  // The entries shrink from 38 to 19 bytes, but the chunk keeps its 38, so the audio need not
  // move. The 19 bytes left over must be zero, not remains of the old text.
  ASSERT_EQ(after.size(), original.size());
  const size_t at = ChunkAt(after, "info");
  const Bytes kept = CafBytes::Info({{"artist", "Someone"}});
  EXPECT_EQ(Bytes(after.begin() + at + 12, after.begin() + at + 12 + kept.size()), kept);
  for (size_t i = at + 12 + kept.size(); i < at + 12 + info.size(); ++i) ASSERT_EQ(after[i], 0) << i;
  EXPECT_EQ(Decode(path).Pcm, audio);

  // A null list of names deletes all tags. The chunk then goes with its header, 12 + 38 = 50
  // bytes, and the audio moves up.
  ASSERT_TRUE(decoder.DeleteATag(name.p, nullptr));
  after = ReadFileBytes(path);
  EXPECT_EQ(Layout(after), "desc|data");
  EXPECT_EQ(after.size(), original.size() - 12 - info.size());
  EXPECT_EQ(Decode(path).Pcm, audio);
  EXPECT_EQ(capture.Errors(), "");
}

TEST_F(CafReader, PicturesAreNotWrittenToInfo) {
  const std::string path = Write("art.caf", CafBytes().Desc(44100, "lpcm", 2, 2, 16).Data(Ramp(40)).bytes);
  NTag tags;
  tags.AddTag(L"Title", L"T");
  // Four bytes are enough, since the picture has to be left out and not decoded.
  const uint8_t png[4] = {0x89, 'P', 'N', 'G'};
  tags.AddTagData(NTag::MakeAlbumArtName(1, L"Cover (front)", L"").p, png, sizeof png);
  XMemBuffer blob;
  ASSERT_TRUE(tags.ToRawData(blob));
  ASSERT_TRUE(clCAFFileDecoder::WriteIDTags(XStr(path.c_str(), true).p, blob.data, blob.size, STNStdReport::Silent()));
  const Bytes after = ReadFileBytes(path);
  const size_t at = ChunkAt(after, "info");
  ASSERT_NE(at, 0u);
  // Compares up to the end of the file, so the picture may leave no trace behind the title, and
  // the entry count must be 1, not 2.
  EXPECT_EQ(Bytes(after.begin() + at + 12, after.end()), CafBytes::Info({{"title", "T"}}));
}

}  // namespace

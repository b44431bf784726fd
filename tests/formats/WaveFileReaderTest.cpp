// The WAV file reader behind the "Wave" decoder: formats, properties, ranges, blocks,
// the MP3 sub-decoder road and hostile files.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/ModuleRegistry.h"
#include "engine/ModuleShims.h"
#include "engine/TestModules.h"
#include "formats/ReaderFixture.h"
#include "formats/WaveTestSupport.h"
#include "formats/riff/clDecoder_Wave.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/text/XFormat.h"
#include "tags/NTag.h"

using namespace wavetest;

namespace {

// A mono or multichannel 16-bit PCM file whose sample n (per channel) holds n & 0x7FFF.
Bytes CountingWave(uint16_t channels, uint32_t rate, uint32_t frames, uint32_t extraDataBytes = 0) {
  // The header comes to 44 bytes: 12 for RIFF and WAVE, 24 for "fmt " and 8 for the "data" header.
  // Tests that patch or skip header bytes rely on that.
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(channels, rate, 16);
  // The size counts the ragged extra bytes but not the pad byte: 1000 stereo frames plus 3 extra
  // bytes give 4003.
  const uint32_t size = frames * channels * 2 + extraDataBytes;
  w.Tag("data").U32(size);
  for (uint32_t f = 0; f < frames; ++f)
    for (uint16_t c = 0; c < channels; ++c) w.U16(static_cast<uint16_t>(f & 0x7FFF));
  w.Fill(extraDataBytes, 0x55);
  // RIFF chunks start at even offsets, so an odd chunk gets a pad byte that its own size does not
  // count.
  if (size & 1) w.Fill(1, 0);
  // The RIFF size was written as 0 above, because it can be filled in only once the whole file is
  // laid out.
  return w.FixRiffSize().bytes;
}

// The 40-byte WAVE_FORMAT_EXTENSIBLE "fmt " of PCM with a channel mask.
RiffBytes& ExtensibleFmt(RiffBytes& w, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t mask) {
  // Bytes per frame over all channels: 6 channels of 24 bits give 18.
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  // The 40 bytes are the 16 of the plain PCM record, 2 for the extension size and 22 for the
  // extension itself.
  w.Tag("fmt ").U32(40).U16(0xFFFE).U16(channels).U32(rate).U32(rate * align).U16(align).U16(bits);
  w.U16(22).U16(bits).U32(mask);
  // The sub-format GUID. Its first field carries the real format tag, here 1 for PCM, since the
  // main tag holds just the 0xFFFE marker.
  return w.U32(1).U16(0).U16(0x10).Fill(1, 0x80).Fill(1, 0).Fill(1, 0).Fill(1, 0xAA).Fill(1, 0).Fill(1, 0x38)
      .Fill(1, 0x9B).Fill(1, 0x71);
}

// Keeps a decoder together with the request it was opened with. Request.FileName points into Name,
// so the object lives on the heap and is handed around by pointer: moving a short wstring would
// move its characters and leave FileName dangling.
struct Opened {
  std::unique_ptr<clDecoder_Wave> Decoder;
  STDecoderOpen Request{};
  bool Ok = false;
  std::wstring Name;
};

// Returns the object even when Open fails, so a test can check Ok and the reported errors. The
// range is given in frames; an end of -1 stands for the end of the data, and the default pair
// sends no range at all.
std::unique_ptr<Opened> OpenWave(const std::string& path, uint32_t flags, const ReportCapture& capture,
                                 int64_t rangeStart = 0, int64_t rangeEnd = -1) {
  auto opened = std::make_unique<Opened>();
  opened->Decoder = std::make_unique<clDecoder_Wave>(capture.Report());
  if (rangeStart != 0 || rangeEnd != -1) {
    STModuleValue range{};
    range.InValue = rangeStart;
    range.OutValue = rangeEnd;
    // The range goes in before Open, because the length that Open reports is already that of the
    // range.
    EXPECT_EQ(opened->Decoder->Set(L"Set Decode Range", &range), 1);
  }
  // Widens byte by byte, which is right for plain ASCII paths.
  opened->Name.assign(path.begin(), path.end());
  opened->Request.FileName = opened->Name.c_str();
  opened->Request.Flags = flags;
  opened->Ok = opened->Decoder->Open(&opened->Request) != 0;
  return opened;
}

// What a full decoding run gave. BlockSizes and Positions run in parallel, with one entry for each
// block that carried audio; blocks without data leave no entry.
struct Decoded {
  Bytes Audio;
  std::vector<uint32_t> BlockSizes;
  std::vector<int64_t> Positions;
  bool Ok = true;
  // Set when the very first block is both empty and the last, which is how an empty range shows
  // itself.
  bool EndedAtOnce = false;
};

// Pulls blocks from the decoder's current position until LastBlock or a failure, so it can be
// called again after SetPosition. The guard keeps a decoder that does not end from hanging the
// test run.
Decoded DecodeAll(clDecoder_Wave& decoder) {
  Decoded out;
  for (int guard = 0; guard < 100000; ++guard) {
    STAudioBlock block{};
    if (!decoder.DecodeBlock(&block, 0.0)) {
      out.Ok = false;
      break;
    }
    if (block.Data && block.DataLen) {
      const auto* p = static_cast<const uint8_t*>(block.Data);
      // The audio is copied out at once, since the decoder may reuse its buffer for the next
      // block.
      out.Audio.insert(out.Audio.end(), p, p + block.DataLen);
      out.BlockSizes.push_back(block.DataLen);
      out.Positions.push_back(block.Position);
    } else if (guard == 0 && block.LastBlock) {
      out.EndedAtOnce = true;
    }
    // Tested after the data is taken, because the last block may itself carry audio.
    if (block.LastBlock) break;
  }
  return out;
}

// Parses the raw property block that Open leaves in the request, so the request must have been
// opened with FillAudioProps.
NTag Properties(const STDecoderOpen& request) {
  NTag properties;
  properties.FromRawData(request.Properties, request.PropertiesSize);
  return properties;
}

std::string Prop(NTag& properties, const wchar_t* name) {
  return Narrow(properties.GetTag(name));
}

constexpr uint32_t kAll = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo |
                          STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;

class WaveFileReader : public ReaderFixture {};

}  // namespace

// One second of CD audio: 44100 frames of 4 bytes make 176400 data bytes, and every expected
// number below follows from that.
TEST_F(WaveFileReader, ReportsTheFormatAndPropertiesOfAPlainPCMFile) {
  const std::string path = Write("cd.wav", CountingWave(2, 44100, 44100));
  auto opened = OpenWave(path, kAll, capture);
  ASSERT_TRUE(opened->Ok) << capture.Errors();
  const STkVAudioInfo& info = opened->Request.AudioInfo;
  EXPECT_EQ(info.WFXEx.Format.wFormatTag, 1);
  EXPECT_EQ(info.WFXEx.Format.nChannels, 2);
  EXPECT_EQ(info.WFXEx.Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(info.WFXEx.Format.wBitsPerSample, 16);
  EXPECT_EQ(info.WFXEx.Format.cbSize, 0);
  EXPECT_EQ(info.Lengthmsec, 1000);
  // FileSize counts the audio bytes alone, without the 44 header bytes.
  EXPECT_EQ(info.FileSize, 44100 * 4);
  EXPECT_EQ(info.bps, 44100 * 4 * 8);

  NTag p = Properties(opened->Request);
  EXPECT_EQ(Prop(p, L"Audio Quality"), "CD  (Lossless)");
  EXPECT_EQ(Prop(p, L"Encoder Settings"), "PCM");
  EXPECT_EQ(Prop(p, L"Wave Header"), "Wave Format PCM");
  EXPECT_EQ(Prop(p, L"Channel Mapping"), "Left, Right");
  EXPECT_EQ(Prop(p, L"Gapless"), "Yes");
  EXPECT_EQ(Prop(p, L"Sample Count"), Narrow(XFormat::UInt64Grouped(44100)));
  EXPECT_EQ(Prop(p, L"Riff Chunks"),
            "'fmt ' " + Narrow(XFormat::ByteSize(16, false)) + ",  'data' " + Narrow(XFormat::ByteSize(176400, false)));
  EXPECT_EQ(p.FindTag(L"Contains"), nullptr);
  EXPECT_EQ(p.FindTag(L"ID Tag"), nullptr);
  EXPECT_EQ(capture.Errors(), "");

  const Decoded decoded = DecodeAll(*opened->Decoder);
  ASSERT_TRUE(decoded.Ok);
  const Bytes file = ReadFileBytes(path);
  // PCM must come back byte for byte, so the output is compared with everything behind the 44-byte
  // header.
  EXPECT_EQ(decoded.Audio, Bytes(file.begin() + 44, file.end()));
  for (uint32_t size : decoded.BlockSizes) {
    EXPECT_LE(size, 65536u);
    // A block must not split a frame, and a 16-bit stereo frame takes 4 bytes.
    EXPECT_EQ(size % 4, 0u);
  }
  EXPECT_TRUE(opened->Decoder->Close(nullptr));
}

TEST_F(WaveFileReader, DescribesAnExtensibleSixChannelFile) {
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE");
  // The mask 0x3F sets the six lowest speaker bits, one for each channel; the names in "Channel
  // Mapping" follow the order of those bits.
  ExtensibleFmt(w, 6, 48000, 24, 0x3F);
  // Ten frames of 6 channels times 3 bytes, hence the sample count of 10 below.
  w.Chunk("data", 18 * 10, 1);
  const std::string path = Write("dvd.wav", w.FixRiffSize().bytes);
  auto opened = OpenWave(path, kAll, capture);
  ASSERT_TRUE(opened->Ok) << capture.Errors();
  NTag p = Properties(opened->Request);
  EXPECT_EQ(Prop(p, L"Wave Header"), "Wave Format Extensible");
  EXPECT_EQ(Prop(p, L"Audio Quality"), "DVD  (Lossless)");
  EXPECT_EQ(Prop(p, L"Channel Mapping"), "Left,  Right,  Center,  Sub-woofer,  Back Left,  Back Right");
  EXPECT_EQ(Prop(p, L"Sample Count"), "10");
  // The caller gets the whole extensible record.
  EXPECT_EQ(opened->Request.AudioInfo.WFXEx.Format.wFormatTag, 0xFFFE);
  EXPECT_EQ(opened->Request.AudioInfo.WFXEx.Format.cbSize, 22);
  EXPECT_EQ(opened->Request.AudioInfo.WFXEx.dwChannelMask, 0x3Fu);
}

TEST_F(WaveFileReader, DeliversOnlyWholeBlocksOfARaggedDataChunk) {
  // The data chunk holds 4003 bytes. The last 3 do not fill a 4-byte frame, so both the reported
  // size and the decoded audio stop at 4000.
  const std::string path = Write("ragged.wav", CountingWave(2, 44100, 1000, 3));
  auto opened = OpenWave(path, kAll, capture);
  ASSERT_TRUE(opened->Ok);
  EXPECT_EQ(opened->Request.AudioInfo.FileSize, 4000);
  const Decoded decoded = DecodeAll(*opened->Decoder);
  EXPECT_EQ(decoded.Audio.size(), 4000u);
}

TEST_F(WaveFileReader, ADecodeRangeDeliversExactlyThoseFrames) {
  const std::string path = Write("range.wav", CountingWave(1, 44100, 44100 * 3));
  // The middle second of three. The end frame is exclusive: 88200 - 44100 leaves 44100 frames, or
  // 88200 bytes of mono audio.
  auto opened = OpenWave(path, kAll, capture, 44100, 88200);
  ASSERT_TRUE(opened->Ok) << capture.Errors();
  EXPECT_EQ(opened->Request.AudioInfo.Lengthmsec, 1000);
  const Decoded decoded = DecodeAll(*opened->Decoder);
  ASSERT_EQ(decoded.Audio.size(), 44100u * 2);
  // Reads the first sample as little-endian. Frame 44100 holds 44100 & 0x7FFF = 11332, which shows
  // that decoding starts exactly at the range's first frame.
  EXPECT_EQ(decoded.Audio[0] | decoded.Audio[1] << 8, 44100 & 0x7FFF);
  ASSERT_FALSE(decoded.Positions.empty());
  EXPECT_EQ(decoded.Positions.front(), 0);
  // Block positions are milliseconds from the start of the range: the bytes before the last block,
  // divided by 88200 bytes per second. If one block of 65536 bytes went before it, the last one
  // would stand at 743.
  EXPECT_EQ(decoded.Positions.back(), (44100 * 2 - decoded.BlockSizes.back()) * 1000 / 88200);

  // A position inside the range counts from the range's start.
  ASSERT_TRUE(opened->Decoder->SetPosition(44000));
  // SetPosition counts in frames, unlike the block positions. 44000 of the range's 44100 frames
  // are skipped, so 100 remain, and the first is frame 88100 of the file. The seek also has to
  // work after the decoder has reached its end.
  const Decoded tail = DecodeAll(*opened->Decoder);
  ASSERT_EQ(tail.Audio.size(), 100u * 2);
  EXPECT_EQ(tail.Audio[0] | tail.Audio[1] << 8, (44100 + 44000) & 0x7FFF);
}

TEST_F(WaveFileReader, RangesOutsideTheDataAreCut) {
  const std::string path = Write("short.wav", CountingWave(1, 8000, 8000));
  {
    // The end lies far behind the 8000 frames of the file, so the range is cut to frames 4000 to
    // 8000.
    auto opened = OpenWave(path, kAll, capture, 4000, 1000000);
    ASSERT_TRUE(opened->Ok);
    EXPECT_EQ(DecodeAll(*opened->Decoder).Audio.size(), 4000u * 2);
  }
  {
    // The start lies behind the last frame. Open still succeeds, with a length of 0, and the first
    // decode call ends the stream.
    auto opened = OpenWave(path, kAll, capture, 9000, -1);
    ASSERT_TRUE(opened->Ok);
    EXPECT_EQ(opened->Request.AudioInfo.Lengthmsec, 0);
    const Decoded decoded = DecodeAll(*opened->Decoder);
    EXPECT_TRUE(decoded.EndedAtOnce);
    EXPECT_TRUE(decoded.Audio.empty());
  }
  // Cutting a range is normal work and must leave no error line.
  EXPECT_EQ(capture.Errors(), "");
}

TEST_F(WaveFileReader, ACompressedFileTakesItsLengthFromFactOnlyForTheWholeFile) {
  // A-law, 8 kHz mono: 8000 payload bytes, but "fact" says 16000 frames.
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE");
  // An 18-byte record: the 16 common bytes and an extension size of 0. Format tag 6 is A-law, with
  // one byte per sample.
  w.Tag("fmt ").U32(18).U16(6).U16(1).U32(8000).U32(8000).U16(1).U16(8).U16(0);
  w.Tag("fact").U32(4).U32(16000);
  w.Chunk("data", 8000, 0xD5);
  const std::string path = Write("alaw.wav", w.FixRiffSize().bytes);
  {
    // PrepareToDecodeAudio is left out on purpose: describing the file needs no decoder for its
    // format, while preparing to decode does, as the last part of this test shows.
    auto opened = OpenWave(path, STDecoderOpen::FillAudioInfo | STDecoderOpen::FillAudioProps, capture);
    ASSERT_TRUE(opened->Ok) << capture.Errors();
    // 16000 frames from "fact" at 8000 Hz give 2000 ms; the 8000 payload bytes at 8000 bytes per
    // second would give 1000.
    EXPECT_EQ(opened->Request.AudioInfo.Lengthmsec, 2000);
    NTag p = Properties(opened->Request);
    EXPECT_EQ(Prop(p, L"Sample Count"), Narrow(XFormat::UInt64Grouped(16000)));
    EXPECT_EQ(Prop(p, L"Wave Header"), "Wave Format Extended");
    EXPECT_EQ(Prop(p, L"Gapless"), "No");
    // Announced as 16-bit PCM until something decodes it.
    EXPECT_EQ(opened->Request.AudioInfo.WFXEx.Format.wFormatTag, 1);
    // The tag is replaced by PCM, but the bit depth is still the 8 of the file's header.
    EXPECT_EQ(opened->Request.AudioInfo.WFXEx.Format.wBitsPerSample, 8);
  }
  {
    auto opened = OpenWave(path, STDecoderOpen::FillAudioInfo, capture, 0, 4000);
    ASSERT_TRUE(opened->Ok);
    // "fact" describes the whole file, so a range takes its length from its own 4000 frames: 4000
    // / 8000 Hz = 500 ms.
    EXPECT_EQ(opened->Request.AudioInfo.Lengthmsec, 500);
  }
  // Nothing here decodes A-law.
  auto opened = OpenWave(path, kAll, capture);
  EXPECT_FALSE(opened->Ok);
  EXPECT_NE(capture.Errors().find("Error Cannot Create Wave Decoder (Unknown ACM ID: 6)?  [PrepareToDecodeAudio]"),
            std::string::npos)
      << capture.Errors();
}

TEST_F(WaveFileReader, RejectsFormatChunksOfImpossibleSizes) {
  // One size is too small for even the 16 bytes of a plain PCM record, the other is far too large.
  for (uint32_t size : {13u, 128001u}) {
    RiffBytes w;
    w.Tag("RIFF").U32(0).Tag("WAVE").Chunk("fmt ", size, 1).Chunk("data", 64, 0);
    const std::string path = Write("badfmt.wav", w.FixRiffSize().bytes);
    // A fresh capture for each round, so the whole error text can be compared and a second line
    // would fail the test.
    ReportCapture local;
    auto opened = OpenWave(path, kAll, local);
    EXPECT_FALSE(opened->Ok);
    EXPECT_EQ(local.Errors(), "Error 'fmt ' chunk is a bad size.  [PullOutFMTnDATA]\r\n") << size;
  }
}

TEST_F(WaveFileReader, NamesAMissingFormatOrDataChunk) {
  struct Case {
    Bytes File;
    const char* Error;
  } cases[] = {
      {RiffBytes().Tag("RIFF").U32(0).Tag("WAVE").Chunk("data", 8).FixRiffSize().bytes,
       "Error cannot find 'fmt ' chunk.  [PullOutFMTnDATA]\r\n"},
      {RiffBytes().Tag("RIFF").U32(0).Tag("WAVE").Fmt(1, 8000, 16).FixRiffSize().bytes,
       "Error cannot find 'data' chunk.  [PullOutFMTnDATA]\r\n"},
  };
  for (const Case& c : cases) {
    ReportCapture local;
    // The same file name is used for each case. The decoder of one round is destroyed at the end
    // of the loop body, before the next round rewrites the file.
    auto opened = OpenWave(Write("missing.wav", c.File), kAll, local);
    EXPECT_FALSE(opened->Ok);
    EXPECT_EQ(local.Errors(), c.Error);
  }
}

TEST_F(WaveFileReader, OpenRefusesExternalPacketsAndMissingFiles) {
  {
    // The file does not exist, yet the complaint is about the flag: the flag is refused before the
    // file is touched.
    auto opened = OpenWave(scratch.File("none.wav"), STDecoderOpen::ExternalPackets, capture);
    EXPECT_FALSE(opened->Ok);
    EXPECT_EQ(capture.Errors(), "Error cannot decode external-packet data.  [Open]\r\n");
  }
  ReportCapture local;
  auto opened = OpenWave(scratch.File("none.wav"), kAll, local);
  EXPECT_FALSE(opened->Ok);
  // Looks for just this part of the message, so other text around it may differ.
  EXPECT_NE(local.Errors().find("Error opening file '" + scratch.File("none.wav") + "'"), std::string::npos)
      << local.Errors();
}

// Hostile files end in error lines (or read what is really there), never in a read past
// the end of the file or a crash; the sanitizers watch the rest.
TEST_F(WaveFileReader, SurvivesHostileHeaders) {
  const Bytes good = CountingWave(2, 44100, 2000);
  struct Case {
    const char* Name;
    Bytes File;
    bool ErrorExpected;
  };
  std::vector<Case> cases;
  {
    // Keeps 3001 of the 8000 audio bytes, so the file ends inside a frame while the header still
    // claims the full size.
    Bytes truncated(good.begin(), good.begin() + 44 + 3001);
    cases.push_back({"truncated in the audio", truncated, true});
  }
  {
    Bytes lying = good;
    lying[40] = 0xF0;  // the data size claims far more than the file holds
    lying[41] = 0xFF;
    lying[42] = 0xFF;
    lying[43] = 0x7F;
    // The RIFF size is raised to match: the data size plus 36 bytes for "WAVE", the "fmt " chunk
    // and the "data" header. The two sizes agree with each other, and only the real file length
    // contradicts them.
    const uint32_t riff = 0x7FFFFFF0u + 36;
    for (int i = 0; i < 4; ++i) lying[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    cases.push_back({"lying data size", lying, true});
  }
  {
    RiffBytes w;  // RF64 whose ds64 claims 2^62 bytes of audio and a tiny RIFF
    // The 28 bytes of "ds64" are three 64-bit numbers (RIFF size, data size, sample count) and a
    // 32-bit table length of 0.
    w.Tag("RF64").U32(0xFFFFFFFF).Tag("WAVE").Tag("ds64").U32(28).U64(1).U64(1ull << 62).U64(1ull << 60).U32(0);
    // A 32-bit size of 0xFFFFFFFF sends the reader to "ds64" for the real one, while just 400
    // audio bytes follow.
    w.Fmt(2, 44100, 16).Tag("data").U32(0xFFFFFFFF).Fill(400, 7);
    cases.push_back({"RF64 with lying ds64", w.bytes, true});
  }
  {
    RiffBytes w;  // zero channels and zero bits: every divisor of the arithmetic is 0
    w.Tag("RIFF").U32(0).Tag("WAVE").Tag("fmt ").U32(16).U16(1).U16(0).U32(0).U32(0).U16(0).U16(0);
    w.Chunk("data", 100, 3);
    cases.push_back({"zeroed format", w.FixRiffSize().bytes, false});
  }
  {
    RiffBytes w;  // a block align of 65535 bytes and a data chunk of 10 bytes
    // The data is shorter than a single frame, so not one whole block can be delivered.
    w.Tag("RIFF").U32(0).Tag("WAVE").Tag("fmt ").U32(16).U16(1).U16(65535).U32(44100).U32(1).U16(65535).U16(8);
    w.Chunk("data", 10, 3);
    cases.push_back({"huge block align", w.FixRiffSize().bytes, false});
  }
  for (const Case& c : cases) {
    ReportCapture local;
    auto opened = OpenWave(Write("hostile.wav", c.File), kAll, local);
    // Opening may succeed or fail here; if it succeeds, the audio cannot be larger than the file
    // it came from.
    if (opened->Ok) {
      const Decoded decoded = DecodeAll(*opened->Decoder);
      EXPECT_LE(decoded.Audio.size(), c.File.size()) << c.Name;
    }
    // Collected after decoding, so the error line may come from Open or from a later block.
    const std::string errors = local.Errors();
    if (c.ErrorExpected) {
      // One clear line, not a cascade.
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << c.Name << ": " << errors;
    }
  }
}

// --- the MP3 sub-decoder road, with a stand-in MP3 decoder module ---
namespace {

// Feeds on raw packets; each one comes back as 16-bit stereo PCM, one frame per input
// byte, so the test sees exactly what was fed.
class FeedMp3Decoder {
 public:
  explicit FeedMp3Decoder(const STNStdReport&) {}
  // Lists the file types the module decodes, one per index. Returning 0 for index 1 ends the list.
  int Get(const wchar_t* key, STModuleValue* value) {
    if (XStr::CompareStatic(key, L"Decodes") == 0 && value->Index == 0) {
      value->Text1 = L".mp3";
      return 1;
    }
    return 0;
  }
  int Set(const wchar_t*, STModuleValue*) { return 0; }
  // Accepts just the packet mode: no file name and no flag but ExternalPackets. This checks how
  // the wave decoder opens its sub-decoder.
  int Open(STDecoderOpen* open) { return open->FileName == nullptr && open->Flags == STDecoderOpen::ExternalPackets; }
  int Close(STEncoderBegin*) { return 1; }
  int DecodeBlock(STAudioBlock* block, double) {
    // Noted first, because DataLen is overwritten with the output size below.
    fed.push_back(block->DataLen);
    pcm.clear();
    const auto* p = static_cast<const uint8_t*>(block->Data);
    for (uint32_t i = 0; i < block->DataLen; ++i) {
      // Left carries the input byte times 16 and right its negative, so a byte of 255 gives 4080
      // and -4080, well inside 16 bits.
      pcm.push_back(static_cast<int16_t>(p[i] << 4));
      pcm.push_back(static_cast<int16_t>(-(p[i] << 4)));
    }
    // The same block carries the packet in and the PCM out. Data now points into pcm, which stays
    // valid until the next call clears it.
    block->Data = pcm.empty() ? nullptr : pcm.data();
    block->DataLen = static_cast<uint32_t>(pcm.size() * 2);
    block->Info.WFXEx.Format = {1, 2, 32000, 128000, 4, 16, 0};
    return 1;
  }
  int SetPosition(int64_t) { return 0; }
  static int DeleteATag(const wchar_t*, const wchar_t*) { return 0; }

  // Static because the module creates the decoder itself and the test has no way to reach that
  // instance. A test must clear it before opening.
  static std::vector<uint32_t> fed;

 private:
  std::vector<int16_t> pcm;
};
std::vector<uint32_t> FeedMp3Decoder::fed;

const STDecoderModule kFeedMp3 = MakeDecoderModule<FeedMp3Decoder>(L"MP3-mpeg123");
// The table ends with a null pointer.
const STDecoderModule* const kOnlyMp3[] = {&kFeedMp3, nullptr};

Bytes MpegWave(uint32_t payload) {
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE");
  // 30 bytes: 18 for the common record with its extension size, and 12 for the MP3 extension. Tag
  // 0x55 is MP3; the block align is 1 and the bit depth 0, as the payload has no fixed sample
  // size.
  w.Tag("fmt ").U32(30).U16(0x55).U16(2).U32(32000).U32(16000).U16(1).U16(0).U16(12);
  w.U16(1).U32(2).U16(256).U16(1).U16(0);
  w.Tag("fact").U32(4).U32(payload);
  w.Tag("data").U32(payload);
  for (uint32_t i = 0; i < payload; ++i) w.Fill(1, static_cast<uint8_t>(i * 7));
  if (payload & 1) w.Fill(1, 0);
  return w.FixRiffSize().bytes;
}

}  // namespace

TEST_F(WaveFileReader, AnMpegPayloadWithoutAnMp3DecoderFailsClearly) {
  // Empties the module tables for the length of the test, so no MP3 decoder can be found.
  testmodules::ScopedModuleTables none(STModuleTables{nullptr, nullptr, nullptr});
  auto opened = OpenWave(Write("mp3.wav", MpegWave(100)), kAll, capture);
  EXPECT_FALSE(opened->Ok);
  EXPECT_EQ(capture.Errors(), "Error loading MP3 Sub-Decoder  [PrepareToDecodeAudio]\r\n");
}

TEST_F(WaveFileReader, AnMpegPayloadIsFedToTheMp3DecoderInWholeRawBlocks) {
  testmodules::ScopedModuleTables tables(STModuleTables{kOnlyMp3, nullptr, nullptr});
  // Cleared before Open, so that packets fed while opening are counted too.
  FeedMp3Decoder::fed.clear();
  const uint32_t payload = 150000;
  auto opened = OpenWave(Write("mp3.wav", MpegWave(payload)), kAll, capture);
  ASSERT_TRUE(opened->Ok) << capture.Errors();
  // The announced output format is that of the first decoded block.
  EXPECT_EQ(opened->Request.AudioInfo.WFXEx.Format.wFormatTag, 1);
  EXPECT_EQ(opened->Request.AudioInfo.WFXEx.Format.nSamplesPerSec, 32000u);
  EXPECT_EQ(opened->Request.AudioInfo.WFXEx.Format.wBitsPerSample, 16);
  NTag p = Properties(opened->Request);
  EXPECT_EQ(Prop(p, L"Encoder Settings"), "MPEG-1 Layer 3");
  EXPECT_EQ(Prop(p, L"Sample Count"), Narrow(XFormat::UInt64Grouped(payload)));

  const Decoded decoded = DecodeAll(*opened->Decoder);
  ASSERT_TRUE(decoded.Ok);
  // 150000 bytes go in as two packets of 65536 and a rest of 18928. Each appears once, so a packet
  // decoded early to learn the output format must not be fed again.
  EXPECT_EQ(FeedMp3Decoder::fed, (std::vector<uint32_t>{65536, 65536, 150000 - 131072}));
  ASSERT_EQ(decoded.Audio.size(), payload * 4u);
  // The first byte, both sides of the first packet boundary and the last byte, where a lost or
  // repeated byte would show. For i = 65535 the input byte is 249, so left must be 3984; for 65536
  // it is 0.
  for (uint32_t i : {0u, 65535u, 65536u, payload - 1}) {
    const int16_t left = static_cast<int16_t>(decoded.Audio[i * 4] | decoded.Audio[i * 4 + 1] << 8);
    EXPECT_EQ(left, static_cast<int16_t>(static_cast<uint8_t>(i * 7) << 4)) << i;
  }
  EXPECT_TRUE(opened->Decoder->Close(nullptr));
}

namespace {

// Answers the last packet with LastBlock cleared, as a decoder that still holds samples
// of another format does, then gives Held blocks of 8 mono samples at 48 kHz on the
// calls with no bytes; with Endless it never sets LastBlock, whatever it has.
class HoldingMp3Decoder {
 public:
  explicit HoldingMp3Decoder(const STNStdReport&) {}
  int Get(const wchar_t* key, STModuleValue* value) {
    if (XStr::CompareStatic(key, L"Decodes") == 0 && value->Index == 0) {
      value->Text1 = L".mp3";
      return 1;
    }
    return 0;
  }
  int Set(const wchar_t*, STModuleValue*) { return 0; }
  int Open(STDecoderOpen* open) { return open->FileName == nullptr && open->Flags == STDecoderOpen::ExternalPackets; }
  int Close(STEncoderBegin*) { return 1; }
  int DecodeBlock(STAudioBlock* block, double) {
    // Counts every call, with or without bytes, so the test can tell how often the decoder was
    // asked after the last packet.
    ++calls;
    pcm.clear();
    if (block->DataLen != 0) {
      // Two samples per input byte, that is one stereo frame of 4 bytes.
      pcm.assign(block->DataLen * 2, 100);
      block->Info.WFXEx.Format = {1, 2, 32000, 128000, 4, 16, 0};
      block->LastBlock = 0;
    } else if (held > 0) {
      --held;
      pcm.assign(8, -100);
      block->Info.WFXEx.Format = {1, 1, 48000, 96000, 2, 16, 0};
      // held is already lowered here, so the flag goes out with the last held block itself: with
      // Held 2, the first block has it clear and the second has it set.
      block->LastBlock = held == 0 && !endless ? 1 : 0;
    } else {
      // Nothing is left: an empty answer, which an endless decoder still does not mark as the
      // last.
      block->LastBlock = endless ? 0 : 1;
    }
    block->Data = pcm.empty() ? nullptr : pcm.data();
    block->DataLen = static_cast<uint32_t>(pcm.size() * 2);
    return 1;
  }
  int SetPosition(int64_t) { return 0; }
  static int DeleteATag(const wchar_t*, const wchar_t*) { return 0; }

  // Shared by all instances, so each case sets these three before it opens the file.
  static int held;
  static bool endless;
  static int calls;

 private:
  std::vector<int16_t> pcm;
};
int HoldingMp3Decoder::held = 0;
bool HoldingMp3Decoder::endless = false;
int HoldingMp3Decoder::calls = 0;

const STDecoderModule kHoldingMp3 = MakeDecoderModule<HoldingMp3Decoder>(L"MP3-mpeg123");
const STDecoderModule* const kOnlyHoldingMp3[] = {&kHoldingMp3, nullptr};

}  // namespace

TEST_F(WaveFileReader, AnMp3DecoderHoldingSamplesAfterTheLastPacketIsAskedUntilItEnds) {
  testmodules::ScopedModuleTables tables(STModuleTables{kOnlyHoldingMp3, nullptr, nullptr});
  // 70000 bytes make two packets, 65536 and 4464.
  const std::string path = Write("mp3.wav", MpegWave(70000));
  struct Case {
    int Held;
    bool Endless;
    size_t MonoBlocks;
    int Calls;  // two packets, then the calls with no bytes
  };
  // Held 2 takes two extra calls, the second with LastBlock set. Held 0 takes one, answered empty.
  // The endless cases must end at the first empty answer, although the decoder does not say so:
  // one extra call with nothing held, two with one block held.
  for (const Case& c : {Case{2, false, 2, 4}, Case{0, false, 0, 3}, Case{0, true, 0, 3}, Case{1, true, 1, 4}}) {
    HoldingMp3Decoder::held = c.Held;
    HoldingMp3Decoder::endless = c.Endless;
    HoldingMp3Decoder::calls = 0;
    auto opened = OpenWave(path, kAll, capture);
    ASSERT_TRUE(opened->Ok) << capture.Errors();
    size_t stereoBytes = 0;
    size_t monoBlocks = 0;
    bool ended = false;
    // Loops by hand instead of through DecodeAll, because the format of each block has to be seen:
    // stereo comes from the packets, mono from the held samples.
    for (int guard = 0; guard < 100 && !ended; ++guard) {
      STAudioBlock block{};
      ASSERT_TRUE(opened->Decoder->DecodeBlock(&block, 0.0));
      if (block.DataLen != 0 && block.Info.WFXEx.Format.nChannels == 2)
        stereoBytes += block.DataLen;
      if (block.DataLen != 0 && block.Info.WFXEx.Format.nChannels == 1) {
        // 8 mono samples of 2 bytes.
        EXPECT_EQ(block.DataLen, 16u);
        EXPECT_EQ(block.Info.WFXEx.Format.nSamplesPerSec, 48000u);
        ++monoBlocks;
      }
      ended = block.LastBlock != 0;
    }
    EXPECT_TRUE(ended) << c.Held << (c.Endless ? " endless" : "");
    EXPECT_EQ(stereoBytes, 70000u * 4) << c.Held;
    EXPECT_EQ(monoBlocks, c.MonoBlocks) << c.Held << (c.Endless ? " endless" : "");
    // Includes the calls made during Open, so a reader that asks once too often fails even if its
    // audio is right.
    EXPECT_EQ(HoldingMp3Decoder::calls, c.Calls) << c.Held << (c.Endless ? " endless" : "");
    EXPECT_TRUE(opened->Decoder->Close(nullptr));
  }
}

// Randomly damaged headers, chunk sizes and lengths (a fixed seed, so any failure
// repeats): reading, decoding and tag writing must end in answers and error lines only.
TEST_F(WaveFileReader, DamagedFilesNeverReadOrWriteOutOfBounds) {
  // A valid file with chunks on both sides of the audio, so that damage reaches the chunk walk,
  // the tag reading and the tag writing.
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(2, 44100, 16);
  // Matches the data: 4000 bytes are 1000 frames of 4 bytes.
  w.Tag("fact").U32(4).U32(1000);
  w.Tag("LIST").U32(16).Tag("INFO").Tag("INAM").U32(4).Tag("abc");
  w.Chunk("bext", 610, 0x41);
  w.Tag("data").U32(4000);
  // The multiplication scatters the values over all 32 bits, and they are the same in each run.
  for (int i = 0; i < 1000; ++i) w.U32(static_cast<uint32_t>(i * 2654435761u));
  w.Tag("cue ").U32(4).U32(1);
  const Bytes original = w.FixRiffSize().bytes;

  uint64_t seed = 0x9E3779B97F4A7C15ull;
  // An xorshift generator. The seed must not be 0, since shifting and xoring 0 gives 0 forever; it
  // is captured by reference so that each call moves it on.
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  const std::string path = scratch.File("damaged.wav");
  for (int round = 0; round < 300; ++round) {
    Bytes damaged = original;
    const int changes = 1 + static_cast<int>(next() % 6);
    for (int c = 0; c < changes; ++c) {
      // Mostly the headers: the first 80 bytes and the chunk headers behind them.
      const size_t at = next() % 3 == 0 ? next() % damaged.size() : next() % 90;
      // A quarter of the changes write 0xFF, which turns size fields into very large values.
      damaged[at] = static_cast<uint8_t>(next() % 4 == 0 ? 0xFF : next());
    }
    // About one round in four also cuts the file short, possibly down to 0 bytes.
    if (next() % 4 == 0) damaged.resize(next() % damaged.size());
    // Each round writes the file anew from the original, so neither earlier damage nor the tag
    // writer's changes pile up.
    WriteFileBytes(path, damaged);

    ReportCapture local;
    {
      auto opened = OpenWave(path, kAll, local);
      if (opened->Ok) {
        const Decoded decoded = DecodeAll(*opened->Decoder);
        EXPECT_LE(decoded.Audio.size(), damaged.size()) << round;
        opened->Decoder->Close(nullptr);
      }
    }
    // By now the reading decoder is gone, so the writer works on a file that no other decoder here
    // still has open.
    clDecoder_Wave writer(local.Report());
    const std::wstring name(path.begin(), path.end());
    XMemBuffer blob = TagBlob({{L"title", L"Round"}, {L"Description", L"x"}});
    STModuleValue value{};
    // value just points at name and at the blob, with the blob's size in Choice; both must outlive
    // the call to Set.
    value.Text1 = name.c_str();
    value.Data = blob.data;
    value.Choice = static_cast<int32_t>(blob.size);
    writer.Set(L"IDTags", &value);
    // Works on whatever Set left behind. Neither result is checked, as success and refusal are
    // both fine for a damaged file.
    writer.DeleteATag(name.c_str(), nullptr);
  }
}

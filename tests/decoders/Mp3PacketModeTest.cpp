// MPEG audio handed over packet by packet, as a WAV file's MPEG payload reaches the MP3
// module: a change of channels or rate gives the samples behind it a block of their own
// wherever it falls, the last packet included, through the module and through the WAV
// decoder.

#include <gtest/gtest.h>

#include <atomic>

#include "decoders/Mp3TestSupport.h"
#include "engine/ModuleRegistry.h"
#include "formats/riff/clDecoder_Wave.h"

using namespace mp3test;

namespace {

// MPEG-1 Layer III throughout, and no Info frame: every frame gives 1152 samples.
constexpr uint64_t kFrameSamples = 1152;

struct FormatRun {
  uint16_t Channels;
  uint32_t Rate;
  uint64_t Frames;
};

// Adds a block's samples to the last run of their format, or starts a run.
void AddBlock(std::vector<FormatRun>& runs, const STAudioBlock& block) {
  if (block.Data == nullptr || block.DataLen == 0)
    return;
  const tWAVEFORMATEX& format = block.Info.WFXEx.Format;
  ASSERT_NE(format.nBlockAlign, 0);
  EXPECT_EQ(block.DataLen % format.nBlockAlign, 0u);
  if (runs.empty() || runs.back().Channels != format.nChannels || runs.back().Rate != format.nSamplesPerSec)
    runs.push_back({format.nChannels, static_cast<uint32_t>(format.nSamplesPerSec), 0});
  runs.back().Frames += block.DataLen / format.nBlockAlign;
}

void ExpectRuns(const std::vector<FormatRun>& runs, const std::vector<FormatRun>& expected, const std::string& name) {
  ASSERT_EQ(runs.size(), expected.size()) << name;
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].Channels, expected[i].Channels) << name << ", run " << i;
    EXPECT_EQ(runs[i].Rate, expected[i].Rate) << name << ", run " << i;
    EXPECT_EQ(runs[i].Frames, expected[i].Frames) << name << ", run " << i;
  }
}

void PutLE(Bytes& bytes, uint32_t value, int count) {
  for (int i = 0; i < count; ++i)
    bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A WAV file holding payload as MPEG Layer III (format tag 0x55), the way ffmpeg writes it.
Bytes MpegWave(const Bytes& payload) {
  Bytes w = {'R', 'I', 'F', 'F'};
  PutLE(w, static_cast<uint32_t>(4 + 8 + 30 + 8 + payload.size() + (payload.size() & 1)), 4);
  for (char c : std::string("WAVEfmt "))
    w.push_back(static_cast<uint8_t>(c));
  PutLE(w, 30, 4);
  PutLE(w, 0x55, 2);
  PutLE(w, 2, 2);
  PutLE(w, 44100, 4);
  PutLE(w, 16000, 4);
  PutLE(w, 1, 2);
  PutLE(w, 0, 2);
  PutLE(w, 12, 2);
  PutLE(w, 1, 2);
  PutLE(w, 2, 4);
  PutLE(w, 417, 2);
  PutLE(w, 1, 2);
  PutLE(w, 0, 2);
  for (char c : std::string("data"))
    w.push_back(static_cast<uint8_t>(c));
  PutLE(w, static_cast<uint32_t>(payload.size()), 4);
  w.insert(w.end(), payload.begin(), payload.end());
  if (payload.size() & 1)
    w.push_back(0);
  return w;
}

class Mp3PacketMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    a = LameFrames(scratch, "a", "-r 44100 -c 2", 1.5, 128);
    b = LameFrames(scratch, "b", "-r 48000 -c 1", 0.5, 64);
    c = LameFrames(scratch, "c", "-r 32000 -c 2", 0.5, 96);
    ASSERT_GT(a.size(), 50u);
    ASSERT_GT(b.size(), 10u);
    ASSERT_GT(c.size(), 10u);
  }
  FormatRun RunA() const { return {2, 44100, a.size() * kFrameSamples}; }
  FormatRun RunB() const { return {1, 48000, b.size() * kFrameSamples}; }
  FormatRun RunC() const { return {2, 32000, c.size() * kFrameSamples}; }
  ScratchFolder scratch;
  std::vector<Bytes> a, b, c;
};

}  // namespace

TEST_F(Mp3PacketMode, AFormatChangeInAnyPacketGivesItsSamplesABlockOfTheirOwn) {
  const Bytes partA = JoinFrames(a, 0, a.size());
  const Bytes ab = Concat({partA, JoinFrames(b, 0, b.size())});
  const Bytes abc = Concat({ab, JoinFrames(c, 0, c.size())});
  struct Case {
    const char* Name;
    const Bytes& Stream;
    std::vector<size_t> Cuts;  // where a packet ends and the next begins
    std::vector<FormatRun> Expected;
  };
  const Case cases[] = {
      {"all in one packet", ab, {}, {RunA(), RunB()}},
      {"the change in the last packet", ab, {partA.size() - 1000}, {RunA(), RunB()}},
      {"the change in the first packet", ab, {partA.size() + 1000}, {RunA(), RunB()}},
      {"the change at a packet's start", ab, {partA.size()}, {RunA(), RunB()}},
      {"two changes in the last packet", abc, {1000}, {RunA(), RunB(), RunC()}},
      {"two changes in one packet before the last", abc, {abc.size() - 100}, {RunA(), RunB(), RunC()}},
  };
  for (const Case& t : cases) {
    Mp3Module module(scratch, "packets");
    ASSERT_EQ(module.OpenPackets(), 1) << t.Name;
    std::vector<size_t> bounds = {0};
    bounds.insert(bounds.end(), t.Cuts.begin(), t.Cuts.end());
    bounds.push_back(t.Stream.size());
    std::vector<FormatRun> runs;
    STAudioBlock block{};
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
      block = STAudioBlock{};
      block.Data = const_cast<uint8_t*>(t.Stream.data() + bounds[i]);
      block.DataLen = static_cast<uint32_t>(bounds[i + 1] - bounds[i]);
      block.LastBlock = i + 2 == bounds.size() ? 1 : 0;
      ASSERT_EQ(module.DecodeBlock(block), 1) << t.Name << ": " << module.Errors();
      AddBlock(runs, block);
      if (i + 2 < bounds.size()) {
        EXPECT_EQ(block.LastBlock, 0u) << t.Name;
      }
    }
    // After the last packet, calls with no bytes until the module says it has ended.
    for (int more = 0; block.LastBlock == 0 && more < 8; ++more) {
      block = STAudioBlock{};
      block.LastBlock = 1;
      ASSERT_EQ(module.DecodeBlock(block), 1) << t.Name << ": " << module.Errors();
      AddBlock(runs, block);
    }
    EXPECT_EQ(block.LastBlock, 1u) << t.Name;
    ExpectRuns(runs, t.Expected, t.Name);
    EXPECT_EQ(module.Errors(), "") << t.Name;
    // Once ended, it stays ended.
    block = STAudioBlock{};
    block.LastBlock = 1;
    ASSERT_EQ(module.DecodeBlock(block), 1) << t.Name;
    EXPECT_EQ(block.DataLen, 0u) << t.Name;
    EXPECT_EQ(block.LastBlock, 1u) << t.Name;
  }
}

TEST_F(Mp3PacketMode, AWavFilesMpegPayloadKeepsTheSamplesBehindAChangeInItsLastPacket) {
  // The WAV decoder hands its payload over in packets of 64 KB: the first part fills
  // more than one, so the change lies inside the last.
  const std::vector<Bytes> longA = LameFrames(scratch, "long", "-r 44100 -c 2", 5, 128);
  const Bytes partA = JoinFrames(longA, 0, longA.size());
  ASSERT_GT(partA.size(), 65536u);
  ASSERT_LT(partA.size(), 2u * 65536u - 10000u);
  const std::string path = scratch.File("joined.wav");
  wvtest::WriteBytes(path, MpegWave(Concat({partA, JoinFrames(b, 0, b.size())})));

  const STDecoderModule* const onlyMp3[] = {&kDecoderModule_MP3, nullptr};
  const STModuleTables before = ModuleRegistry::Install(STModuleTables{onlyMp3, nullptr, nullptr});
  std::vector<FormatRun> runs;
  bool ended = false;
  {
    clDecoder_Wave decoder(STNStdReport::Silent());
    const std::wstring name(path.begin(), path.end());
    STDecoderOpen request{};
    request.FileName = name.c_str();
    request.Flags = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo;
    const int opened = decoder.Open(&request);
    EXPECT_EQ(opened, 1);
    for (int blocks = 0; opened == 1 && blocks < 1000 && !ended; ++blocks) {
      STAudioBlock block{};
      if (decoder.DecodeBlock(&block, 0.0) != 1)
        break;
      AddBlock(runs, block);
      ended = block.LastBlock != 0;
    }
    decoder.Close(nullptr);
  }
  ModuleRegistry::Install(before);
  EXPECT_TRUE(ended);
  ExpectRuns(runs, {{2, 44100, longA.size() * kFrameSamples}, RunB()}, "WAV");
}

// The allocation test below watches every allocation through the sanitizer's hook, so it
// is built where the sanitizer is (the test build of scripts/test).
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                        void (*)(const volatile void*));

namespace {

std::atomic<size_t> largestAllocation{0};
void NoteAllocation(const volatile void*, size_t size) {
  size_t seen = largestAllocation.load(std::memory_order_relaxed);
  while (size > seen && !largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}
void NoteFree(const volatile void*) {}

// An ID3v2 header: version 3, no flags, the tag's size in four 7-bit bytes.
Bytes Id3v2Header(uint32_t size) {
  return {'I',
          'D',
          '3',
          3,
          0,
          0,
          static_cast<uint8_t>((size >> 21) & 0x7F),
          static_cast<uint8_t>((size >> 14) & 0x7F),
          static_cast<uint8_t>((size >> 7) & 0x7F),
          static_cast<uint8_t>(size & 0x7F)};
}

}  // namespace

// An ID3v2 tag in the packets is stepped over: its header's size, which ten bytes of
// input may set to 256 MB, never becomes a buffer. The audio behind a whole tag is decoded.
TEST_F(Mp3PacketMode, AnId3v2TagIsSteppedOverWithoutABufferOfItsStatedSize) {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(NoteAllocation, NoteFree) != 0;
  ASSERT_TRUE(installed);
  const Bytes frames = JoinFrames(a, 0, a.size());
  struct Case {
    const char* Name;
    Bytes Stream;
    std::vector<FormatRun> Expected;
  };
  const Case cases[] = {
      {"a tag of 120 MB in a few bytes", Concat({Id3v2Header(0x3C << 21), Bytes(31, 0)}), {}},
      {"the largest tag before the audio", Concat({Id3v2Header(0x0FFFFFFF), frames}), {}},
      {"a whole tag before the audio", Concat({Id3v2Header(20), Bytes(20, 0), frames}), {RunA()}},
  };
  for (const Case& t : cases) {
    Mp3Module module(scratch, "packets");
    ASSERT_EQ(module.OpenPackets(), 1) << t.Name;
    largestAllocation = 0;
    std::vector<FormatRun> runs;
    STAudioBlock block{};
    block.Data = const_cast<uint8_t*>(t.Stream.data());
    block.DataLen = static_cast<uint32_t>(t.Stream.size());
    block.LastBlock = 1;
    module.DecodeBlock(block);
    AddBlock(runs, block);
    for (int more = 0; block.LastBlock == 0 && more < 8; ++more) {
      block = STAudioBlock{};
      block.LastBlock = 1;
      module.DecodeBlock(block);
      AddBlock(runs, block);
    }
    EXPECT_LT(largestAllocation.load(), size_t{16} << 20) << t.Name;
    ExpectRuns(runs, t.Expected, t.Name);
  }
}
#endif  // __SANITIZE_ADDRESS__

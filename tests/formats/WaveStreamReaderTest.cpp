// WAV read from an http URL: the forward-only walk to "data", decoding, streams of
// unknown length, and what a stream cannot do.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "formats/LoopbackHTTPServer.h"
#include "formats/WaveTestSupport.h"
#include "formats/riff/clDecoder_Wave.h"
#include "fixtures/ScratchFolder.h"

using namespace wavetest;

namespace {

// The byte i * 5 alone would repeat every 256 bytes. The term i / 251 shifts the pattern, so
// audio[0] is 0 but audio[256] is 1, and a decoder that skips or repeats a block does not pass the
// comparison unnoticed.
Bytes Audio(size_t n) {
  Bytes audio(n);
  for (size_t i = 0; i < n; ++i) audio[i] = static_cast<uint8_t>(i * 5 + i / 251);
  return audio;
}

// A 16-bit stereo file, so one frame is 4 bytes. No pad byte follows the audio, which lets callers
// find the "data" size field by counting back from the end of the body.
Bytes StreamWave(const Bytes& audio, bool withList = true, uint32_t dataSize = 0xFFFFFFFF) {
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Fmt(2, 44100, 16);
  if (withList) w.Tag("LIST").U32(16).Tag("INFO").Tag("INAM").U32(4).Tag("abc").bytes.back() = 0;
  // The default 0xFFFFFFFF means "state the real size" and never reaches the header. A test that
  // wants that very placeholder has to patch the field afterwards.
  w.Tag("data").U32(dataSize == 0xFFFFFFFF ? static_cast<uint32_t>(audio.size()) : dataSize).Raw(audio);
  return w.FixRiffSize().bytes;
}

// Opens a decoder on the URL as it is constructed and keeps the outcome in ok, so a test must
// check ok before it decodes.
struct StreamOpen {
  explicit StreamOpen(const std::string& url, uint32_t flags, const ReportCapture& capture, int64_t rangeStart = 0,
                      int64_t rangeEnd = -1)
      : decoder(capture.Report()), name(url.begin(), url.end()) {
    // The range goes in before Open. It counts frames, and an end of -1 leaves it open. With both
    // defaults no range is set at all.
    if (rangeStart != 0 || rangeEnd != -1) {
      STModuleValue range{};
      range.InValue = rangeStart;
      range.OutValue = rangeEnd;
      decoder.Set(L"Set Decode Range", &range);
    }
    // The request holds a pointer into name, which is therefore a member and not a local: it has
    // to live as long as the request is used.
    request.FileName = name.c_str();
    request.Flags = flags;
    ok = decoder.Open(&request) != 0;
  }
  // Everything delivered, whether decoding ended well, and each block's position.
  bool DecodeAll(Bytes& audio, std::vector<int64_t>* positions = nullptr) {
    // Appends to audio without clearing it. On a failed block the earlier ones stay in audio,
    // which the test of a cut stream relies on. The last block may carry data too, so its bytes
    // are taken before LastBlock ends the loop.
    for (;;) {
      STAudioBlock block{};
      if (!decoder.DecodeBlock(&block, 0.0)) return false;
      if (block.Data && block.DataLen) {
        const auto* p = static_cast<const uint8_t*>(block.Data);
        audio.insert(audio.end(), p, p + block.DataLen);
        if (positions) positions->push_back(block.Position);
      }
      if (block.LastBlock) return true;
    }
  }
  clDecoder_Wave decoder;
  std::wstring name;
  STDecoderOpen request{};
  bool ok = false;
};

constexpr uint32_t kAll = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo |
                          STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;

class WaveStreamReader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    settings = std::make_unique<ScopedSettings>(scratch.File("XRegistry"));
  }
  ScratchFolder scratch;
  // Declared behind scratch, so it is destroyed first, while the folder with its settings store
  // still exists. SetUp creates it only once the folder is known to be valid.
  std::unique_ptr<ScopedSettings> settings;
  ReportCapture capture;
};

}  // namespace

TEST_F(WaveStreamReader, DecodesAServedFileLikeTheLocalOne) {
  // 44100 frames of 4 bytes are 176400 bytes, exactly one second, hence the 1000 ms and the sample
  // count below.
  const Bytes audio = Audio(44100 * 4);
  LoopbackHTTPServer server(StreamWave(audio), true);
  StreamOpen open(server.URL("song.wav"), kAll, capture);
  ASSERT_TRUE(open.ok) << capture.Errors();
  EXPECT_EQ(open.request.AudioInfo.Lengthmsec, 1000);
  EXPECT_EQ(open.request.AudioInfo.WFXEx.Format.nChannels, 2);
  NTag tags;
  tags.FromRawData(open.request.Tags, open.request.TagsSize);
  EXPECT_EQ(tags.Count(), 0);  // the INFO list before "data" was stepped over
  NTag properties;
  properties.FromRawData(open.request.Properties, open.request.PropertiesSize);
  EXPECT_EQ(Narrow(properties.GetTag(L"Wave Header")), "Wave Format PCM");
  EXPECT_EQ(Narrow(properties.GetTag(L"Sample Count")), "44,100");
  EXPECT_EQ(properties.FindTag(L"Riff Chunks"), nullptr);

  Bytes decoded;
  ASSERT_TRUE(open.DecodeAll(decoded));
  EXPECT_EQ(decoded, audio);
  EXPECT_EQ(capture.Errors(), "");
  // Streams do not seek; the answer says so without an error line.
  EXPECT_FALSE(open.decoder.SetPosition(0));
  EXPECT_EQ(capture.Errors(), "");
}

TEST_F(WaveStreamReader, ARangeOnAStreamStartsWhereItSays) {
  const Bytes audio = Audio(1000 * 4);
  LoopbackHTTPServer server(StreamWave(audio), true);
  // Frames 250 to 500 are bytes 1000 to 2000 of the audio. The end is exclusive: frame 500 is not
  // delivered.
  StreamOpen open(server.URL("song.wav"), kAll, capture, 250, 500);
  ASSERT_TRUE(open.ok) << capture.Errors();
  Bytes decoded;
  ASSERT_TRUE(open.DecodeAll(decoded));
  EXPECT_EQ(decoded, Bytes(audio.begin() + 1000, audio.begin() + 2000));
}

TEST_F(WaveStreamReader, AStreamWithoutALengthRunsToItsEnd) {
  // What ffmpeg or sox write to a pipe, served on a connection that just closes, with
  // each size a writer leaves when it cannot come back to its header: the end of the
  // stream ends the audio, with success, and a frame cut in half is dropped.
  struct Case {
    const char* Name;
    size_t AudioBytes;
    int64_t RangeStart;  // in frames of 4 bytes
  } cases[] = {
      {"whole blocks, then half a frame", 65536 * 3 + 2, 0},
      {"a block, then 250 frames and 3 bytes", 65536 + 1000 + 3, 0},
      {"whole frames only", 4000, 0},
      {"a range starting inside the audio", 65536 + 1000, 16384 + 100},
      {"a range starting behind the end", 4000, 2000},
  };
  for (const Case& c : cases) {
    const Bytes audio = Audio(c.AudioBytes);
    // A start behind the end is clamped: frame 2000 would be byte 8000 of 4000, so nothing is
    // expected, and decoding must still end with success.
    const size_t from = std::min(audio.size(), static_cast<size_t>(c.RangeStart) * 4);
    // Rounds down to whole frames. 65536 + 1003 bytes hold 16634 frames, so 66536 bytes are
    // expected and the last 3 are dropped.
    const Bytes expected(audio.begin() + from, audio.begin() + from + (audio.size() - from) / 4 * 4);
    for (const uint32_t placeholder : {0u, 0xFFFFFFFFu, 0x7FFFF000u}) {
      SCOPED_TRACE(std::string(c.Name) + ", size " + std::to_string(placeholder));
      // The size field is the 4 bytes just in front of the audio, patched in little-endian order:
      // 0x7FFFF000 becomes 00 F0 FF 7F. The RIFF size is not patched here.
      Bytes body = StreamWave(audio, false, 0);
      for (int i = 0; i < 4; ++i)
        body[body.size() - audio.size() - 4 + i] = static_cast<uint8_t>(placeholder >> (8 * i));
      LoopbackHTTPServer server(body, false);
      ReportCapture report;
      StreamOpen open(server.URL("live.wav"), kAll, report, c.RangeStart);
      ASSERT_TRUE(open.ok) << report.Errors();
      // With neither a usable size nor a length from the server, the duration is reported as 0.
      EXPECT_EQ(open.request.AudioInfo.Lengthmsec, 0);
      Bytes decoded;
      std::vector<int64_t> positions;
      EXPECT_TRUE(open.DecodeAll(decoded, &positions));
      EXPECT_TRUE(decoded == expected) << decoded.size() << " bytes instead of " << expected.size();
      // Each delivered block reports position 0, even when the range starts later. The check also
      // holds when no block carried data.
      EXPECT_EQ(positions, std::vector<int64_t>(positions.size(), 0));
      EXPECT_EQ(report.Errors(), "");
    }
  }
}

TEST_F(WaveStreamReader, AStreamThatEndsBeforeItsStatedSizeFails) {
  // A real size, not a placeholder: a stream that ends short of it was cut.
  const Bytes audio = Audio(65536 + 1000);
  Bytes body = StreamWave(audio, false, static_cast<uint32_t>(audio.size() + 4000));
  // The RIFF size grows by the same 4000 bytes as the "data" size, so the two agree: 70572 is 36
  // header bytes plus 70536 of audio.
  const uint32_t riffSize = static_cast<uint32_t>(body.size() - 8 + 4000);
  for (int i = 0; i < 4; ++i) body[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
  LoopbackHTTPServer server(body, false);
  StreamOpen open(server.URL("cut.wav"), kAll, capture);
  ASSERT_TRUE(open.ok) << capture.Errors();
  Bytes decoded;
  EXPECT_FALSE(open.DecodeAll(decoded));
  // Only the full first block arrives. The 1000 bytes behind it belong to the block whose read
  // failed and are not delivered.
  EXPECT_TRUE(decoded == Bytes(audio.begin(), audio.begin() + 65536));
  EXPECT_EQ(capture.Errors(), "Error reading data from file.  [ReadDataBlock]\r\n");
}

TEST_F(WaveStreamReader, PlaceholderSizesOfAServedFileRunToItsEnd) {
  // What ffmpeg and sox write into a pipe, served with its length: every frame, no
  // error, and the length the file really has.
  const Bytes audio = Audio(44100 * 4 + 2);
  for (const uint32_t placeholder : {0xFFFFFFFFu, 0x7FFFF000u}) {
    SCOPED_TRACE(placeholder);
    Bytes body = StreamWave(audio);
    for (int i = 0; i < 4; ++i) {
      body[4 + i] = static_cast<uint8_t>(placeholder >> (8 * i));
      // Counting from the end finds the field although this body also has a LIST chunk in front of
      // "data".
      body[body.size() - audio.size() - 4 + i] = static_cast<uint8_t>(placeholder >> (8 * i));
    }
    LoopbackHTTPServer server(body, true);
    ReportCapture report;
    StreamOpen open(server.URL("piped.wav"), kAll, report);
    ASSERT_TRUE(open.ok) << report.Errors();
    // Unlike the stream without a length, this one has a duration: the served length gives 176402
    // bytes of audio, which is 44100 whole frames and half a frame that is dropped.
    EXPECT_EQ(open.request.AudioInfo.Lengthmsec, 1000);
    Bytes decoded;
    ASSERT_TRUE(open.DecodeAll(decoded));
    EXPECT_EQ(decoded, Bytes(audio.begin(), audio.end() - 2));
    EXPECT_EQ(report.Errors(), "");
  }
}

TEST_F(WaveStreamReader, RefusesWhatAForwardWalkCannotRead) {
  struct Case {
    const char* Name;
    // The bodies are no longer than the refusal needs. The huge chunk states 20000000 bytes but
    // only 100 follow, so the expected error has to come from the stated size, not from running
    // into the end.
    Bytes Body;
    const char* Error;
  } cases[] = {
      {"RF64",
       RiffBytes().Tag("RF64").U32(0xFFFFFFFF).Tag("WAVE").Tag("ds64").U32(28).Fill(28, 0).bytes,
       "Error RIFF chunk unknown 'RF64'  [PullOutFMTnDATA]\r\n"},
      {"data first", RiffBytes().Tag("RIFF").U32(100).Tag("WAVE").Chunk("data", 8).Fmt(1, 8000, 16).bytes,
       "Error wave file has no format chunk.  [PullOutFMTnDATA]\r\n"},
      {"huge chunk first",
       RiffBytes().Tag("RIFF").U32(0x7FFFFFFF).Tag("WAVE").Tag("junk").U32(20000000).Fill(100, 0).bytes,
       "Error unknown Chunk too large for streaming.  [PullOutFMTnDATA]\r\n"},
      {"no data at all", RiffBytes().Tag("RIFF").U32(28).Tag("WAVE").Fmt(1, 8000, 16).bytes,
       "Error cannot find 'data' chunk.  [PrepareToDecodeAudio]\r\n"},
  };
  for (const Case& c : cases) {
    ReportCapture local;
    LoopbackHTTPServer server(c.Body, false);
    StreamOpen open(server.URL("x.wav"), kAll, local);
    EXPECT_FALSE(open.ok) << c.Name;
    // Compares the whole error text, so a second error line would fail the case as well. That is
    // why each case has its own capture.
    EXPECT_EQ(local.Errors(), c.Error) << c.Name;
  }
}

TEST(WaveStreamReaderWithTools, WhatFFmpegAndSoxWriteToAPipeDecodesToItsEndOverHTTP) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  ScopedSettings settings(scratch.File("XRegistry"));
  const std::string piped = scratch.File("piped.wav");
  // Piping through cat keeps the tools from seeking back in their output, so the placeholder sizes
  // stay in the header.
  const std::string commands[] = {
      "ffmpeg -hide_banner -loglevel error -f lavfi -i sine=frequency=440:duration=1 -c:a pcm_s16le -f wav - | cat > '" +
          piped + "'",
      "sox -n -r 44100 -c 2 -b 16 -t wav - synth 1 sine 440 2>/dev/null | cat > '" + piped + "'",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(Shell("(" + command + ")"));
    const Bytes body = ReadFileBytes(piped);
    // The audio is everything behind the "data" header, which states a placeholder.
    const std::string text(body.begin(), body.end());
    // Takes the first "data" in the file as the chunk identifier. Its size is 4 bytes further on
    // and the audio 8. The placeholder check below would expose a match in an earlier chunk.
    const size_t data = text.find("data");
    ASSERT_NE(data, std::string::npos);
    const uint32_t stated = ReadLe32(body, data + 4);
    EXPECT_TRUE(stated == 0xFFFFFFFFu || stated == 0x7FFFF000u) << stated;
    const Bytes audio(body.begin() + static_cast<std::ptrdiff_t>(data + 8), body.end());
    // Guards against a tool that wrote little or nothing, where the comparison below would prove
    // nothing. One second of 16-bit mono at 44100 Hz is already 88200 bytes.
    ASSERT_GT(audio.size(), 40000u);

    LoopbackHTTPServer server(body, false);
    ReportCapture report;
    StreamOpen open(server.URL("piped.wav"), kAll, report);
    ASSERT_TRUE(open.ok) << report.Errors();
    Bytes decoded;
    EXPECT_TRUE(open.DecodeAll(decoded));
    EXPECT_TRUE(decoded == audio) << decoded.size() << " bytes instead of " << audio.size();
    EXPECT_EQ(report.Errors(), "");
  }
}

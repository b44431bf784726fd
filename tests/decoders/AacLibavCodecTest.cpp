// The layer over libavcodec: sample layouts to interleaved output, channel order, the
// ADTS parser feeding the AAC decoder, and refusals.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoders/LibavCodec.h"
#include "fixtures/ScratchFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened reads as an empty vector, with no error of its own, so the caller
// has to check for emptiness.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes one packet of raw PCM through a libavcodec PCM decoder and interleaves it.
template <typename Out>
std::vector<Out> DecodePcm(const char* codec, int channels, const Bytes& packet, LibavCodec::SampleType type,
                           const int* order = nullptr) {
  LibavCodec dec;
  LibavCodec::Parameters p;
  p.SampleRate = 44100;
  p.Channels = channels;
  // PCM has no header or extradata to describe it, so the rate and channel count have to come in
  // through the parameters.
  EXPECT_TRUE(dec.Open(codec, nullptr, 0, p)) << dec.LastError();
  EXPECT_TRUE(dec.SendPacket(packet.data(), packet.size())) << dec.LastError();
  // A single receive is made, so the packet has to come out whole as one frame; samples in a
  // second frame would be missing from the result.
  EXPECT_EQ(dec.ReceiveFrame(), LibavCodec::Result::Frame);
  // The buffer is sized for the output type, not the codec's own layout, and Interleave must
  // report exactly that many bytes written.
  std::vector<uint8_t> raw(dec.FrameBytes(type));
  EXPECT_EQ(dec.Interleave(type, raw.data(), raw.size(), order), raw.size());
  std::vector<Out> out(raw.size() / sizeof(Out));
  std::memcpy(out.data(), raw.data(), out.size() * sizeof(Out));
  return out;
}

TEST(AacLibavCodec, IntegerLayoutsScaleToEachWidth) {
  // Two stereo frames of s16le: (0x1234, -2), (-32768, 32767).
  const Bytes s16 = {0x34, 0x12, 0xFE, 0xFF, 0x00, 0x80, 0xFF, 0x7F};
  EXPECT_EQ(DecodePcm<int16_t>("pcm_s16le", 2, s16, LibavCodec::SampleType::Int16),
            (std::vector<int16_t>{0x1234, -2, -32768, 32767}));
  // Int24In32 holds the sample right-aligned and sign-extended, so 16-bit input is multiplied by
  // 256: -2 becomes -512.
  EXPECT_EQ(DecodePcm<int32_t>("pcm_s16le", 2, s16, LibavCodec::SampleType::Int24In32),
            (std::vector<int32_t>{0x123400, -512, -8388608, 32767 * 256}));
  // Int32 uses the full width, a factor of 65536, so -32768 lands exactly on INT32_MIN.
  EXPECT_EQ(DecodePcm<int32_t>("pcm_s16le", 2, s16, LibavCodec::SampleType::Int32),
            (std::vector<int32_t>{0x12340000, -131072, INT32_MIN, 32767 * 65536}));
  // 24-bit PCM arrives left-aligned in 32 bits; packed three-byte output keeps it exact.
  const Bytes s24 = {0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(DecodePcm<uint8_t>("pcm_s24le", 2, s24, LibavCodec::SampleType::Int24), s24);
  EXPECT_EQ(DecodePcm<int32_t>("pcm_s24le", 2, s24, LibavCodec::SampleType::Int24In32),
            (std::vector<int32_t>{0x123456, -1}));
  // Narrowing keeps the upper 16 bits: 0x123456 gives 0x1234. The -1 stays -1, which division by
  // 256 toward zero would turn into 0.
  EXPECT_EQ(DecodePcm<int16_t>("pcm_s24le", 2, s24, LibavCodec::SampleType::Int16), (std::vector<int16_t>{0x1234, -1}));
  // Unsigned 8-bit is centred on 128.
  const Bytes u8 = {0x80, 0x00, 0xFF, 0x81};
  EXPECT_EQ(DecodePcm<int16_t>("pcm_u8", 2, u8, LibavCodec::SampleType::Int16),
            (std::vector<int16_t>{0, -32768, 127 * 256, 256}));
  const auto f = DecodePcm<float>("pcm_u8", 2, u8, LibavCodec::SampleType::Float32);
  // The float scale is (byte - 128) / 128, so byte 0x00 gives -1 and 0x81 gives 1/128.
  EXPECT_FLOAT_EQ(f[1], -1.0f);
  EXPECT_FLOAT_EQ(f[3], 1.0f / 128.0f);
}

TEST(AacLibavCodec, FloatIsRoundedAndClipped) {
  // Each value probes one rule at 16 bits, scaled by 32768: -1.5 and 2.0 clip to the limits,
  // 1/65536 becomes 0.5 and goes to the even 0, and -0.75/32768 becomes -0.75 and rounds to -1,
  // where truncation would give 0.
  const float in[] = {0.5f, -1.5f, 2.0f, 1.0f / 65536.0f, -0.75f / 32768.0f, -1.0f};
  Bytes packet(sizeof(in));
  std::memcpy(packet.data(), in, sizeof(in));
  EXPECT_EQ(DecodePcm<int16_t>("pcm_f32le", 2, packet, LibavCodec::SampleType::Int16),
            (std::vector<int16_t>{16384, -32768, 32767, 0, -1, -32768}));
  // At 24 bits the scale is 8388608, so the two small values are now exact: 128 and -192.
  EXPECT_EQ(DecodePcm<int32_t>("pcm_f32le", 2, packet, LibavCodec::SampleType::Int24In32),
            (std::vector<int32_t>{4194304, -8388608, 8388607, 128, -192, -8388608}));
  // Float output is neither clipped nor rounded: -1.5 and 2.0 come back as they went in.
  const auto f = DecodePcm<float>("pcm_f32le", 2, packet, LibavCodec::SampleType::Float32);
  EXPECT_EQ(std::vector<float>(f.begin(), f.end()), std::vector<float>(std::begin(in), std::end(in)));
}

TEST(AacLibavCodec, PlanarAndPackedFollowTheChannelOrder) {
  // pcm_s16be_planar: plane of channel 0, then channel 1, then channel 2.
  const Bytes planar = {0x00, 0x01, 0x00, 0x02, 0x00, 0x0B, 0x00, 0x0C, 0x00, 0x15, 0x00, 0x16};
  EXPECT_EQ(DecodePcm<int16_t>("pcm_s16be_planar", 3, planar, LibavCodec::SampleType::Int16),
            (std::vector<int16_t>{1, 11, 21, 2, 12, 22}));
  // Entry i names the source channel for output slot i, so the first frame 1, 11, 21 becomes 21,
  // 1, 11. Read the other way round, the order would give 11, 21, 1.
  const int order[] = {2, 0, 1};
  EXPECT_EQ(DecodePcm<int16_t>("pcm_s16be_planar", 3, planar, LibavCodec::SampleType::Int16, order),
            (std::vector<int16_t>{21, 1, 11, 22, 2, 12}));
  const Bytes packed = {1, 0, 11, 0, 21, 0, 2, 0, 12, 0, 22, 0};
  // Packed input must obey the same order as planar input, hence the same expected samples.
  EXPECT_EQ(DecodePcm<int16_t>("pcm_s16le", 3, packed, LibavCodec::SampleType::Int16, order),
            (std::vector<int16_t>{21, 1, 11, 22, 2, 12}));
}

TEST(AacLibavCodec, InterleaveRefusesTooSmallBuffersAndBadOrders) {
  LibavCodec dec;
  LibavCodec::Parameters p;
  p.SampleRate = 8000;
  p.Channels = 2;
  ASSERT_TRUE(dec.Open("pcm_s16le", nullptr, 0, p));
  const Bytes packet(400, 1);
  ASSERT_TRUE(dec.SendPacket(packet.data(), packet.size()));
  ASSERT_EQ(dec.ReceiveFrame(), LibavCodec::Result::Frame);
  EXPECT_EQ(dec.FrameSamples(), 100);
  EXPECT_EQ(dec.FrameChannels(), 2);
  std::vector<uint8_t> out(400);
  // One byte short of the 400 needed (100 frames of 2 channels at 2 bytes): the call returns 0
  // instead of a partial frame.
  EXPECT_EQ(dec.Interleave(LibavCodec::SampleType::Int16, out.data(), 399), 0u);
  // Two channels allow the indexes 0 and 1, so the 2 is out of range.
  const int bad[] = {0, 2};
  EXPECT_EQ(dec.Interleave(LibavCodec::SampleType::Int16, out.data(), out.size(), bad), 0u);
  // The refusals leave the frame in place, so a correct call can still fetch it.
  EXPECT_EQ(dec.Interleave(LibavCodec::SampleType::Int16, out.data(), out.size()), 400u);
  // An exhausted decoder asks for input until SendEnd is called; after that the same call reports
  // End.
  EXPECT_EQ(dec.ReceiveFrame(), LibavCodec::Result::NeedsInput);
  EXPECT_TRUE(dec.SendEnd());
  EXPECT_EQ(dec.ReceiveFrame(), LibavCodec::Result::End);
}

TEST(AacLibavCodec, UnknownDecoderAndBadConfigurationAreRefused) {
  LibavCodec dec;
  EXPECT_FALSE(dec.Open("no-such-codec"));
  EXPECT_NE(dec.LastError().find("no-such-codec"), std::string::npos);
  EXPECT_FALSE(dec.IsOpen());
  // An AudioSpecificConfig of object type 0 names no AAC profile.
  const uint8_t asc[] = {0x00, 0x00};
  // The same object is opened again after a failed attempt, this time with a known decoder name,
  // so the refusal comes from the configuration bytes.
  EXPECT_FALSE(dec.Open("aac", asc, sizeof(asc)));
  EXPECT_LT(dec.LastErrorCode(), 0);
  EXPECT_FALSE(dec.LastError().empty());
  EXPECT_FALSE(LibavCodec::ErrorText(dec.LastErrorCode()).empty());
}

TEST(AacLibavCodec, AdtsSplitByTheParserDecodesAsFfmpegDoes) {
  ScratchFolder dir;
  ASSERT_TRUE(dir.Valid());
  const std::string aac = dir.File("t.aac");
  const std::string wav = dir.File("r.raw");
  // The commands are joined by &&, so a failure of either the encode or the reference decode gives
  // a non-zero status and ends the test.
  ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.5:sample_rate=44100 -ac 2 -c:a aac "
                         "-b:a 128k -f adts -y " + aac + " && ffmpeg -v error -i " + aac + " -f s16le -y " + wav)
                            .c_str()),
            0);
  const Bytes stream = ReadAll(aac);
  const Bytes reference = ReadAll(wav);
  ASSERT_FALSE(stream.empty());

  LibavParser parser;
  ASSERT_TRUE(parser.Open("aac"));
  LibavCodec dec;
  // No configuration is passed: the ADTS headers in the packets carry the rate and channel count.
  ASSERT_TRUE(dec.Open("aac"));
  Bytes decoded;
  // Takes frames until the decoder has none ready and returns the reason: NeedsInput between
  // packets, End after SendEnd.
  auto drain = [&] {
    for (;;) {
      const auto r = dec.ReceiveFrame();
      if (r != LibavCodec::Result::Frame) return r;
      EXPECT_EQ(dec.FrameSampleRate(), 44100);
      EXPECT_TRUE(dec.FrameIsFloat());
      const size_t at = decoded.size();
      // The resize comes before data() is taken, since growing the vector may move its storage.
      decoded.resize(at + dec.FrameBytes(LibavCodec::SampleType::Int16));
      EXPECT_GT(dec.Interleave(LibavCodec::SampleType::Int16, decoded.data() + at, decoded.size() - at), 0u);
    }
  };
  size_t at = 0;
  int packets = 0;
  for (;;) {
    const uint8_t* packet = nullptr;
    size_t size = 0;
    // Parse may consume bytes without completing a packet, so the position advances by the bytes
    // used, whatever the packet size.
    const size_t used = parser.Parse(stream.data() + at, stream.size() - at, &packet, &size);
    at += used;
    if (size > 0) {
      ++packets;
      ASSERT_TRUE(dec.SendPacket(packet, size)) << dec.LastError();
      drain();
    }
    // Both must be zero to stop: once the input is used up, a packet still held by the parser can
    // come out with no bytes consumed.
    if (used == 0 && size == 0) break;
  }
  // Half a second is 22050 samples, about 21.5 frames of 1024, so more than 20 packets show that
  // the stream was really split.
  EXPECT_GT(packets, 20);
  ASSERT_TRUE(dec.SendEnd());
  EXPECT_EQ(drain(), LibavCodec::Result::End);
  EXPECT_EQ(dec.CodecChannels(), 2);
  // Nothing is trimmed on either side, so the encoder's priming is compared too, along with the
  // float to 16-bit rounding.
  EXPECT_EQ(decoded, reference);
}

}  // namespace

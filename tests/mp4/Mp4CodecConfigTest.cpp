// The sample description: codec values, audio entries and their configuration boxes.
#include <gtest/gtest.h>

#include "Mp4TestSupport.h"
#include "mp4/mp4file.h"
#include "mp4/stream_reader_mem.h"

using namespace mp4test;
using namespace lib4qv;

namespace {

// Reads an "stsd" box into a fresh track; the error text, or "".
std::string ReadStsd(const Bytes& stsd, mp4track& t, uint32_t options = kOptionAll) {
  // The reader works on the payload alone, so the 8 bytes of size and type in front are stepped
  // over, and the length passed on is shortened by the same 8. The argument must therefore hold a
  // whole box header.
  stream_reader_mem in(stsd.data() + 8, stsd.size() - 8);
  return ErrorOf([&] { t.read_stsd(in, options, stsd.size() - 8); });
}

// Bits, most significant first, packed into bytes.
Bytes Bits(std::initializer_list<std::pair<uint32_t, unsigned>> fields) {
  Bytes out;
  unsigned used = 0;
  // Each field goes out from its top bit down, and fields run across byte borders. {2, 5}, {4, 4},
  // {2, 4} give 00010 0100 0010, which is packed as 0x12 0x10.
  for (auto [value, width] : fields)
    for (unsigned i = width; i-- > 0;) {
      // A new byte starts at zero, so the bits left over behind the last field stay clear: 13 bits
      // become two bytes with three zero bits at the end.
      if (used % 8 == 0) out.push_back(0);
      if ((value >> i) & 1) out.back() |= uint8_t(0x80 >> (used % 8));
      ++used;
    }
  return out;
}

TEST(Mp4CodecConfig, AudioSpecificConfigCorrectsRateAndChannels) {
  struct Case {
    const char* what;
    Bytes asc;
    uint32_t rate, channels;
  };
  // The entry itself states 22050 Hz and one channel, so another value in the result has come from
  // the configuration. Rate index 15 is followed by the rate in 24 bits (0xBB80 is 48000), index
  // 13 stands for no rate, and object type 31 takes six more bits before the rate index.
  const Case cases[] = {
      {"AAC-LC 44100 stereo", {0x12, 0x10}, 44100, 2},
      {"explicit rate 48000", Bits({{2, 5}, {15, 4}, {0xBB80, 24}, {2, 4}}), 48000, 2},
      {"index 13 keeps the entry's rate", Bits({{2, 5}, {13, 4}, {1, 4}}), 22050, 1},
      {"configuration 7 is 8 channels", Bits({{2, 5}, {3, 4}, {7, 4}}), 48000, 8},
      {"configuration 0 keeps the entry's count", Bits({{2, 5}, {3, 4}, {0, 4}}), 48000, 1},
      {"escaped object type", Bits({{31, 5}, {10, 6}, {4, 4}, {2, 4}}), 44100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mp4track t;
    ASSERT_EQ(ReadStsd(Stsd(AudioEntry("mp4a", 1, 16, 22050, Esds(c.asc))), t), "");
    EXPECT_EQ(t.codec, kCodecMP4A);
    EXPECT_EQ(t.sample_rate, c.rate);
    EXPECT_EQ(t.channels, c.channels);
    EXPECT_EQ(t.decoder_config, c.asc);
    EXPECT_EQ(t.object_type, 0x40u);
    EXPECT_EQ(t.max_bitrate, 128000u);
    EXPECT_EQ(t.avg_bitrate, 96000u);
  }
  // One byte holds the five bits of the object type and only three of the four bits of the rate
  // index, so the configuration ends inside a field.
  mp4track t;
  EXPECT_EQ(ReadStsd(Stsd(AudioEntry("mp4a", 1, 16, 22050, Esds({0x12}))), t), "Malformed file");
}

TEST(Mp4CodecConfig, EsdsErrors) {
  struct Case {
    const char* what;
    Bytes esds;
    const char* error;
  };
  // The stated length 13 is the sum of the fields behind it: 1 + 1 + 3 + 4 + 4. With tag and
  // length the descriptor takes 15 bytes.
  const Bytes dcd = Cat({U8(4), U8(13), U8(0x40), U8(0x15), U24(0), U32(1), U32(2)});
  // The two short descriptors state one less than the lengths the other cases get past: 19 against
  // 20 for the outer one, 12 against 13 for the inner one. In the last case both lengths are
  // acceptable, but the bytes run out after the object type.
  const Case cases[] = {
      {"too small", FullBox("esds", 0, 0, {}), "invalid esds atom (4)"},
      {"too large", FullBox("esds", 0, 0, Zeros(1048573)), "invalid esds atom (4)"},
      {"short ES descriptor", FullBox("esds", 0, 0, Cat({U8(3), U8(19), U16(1), U8(0), dcd})), "invalid esds atom (1)"},
      {"no decoder configuration", FullBox("esds", 0, 0, Cat({U8(3), U8(20), U16(1), U8(0), U8(7), Zeros(20)})),
       "invalid esds atom (2)"},
      {"short decoder configuration",
       FullBox("esds", 0, 0, Cat({U8(3), U8(20), U16(1), U8(0), U8(4), U8(12), Zeros(20)})), "invalid esds atom (3)"},
      {"cut short", FullBox("esds", 0, 0, Cat({U8(3), U8(30), U16(1), U8(0), U8(4), U8(13), U8(0x40)})),
       "invalid or incomplete data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mp4track t;
    EXPECT_EQ(ReadStsd(Stsd(AudioEntry("mp4a", 2, 16, 44100, c.esds)), t), c.error);
  }
  // Without an ES descriptor tag, two bytes are passed over; without decoder-specific
  // information the configuration stays empty.
  mp4track t;
  // Tag 9 stands where 3 would open an ES descriptor, and tag 6 where 5 would open the
  // decoder-specific information. The payload kept is 1 + 2 + 15 + 3 = 21 bytes, which leaves out
  // the version and flags.
  ASSERT_EQ(ReadStsd(Stsd(AudioEntry("mp4a", 2, 16, 44100, FullBox("esds", 0, 0, Cat({U8(9), U16(0), dcd, U8(6), U8(1), U8(2)})))), t), "");
  EXPECT_TRUE(t.decoder_config.empty());
  EXPECT_EQ(t.stream_priority, 0);
  EXPECT_EQ(t.esds_payload.size(), 6u + dcd.size());
}

TEST(Mp4CodecConfig, AlacAndFlacConfiguration) {
  // The last field is the sample rate. The entry below states 0, so the 44100 expected of the
  // track can only be read from here. All 28 bytes are kept as the configuration, the leading
  // version and flags included.
  const Bytes alacConfig = Cat({U32(0), U32(4096), U8(0), U8(16), U8(40), U8(10), U8(14), U8(2), U16(255), U32(0),
                                U32(0), U32(44100)});
  mp4track alac;
  ASSERT_EQ(ReadStsd(Stsd(AudioEntry("alac", 2, 16, 0, Box("alac", alacConfig))), alac), "");
  EXPECT_EQ(alac.codec, kCodecALAC);
  EXPECT_EQ(alac.sample_rate, 44100u);
  EXPECT_EQ(alac.decoder_config, alacConfig);

  mp4track flac;
  // The box carries no metadata blocks, so what remains as the configuration is the stream marker
  // alone.
  ASSERT_EQ(ReadStsd(Stsd(AudioEntry("fLaC", 2, 16, 44100, FullBox("dfLa", 0, 0, {}))), flac), "");
  EXPECT_EQ(flac.codec, kCodecFLAC);
  EXPECT_EQ(flac.decoder_config, Text("fLaC"));

  struct Case {
    const char* what;
    Bytes stsd;
    const char* error;
  };
  // The first three cases pair a configuration box with an entry of another codec, which is
  // refused even where the box itself is well formed. Three bytes cannot hold a version and flags,
  // and 1048577 is one byte over 1 MiB. The last case counts two entries but holds one, so the
  // second header is looked for past the end.
  const Case cases[] = {
      {"esds in an alac entry", Stsd(AudioEntry("alac", 2, 16, 44100, Esds({0x12, 0x10}))), "esds not expected here"},
      {"alac in an mp4a entry", Stsd(AudioEntry("mp4a", 2, 16, 44100, Box("alac", alacConfig))),
       "alac atom not expected here"},
      {"dfLa in an alac entry", Stsd(AudioEntry("alac", 2, 16, 44100, FullBox("dfLa", 0, 0, {}))),
       "dfLa not expected here"},
      {"dfLa too small", Stsd(AudioEntry("fLaC", 2, 16, 44100, Box("dfLa", Zeros(3)))), "Malformed FLAC decoder setup"},
      {"alac too large", Stsd(AudioEntry("alac", 2, 16, 44100, Box("alac", Zeros(1048577)))),
       "Malformed ALAC decoder setup"},
      {"stsd too small", Box("stsd", Zeros(3)), "invalid stsd atom"},
      {"more entries than the box holds", Stsd(AudioEntry("mp4a", 2, 16, 44100, {}), 2), "invalid box/atom header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mp4track t;
    EXPECT_EQ(ReadStsd(c.stsd, t), c.error);
  }
}

TEST(Mp4CodecConfig, CodecValuesAndSeveralEntries) {
  EXPECT_EQ(codec_from_type(fourcc("samr")), kCodecAMR);
  EXPECT_EQ(codec_from_type(fourcc("hev1")), kCodecHEVC);
  EXPECT_EQ(codec_from_type(0x01000000), kCodecSizedPCM);
  EXPECT_EQ(codec_from_type(fourcc("Opus")), kCodecUnknown);
  EXPECT_TRUE(is_plain_audio(kCodecFLAC));
  EXPECT_FALSE(is_plain_audio(kCodecAMR));

  mp4track both;
  // The unknown second entry must not replace the codec found in the first.
  ASSERT_EQ(ReadStsd(Stsd(Cat({AudioEntry("mp4a", 2, 16, 44100, Esds({0x12, 0x10})), AudioEntry("zzzz", 1, 8, 8000, {})}),
                          2),
                     both),
            "");
  EXPECT_EQ(both.codec, kCodecMP4A);
  mp4track unknown;
  ASSERT_EQ(ReadStsd(Stsd(AudioEntry("zzzz", 1, 8, 8000, {})), unknown), "");
  EXPECT_EQ(unknown.codec, kCodecUnknown);
  mp4track none;
  ASSERT_EQ(ReadStsd(Stsd({}, 0), none), "");
  EXPECT_EQ(none.codec, kCodecUnknown);
  // Audio entries are read only when audio tracks are asked for.
  mp4track skipped;
  // The codec follows from the entry's type alone, so it is set even though the fields behind it
  // are left unread and the rate stays 0.
  ASSERT_EQ(ReadStsd(Stsd(AudioEntry("mp4a", 2, 16, 44100, Esds({0x12, 0x10}))), skipped, kOptionChunkTables), "");
  EXPECT_EQ(skipped.codec, kCodecMP4A);
  EXPECT_EQ(skipped.sample_rate, 0u);
}

TEST(Mp4CodecConfig, AmrEntries) {
  // The payload is 9 bytes: vendor 4, version 1, mode set 2, mode change period 1, frames per
  // sample 1.
  const Bytes damr = Box("damr", Cat({Text("abcd"), U8(0), U16(0x81FF), U8(0), U8(1)}));
  const Bytes amr = Box("samr", Cat({Zeros(6), U16(1), Zeros(16), U16(8000), U16(0), damr}));
  mp4track t;
  ASSERT_EQ(ReadStsd(Stsd(amr), t), "");
  EXPECT_EQ(t.codec, kCodecAMR);
  EXPECT_EQ(t.sample_rate, 8000u);
  EXPECT_EQ(t.channels, 1u);
  mp4track u;
  // This box is as long as the damr box above, so it is the type that gets it refused.
  EXPECT_EQ(ReadStsd(Stsd(Box("samr", Cat({Zeros(6), U16(1), Zeros(16), U16(8000), U16(0), Box("xxxx", Zeros(9))}))), u),
            "expected damr header");
  mp4track v;
  EXPECT_EQ(ReadStsd(Stsd(Box("samr", Cat({Zeros(6), U16(1), Zeros(16), U16(0), U16(0), damr}))), v),
            "invalid time scale value");
  mp4track w;
  // The entry is all zeros, time scale included, and has no damr box, so 16000 can only follow
  // from the entry's type.
  ASSERT_EQ(ReadStsd(Stsd(Box("sawp", Zeros(28))), w), "");
  EXPECT_EQ(w.sample_rate, 16000u);
}

TEST(Mp4CodecConfig, QuickTimeSoundDescriptionsOfVersion1And2) {
  // Version 1 has four more 32-bit fields ahead of its configuration boxes.
  const Bytes v1 = Box("mp4a", Cat({Zeros(6), U16(1), U16(1), Zeros(6), U16(2), U16(16), U16(0xFFFE), U16(0), U16(44100),
                                    U16(0), Zeros(16), Esds({0x12, 0x10})}));
  mp4track t;
  // The configuration is found only if the 16 extra bytes are stepped over; otherwise the zeros
  // would be taken for a box header.
  ASSERT_EQ(ReadStsd(Stsd(v1), t), "");
  EXPECT_EQ(t.decoder_config, (Bytes{0x12, 0x10}));
  // Version 2 states rate and channels in fields of its own.
  const Bytes v2 = Box("alac", Cat({Zeros(6), U16(1), U16(2), Zeros(6), U16(3), U16(16), U16(0xFFFE), U16(0), U16(1),
                                    U16(0), U32(72), U64(0x40F7700000000000), U32(6), U32(0x7F000000), U32(24),
                                    Zeros(12)}));
  mp4track u;
  // The older fields say 3 channels, 16 bits and a rate of 1, and must lose to the newer ones. The
  // rate is a 64-bit float: 0x40F77 followed by zeros is 1.46484375 times 65536, or 96000.
  ASSERT_EQ(ReadStsd(Stsd(v2), u), "");
  EXPECT_EQ(u.sample_rate, 96000u);
  EXPECT_EQ(u.channels, 6u);
  EXPECT_EQ(u.sample_bits, 24u);
}

TEST(Mp4CodecConfig, VisualEntries) {
  Bytes name = Zeros(32);
  // The name field is always 32 bytes: a length byte, the text, then zeros. The length byte stays
  // in front of the text in the result.
  name[0] = 4;
  std::memcpy(name.data() + 1, "x264", 4);
  const Bytes avc = Box("avc1", Cat({Zeros(24), U16(640), U16(360), U32(0x00480000), U32(0x00480000), U32(0), U16(1),
                                     name, U16(24), U16(0xFFFF), Box("avcC", Zeros(4))}));
  mp4track t;
  ASSERT_EQ(ReadStsd(Stsd(avc), t), "");
  EXPECT_EQ(t.codec, kCodecAVC);
  EXPECT_EQ(t.width, 640u);
  EXPECT_EQ(t.height, 360u);
  EXPECT_EQ(*t.compressor_name, "\x04x264");
  // The 14 zeros cover both resolutions, the data size and the frame count, so the fixed fields
  // come to 78 bytes as above and the esds box is reached.
  const Bytes withEsds = Box("avc1", Cat({Zeros(24), U16(1), U16(1), Zeros(14), name, U16(24), U16(0xFFFF),
                                          Esds({0x12, 0x10})}));
  mp4track u;
  EXPECT_EQ(ReadStsd(Stsd(withEsds), u), "esds not expected here");
}

TEST(Mp4CodecConfig, AudioInfoBitRate) {
  mp4track t;
  t.sample_rate = 44100;
  t.channels = 2;
  t.media_timescale = 44100;
  t.media_duration = 44100 * 2;
  t.sample_count = 3;
  t.sample_sizes = {1000, 2000, 3000};
  // A stated rate this low cannot be mistaken for the computed one. It is the fallback: once the
  // duration is unset there is nothing to divide by, and it is reported as it stands.
  t.avg_bitrate = 1;
  EXPECT_EQ(t.describe_audio().bitrate, 24000u);  // 6000 bytes in 2 s
  t.media_duration = mp4file::kUnset;
  EXPECT_EQ(t.describe_audio().bitrate, 1u);
}

}  // namespace

// The sample description of a track ("stsd"): the codec, the fields of audio, AMR and
// visual sample entries, and the decoder configuration boxes "esds", "alac" and "dfLa".
#include <cstring>

#include "mp4/box_header.h"
#include "mp4/exception.h"
#include "mp4/mp4file.h"
#include "mp4/mp4track.h"
#include "mp4/stream_io.h"
#include "mp4/stream_reader_atom.h"
#include "mp4/stream_reader_mem.h"

namespace lib4qv {

namespace {

// Configuration boxes larger than this are damage, not configuration.
constexpr uint64_t kMaxConfigBytes = 1048576;

}  // namespace

uint32_t codec_from_type(uint32_t type) {
  switch (type) {
    case fourcc("mp4a"):
      return kCodecMP4A;
    case fourcc("ac-3"):
      return kCodecAC3;
    case fourcc("ec-3"):
      return kCodecEAC3;
    case fourcc("alac"):
      return kCodecALAC;
    case fourcc("samr"):
    case fourcc("damr"):
      return kCodecAMR;
    case fourcc("sawp"):
      return kCodecAMRWBPlus;
    case fourcc("twos"):
      return kCodecTwos;
    case 0x01000000u:
      return kCodecSizedPCM;
    case fourcc("fLaC"):
      return kCodecFLAC;
    case fourcc("mp4v"):
      return kCodecMP4V;
    case fourcc("avc1"):
      return kCodecAVC;
    case fourcc("hvc1"):
    case fourcc("hev1"):
      return kCodecHEVC;
    case fourcc("text"):
      return kCodecText;
    default:
      return kCodecUnknown;
  }
}

void mp4track::read_stsd(stream_reader& in, uint32_t options, uint64_t payload_size) {
  codec = kCodecUnknown;
  if (payload_size < 4)
    throw exception("invalid stsd atom");
  read_u32(in);  // version and flags
  const uint32_t n = read_u32(in);
  uint64_t consumed = 8;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t left = payload_size > consumed ? payload_size - consumed : 0;
    const box_header h = read_child_header(in, left, kHeaderAnyType);
    stream_reader_atom entry(in, h.payload_size);
    in.require(h.payload_size);
    const uint32_t c = codec_from_type(h.type);
    if (c != kCodecUnknown) {
      codec = c;
      if (is_audio_codec(c) && (options & kOptionAudio) != 0) {
        if (c == kCodecAMRWBPlus) {
          sample_rate = 16000;
          channels = 1;
        } else if (c == kCodecAMR) {
          read_amr_entry(entry);
        } else {
          read_audio_entry(entry, h.type);
        }
      } else if (is_video_codec(c) && (options & kOptionVideo) != 0) {
        read_visual_entry(entry, h.type);
      }
    }
    if (entry.remaining() > 0)
      entry.skip_exact(entry.remaining());
    consumed += h.header_size + h.payload_size;
  }
}

namespace {

// Reads the configuration boxes behind a sample entry's fixed fields, up to the first bytes
// that are not a box header.
template <typename F>
void for_each_config_box(stream_reader& in, F handle) {
  for (;;) {
    const std::optional<box_header> h = read_top_level_header(in, 0);
    if (!h)
      return;
    stream_reader_atom box(in, h->payload_size);
    in.require(h->payload_size);
    handle(box, h->type, h->payload_size);
    if (box.remaining() > 0)
      box.skip_exact(box.remaining());
  }
}

}  // namespace

void mp4track::read_audio_entry(stream_reader& in, uint32_t type) {
  in.skip_exact(6);  // reserved
  read_u16(in);      // data reference index
  // QuickTime sound descriptions of version 1 and 2 carry more fixed fields before their
  // configuration boxes; version 0 (what MP4 and M4A writers use) has none.
  const uint16_t version = read_u16(in);
  in.skip_exact(6);  // revision and vendor
  channels = read_u16(in);
  sample_bits = read_u16(in);
  read_u16(in);  // compression id
  read_u16(in);  // packet size
  sample_rate = read_u16(in);
  read_u16(in);  // fraction of the rate
  if (version == 1) {
    in.skip_exact(16);
  } else if (version == 2) {
    // The 16-bit fields above are placeholders: the rate is a double and the channel
    // count a 32-bit field here.
    in.skip_exact(4);
    const uint64_t bits = read_u64(in);
    double rate;
    std::memcpy(&rate, &bits, sizeof rate);
    if (rate >= 1.0 && rate <= 4294967295.0)
      sample_rate = static_cast<uint32_t>(rate);
    channels = read_u32(in);
    in.skip_exact(4);
    sample_bits = read_u32(in);
    in.skip_exact(12);
  }
  for_each_config_box(in, [&](stream_reader& box, uint32_t box_type, uint64_t size) {
    if (box_type == fourcc("esds")) {
      if (type != fourcc("mp4a"))
        throw exception("esds not expected here");
      read_esds(box, size);
    } else if (box_type == fourcc("alac")) {
      if (type != fourcc("alac"))
        throw exception("alac atom not expected here");
      if (size > kMaxConfigBytes)
        throw exception("Malformed ALAC decoder setup");
      decoder_config.assign(static_cast<size_t>(size), 0);
      if (size > 0)
        box.read_exact(decoder_config.data(), decoder_config.size());
      // The configuration's own rate (byte 24 of the payload: behind version, flags and
      // five fields) stands in for an entry that left its rate at 0.
      if (sample_rate == 0 && size >= 28)
        sample_rate = be32_at(decoder_config.data() + 24);
    } else if (box_type == fourcc("dfLa")) {
      if (type != fourcc("fLaC"))
        throw exception("dfLa not expected here");
      if (size < 4 || size > kMaxConfigBytes)
        throw exception("Malformed FLAC decoder setup");
      decoder_config.assign(static_cast<size_t>(size), 0);
      box.read_exact(decoder_config.data(), decoder_config.size());
      // In place of version and flags, the stream marker: the configuration then reads as
      // the start of a FLAC stream.
      std::memcpy(decoder_config.data(), "fLaC", 4);
    }
  });
  if (codec == kCodecMP4A && !decoder_config.empty())
    apply_audio_specific_config();
}

namespace {

class bit_reader {
public:
  explicit bit_reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint32_t take(unsigned n) {
    if (n > bytes_.size() * 8 - position_)
      throw exception("Malformed file");
    uint32_t value = 0;
    for (unsigned i = 0; i < n; ++i, ++position_)
      value = value << 1 | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u);
    return value;
  }

private:
  const std::vector<uint8_t>& bytes_;
  size_t position_ = 0;
};

}  // namespace

void mp4track::apply_audio_specific_config() {
  static const uint32_t rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
  bit_reader bits(decoder_config);
  if (bits.take(5) == 31)
    bits.take(6);
  const uint32_t index = bits.take(4);
  uint32_t rate = 0;
  if (index < 13)
    rate = rates[index];
  else if (index == 15)
    rate = bits.take(24);
  const uint32_t configuration = bits.take(4);
  uint32_t count = 0;
  if (configuration >= 1 && configuration <= 6)
    count = configuration;
  else if (configuration == 7)
    count = 8;
  // Extension (SBR) signalling is not read: a doubled output rate shows in the media time
  // scale.
  if (rate != 0)
    sample_rate = rate;
  if (count != 0)
    channels = count;
}

void mp4track::read_esds(stream_reader& in, uint64_t payload_size) {
  if (payload_size < 5 || payload_size > kMaxConfigBytes)
    throw exception("invalid esds atom (4)");
  read_u32(in);  // version and flags
  esds_payload.assign(static_cast<size_t>(payload_size - 4), 0);
  in.read_exact(esds_payload.data(), esds_payload.size());
  stream_reader_mem mem(esds_payload.data(), esds_payload.size());
  if (read_u8(mem) == 3) {
    if (read_descriptor_length(mem) < 20)
      throw exception("invalid esds atom (1)");
    read_u16(mem);  // ES ID
    stream_priority = read_u8(mem) & 0x1F;
  } else {
    mem.skip_exact(2);
    stream_priority = 0;
  }
  if (read_u8(mem) != 4)
    throw exception("invalid esds atom (2)");
  if (read_descriptor_length(mem) < 13)
    throw exception("invalid esds atom (3)");
  object_type = read_u8(mem);
  mem.skip_exact(4);  // stream type, buffer size
  max_bitrate = read_u32(mem);
  avg_bitrate = read_u32(mem);
  decoder_config.clear();
  if (read_u8(mem) != 5)
    return;
  const uint32_t length = read_descriptor_length(mem);
  mem.require(length);
  decoder_config.assign(length, 0);
  if (length > 0)
    mem.read_exact(decoder_config.data(), length);
}

void mp4track::read_amr_entry(stream_reader& in) {
  in.skip_exact(6);
  read_u16(in);  // data reference index
  in.skip_exact(16);
  if (read_u16(in) == 0)
    throw exception_invalid_timescale();
  read_u16(in);
  const uint32_t size = read_u32(in);
  const uint32_t type = read_u32(in);
  if (size < 8 || type != fourcc("damr"))
    throw exception("expected damr header");
  stream_reader_atom damr(in, size - 8);
  read_u32(damr);  // vendor
  read_u8(damr);   // decoder version
  read_u16(damr);  // mode set
  read_u8(damr);   // mode change period
  read_u8(damr);   // frames per sample
  if (damr.remaining() > 0)
    damr.skip_exact(damr.remaining());
  sample_rate = 8000;
  channels = 1;
}

void mp4track::read_visual_entry(stream_reader& in, uint32_t type) {
  in.skip_exact(24);
  width = read_u16(in);
  height = read_u16(in);
  read_u32(in);  // horizontal resolution
  read_u32(in);  // vertical resolution
  read_u32(in);
  read_u16(in);  // frame count
  // The name field keeps its leading length byte, as it stands in the file.
  compressor_name = std::make_shared<const std::string>(read_fixed_string(in, 32));
  read_u16(in);  // depth
  read_u16(in);
  for_each_config_box(in, [&](stream_reader& box, uint32_t box_type, uint64_t size) {
    if (box_type != fourcc("esds"))
      return;
    if (type != fourcc("mp4v"))
      throw exception("esds not expected here");
    read_esds(box, size);
  });
}

audio_info mp4track::describe_audio() const {
  audio_info info;
  info.sample_rate = sample_rate;
  info.channels = channels;
  if (media_duration != 0 && media_duration != mp4file::kUnset) {
    const uint64_t total = total_sample_bytes();
    info.bitrate = total == 0 ? 0
                              : static_cast<uint32_t>(static_cast<unsigned __int128>(total) * media_timescale * 8 /
                                                      media_duration);
  } else {
    info.bitrate = avg_bitrate;
  }
  info.sample_bits = sample_bits;
  info.media_timescale = media_timescale;
  info.sample_count = sample_count;
  info.max_bitrate = max_bitrate;
  info.width = width;
  info.height = height;
  info.media_duration = media_duration;
  return info;
}

}  // namespace lib4qv

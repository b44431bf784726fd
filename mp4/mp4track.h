#pragma once

#include <cstdint>
#include <vector>

#include "mp4/stream_io.h"
#include "mp4/text_routines.h"

namespace lib4qv {

class file_reader;

// Codec values, from the type of a track's sample entry.
enum codec_value : uint32_t {
  kCodecNone = 0,  // no sample description met yet
  kCodecUnknown = 1,
  kCodecMP4A = 3,
  kCodecAC3 = 4,
  kCodecEAC3 = 5,
  kCodecALAC = 6,
  kCodecAMR = 7,
  kCodecAMRWBPlus = 8,
  kCodecTwos = 9,
  kCodecSizedPCM = 10,  // type bytes 01 00 00 00: channels follow from the sample size
  kCodecFLAC = 11,
  kCodecMP4V = 14,
  kCodecAVC = 15,
  kCodecHEVC = 16,
  kCodecText = 19,
};

inline bool is_audio_codec(uint32_t codec) { return codec >= 3 && codec <= 11; }
inline bool is_video_codec(uint32_t codec) { return codec >= 14 && codec <= 16; }
inline bool is_plain_audio(uint32_t codec) { return is_audio_codec(codec) && codec != 7 && codec != 8; }
uint32_t codec_from_type(uint32_t type);

// What the decoders ask about an audio track.
struct audio_info {
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  uint32_t bitrate = 0;  // bits per second
  uint32_t sample_bits = 0;
  uint32_t media_timescale = 0;
  uint32_t sample_count = 0;
  uint32_t max_bitrate = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t media_duration = 0;  // media ticks
};

// One sample as a decoder reads it; describe_run gives the same record for a run of
// samples, with their count where the composition offset stands.
struct sample_info {
  uint32_t duration = 0;  // media ticks
  uint32_t zero = 0;
  uint64_t composition_time = 0;
  uint32_t composition_offset = 0;  // or the sample count of a run
  uint32_t timescale = 0;
  uint64_t offset = 0;
  uint32_t size = 0;
};

// A forward walk over the samples of one track: each step costs constant time, where a
// lookup by index walks the tables from the start.
struct sample_cursor {
  static constexpr uint64_t kNone = ~uint64_t{0};
  uint64_t sample = 0;
  uint64_t track = 0;
  uint64_t ctts_entry = kNone, ctts_pos = kNone;
  uint64_t stts_entry = kNone, stts_pos = kNone;
  uint64_t decode_time = 0;
  uint64_t chunk_distance = 0;
  uint64_t stsc_entry = 0, stsc_samples_before = 0;
  uint64_t chunk = 0;
  uint64_t chunk_first_sample = 0;
};

// One sample of a fragment run.
struct fragment_sample {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t duration = 0;
};
using fragment_run = std::vector<fragment_sample>;

// One track of a file: its sample description and its sample tables.
class mp4track {
public:
  uint32_t codec = 0;
  uint32_t edit_media_time = 0;
  uint32_t edit_duration = 0;
  uint32_t channels = 0;
  uint32_t sample_bits = 0;
  uint32_t sample_rate = 0;
  uint32_t object_type = 0;
  uint32_t sample_count = 0;
  uint32_t constant_sample_size = 0;
  std::vector<uint32_t> sample_sizes;
  std::vector<uint32_t> time_to_sample;  // (count, delta) pairs
  u32_triplets sample_to_chunk;          // (first chunk, samples per chunk, description index)
  std::vector<uint64_t> chunk_offsets;
  std::vector<uint32_t> composition_offsets;  // (count, offset) pairs
  std::vector<uint8_t> decoder_config;
  uint8_t stream_priority = 0;
  uint32_t max_bitrate = 0, avg_bitrate = 0;
  uint32_t media_timescale = 0;
  uint64_t media_duration = 0;  // all ones = unset
  uint32_t width = 0, height = 0;
  shared_text compressor_name;
  std::vector<uint32_t> sync_samples;  // zero-based
  std::vector<uint8_t> esds_payload;
  uint32_t chapter_track_id = 0;

  // Set once a table of that kind was read; a second one in the same track is an error.
  bool has_stts = false;
  bool has_ctts = false;

  // Sample-table boxes, each read from its payload.
  void read_stts(stream_reader& in);
  void read_stsz(stream_reader& in);
  void read_stz2(stream_reader& in);
  void read_stsc(stream_reader& in);
  void read_stco(stream_reader& in);
  void read_co64(stream_reader& in);
  void read_ctts(stream_reader& in);
  void read_stss(stream_reader& in);
  // The sample description box and its entries.
  void read_stsd(stream_reader& in, uint32_t options, uint64_t payload_size);

  // Lookups by sample index (zero-based); each walks its table from the start.
  struct time_position {
    uint32_t sample;
    uint32_t remainder;
  };
  time_position sample_at_time(uint64_t time) const;
  uint64_t sample_decode_time(uint64_t sample) const;
  uint32_t sample_size(uint64_t sample) const;
  uint64_t sample_offset(uint64_t sample) const;
  uint32_t sample_duration(uint64_t sample) const;
  uint32_t sample_composition_offset(uint64_t sample) const;
  uint32_t read_sample(uint64_t sample, file_reader& reader, void* buffer, uint64_t capacity) const;
  uint64_t total_sample_bytes() const;
  uint64_t stts_duration() const;
  // The sync sample nearest to a zero-based sample index: the index itself when every
  // sample is a sync sample (no table); else the sync sample at or before it (or the
  // first one after it when `forward` is set or none lies before).
  uint64_t nearest_sync_sample(uint64_t sample, bool forward) const;

  audio_info describe_audio() const;

  // The tables of a fragmented file: the runs replace what the movie box said.
  void merge_fragments(const std::vector<fragment_run>& runs);

  // Chunk lookup (see sample_cursor): entry reached and samples before it are resumed.
  struct chunk_position {
    uint64_t chunk;
    uint64_t first_sample;
  };
  chunk_position find_chunk(uint64_t sample, uint64_t& entry, uint64_t& samples_before) const;
  uint64_t chunk_offset(uint64_t chunk) const;
  uint64_t bytes_between(uint64_t first, uint64_t end) const;

private:
  void read_audio_entry(stream_reader& in, uint32_t type);
  void read_amr_entry(stream_reader& in);
  void read_visual_entry(stream_reader& in, uint32_t type);
  void read_esds(stream_reader& in, uint64_t payload_size);
  void apply_audio_specific_config();
};

}  // namespace lib4qv

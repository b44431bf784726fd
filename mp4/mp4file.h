#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "mp4/mp4track.h"
#include "mp4/tag_items.h"

namespace lib4qv {

class file_reader;
class stream_reader;

// Parse options of mp4file::open.
constexpr uint32_t kOptionChunkTables = 0x01;  // "stsc", "stco", "co64", "stss", video "ctts"
constexpr uint32_t kOptionTagItems = 0x02;
constexpr uint32_t kOptionCovers = 0x08;
constexpr uint32_t kOptionAudio = 0x10;  // sample tables and entries of audio tracks
constexpr uint32_t kOptionVideo = 0x20;
constexpr uint32_t kOptionRawItems = 0x40;
constexpr uint32_t kOptionAll = 0xFFFFFFFFu;

// Defaults of one track's fragments, from the movie's "trex" box.
struct fragment_defaults {
  uint32_t track_id = 0;
  uint32_t description_index = 0;
  uint32_t duration = 0;
  uint32_t size = 0;
  uint32_t flags = 0;
};

// The parsed form of one MP4 or M4A file: the movie header and the tracks with their sample
// descriptions and tables. open walks the top-level boxes once; the decoders then read
// samples through it.
class mp4file {
public:
  static constexpr uint64_t kUnset = ~uint64_t{0};

  uint32_t options = 0;
  uint64_t moov_offset = 0;
  uint64_t moov_size = 0;
  uint64_t walked_size = 0;
  // What the walk over the top-level boxes met, for the message of a file that failed to
  // open: media data ("mdat") and how many bytes it held, and an end of the file inside a
  // box (a file cut short).
  bool media_seen = false;
  uint64_t media_bytes = 0;
  bool ended_inside_box = false;
  uint64_t modification_time = 0, creation_time = 0;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  std::vector<std::shared_ptr<mp4track>> tracks;
  std::vector<fragment_defaults> trex_defaults;
  std::map<uint32_t, std::vector<fragment_run>> fragment_runs;
  // The logical tracks: one per chapter, or one for the whole file.
  std::vector<chapter_entry> track_list;
  uint64_t track_list_end = kUnset;
  tag_item_map tags;
  std::vector<cover_record> covers;
  meta_record meta;
  std::vector<chapter_entry> track_chapters;
  uint64_t track_chapters_end = kUnset;
  std::vector<chapter_entry> nero_chapters;
  uint64_t nero_chapters_end = kUnset;

  mp4file() = default;

  // Fills the model or throws a lib4qv::exception. A reader that cannot seek is read
  // once from where it stands, and the walk stops at the media data.
  void open(file_reader& reader, bool seekable, uint32_t options);

  // Track accessors; an index at or past the track count throws exception_out_of_range.
  uint64_t track_count() const { return tracks.size(); }
  // Whether a track has that codec, with the index of the first one.
  std::pair<bool, uint64_t> find_track(uint32_t codec) const;
  uint32_t track_codec(uint64_t track) const;
  uint32_t track_object_type(uint64_t track) const;
  uint8_t track_stream_priority(uint64_t track) const;
  void track_decoder_config(uint64_t track, std::vector<uint8_t>& out) const;
  void track_esds_payload(uint64_t track, std::vector<uint8_t>& out) const;
  shared_text track_compressor_name(uint64_t track) const;
  audio_info track_audio_info(uint64_t track) const;
  std::pair<double, double> track_edit_seconds(uint64_t track) const;
  bool has_extended_aac_config(uint64_t track) const;

  // Sample lookups by index (walking the tables from the start: for random access).
  mp4track::time_position sample_at_time(uint64_t track, uint64_t time) const;
  uint64_t sample_decode_time(uint64_t track, uint64_t sample) const;
  uint32_t sample_size(uint64_t track, uint64_t sample) const;
  uint64_t sample_offset(uint64_t track, uint64_t sample) const;
  uint32_t sample_duration(uint64_t track, uint64_t sample) const;
  uint32_t sample_composition_offset(uint64_t track, uint64_t sample) const;
  uint32_t read_sample(uint64_t track, uint64_t sample, file_reader& reader, void* buffer, uint64_t capacity) const;
  uint64_t total_sample_bytes(uint64_t track) const;
  uint64_t stts_duration(uint64_t track) const;
  uint64_t nearest_sync_sample(uint64_t track, uint64_t sample, bool forward) const;

  // Reading in order: constant time a step.
  void cursor_init(sample_cursor& cursor, uint64_t track, uint64_t sample) const;
  bool cursor_advance(sample_cursor& cursor) const;
  void cursor_seek(sample_cursor& cursor, uint64_t sample) const;
  sample_info cursor_info(const sample_cursor& cursor) const;
  // The samples from the cursor's to the end of its chunk, at most `byte_limit` bytes of
  // them (all ones: no limit), for tracks of constant sample size; one sample otherwise.
  sample_info describe_run(const sample_cursor& cursor, uint64_t byte_limit) const;

  const mp4track& track_at(uint64_t track) const;

  // The logical track list; an index out of range throws exception_out_of_range.
  uint64_t track_list_count() const { return track_list.size(); }
  uint64_t track_list_start(uint64_t i) const;
  // The next entry's start, or the list's end ("Incomplete chapter information" when unset).
  uint64_t track_list_stop(uint64_t i) const;
  std::pair<double, double> track_list_seconds(uint64_t i) const;
  double track_list_start_seconds(uint64_t i) const;
  double track_list_stop_seconds(uint64_t i) const;
  std::pair<double, double> track_list_span_seconds() const;
  const tag_item_map& track_list_items(uint64_t i) const;
  void track_list_set_items(uint64_t i, const tag_item_map& map);
  void track_list_resize(uint64_t n);
  void track_list_set_start(uint64_t i, uint64_t ticks);
  void track_list_set_start_seconds(uint64_t i, double seconds);
  const tag_item_map& file_tags() const { return tags; }
  void set_file_tags(const tag_item_map& map) { tags = map; }

  // tags and covers from the metadata, then the track list.
  void rebuild_views();
  // Reads the first chapter track that reads whole; false when none does.
  bool read_chapter_track(file_reader& reader);
  // The "chpl" box of the user data.
  void read_chpl(stream_reader& in);

private:
  void walk(file_reader& reader, bool seekable);
  void apply_duration_rules();
  void merge_all_fragments();
};

// The payload of the movie box's user-data box (empty when it has none).
std::vector<uint8_t> extract_udta(file_reader& reader, bool seekable);
// The whole payload of the movie box.
std::vector<uint8_t> read_moov_payload(file_reader& reader, bool seekable);

}  // namespace lib4qv

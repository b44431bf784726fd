/*
 * Builds the file model from the top-level boxes of an MP4 and passes track queries on to the
 * tracks. Opening runs in a fixed order over shared members: the walk fills the tracks and the
 * fragment runs, the runs are merged into the tracks, then durations are settled from the merged
 * tables, and chapters and views come last. Two free functions make their own pass over the boxes
 * and return raw payload bytes without building a model. A reader that cannot seek only moves
 * forward, so media data ahead of the movie box is an error for it in each of these passes.
 */
#include "mp4/mp4file.h"

#include <cmath>

#include "mp4/box_header.h"
#include "mp4/box_parsers.h"
#include "mp4/exception.h"
#include "mp4/stream_io.h"
#include "mp4/stream_reader_atom.h"

namespace lib4qv {

namespace {

// Fragment samples allowed when the length of the source is unknown (a stream).
constexpr uint64_t kStreamFragmentSamples = uint64_t{1} << 26;

uint64_t known_size(file_reader& reader) {
  try {
    return reader.size();
  } catch (const exception&) {
    // An unknown length is not an error: this value switches off the checks against the end of the
    // file.
    return mp4file::kUnset;
  }
}

// Runs a parser over a top-level box's children. A box that claims to reach past the end of
// the file is cut short: its tables would point at data that is not there, and its claimed
// size must not bound what its tables may allocate.
void enter_top_level(parser& p, file_reader& reader, const box_header& h, uint64_t payload_start,
                     uint64_t file_size) {
  // Comparing with the room left avoids a sum that could wrap, and the first test keeps the
  // subtraction from going below zero. In a file of 1000 bytes, a payload of 200 starting at 900
  // has 100 left and is refused.
  if (file_size != mp4file::kUnset && (payload_start > file_size || h.payload_size > file_size - payload_start))
    throw exception_truncation();
  stream_reader_atom view(reader, h.payload_size);
  view.require(h.payload_size);
  for_each_child(p, view, h.payload_size);
  // The caller advances its offset by the whole box, so the reader has to end up there too, even
  // when the parser left bytes unread.
  if (view.remaining() > 0)
    view.skip_exact(view.remaining());
}

}  // namespace

void mp4file::open(file_reader& reader, bool seekable, uint32_t open_options) {
  if (seekable)
    reader.seek(0);
  options = open_options;
  walk(reader, seekable);
  // Has to come before the duration rules, which sum the time table that a merge replaces.
  merge_all_fragments();
  apply_duration_rules();
  if (seekable)
    read_chapter_track(reader);
  rebuild_views();
}

void mp4file::walk(file_reader& reader, bool seekable) {
  const uint64_t file_size = known_size(reader);
  // With a known length, the budget is one fragment sample per byte of the file. It is created
  // once per walk and handed to each fragment parser.
  fragment_budget budget{file_size != kUnset ? file_size : kStreamFragmentSamples};
  walked_size = 0;
  media_seen = false;
  media_bytes = 0;
  ended_inside_box = false;
  uint64_t offset = seekable ? 0 : reader.tell();
  bool movie_seen = false;
  for (;;) {
    const std::optional<box_header> header = read_top_level_header(reader, kHeaderTestID3v1);
    if (!header)
      break;
    const box_header& h = *header;
    const uint64_t box_size = h.header_size + h.payload_size;
    // Counted before the payload is read, so a box cut by the end of the file still adds its full
    // claimed size.
    walked_size += box_size;
    const uint64_t payload_start = offset + h.header_size;
    if (h.type == fourcc("moof")) {
      parser_moof p(offset, *this, budget);
      enter_top_level(p, reader, h, payload_start, file_size);
    } else if (h.type == fourcc("moov")) {
      // Tested before parsing, so a second movie box can neither add tracks nor overwrite the
      // recorded offset and size.
      if (movie_seen)
        throw exception("duplicate moov box");
      moov_offset = offset;
      moov_size = box_size;
      parser_moov p(*this);
      enter_top_level(p, reader, h, payload_start, file_size);
      movie_seen = true;
    } else {
      if (h.type == fourcc("mdat")) {
        // A stream ends its walk here with the tracks known and the reader at the first byte of
        // the media payload. Media met before the movie box could not be returned to. Either way
        // media_seen stays false for a stream.
        if (!seekable) {
          if (movie_seen)
            break;
          throw exception("attempting to stream a non-optimized file");
        }
        media_seen = true;
        media_bytes += h.payload_size;
      }
      // A file cut inside or after its media data still plays up to the cut.
      try {
        reader.skip_exact(h.payload_size);
      } catch (const exception_truncation&) {
        ended_inside_box = true;
        // A cut "mdat" counts as seen itself, as the flag was set just above. If no movie box came
        // before it, the check after the loop still fails the file, with ended_inside_box telling
        // why.
        if (media_seen)
          break;
        throw;
      }
    }
    offset += box_size;
  }
  if (!movie_seen)
    throw exception("moov box not found");

  // A file cut before its media data has tables that point past its end.
  if (file_size != kUnset && fragment_runs.empty())
    for (const auto& track : tracks) {
      if (!is_audio_codec(track->codec) || track->sample_count == 0)
        continue;
      uint64_t first = 0;
      try {
        first = track->sample_offset(0);
      } catch (const exception&) {
        continue;  // a track without readable samples fails when it is read, not here
      }
      // With a file cut to 5000 bytes, a track whose first sample lies at 48000 fails the open,
      // while one starting at 4000 passes.
      if (first >= file_size)
        throw exception_truncation();
    }
}

void mp4file::merge_all_fragments() {
  // Fragments name tracks by ID, taken to be the track's position plus one.
  for (size_t i = 0; i < tracks.size(); ++i) {
    // The track at index 0 takes the runs stored under ID 1.
    const auto runs = fragment_runs.find(static_cast<uint32_t>(i + 1));
    if (runs != fragment_runs.end())
      tracks[i]->merge_fragments(runs->second);
  }
  // Runs whose ID matches no track are dropped here. The walk tests whether this map is empty, so
  // it can only be cleared afterwards.
  fragment_runs.clear();
  trex_defaults.clear();
}

void mp4file::apply_duration_rules() {
  if (timescale == 0)
    throw exception("invalid or missing mvhd data");
  for (const auto& track : tracks) {
    if (track->media_timescale == 0)
      throw exception("Invalid track time scale");
    // Only a zero is replaced; an unset duration (all ones) is kept as it is.
    if (track->media_duration == 0)
      track->media_duration = track->stts_duration();
    if (track->codec == kCodecSizedPCM && track->constant_sample_size > 0 && track->sample_bits > 0 &&
        track->sample_bits % 8 == 0) {
      // Four bytes per sample at 16 bits give 4 / 2 = 2 channels. A result outside 1 to 8 leaves
      // the count from the sample entry. The tests above keep the divisor from being zero.
      const uint32_t channels = track->constant_sample_size / (track->sample_bits / 8);
      if (channels >= 1 && channels <= 8)
        track->channels = channels;
    }
  }
  if (duration != 0)
    return;
  // The first track with a duration decides, not the longest one.
  for (const auto& track : tracks)
    if (track->media_duration != 0 && track->media_timescale != 0) {
      // Rounds to the nearest movie tick: 100000 media ticks at 44100 with a movie time scale of
      // 600 give 1360.54, stored as 1361.
      const double ticks = std::floor(static_cast<double>(timescale) * static_cast<double>(track->media_duration) /
                                          static_cast<double>(track->media_timescale) +
                                      0.5);
      // An unset media duration (all ones) must not overflow the conversion.
      duration = ticks >= 18446744073709551615.0 ? kUnset : static_cast<uint64_t>(ticks);
      break;
    }
  // Also reached when the deciding track is shorter than half a movie tick and rounds to 0.
  if (duration == 0)
    throw exception("could not determine file duration");
}

const mp4track& mp4file::track_at(uint64_t track) const {
  // The track accessors below rely on this check and do none of their own.
  if (track >= tracks.size())
    throw exception_out_of_range();
  return *tracks[track];
}

std::pair<bool, uint64_t> mp4file::find_track(uint32_t codec) const {
  for (size_t i = 0; i < tracks.size(); ++i)
    if (tracks[i]->codec == codec)
      return {true, i};
  // The index 0 is also a valid track, so callers must look at the flag first.
  return {false, 0};
}

uint32_t mp4file::track_codec(uint64_t track) const { return track_at(track).codec; }
uint32_t mp4file::track_object_type(uint64_t track) const { return track_at(track).object_type; }
uint8_t mp4file::track_stream_priority(uint64_t track) const { return track_at(track).stream_priority; }

void mp4file::track_decoder_config(uint64_t track, std::vector<uint8_t>& out) const {
  out = track_at(track).decoder_config;
}

void mp4file::track_esds_payload(uint64_t track, std::vector<uint8_t>& out) const {
  out = track_at(track).esds_payload;
}

shared_text mp4file::track_compressor_name(uint64_t track) const { return track_at(track).compressor_name; }
audio_info mp4file::track_audio_info(uint64_t track) const { return track_at(track).describe_audio(); }

std::pair<double, double> mp4file::track_edit_seconds(uint64_t track) const {
  const mp4track& t = track_at(track);
  if (t.media_timescale == 0)
    return {0.0, 0.0};
  const double start = static_cast<double>(t.edit_media_time) / t.media_timescale;
  // The second value is the end of the edit, not its length.
  return {start, start + static_cast<double>(t.edit_duration) / t.media_timescale};
}

bool mp4file::has_extended_aac_config(uint64_t track) const {
  const mp4track& t = track_at(track);
  // Judged by codec and length alone, without parsing the configuration: five bytes qualify, the
  // common two-byte AAC form does not.
  return t.codec == kCodecMP4A && t.decoder_config.size() == 5;
}

mp4track::time_position mp4file::sample_at_time(uint64_t track, uint64_t time) const {
  return track_at(track).sample_at_time(time);
}
uint64_t mp4file::sample_decode_time(uint64_t track, uint64_t sample) const {
  return track_at(track).sample_decode_time(sample);
}
uint32_t mp4file::sample_size(uint64_t track, uint64_t sample) const { return track_at(track).sample_size(sample); }
uint64_t mp4file::sample_offset(uint64_t track, uint64_t sample) const {
  return track_at(track).sample_offset(sample);
}
uint32_t mp4file::sample_duration(uint64_t track, uint64_t sample) const {
  return track_at(track).sample_duration(sample);
}
uint32_t mp4file::sample_composition_offset(uint64_t track, uint64_t sample) const {
  return track_at(track).sample_composition_offset(sample);
}
uint32_t mp4file::read_sample(uint64_t track, uint64_t sample, file_reader& reader, void* buffer,
                              uint64_t capacity) const {
  return track_at(track).read_sample(sample, reader, buffer, capacity);
}
uint64_t mp4file::total_sample_bytes(uint64_t track) const { return track_at(track).total_sample_bytes(); }
uint64_t mp4file::stts_duration(uint64_t track) const { return track_at(track).stts_duration(); }
uint64_t mp4file::nearest_sync_sample(uint64_t track, uint64_t sample, bool forward) const {
  return track_at(track).nearest_sync_sample(sample, forward);
}

namespace {

// Walks the top-level boxes to the movie box and hands its payload view to `inside`.
template <typename F>
bool walk_to_moov(file_reader& reader, bool seekable, F inside) {
  if (seekable)
    reader.seek(0);
  for (;;) {
    const std::optional<box_header> h = read_top_level_header(reader, kHeaderTestID3v1);
    if (!h)
      return false;
    if (h->type == fourcc("mdat") && !seekable)
      throw exception("attempting to stream a non-optimized file");
    if (h->type == fourcc("moov")) {
      stream_reader_atom view(reader, h->payload_size);
      view.require(h->payload_size);
      // A callback that returns true ends the walk with the reader wherever it stopped; on false
      // the rest of the box is skipped and the search goes on.
      if (inside(view, h->payload_size))
        return true;
      if (view.remaining() > 0)
        view.skip_exact(view.remaining());
      continue;
    }
    reader.skip_exact(h->payload_size);
  }
}

std::vector<uint8_t> read_payload(stream_reader& in, uint64_t size, uint64_t file_size) {
  // The bytes must exist before they are allocated.
  if (file_size != mp4file::kUnset && size > file_size)
    throw exception_truncation();
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0)
    in.read_exact(bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

std::vector<uint8_t> extract_udta(file_reader& reader, bool seekable) {
  const uint64_t file_size = known_size(reader);
  std::vector<uint8_t> result;
  const bool found = walk_to_moov(reader, seekable, [&](stream_reader& moov, uint64_t size) {
    // An empty result cannot stand in for this flag, because a "udta" with no payload leaves the
    // result empty too.
    bool seen = false;
    for_each_child(
        [&](stream_reader& child, uint32_t type, uint64_t payload) {
          if (type != fourcc("udta"))
            return;
          if (seen)
            throw exception("duplicate udta box");
          seen = true;
          result = read_payload(child, payload, file_size);
        },
        moov, size);
    // Stops at the first movie box, so later boxes are not looked at. A movie without "udta" gives
    // an empty result, not an error.
    return true;
  });
  if (!found)
    throw exception("moov box not found");
  return result;
}

std::vector<uint8_t> read_moov_payload(file_reader& reader, bool seekable) {
  const uint64_t file_size = known_size(reader);
  if (seekable)
    reader.seek(0);
  std::vector<uint8_t> result;
  bool seen = false;
  for (;;) {
    const std::optional<box_header> h = read_top_level_header(reader, kHeaderTestID3v1);
    if (!h)
      break;
    if (h->type == fourcc("mdat") && !seekable) {
      // The payload is already in hand, so a stream returns before its media data is consumed.
      if (seen)
        return result;
      throw exception("attempting to stream a non-optimized file");
    }
    if (h->type == fourcc("moov")) {
      if (seen)
        throw exception("duplicate moov box");
      seen = true;
      result = read_payload(reader, h->payload_size, file_size);
      // Goes on to the end of the file, or to a stream's media data, so that a second movie box is
      // noticed.
      continue;
    }
    reader.skip_exact(h->payload_size);
  }
  if (!seen)
    throw exception("moov box not found");
  return result;
}

}  // namespace lib4qv

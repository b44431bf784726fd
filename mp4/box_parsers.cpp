#include "mp4/box_parsers.h"

#include <bit>
#include <memory>
#include <new>
#include <string>

#include "mp4/exception.h"
#include "mp4/item_reader.h"
#include "mp4/mp4file.h"
#include "mp4/stream_io.h"

namespace lib4qv {

namespace {

void read_mvhd(stream_reader& in, mp4file& file) {
  const uint8_t version = read_u8(in);
  read_u24(in);
  if (version == 1) {
    file.creation_time = read_u64(in);
    file.modification_time = read_u64(in);
    file.timescale = read_u32(in);
    file.duration = read_u64(in);
  } else if (version == 0) {
    file.creation_time = read_u32(in);
    file.modification_time = read_u32(in);
    file.timescale = read_u32(in);
    file.duration = read_u32(in);
  } else {
    throw exception("unknown mvhd version");
  }
}

void read_mdhd(stream_reader& in, mp4track& track) {
  const uint8_t version = read_u8(in);
  read_u24(in);
  if (version == 1) {
    in.skip_exact(16);
    track.media_timescale = read_u32(in);
    track.media_duration = read_u64(in);
  } else if (version == 0) {
    in.skip_exact(8);
    track.media_timescale = read_u32(in);
    const uint32_t duration = read_u32(in);
    track.media_duration = duration == 0xFFFFFFFFu ? mp4file::kUnset : duration;
  } else {
    throw exception("unknown mdhd version");
  }
  if (track.media_timescale == 0)
    throw exception_invalid_timescale();
  read_u16(in);  // language
  read_u16(in);
}

}  // namespace

void parser_moov::run(stream_reader& in, uint32_t type, uint64_t payload_size) {
  switch (type) {
    case fourcc("mvhd"):
      read_mvhd(in, file_);
      break;
    case fourcc("trak"): {
      auto track = std::make_shared<mp4track>();
      parser_trak p(file_, *track);
      for_each_child(p, in, payload_size);
      if (track->media_timescale == 0)
        throw exception("Invalid track time scale");
      file_.tracks.push_back(std::move(track));
      break;
    }
    case fourcc("udta"): {
      // Damage in the user data outside its chapters is the tags': noted and passed over,
      // never a reason to refuse the file's audio.
      parser_udta p(file_);
      try {
        for_each_child(p, in, payload_size);
      } catch (const exception& e) {
        if (p.reading_chapters)
          throw;
        file_.meta.warnings.push_back(std::string("damaged user data: ") + e.what());
      } catch (const std::bad_alloc&) {
        if (p.reading_chapters)
          throw;
        file_.meta.warnings.push_back("user data too big, skipped");
      }
      break;
    }
    case fourcc("mvex"): {
      parser_mvex p(file_);
      for_each_child(p, in, payload_size);
      break;
    }
    default:
      break;
  }
}

void parser_trak::run(stream_reader& in, uint32_t type, uint64_t payload_size) {
  switch (type) {
    case fourcc("mdia"): {
      parser_mdia p(file_, track_);
      for_each_child(p, in, payload_size);
      break;
    }
    case fourcc("tref"):
      for_each_child(
          [this](stream_reader& child, uint32_t child_type, uint64_t) {
            if (child_type == fourcc("chap"))
              track_.chapter_track_id = read_u32(child);
          },
          in, payload_size);
      break;
    case fourcc("edts"):
      // Only a single-entry version-0 edit list is understood; anything else is passed
      // over and the track plays from its start.
      for_each_child(
          [this](stream_reader& child, uint32_t child_type, uint64_t size) {
            if (child_type != fourcc("elst") || size != 20)
              return;
            child.skip_exact(8);
            track_.edit_duration = read_u32(child);
            track_.edit_media_time = read_u32(child);
          },
          in, payload_size);
      break;
    default:
      break;
  }
}

void parser_mdia::run(stream_reader& in, uint32_t type, uint64_t payload_size) {
  if (type == fourcc("mdhd")) {
    read_mdhd(in, track_);
  } else if (type == fourcc("minf")) {
    parser_minf p(file_, track_);
    for_each_child(p, in, payload_size);
  }
}

void parser_minf::run(stream_reader& in, uint32_t type, uint64_t payload_size) {
  if (type == fourcc("stbl")) {
    parser_stbl p(file_, track_);
    for_each_child(p, in, payload_size);
  }
}

bool parser_stbl::wanted() const {
  const uint32_t codec = track_.codec;
  if (codec == kCodecNone || codec == kCodecText)
    return true;
  if (is_audio_codec(codec))
    return (file_.options & kOptionAudio) != 0;
  if (is_video_codec(codec))
    return (file_.options & kOptionVideo) != 0;
  return false;
}

void parser_stbl::run(stream_reader& in, uint32_t type, uint64_t payload_size) {
  if (!wanted())
    return;
  const bool chunk_tables = (file_.options & kOptionChunkTables) != 0;
  switch (type) {
    case fourcc("stsd"):
      track_.read_stsd(in, file_.options, payload_size);
      break;
    case fourcc("stts"):
      track_.read_stts(in);
      break;
    case fourcc("stsz"):
      track_.read_stsz(in);
      break;
    case fourcc("stz2"):
      track_.read_stz2(in);
      break;
    case fourcc("stsc"):
      if (chunk_tables)
        track_.read_stsc(in);
      break;
    case fourcc("stco"):
      if (chunk_tables)
        track_.read_stco(in);
      break;
    case fourcc("co64"):
      if (chunk_tables)
        track_.read_co64(in);
      break;
    case fourcc("ctts"):
      if (chunk_tables || !is_video_codec(track_.codec))
        track_.read_ctts(in);
      break;
    case fourcc("stss"):
      if (chunk_tables)
        track_.read_stss(in);
      break;
    default:
      break;
  }
}

void parser_udta::run(stream_reader& in, uint32_t type, uint64_t payload_size) {
  if (type == fourcc("meta")) {
    read_meta(in, payload_size, file_);
  } else if (type == fourcc("chpl")) {
    reading_chapters = true;
    file_.read_chpl(in);
    reading_chapters = false;
  }
}

void parser_mvex::run(stream_reader& in, uint32_t type, uint64_t) {
  if (type != fourcc("trex"))
    return;
  read_u32(in);  // version and flags
  fragment_defaults d;
  d.track_id = read_u32(in);
  d.description_index = read_u32(in);
  d.duration = read_u32(in);
  d.size = read_u32(in);
  d.flags = read_u32(in);
  file_.trex_defaults.push_back(d);
}

void parser_moof::run(stream_reader& in, uint32_t type, uint64_t payload_size) {
  if (type != fourcc("traf"))
    return;
  fragment_state state;
  state.box_offset = box_offset_;
  parser_traf p(state, file_, budget_);
  for_each_child(p, in, payload_size);
}

void parser_traf::run(stream_reader& in, uint32_t type, uint64_t payload_size) {
  if (type == fourcc("tfhd"))
    read_tfhd(in);
  else if (type == fourcc("trun"))
    read_trun(in, payload_size);
}

void parser_traf::read_tfhd(stream_reader& in) {
  const uint32_t flags = read_u32(in) & 0xFFFFFF;
  state_.track_id = read_u32(in);
  const fragment_defaults* defaults = nullptr;
  for (const fragment_defaults& d : file_.trex_defaults)
    if (d.track_id == state_.track_id) {
      defaults = &d;
      break;
    }
  if (defaults == nullptr)
    throw exception("Invalid track ID");
  // Without an explicit base, the data of every track fragment is counted from the start of
  // the enclosing fragment box (flag 0x020000 says the same).
  state_.base_data_offset = (flags & 0x000001) != 0 ? read_u64(in) : state_.box_offset;
  state_.description_index = (flags & 0x000002) != 0 ? read_u32(in) : defaults->description_index;
  state_.default_duration = (flags & 0x000008) != 0 ? read_u32(in) : defaults->duration;
  state_.default_size = (flags & 0x000010) != 0 ? read_u32(in) : defaults->size;
  state_.default_flags = (flags & 0x000020) != 0 ? read_u32(in) : defaults->flags;
  header_seen_ = true;
}

void parser_traf::read_trun(stream_reader& in, uint64_t) {
  if (!header_seen_)
    throw exception("Got trun, expected tfhd first");
  const uint32_t flags = read_u32(in) & 0xFFFFFF;
  const uint32_t count = read_u32(in);
  int32_t data_offset = 0;
  if ((flags & 0x001) != 0)
    data_offset = static_cast<int32_t>(read_u32(in));
  if ((flags & 0x004) != 0)
    read_u32(in);
  // The count sizes the run before any sample is read: it must be backed by the box's own
  // bytes when samples carry fields, and by the file when they all take the defaults.
  const uint64_t field_bytes = 4u * static_cast<unsigned>(std::popcount(flags & 0xF00u));
  if (field_bytes > 0)
    in.require(field_bytes * count);
  if (count > budget_.samples_left)
    throw exception_truncation();
  budget_.samples_left -= count;

  fragment_run run(count);
  uint64_t position = state_.base_data_offset + static_cast<uint64_t>(static_cast<int64_t>(data_offset));
  for (fragment_sample& sample : run) {
    sample.duration = (flags & 0x100) != 0 ? read_u32(in) : state_.default_duration;
    sample.size = (flags & 0x200) != 0 ? read_u32(in) : state_.default_size;
    if ((flags & 0x400) != 0)
      read_u32(in);
    if ((flags & 0x800) != 0)
      read_u32(in);
    sample.offset = position;
    position += sample.size;
  }
  file_.fragment_runs[state_.track_id].push_back(std::move(run));
}

}  // namespace lib4qv

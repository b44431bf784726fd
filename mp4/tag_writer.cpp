#include "mp4/tag_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "mp4/box_header.h"
#include "mp4/exception.h"
#include "mp4/mp4file.h"
#include "mp4/stream_io.h"
#include "mp4/stream_reader_mem.h"

namespace lib4qv {

namespace {

constexpr uint64_t kLargest32BitBox = 2147483647;  // 2^31 - 1: beyond it a box gets a 64-bit size
constexpr uint64_t kNone = ~uint64_t{0};
constexpr uint32_t kDefaultPadding = 4096;
constexpr uint32_t kDefaultSlack = 65536;
constexpr const char* kDamaged = "cannot update tags, the file does not end with its last box";

// One top-level box of the file, or one the rewrite creates.
struct top_box {
  uint32_t type = 0;
  uint64_t offset = kNone;  // kNone: made by the writer
  uint64_t size = 0;        // with the header
  uint64_t new_offset = 0;
  uint64_t header = 8;      // 8, or 16 with a 64-bit size
};

bool is_free(uint32_t type) { return type == fourcc("free"); }
bool is_free_or_skip(uint32_t type) { return type == fourcc("free") || type == fourcc("skip"); }
bool is_moov(uint32_t type) { return type == fourcc("moov"); }

// The top-level boxes. The walk must end exactly at the end of the file: data after the
// last readable header, or a box that runs past the end (a cut file, a media box of size
// 0 "to the end"), is refused rather than cut off or written over.
std::vector<top_box> walk_boxes(file_reader& file) {
  const uint64_t file_size = file.size();
  std::vector<top_box> boxes;
  uint64_t position = 0;
  while (position < file_size) {
    file.seek(position);
    std::optional<box_header> header;
    try {
      header = read_top_level_header(file, kHeaderTestID3v1);
    } catch (const exception_truncation&) {
      header.reset();
    }
    if (!header)
      break;
    const uint64_t left = file_size - position;
    if (header->payload_size > left || header->header_size + header->payload_size > left)
      throw exception(kDamaged);
    top_box box;
    box.type = header->type;
    box.offset = position;
    box.size = header->header_size + header->payload_size;
    box.header = header->header_size;
    boxes.push_back(box);
    position += box.size;
  }
  if (position != file_size)
    throw exception(kDamaged);
  return boxes;
}

void write_type_at(file_reader_writer& file, uint64_t offset, const char (&type)[5]) {
  file.seek(offset + 4);
  file.write(type, 4);
}

// A free box header only (the bytes it covers stay as they are).
void put_free_header(stream_writer& out, uint64_t size) {
  if (size < 8)
    throw exception_assert();
  if (size <= (uint64_t{1} << 31)) {
    write_u32(out, size);
    out.write("free", 4);
  } else {
    if (size < 16)
      throw exception_assert();
    write_u32(out, 1);
    out.write("free", 4);
    write_u64(out, size);
  }
}

void write_free_header(file_reader_writer& file, uint64_t offset, uint64_t size) {
  file.seek(offset);
  put_free_header(file, size);
}

uint64_t moov_box_size(uint64_t payload) { return payload + 8 > kLargest32BitBox ? payload + 16 : payload + 8; }

// Writes a complete moov box into a stretch of the file that holds only free boxes, so
// that the stretch reads as free space until the last step, the box's own header. The
// stretch is first made one free box; what the new box leaves of it stays free.
void write_moov_into_free(file_reader_writer& file, uint64_t offset, uint64_t stretch, bool several_boxes,
                          const void* moov, uint64_t moov_size) {
  const uint64_t box = moov_box_size(moov_size);
  const uint64_t header = box - moov_size;
  if (several_boxes)
    write_free_header(file, offset, stretch);
  if (stretch > box)
    write_free_header(file, offset + box, stretch - box);
  // The payload first, below the free header that still covers it.
  file.seek(offset + header);
  if (moov_size > 0)
    file.write(moov, static_cast<size_t>(moov_size));
  file.seek(offset);
  membuffer head;
  if (header == 16) {
    write_u32(head, 1);
    head.write("moov", 4);
    write_u64(head, box);
  } else {
    write_u32(head, box);
    head.write("moov", 4);
  }
  file.write(head.data.data(), head.data.size());
}


// The rest of a stretch behind a new box can be a free box (or nothing): a free box needs
// room for its header.
bool rest_fits(uint64_t rest) { return rest == 0 || (rest >= 8 && (rest <= (uint64_t{1} << 31) || rest >= 16)); }

// Writes the new movie box into a stretch [begin, end) of top-level boxes that holds only
// free space and the file's one movie box, without moving anything else, so that a
// process killed at any moment leaves a file with either the old box or the new one.
// Free boxes are bytes readers skip: the new box is written into free space first, and a
// single header, written last, then makes it part of the file and the old box part of the
// free space. Three layouts are tried:
//   - the new box at the start of the stretch, free space after it (where the change is
//     small enough to be one write of one page);
//   - the new box in the free box behind the old one, whose header, with the free space
//     in front of it, becomes one free box over the old box;
//   - the new box in the free space in front of the old one, behind a free box of 8
//     bytes, followed by a free box over the rest and the old box.
// Answers the layout written, or kNotWritten when none of them can be written this way
// (nothing was written).
enum stretch_layout { kNotWritten, kAtStart, kBehindOld, kInFrontOfOld };
stretch_layout write_moov_in_stretch(file_reader_writer& file, const std::vector<top_box>& boxes, uint64_t begin, uint64_t end,
                                     const void* moov, uint64_t moov_size) {
  membuffer fresh;
  write_moov_box(fresh, moov, moov_size);
  const uint64_t box = fresh.data.size();
  std::vector<uint8_t> old(static_cast<size_t>(end - begin));
  file.seek(begin);
  if (!old.empty())
    file.read_exact(old.data(), old.size());
  std::vector<byte_span> hidden;
  size_t movie = kNone;
  int movies = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const top_box& b = boxes[i];
    if (b.offset < begin || b.offset + b.size > end)
      continue;
    if (is_free_or_skip(b.type) && b.size > b.header)
      hidden.push_back({b.offset + b.header, b.size - b.header});
    if (is_moov(b.type)) {
      movie = i;
      ++movies;
    }
  }
  // The image of [lo, hi) with the new box at q behind a free header at lo (when lo < q)
  // and a free box over the rest up to hi.
  const auto attempt = [&](uint64_t lo, uint64_t q, uint64_t hi) {
    if (q + box > hi || !rest_fits(hi - q - box) || (lo < q && q - lo < 8))
      return false;
    std::vector<uint8_t> image(old.begin() + static_cast<ptrdiff_t>(lo - begin),
                               old.begin() + static_cast<ptrdiff_t>(hi - begin));
    membuffer head;
    if (lo < q)
      put_free_header(head, q - lo);
    std::copy(head.data.begin(), head.data.end(), image.begin());
    std::copy(fresh.data.begin(), fresh.data.end(), image.begin() + static_cast<ptrdiff_t>(q - lo));
    if (hi > q + box) {
      membuffer rest;
      put_free_header(rest, hi - q - box);
      std::copy(rest.data.begin(), rest.data.end(), image.begin() + static_cast<ptrdiff_t>(q + box - lo));
    }
    return file.write_region(lo, image.data(), image.size(), hidden);
  };
  if (attempt(begin, begin, end))
    return kAtStart;
  if (movies != 1)
    return kNotWritten;
  const top_box& m = boxes[movie];
  // The free space right in front of the old box.
  size_t first_free = movie;
  while (first_free > 0 && is_free(boxes[first_free - 1].type) && boxes[first_free - 1].offset >= begin)
    --first_free;
  const uint64_t front = boxes[first_free].offset;
  if (movie + 1 < boxes.size() && is_free(boxes[movie + 1].type) &&
      boxes[movie + 1].offset + boxes[movie + 1].size <= end) {
    const top_box& behind = boxes[movie + 1];
    if (attempt(front, behind.offset + behind.header, behind.offset + behind.size))
      return kBehindOld;
  }
  if (first_free < movie && attempt(front, front + 8, m.offset + m.size))
    return kInFrontOfOld;
  return kNotWritten;
}

void remap_offsets_in(std::vector<uint8_t>& moov, size_t begin, size_t end, int depth,
                      const std::vector<top_box>& plan);

uint64_t remap_chunk_offset(uint64_t value, const std::vector<top_box>& plan) {
  for (const top_box& box : plan)
    if (box.offset != kNone && value >= box.offset && value - box.offset < box.size)
      return value - box.offset + box.new_offset;
  throw exception("could not remap stco entry");
}

uint64_t be_at(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v = v << 8 | b[at + i];
  return v;
}

void put_be(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8)
    b[at + i] = static_cast<uint8_t>(v);
}

void remap_table(std::vector<uint8_t>& moov, size_t begin, size_t end, bool wide, const std::vector<top_box>& plan) {
  const size_t payload = end - begin;
  if (payload < 8)
    throw exception("invalid stco atom");
  const uint64_t count = be_at(moov, begin + 4, 4);
  const uint64_t width = wide ? 8 : 4;
  if (count * width + 8 > payload)
    throw exception("invalid stco atom");
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(begin + 8 + i * width);
    const uint64_t moved = remap_chunk_offset(be_at(moov, at, static_cast<int>(width)), plan);
    if (!wide && moved > 0xFFFFFFFFu)
      throw exception_overflow();
    put_be(moov, at, moved, static_cast<int>(width));
  }
}

// Descends trak, mdia, minf and stbl and moves every chunk offset of "stco" and "co64".
void remap_offsets_in(std::vector<uint8_t>& moov, size_t begin, size_t end, int depth,
                      const std::vector<top_box>& plan) {
  static const uint32_t kPath[] = {fourcc("trak"), fourcc("mdia"), fourcc("minf"), fourcc("stbl")};
  size_t at = begin;
  uint64_t samples = 0, chunk_offsets = 0;
  while (at < end) {
    const size_t left = end - at;
    if (left < 8)
      throw exception("invalid box/atom header");
    uint64_t size = be_at(moov, at, 4);
    const uint32_t type = static_cast<uint32_t>(be_at(moov, at + 4, 4));
    uint64_t header = 8;
    if (size == 1) {
      if (left < 16)
        throw exception("invalid box/atom header");
      size = be_at(moov, at + 8, 8);
      header = 16;
    }
    if (size < header)
      throw exception("invalid box/atom header");
    size = std::min<uint64_t>(size, left);
    const size_t payload_begin = at + header;
    const size_t payload_end = at + static_cast<size_t>(size);
    if (depth < 4 && type == kPath[depth]) {
      remap_offsets_in(moov, payload_begin, payload_end, depth + 1, plan);
    } else if (depth == 4 && (type == fourcc("stco") || type == fourcc("co64"))) {
      remap_table(moov, payload_begin, payload_end, type == fourcc("co64"), plan);
      chunk_offsets += be_at(moov, payload_begin + 4, 4);
    } else if (depth == 4 && (type == fourcc("stsz") || type == fourcc("stz2")) && payload_end - payload_begin >= 12) {
      samples += be_at(moov, payload_begin + 8, 4);
    }
    at = payload_end;
  }
  // A sample table without chunk offsets reads its samples from a fixed place in the file,
  // which moving the media would change under it.
  if (depth == 4 && samples > 0 && chunk_offsets == 0)
    throw exception("cannot update tags, a track of the file has no chunk offsets");
}

// Every sample of the file must lie whole inside one of the boxes a rewrite keeps: the
// rewrite moves boxes apart, and a sample that runs across two of them, or lies in the
// movie box or free space, would come out with other bytes.
void check_samples_inside_kept_boxes(file_reader& file, const std::vector<top_box>& layout) {
  mp4file model;
  model.open(file, true, kOptionAll);
  const uint64_t file_size = file.size();
  for (uint64_t t = 0; t < model.track_count(); ++t) {
    if (model.track_at(t).sample_count == 0)
      continue;
    // Samples of real media are bytes of their own: a table that claims more samples, or
    // more bytes of samples, than the file holds is not walked to its end.
    if (model.track_at(t).sample_count > file_size)
      throw exception("cannot update tags, a sample of the file lies outside its media data");
    uint64_t bytes = 0;
    sample_cursor cursor;
    model.cursor_init(cursor, t, 0);
    do {
      const sample_info info = model.cursor_info(cursor);
      bytes += info.size;
      if (bytes > file_size)
        throw exception("cannot update tags, a sample of the file lies outside its media data");
      if (info.size == 0)
        continue;
      bool inside = false;
      for (const top_box& b : layout)
        if (b.offset != kNone && info.offset >= b.offset && info.offset - b.offset < b.size &&
            info.size <= b.size - (info.offset - b.offset)) {
          inside = true;
          break;
        }
      if (!inside)
        throw exception("cannot update tags, a sample of the file lies outside its media data");
    } while (model.cursor_advance(cursor));
  }
}

// The new movie box behind the media in steps, the old one in front turned into free
// space only once the new one is complete (a crash in between leaves both). Used on a
// copy of the file, or where the caller has none to offer.
void edit_moov_behind_media(file_reader_writer& file, const std::vector<top_box>& boxes, uint64_t last_end,
                            const void* moov, uint64_t moov_size) {
  size_t after_media = 0;
  for (size_t i = 0; i < boxes.size(); ++i)
    if (!is_free_or_skip(boxes[i].type) && !is_moov(boxes[i].type))
      after_media = i + 1;
  const uint64_t box = moov_box_size(moov_size);
  const uint64_t file_size = file.size();
  // The free space right behind the media takes the new box when it fits; otherwise the
  // box is added at the end, and the old one becomes free space only once it is complete.
  size_t run_end = after_media;
  while (run_end < boxes.size() && is_free_or_skip(boxes[run_end].type))
    ++run_end;
  const uint64_t run = (run_end < boxes.size() ? boxes[run_end].offset : file_size) - last_end;
  uint64_t at;
  if (run == box || run >= box + 8) {
    at = last_end;
    write_moov_into_free(file, at, run, run_end - after_media != 1 || !is_free(boxes[after_media].type), moov,
                         moov_size);
  } else {
    at = file_size;
    write_free_header(file, at, box);
    file.seek(at + (box - moov_size));
    if (moov_size > 0)
      file.write(moov, static_cast<size_t>(moov_size));
    write_type_at(file, at, "moov");
  }
  for (const top_box& old : boxes)
    if (is_moov(old.type))
      write_type_at(file, old.offset, "free");
  file.truncate(at + box);
}

}  // namespace

void membuffer::write(const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  data.insert(data.end(), p, p + count);
}

void write_moov_box(stream_writer& out, const void* moov, uint64_t moov_size) {
  if (moov_size + 8 > kLargest32BitBox) {
    write_u32(out, 1);
    out.write("moov", 4);
    write_u64(out, moov_size + 16);
  } else {
    write_u32(out, moov_size + 8);
    out.write("moov", 4);
  }
  if (moov)
    out.write(moov, static_cast<size_t>(moov_size));
  else
    write_zeros(out, moov_size);
}

void write_free_box(stream_writer& out, uint64_t total_size) {
  if (total_size < 8)
    throw exception_assert();
  uint64_t header = 8;
  if (total_size <= (uint64_t{1} << 31)) {
    write_u32(out, total_size);
    out.write("free", 4);
  } else {
    write_u32(out, 1);
    out.write("free", 4);
    write_u64(out, total_size);
    header = 16;
  }
  static const uint8_t kZeros[256] = {};
  for (uint64_t left = total_size - header; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof kZeros));
    out.write(kZeros, n);
    left -= n;
  }
}

membuffer makeNewMoov(file_reader& file, const void* udta, uint64_t udta_size) {
  file.seek(0);
  const std::vector<uint8_t> old = read_moov_payload(file, true);
  membuffer out;
  stream_reader_mem in(old.data(), old.size());
  for_each_child(
      [&out](stream_reader& child, uint32_t type, uint64_t size) {
        if (type == fourcc("udta"))
          return;
        if (size > kLargest32BitBox)
          throw std::bad_alloc();
        std::vector<uint8_t> payload(static_cast<size_t>(size));
        if (size > 0)
          child.read_exact(payload.data(), payload.size());
        write_box(out, type, size, payload.data());
      },
      in, old.size());
  write_box(out, fourcc("udta"), udta_size, udta);
  return out;
}

file_reader_writer* updateTagsInPlace(file_reader_writer& file, const void* udta, uint64_t udta_size,
                                      temporary_file_server* server) {
  const membuffer moov = makeNewMoov(file, udta, udta_size);
  return writeMoovInPlace(file, moov.data.data(), moov.data.size(), server);
}

file_reader_writer* writeMoovInPlace(file_reader_writer& file, const void* moov, uint64_t moov_size,
                                     temporary_file_server* server) {
  const std::vector<top_box> boxes = walk_boxes(file);
  // Fragments take their defaults from the movie box, which must come before them.
  for (const top_box& b : boxes)
    if (b.type == fourcc("moof"))
      throw exception("cannot update tags, the movie box of a fragmented file must stay in front");
  uint64_t last_end = 0;
  for (const top_box& b : boxes)
    if (!is_free_or_skip(b.type) && !is_moov(b.type))
      last_end = b.offset + b.size;
  if (last_end == 0)
    throw exception("cannot update tag, would rewrite entire file");
  const uint64_t box = moov_box_size(moov_size);
  const uint64_t file_size = file.size();
  const bool moov_in_front =
      std::any_of(boxes.begin(), boxes.end(), [&](const top_box& b) { return is_moov(b.type) && b.offset < last_end; });
  // Behind the media lie only free space and movie boxes. When no movie box stands in
  // front, the new one goes into that tail where that can be done without a moment at
  // which the file holds neither box (see write_moov_in_stretch); a new box at the start
  // of the tail leaves the rest to be cut off.
  const uint64_t tail = file_size - last_end;
  const int movies =
      static_cast<int>(std::count_if(boxes.begin(), boxes.end(), [](const top_box& b) { return is_moov(b.type); }));
  if (!moov_in_front && movies <= 1 && tail >= box) {
    const stretch_layout written = write_moov_in_stretch(file, boxes, last_end, file_size, moov, moov_size);
    // Behind a new box at the start of the tail only free space is left.
    if (written == kAtStart && tail > box)
      file.truncate(last_end + box);
    if (written != kNotWritten)
      return nullptr;
  }
  // The old movie box in front must turn into free space and the new one be added
  // behind the media, or the new one does not fit the free space: no single write covers
  // that. The edit is made on a whole copy that then replaces the file, when the caller
  // offers one.
  if (server) {
    file_reader_writer& temp = server->provide();
    temp.seek(0);
    temp.truncate(0);
    file.seek(0);
    copy_into_file(file, temp, file_size);
    edit_moov_behind_media(temp, boxes, last_end, moov, moov_size);
    return &temp;
  }
  edit_moov_behind_media(file, boxes, last_end, moov, moov_size);
  return nullptr;
}

file_reader_writer* updateTagsRewrite(file_reader_writer& file, temporary_file_server& server, const void* udta,
                                      uint64_t udta_size, const padding_request* padding) {
  const membuffer moov = makeNewMoov(file, udta, udta_size);
  return rewriteWithNewMoov(file, server, moov.data.data(), moov.data.size(), padding);
}

file_reader_writer* rewriteWithNewMoov(file_reader_writer& file, temporary_file_server& server, const void* moov,
                                       uint64_t moov_size, const padding_request* padding) {
  const uint64_t pad = padding && padding->padding ? padding->padding : kDefaultPadding;
  const uint64_t slack = padding && padding->slack ? padding->slack : kDefaultSlack;
  const uint64_t slack_limit = std::max(slack, 2 * pad);
  const uint64_t box = moov_box_size(moov_size);

  std::vector<top_box> plan = walk_boxes(file);
  if (plan.empty())
    throw exception("malformed file, cannot update tags");

  // Where the new moov goes: in front of the box with the most free and moov space before
  // it, after the ftyp box, at the latest in front of the media data.
  bool considering = std::none_of(plan.begin(), plan.end(), [](const top_box& b) { return b.type == fourcc("ftyp"); });
  uint64_t previous_end = 0, free_sum = 0;
  size_t candidate = kNone;
  uint64_t best_gap = 0, gap_start = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    const top_box& b = plan[i];
    if (is_free(b.type) || is_moov(b.type)) {
      free_sum += b.size;
      continue;
    }
    if (considering) {
      const uint64_t gap = b.offset - previous_end;
      if (candidate == kNone || gap > best_gap) {
        candidate = i;
        best_gap = gap;
        gap_start = previous_end;
      }
    }
    if (b.type == fourcc("ftyp"))
      considering = true;
    if (b.type == fourcc("mdat") || b.type == fourcc("moof"))
      break;
    previous_end = b.offset + b.size;
  }
  if (candidate == kNone)
    throw exception("malformed file, cannot update tags");

  // In place: the gap in front of the candidate holds only free space and movie boxes.
  // When every movie box of the file lies in it, the new box goes into the gap where that
  // can be done without a moment at which the file holds neither box (see
  // write_moov_in_stretch); the media does not move, and no chunk offset changes. A movie
  // box elsewhere would have to turn into free space in a second place: then the file is
  // written anew, and so it is when the gap cannot take the new box that way.
  const bool moov_in_gap = std::all_of(plan.begin(), plan.end(), [&](const top_box& b) {
    return !is_moov(b.type) || (b.offset >= gap_start && b.offset + b.size <= gap_start + best_gap);
  });
  // Writing in place without a moment at which the file holds no movie box needs room
  // for a second one: free space up to one more box and the slack is kept; beyond that
  // it is given back by writing the file anew.
  if (free_sum <= 2 * box + slack_limit && best_gap >= box && moov_in_gap &&
      write_moov_in_stretch(file, plan, gap_start, gap_start + best_gap, moov, moov_size) != kNotWritten) {
    uint64_t keep = 0;
    for (const top_box& b : plan)
      if (!is_free(b.type) && !is_moov(b.type))
        keep = b.offset + b.size;
    // Behind the last media box only free space is left; the file is new with it or
    // without it.
    if (file.size() > keep)
      file.truncate(keep);
    return nullptr;
  }

  // Anew: the new moov and its padding in front of the candidate, free and old moov boxes
  // left out, every chunk offset moved with the box it points into. Movie fragments may
  // name their data by absolute file offsets, which a moved fragment would no longer
  // match: a fragmented file is only ever updated in place.
  for (const top_box& b : plan)
    if (b.type == fourcc("moof"))
      throw exception("cannot update tags, the fragments of the file would have to move");
  std::vector<top_box> layout;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (i == candidate) {
      layout.push_back({fourcc("moov"), kNone, box, 0});
      layout.push_back({fourcc("free"), kNone, pad, 0});
    }
    if (is_free(plan[i].type) || is_moov(plan[i].type))
      continue;
    layout.push_back(plan[i]);
  }
  uint64_t next = 0;
  for (top_box& b : layout) {
    b.new_offset = next;
    next += b.size;
  }
  std::vector<uint8_t> remapped(static_cast<const uint8_t*>(moov), static_cast<const uint8_t*>(moov) + moov_size);
  remap_offsets_in(remapped, 0, remapped.size(), 0, layout);
  check_samples_inside_kept_boxes(file, layout);

  file_reader_writer& temp = server.provide();
  temp.seek(0);
  temp.truncate(0);
  for (const top_box& b : layout) {
    if (temp.tell() != b.new_offset)
      throw exception_assert();
    if (b.offset == kNone) {
      if (is_moov(b.type))
        write_moov_box(temp, remapped.data(), remapped.size());
      else
        write_free_box(temp, b.size);
    } else {
      file.seek(b.offset);
      copy_into_file(file, temp, b.size);
    }
  }
  return &temp;
}

uint64_t check_box_layout(file_reader& file, std::vector<std::string>& diagnostics) {
  file.seek(0);
  const uint64_t file_size = file.size();
  uint64_t at = 0, garbage = kNone;
  int moovs = 0, mdats = 0, ftyps = 0;
  for (;;) {
    file.seek(at);
    uint8_t b[16];
    const size_t got = file.read(b, 8);
    if (got == 0)
      break;
    if (got < 8) {
      diagnostics.push_back("File is corrupted, garbage found at the end.");
      break;
    }
    if (b[0] == 'T' && b[1] == 'A' && b[2] == 'G' && at + 128 == file_size) {
      diagnostics.push_back("File is corrupted, apparent ID3 tag found at the end.");
      garbage = at;
      break;
    }
    uint64_t size = be_at(std::vector<uint8_t>(b, b + 8), 0, 4);
    uint64_t header = 8;
    bool bad = b[4] < 0x20 || b[5] < 0x20 || b[6] < 0x20 || b[7] < 0x20;
    if (!bad && size == 1) {
      if (file.read(b + 8, 8) != 8) {
        bad = true;
      } else {
        size = be_at(std::vector<uint8_t>(b + 8, b + 16), 0, 8);
        header = 16;
      }
    }
    if (bad || size < header || at > std::numeric_limits<uint64_t>::max() - size) {
      diagnostics.push_back("Invalid box header found at " + int_to_text(static_cast<int64_t>(at)) +
                            " bytes, giving up.");
      break;
    }
    const std::string type(reinterpret_cast<const char*>(b + 4), 4);
    moovs += type == "moov";
    mdats += type == "mdat";
    ftyps += type == "ftyp";
    if (at + size > file_size) {
      diagnostics.push_back("Object \"" + type + "\" at " + int_to_text(static_cast<int64_t>(at)) +
                            " bytes is truncated.");
      if (type == "mdat")
        diagnostics.push_back("Media data is truncated, the file may not be playable completely.");
      break;
    }
    at += size;
  }
  if (moovs == 0)
    diagnostics.push_back("No MOOV boxes found, the file is unplayable.");
  else if (moovs > 1)
    diagnostics.push_back("Invalid file, multiple MOOV boxes found.");
  if (mdats == 0)
    diagnostics.push_back("No MDAT box found, the file does not contain valid media data to play.");
  if (ftyps == 0)
    diagnostics.push_back("No FTYP atom found, the file is invalid.");
  return garbage;
}

void strip_trailing_garbage(file_reader_writer& file, std::vector<std::string>& diagnostics) {
  const uint64_t garbage = check_box_layout(file, diagnostics);
  if (garbage == kNone)
    return;
  const uint64_t size = file.size();
  file.truncate(garbage);
  diagnostics.push_back("Removed " + int_to_text(static_cast<int64_t>(size - garbage)) +
                        " bytes of trailing garbage.");
}

}  // namespace lib4qv

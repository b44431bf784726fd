/*
 * Turns the payload of a "meta" box into tags, pictures and warnings in file.meta. read_meta loads
 * the payload into memory, finds where its children start and hands each "ilst" child to
 * read_ilst, which passes the items one by one to read_ilst_item. From there pictures go to
 * read_covers and everything else to map_tag_item, which translates an item into a key and a text
 * value. Once the payload is in memory, damage is caught at the innermost level that can go on
 * (item, then list, then box) and noted as a warning, so earlier results stay.
 */
#include "mp4/item_reader.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mp4/box_header.h"
#include "mp4/exception.h"
#include "mp4/mp4file.h"
#include "mp4/stream_io.h"
#include "mp4/stream_reader_mem.h"
#include "mp4/stream_reader_memcache.h"

namespace lib4qv {

namespace {

// A larger picture is taken for a damaged box: nothing real comes near it.
constexpr uint64_t kLargestCover = 16777216;
// A larger "meta" box is taken for damage and not read into memory.
constexpr uint64_t kLargestMeta = 256u << 20;

constexpr uint32_t kCopyright = 0xA9;  // the "©" that starts Apple's text item types

// Takes three letters plus the terminator and puts the single byte 0xA9 in front, so c_type("nam")
// is 0xA96E616D. Writing the sign in the literal would not do: in UTF-8 it takes two bytes.
constexpr uint32_t c_type(const char (&rest)[4]) {
  return kCopyright << 24 | static_cast<uint32_t>(static_cast<uint8_t>(rest[0])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(rest[1])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(rest[2]));
}

struct item_kind {
  uint32_t type;
  const char* key;
  int kind;  // 0 text, 1, 2, 3: unsigned number of 8, 16, 32 bits
};

// Items whose data is one plain value under a fixed key. Tempo, genre, track and disc numbers are
// absent because map_tag_item handles their layouts itself.
constexpr item_kind kItems[] = {
    {c_type("nam"), "title", 0},
    {c_type("ART"), "artist", 0},
    {c_type("wrt"), "composer", 0},
    {c_type("alb"), "album", 0},
    {c_type("day"), "year", 0},
    {c_type("too"), "tool", 0},
    {c_type("cmt"), "comment", 0},
    {c_type("grp"), "grouping", 0},
    {c_type("lyr"), "lyrics", 0},
    {c_type("con"), "conductor", 0},
    {c_type("wrk"), "work", 0},
    {c_type("mvn"), "movement", 0},
    {fourcc("aART"), "album artist", 0},
    {fourcc("soar"), "artistsortorder", 0},
    {fourcc("soal"), "albumsortorder", 0},
    {fourcc("sonm"), "titlesortorder", 0},
    {fourcc("soaa"), "albumartistsortorder", 0},
    {fourcc("soco"), "composersortorder", 0},
    {fourcc("cprt"), "copyright", 0},
    {fourcc("purd"), "purchasedate", 0},
    {fourcc("apID"), "purchaseaccount", 0},
    {fourcc("cpil"), "itunescompilation", 1},
    {fourcc("pcst"), "itunespodcast", 1},
    {fourcc("cnID"), "itunescatalogid", 3},
    {fourcc("rtng"), "itunesadvisory", 1},
    {fourcc("shwm"), "show movement", 1},
    {c_type("mvi"), "movement index", 2},
    {c_type("mvc"), "movement count", 2},
};

// Null is a normal answer here: freeform items and the specially handled types have no entry.
const item_kind* find_kind(uint32_t type) {
  for (const item_kind& k : kItems)
    if (k.type == type)
      return &k;
  return nullptr;
}

// size includes the four bytes in front of the text, so a payload of 20 bytes holds 16 bytes of
// text.
std::string read_text_after_flags(stream_reader& in, uint64_t size) {
  in.skip_exact(4);
  const uint64_t length = size - 4;
  in.require(length);
  return read_fixed_string(in, static_cast<size_t>(length));
}

// "####-##-##T00:00:00Z": a date written as a time of midnight.
bool is_midnight_date(const std::string& v) {
  // Each '#' stands for one digit and the rest must match exactly. Only the shape is checked, not
  // whether month and day exist.
  static const char kPattern[] = "####-##-##T00:00:00Z";
  if (v.size() != 20)
    return false;
  for (size_t i = 0; i < 20; ++i) {
    if (kPattern[i] == '#') {
      if (v[i] < '0' || v[i] > '9')
        return false;
    } else if (v[i] != kPattern[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

void read_meta(stream_reader& in, uint64_t payload_size, mp4file& file) {
  if ((file.options & (kOptionTagItems | kOptionCovers)) == 0 || file.meta.present)
    return;
  // Set before the size checks, so the first "meta" box counts even when it is too short or too
  // big, and later ones are ignored.
  file.meta.present = true;
  if (payload_size < 8)
    return;
  // Checked before the vector is sized, so a damaged length cannot ask for a huge block of memory.
  if (payload_size > kLargestMeta) {
    file.meta.warnings.push_back("meta box too big, its tags were skipped");
    return;
  }
  std::vector<uint8_t> payload;
  try {
    payload.resize(static_cast<size_t>(payload_size));
  } catch (const std::bad_alloc&) {
    file.meta.warnings.push_back("meta box too big, its tags were skipped");
    return;
  }
  in.read_exact(payload.data(), payload.size());
  // A "meta" box is a full box (version and flags in front of its children), but
  // QuickTime writes it as a plain box whose children start at once: then the first four
  // bytes are a child's size (never 0, where a full box has its version) and the next
  // four its printable type.
  const uint32_t first_size = static_cast<uint32_t>(payload[0]) << 24 | static_cast<uint32_t>(payload[1]) << 16 |
                              static_cast<uint32_t>(payload[2]) << 8 | payload[3];
  bool printable = true;
  for (size_t i = 4; i < 8; ++i)
    printable = printable && payload[i] >= 0x20 && payload[i] < 0x7F;
  // A payload starting 00 00 00 00 gives first_size 0, so four bytes are skipped. One starting 00
  // 00 00 21 "hdlr" gives 33 and a printable type, so the children start at once. The check for 8
  // bytes above keeps both tests inside the payload.
  const size_t skip = first_size >= 8 && printable ? 0 : 4;
  stream_reader_mem children(payload.data() + skip, payload.size() - skip);
  try {
    for_each_child(
        [&file](stream_reader& child, uint32_t type, uint64_t size) {
          if (type == fourcc("ilst"))
            read_ilst(child, size, file);
        },
        children, payload.size() - skip);
  } catch (const std::exception& e) {
    // A damaged child header ends the walk; what was read stays.
    file.meta.warnings.push_back(std::string("damaged meta box: ") + e.what());
  }
}

void read_ilst(stream_reader& in, uint64_t payload_size, mp4file& file) {
  // The inner handler deals with a bad item's content; the outer one gets failures of the walk
  // itself, after which the rest of the list is given up.
  try {
    for_each_child(
        [&file](stream_reader& item, uint32_t type, uint64_t size) {
          // One damaged item is skipped; the others are read.
          try {
            read_ilst_item(item, type, size, file);
          } catch (const exception& e) {
            file.meta.warnings.push_back(std::string("damaged item skipped: ") + e.what());
          } catch (const std::bad_alloc&) {
            file.meta.warnings.push_back("item too big, skipped");
          }
        },
        in, payload_size);
  } catch (const exception& e) {
    file.meta.warnings.push_back(std::string("damaged item list: ") + e.what());
  }
}

void read_ilst_item(stream_reader& item, uint32_t type, uint64_t size, mp4file& file) {
  if (type == fourcc("covr")) {
    if (file.options & kOptionCovers) {
      // Comparing the count before and after gives one warning per "covr" item, however many of
      // its pictures were too big.
      const size_t before = file.meta.oversized_covers.size();
      read_covers(item, size, file.meta.covers, &file.meta.oversized_covers);
      // Noted as skipped for the model; the file's reader says what becomes of the picture.
      if (file.meta.oversized_covers.size() != before)
        file.meta.warnings.push_back(kOversizedCoverWarning);
    }
    // Returns even when pictures are not wanted, so they never end up among the raw items.
    return;
  }
  if (file.options & kOptionRawItems) {
    item.require(size);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0)
      item.read_exact(bytes.data(), bytes.size());
    // The item is mapped from a copy in memory, so that its complete payload is still at hand if
    // map_tag_item answers false. Each item thus goes either to the mapped tags or, unchanged, to
    // other_items.
    stream_reader_memcache cached(bytes);
    if (!map_tag_item(cached, type, size, file.meta.items))
      file.meta.other_items.push_back(raw_item{type, std::move(bytes)});
  } else if (file.options & kOptionTagItems) {
    map_tag_item(item, type, size, file.meta.items);
  }
}

void read_covers(stream_reader& in, uint64_t payload_size, std::vector<cover_record>& covers,
                 std::vector<uint64_t>* oversized) {
  // A further "covr" item replaces the pictures of an earlier one, while the list of oversized
  // ones keeps growing.
  covers.clear();
  for_each_child(
      [&covers, oversized](stream_reader& child, uint32_t type, uint64_t size) {
        if (type != fourcc("data") || size < 8)
          return;
        // The first 8 bytes are not picture data, so a picture of exactly 16777216 bytes is still
        // read. Without a list for oversized ones the walk ends with an exception instead.
        if (size - 8 > kLargestCover) {
          // Left out of the model, not fatal: the audio and the other pictures stay
          // readable.
          if (!oversized)
            throw exception("cover art atom too big");
          oversized->push_back(size - 8);
          return;
        }
        child.skip_exact(8);  // data type and locale
        cover_record record;
        static const char* const kNames[] = {"front cover", "back cover", "artist"};
        // The name follows from the number of pictures kept so far, so an oversized one uses up no
        // name. From the fourth on the name is empty.
        record.name = std::make_shared<const std::string>(covers.size() < 3 ? kNames[covers.size()] : "");
        child.require(size - 8);
        record.bytes.resize(static_cast<size_t>(size - 8));
        if (!record.bytes.empty())
          child.read_exact(record.bytes.data(), record.bytes.size());
        covers.push_back(std::move(record));
      },
      in, payload_size);
}

// Gathers "mean", "name" and "data" during the walk and picks the key only afterwards, so their
// order does not matter. Tempo, genre code, track and disc are stored during the walk and set
// done, which makes it ignore further children. Otherwise the last usable "data" child wins. False
// means that nothing was stored.
bool map_tag_item(stream_reader& in, uint32_t type, uint64_t payload_size, tag_item_map& map) {
  std::string mean, name, value;
  bool have_value = false;
  bool stored = false;
  bool done = false;
  const item_kind* kind = find_kind(type);
  for_each_child(
      [&](stream_reader& child, uint32_t child_type, uint64_t size) {
        if (done)
          return;
        if (child_type == fourcc("mean")) {
          mean = read_text_after_flags(child, size);
          return;
        }
        if (child_type == fourcc("name")) {
          name = read_text_after_flags(child, size);
          return;
        }
        if (child_type != fourcc("data"))
          return;
        child.skip_exact(8);  // type and locale
        const uint64_t length = size - 8;
        if (type == fourcc("tmpo") && length >= 2) {
          char text[32];
          // Padded to five digits: 120 becomes "00120 BPM".
          std::snprintf(text, sizeof text, "%.5u BPM", static_cast<unsigned>(read_u16(child)));
          store_tag_value(map, "tempo", text, nullptr);
          stored = done = true;
          return;
        }
        if (type == fourcc("gnre") && length >= 2) {
          if (const char* genre = genre_name_for_code(read_u16(child))) {
            store_tag_value(map, "genre", genre, nullptr);
            stored = true;
          }
          // Set for an unknown code too: stored stays false, so the item counts as unmapped.
          done = true;
          return;
        }
        if ((type == fourcc("trkn") || type == fourcc("disk")) && length >= 6) {
          // The bytes 00 00 00 03 00 0C give track 3 and totaltracks 12. A total of 0 means none
          // is given and is not stored.
          child.skip_exact(2);
          const uint16_t n = read_u16(child);
          const uint16_t total = read_u16(child);
          const bool track = type == fourcc("trkn");
          store_tag_value(map, track ? "track" : "disc", int_to_text(n), nullptr);
          if (total != 0)
            store_tag_value(map, track ? "totaltracks" : "totaldiscs", int_to_text(total), nullptr);
          stored = done = true;
          return;
        }
        if (kind && kind->kind != 0) {
          const uint64_t need = kind->kind == 1 ? 1 : kind->kind == 2 ? 2 : 4;
          // Data too short for its number falls through and is tried as text.
          if (length >= need) {
            const uint64_t number = kind->kind == 1 ? read_u8(child) : kind->kind == 2 ? read_u16(child) : read_u32(child);
            value = int_to_text(static_cast<int64_t>(number));
            have_value = true;
            return;
          }
        }
        child.require(length);
        std::string bytes(static_cast<size_t>(length), '\0');
        if (length > 0)
          child.read_exact(bytes.data(), bytes.size());
        // Text must be valid UTF-8 without zero bytes. Other data is passed over and leaves an
        // earlier value in place.
        if (bytes.find('\0') == std::string::npos && utf8_valid(bytes.data(), bytes.size())) {
          value = std::move(bytes);
          have_value = true;
        }
      },
      in, payload_size);
  if (done)
    return stored;
  if (!have_value || value.empty())
    return false;
  // A non-empty name marks a freeform item, whatever its type. Just two name spaces are mapped;
  // the others answer false, which lets the caller keep the item raw.
  if (!name.empty()) {
    std::string key = name;
    if (compare_nocase(mean.c_str(), "org.hydrogenaudio.replaygain") == 0) {
      if (compare_nocase_prefix(name.c_str(), "replaygain_") != 0)
        return false;
    } else if (compare_nocase(mean.c_str(), "com.apple.iTunes") == 0) {
      if (compare_nocase(name.c_str(), "encoding params") == 0)
        return false;
      if (compare_nocase(name.c_str(), "date") == 0)
        key = "year";
      else if (compare_nocase(name.c_str(), "tracknumber") == 0)
        key = "track";
      else if (compare_nocase(name.c_str(), "cdec") == 0)
        key = "codec";
    } else {
      return false;
    }
    // The name space is stored along with the value, as the key alone no longer tells it.
    store_tag_value(map, key, value, std::make_shared<const std::string>(mean));
    return true;
  }
  std::string key;
  if (kind)
    key = kind->key;
  else if (type == c_type("gen"))
    key = "genre";
  else
    return false;
  // "2021-05-03T00:00:00Z" becomes "2021-05-03"; a date with any other time stays whole.
  if (key == "year" && is_midnight_date(value))
    value.resize(10);
  store_tag_value(map, key, value, nullptr);
  return true;
}

}  // namespace lib4qv

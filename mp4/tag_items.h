#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mp4/text_routines.h"

// The library's own form of a file's metadata: tag items keyed by lower-case style names
// ("title", "track", "ITUNSMPB", ...), the cover pictures, and the chapter entries that
// carry their own items. The program's tags (NTag) are read separately, by the M4A tag
// reader; this map feeds the gapless lookup and the logical track list.
namespace lib4qv {

struct tag_item {
  uint32_t multi = 0;               // set when the item may hold several values
  std::vector<std::string> values;  // UTF-8, in the order found
  shared_text mean;                 // the "mean" of a freeform item; null for standard items
};

// Orders keys with A-Z folded, so that "ITUNSMPB" and "iTunSMPB" are one key.
struct nocase_less {
  bool operator()(const std::string& a, const std::string& b) const {
    return compare_nocase(a.c_str(), b.c_str()) < 0;
  }
};
using tag_item_map = std::map<std::string, tag_item, nocase_less>;

struct cover_record {
  shared_text name;
  uint32_t index = 0;
  std::vector<uint8_t> bytes;

  static cover_record front_cover();
  static cover_record back_cover();
  static cover_record booklet(uint32_t page);
};
// The first record of that kind (name ignoring case, and index); null when there is none.
const cover_record* find_cover(const std::vector<cover_record>& list, const char* name, uint32_t index);
bool has_cover(const std::vector<cover_record>& list, const char* name, uint32_t index);

// An item of the list that the mapping did not understand, kept as it stood.
struct raw_item {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
};

struct meta_record {
  bool present = false;
  tag_item_map items;
  std::vector<cover_record> covers;
  std::vector<raw_item> other_items;
  // What was skipped as damaged while the metadata was read, one text each: tags never
  // decide whether the audio of a file can be read.
  std::vector<std::string> warnings;
  // The sizes of pictures above the model's limit, left out of covers only: the tag
  // reader of the decoder reads them whole.
  std::vector<uint64_t> oversized_covers;
};

// One chapter or logical track: its items and its start in 100-nanosecond units.
struct chapter_entry {
  tag_item_map items;
  uint64_t start = 0;
};

// Keys that keep one value: a later store replaces the earlier one.
bool is_single_value_key(const std::string& key);
// Stores value under key by the single-value and multi-value rules; mean may be null.
void store_tag_value(tag_item_map& map, const std::string& key, const std::string& value, const shared_text& mean);
// Every source item replaces the destination's item of that key (values copied, mean shared).
void copy_tag_items(tag_item_map& destination, const tag_item_map& source);
// Same multi-value mark and byte-equal values in the same order; the mean is not compared.
bool tag_values_equal(const tag_item& a, const tag_item& b);

// The genre of an item list's numeric genre code (1 to 148); null for any other code.
const char* genre_name_for_code(uint32_t code);

// 100-nanosecond units of value ticks at the time scale, rounded to nearest; a time scale
// of 0 throws exception_invalid_timescale.
uint64_t to_ticks_100ns(uint64_t value, uint32_t timescale);

}  // namespace lib4qv

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mp4/tag_items.h"

// The reader of the movie's metadata box: the iTunes-style item list turned into the tag
// item map, the cover list and the raw items of the file model.
namespace lib4qv {

class mp4file;
class stream_reader;

// The payload of a "meta" box inside the movie's user data (a full box, or QuickTime's
// plain one); only the first one counts. Damage is skipped and noted in the file's
// meta.warnings: a damaged or oversized item loses that item, a damaged item list or box
// what follows the damage, never the file.
void read_meta(stream_reader& in, uint64_t payload_size, mp4file& file);
// The payload of one "ilst".
void read_ilst(stream_reader& in, uint64_t payload_size, mp4file& file);
// One item of an "ilst" by its type; throws on damage.
void read_ilst_item(stream_reader& item, uint32_t type, uint64_t size, mp4file& file);
// One item (type and payload) into the map; true when it was stored.
bool map_tag_item(stream_reader& in, uint32_t type, uint64_t payload_size, tag_item_map& map);
// The line in meta.warnings for pictures left out of covers for their size.
inline constexpr const char* kOversizedCoverWarning = "cover art atom too big, skipped";

// The pictures of one "covr" item, replacing the list. A picture above 16 MiB is left
// out with its size in oversized, or throws "cover art atom too big" when oversized is null.
void read_covers(stream_reader& in, uint64_t payload_size, std::vector<cover_record>& covers,
                 std::vector<uint64_t>* oversized = nullptr);

}  // namespace lib4qv

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mp4/stream_reader.h"

// Replacing the user data ("udta") of a file's movie box: the new movie box is built in
// memory and written either behind the media data, or in front of it into free space, or
// with the whole file copied anew into a temporary file whose chunk offsets are moved to
// the new layout.
//
// None of the writers touches a file whose top-level boxes do not reach its end exactly
// (bytes after the last readable box, a box running past the end, or a media box of size
// 0): what lies there cannot be told from media data, so it is neither cut nor covered.
// An update of the file itself writes the new movie box into free space first and makes
// it part of the file with one header written last, so that a crash, a failed write or
// a process killed at any moment leaves a file with either the old box or the new one;
// a change that cannot be made that way goes through the temporary copy.
namespace lib4qv {

// A growable byte buffer that is written to by appending.
class membuffer : public stream_writer {
public:
  void write(const void* data, size_t count) override;
  std::vector<uint8_t> data;
};

// What a rewrite leaves as free space in front of the media data (0: 4096 bytes), and how
// much free space it tolerates beyond that before it gives it back (0: 65536 bytes; never
// less than twice the padding).
struct padding_request {
  uint32_t padding = 0;
  uint32_t slack = 0;
};

// The payload of the file's movie box with its user data replaced by the given payload
// (the new "udta" is the last child).
membuffer makeNewMoov(file_reader& file, const void* udta, uint64_t udta_size);

// The new movie box goes behind the last media box; the file is cut after it. Where that
// cannot be one write (an old movie box in front of the media must become free space as
// well), the edit is made on a copy from the server, which is answered for the caller to
// put in the file's place; without a server the file itself is edited in steps. Null
// when the file itself was updated.
file_reader_writer* updateTagsInPlace(file_reader_writer& file, const void* udta, uint64_t udta_size,
                                      temporary_file_server* server = nullptr);
file_reader_writer* writeMoovInPlace(file_reader_writer& file, const void* moov, uint64_t moov_size,
                                     temporary_file_server* server = nullptr);

// The new movie box goes in front of the media data. Answers the temporary file when the
// file was written anew (the caller puts it in the file's place), or null when the file
// itself was updated.
file_reader_writer* updateTagsRewrite(file_reader_writer& file, temporary_file_server& server, const void* udta,
                                      uint64_t udta_size, const padding_request* padding);
file_reader_writer* rewriteWithNewMoov(file_reader_writer& file, temporary_file_server& server, const void* moov,
                                       uint64_t moov_size, const padding_request* padding);

// Cuts a 128-byte ID3v1 tag that stands after the last box; adds what it finds wrong with
// the file's layout to diagnostics (only the tag is ever removed).
void strip_trailing_garbage(file_reader_writer& file, std::vector<std::string>& diagnostics);
// The layout walk of strip_trailing_garbage without changing anything; answers the offset
// of a trailing ID3v1 tag, or all ones.
uint64_t check_box_layout(file_reader& file, std::vector<std::string>& diagnostics);

// A "moov" box (64-bit header when it needs one); zeros when moov is null.
void write_moov_box(stream_writer& out, const void* moov, uint64_t moov_size);
// A "free" box of total_size bytes (at least 8) of zeros.
void write_free_box(stream_writer& out, uint64_t total_size);

}  // namespace lib4qv

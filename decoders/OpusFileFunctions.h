#pragma once

// The libopusfile functions the Opus reader uses (and the two of libopus, which it loads, that
// its packet decoding calls), reached through a table filled on first use
// (see platform's LazyLibrary): linked, libopusfile and libopus were loaded at every start of
// the program.
//
// Private to the .cpp files that call libopusfile: include it after the library's own
// headers, then call the functions by their own names. libopusfile is not linked, so any
// call that slipped past the table fails to link. Call OpusFileFunctions::Load() before
// the first call on every path.

#include <opusfile.h>

#include <string>

#define DECODERS_OPUSFILE_FUNCTIONS(X) \
  X(op_bitrate) \
  X(op_bitrate_instant) \
  X(op_channel_count) \
  X(op_current_link) \
  X(op_free) \
  X(op_head) \
  X(op_link_count) \
  X(op_open_callbacks) \
  X(op_pcm_seek) \
  X(op_pcm_total) \
  X(op_read) \
  X(op_read_float) \
  X(op_set_decode_callback) \
  X(op_tags) \
  X(opus_decode_float) \
  X(opus_multistream_decoder_ctl)

struct OpusFileFunctions {
#define DECODERS_OPUSFILE_MEMBER(name) decltype(&::name) name = nullptr;
  DECODERS_OPUSFILE_FUNCTIONS(DECODERS_OPUSFILE_MEMBER)
#undef DECODERS_OPUSFILE_MEMBER

  // Opens libopusfile.so.0 once; false with *error set when it or one of its functions is
  // missing (the libopus ones are found among the libraries it depends on).
  static bool Load(std::string* error);
  // The table, loaded on first use; call Load() first to learn whether it could be.
  static const OpusFileFunctions& Get();
};

// The table's own file names the entries as members, not as calls.
#ifndef DECODERS_OPUSFILE_TABLE_DEFINITION
#define op_bitrate (::OpusFileFunctions::Get().op_bitrate)
#define op_bitrate_instant (::OpusFileFunctions::Get().op_bitrate_instant)
#define op_channel_count (::OpusFileFunctions::Get().op_channel_count)
#define op_current_link (::OpusFileFunctions::Get().op_current_link)
#define op_free (::OpusFileFunctions::Get().op_free)
#define op_head (::OpusFileFunctions::Get().op_head)
#define op_link_count (::OpusFileFunctions::Get().op_link_count)
#define op_open_callbacks (::OpusFileFunctions::Get().op_open_callbacks)
#define op_pcm_seek (::OpusFileFunctions::Get().op_pcm_seek)
#define op_pcm_total (::OpusFileFunctions::Get().op_pcm_total)
#define op_read (::OpusFileFunctions::Get().op_read)
#define op_read_float (::OpusFileFunctions::Get().op_read_float)
#define op_set_decode_callback (::OpusFileFunctions::Get().op_set_decode_callback)
#define op_tags (::OpusFileFunctions::Get().op_tags)
#define opus_decode_float (::OpusFileFunctions::Get().opus_decode_float)
#define opus_multistream_decoder_ctl (::OpusFileFunctions::Get().opus_multistream_decoder_ctl)
#endif

#pragma once

// The libvorbisfile functions the Ogg Vorbis decoder uses, reached through a table filled on
// first use (see platform's LazyLibrary): linked, libvorbisfile and libvorbis would be loaded
// and relocated at every start of the program, a one-second WAV conversion as much as any
// other.
//
// Private to the .cpp files that call libvorbisfile: include it after the library's own
// headers, then call the functions by their own names. libvorbisfile is not linked, so any
// call that slipped past the table fails to link. Call VorbisFileFunctions::Load() before
// the first call on every path.

#include <vorbis/vorbisfile.h>

#include <string>

#define DECODERS_VORBISFILE_FUNCTIONS(X) \
  X(ov_bitrate) \
  X(ov_bitrate_instant) \
  X(ov_clear) \
  X(ov_comment) \
  X(ov_info) \
  X(ov_open_callbacks) \
  X(ov_pcm_seek) \
  X(ov_pcm_total) \
  X(ov_read) \
  X(ov_read_float) \
  X(ov_seekable) \
  X(ov_streams)

struct VorbisFileFunctions {
#define DECODERS_VORBISFILE_MEMBER(name) decltype(&::name) name = nullptr;
  DECODERS_VORBISFILE_FUNCTIONS(DECODERS_VORBISFILE_MEMBER)
#undef DECODERS_VORBISFILE_MEMBER

  // Opens libvorbisfile.so.3 once; false with *error set when it or one of its functions is
  // missing.
  static bool Load(std::string* error);
  // The table, loaded on first use; call Load() first to learn whether it could be.
  static const VorbisFileFunctions& Get();
};

// The table's own file names the entries as members, not as calls.
#ifndef DECODERS_VORBISFILE_TABLE_DEFINITION
#define ov_bitrate (::VorbisFileFunctions::Get().ov_bitrate)
#define ov_bitrate_instant (::VorbisFileFunctions::Get().ov_bitrate_instant)
#define ov_clear (::VorbisFileFunctions::Get().ov_clear)
#define ov_comment (::VorbisFileFunctions::Get().ov_comment)
#define ov_info (::VorbisFileFunctions::Get().ov_info)
#define ov_open_callbacks (::VorbisFileFunctions::Get().ov_open_callbacks)
#define ov_pcm_seek (::VorbisFileFunctions::Get().ov_pcm_seek)
#define ov_pcm_total (::VorbisFileFunctions::Get().ov_pcm_total)
#define ov_read (::VorbisFileFunctions::Get().ov_read)
#define ov_read_float (::VorbisFileFunctions::Get().ov_read_float)
#define ov_seekable (::VorbisFileFunctions::Get().ov_seekable)
#define ov_streams (::VorbisFileFunctions::Get().ov_streams)
#endif

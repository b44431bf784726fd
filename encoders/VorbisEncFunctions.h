#pragma once

// The libvorbisenc functions the Vorbis encoder uses, reached through a table filled on first
// use (see platform's LazyLibrary): libvorbisenc's mode tables are relocated at load, a cost
// every start of the program paid when it was linked.
//
// Private to the .cpp files that call libvorbisenc: include it after the library's own
// headers, then call the functions by their own names. libvorbisenc is not linked, so any
// call that slipped past the table fails to link. Call VorbisEncFunctions::Load() before
// the first call on every path.

#include <vorbis/vorbisenc.h>

#include <string>

#define ENCODERS_VORBISENC_FUNCTIONS(X) \
  X(vorbis_encode_ctl) \
  X(vorbis_encode_init_vbr) \
  X(vorbis_encode_setup_init) \
  X(vorbis_encode_setup_managed)

struct VorbisEncFunctions {
#define ENCODERS_VORBISENC_MEMBER(name) decltype(&::name) name = nullptr;
  ENCODERS_VORBISENC_FUNCTIONS(ENCODERS_VORBISENC_MEMBER)
#undef ENCODERS_VORBISENC_MEMBER

  // Opens libvorbisenc.so.2 once; false with *error set when it or one of its functions is
  // missing.
  static bool Load(std::string* error);
  // The table, loaded on first use; call Load() first to learn whether it could be.
  static const VorbisEncFunctions& Get();
};

// The table's own file names the entries as members, not as calls.
#ifndef ENCODERS_VORBISENC_TABLE_DEFINITION
#define vorbis_encode_ctl (::VorbisEncFunctions::Get().vorbis_encode_ctl)
#define vorbis_encode_init_vbr (::VorbisEncFunctions::Get().vorbis_encode_init_vbr)
#define vorbis_encode_setup_init (::VorbisEncFunctions::Get().vorbis_encode_setup_init)
#define vorbis_encode_setup_managed (::VorbisEncFunctions::Get().vorbis_encode_setup_managed)
#endif

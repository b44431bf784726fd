#pragma once

// The libmpcdec functions the Musepack decoder uses, reached through a table filled on first
// use (see platform's LazyLibrary): linked, libmpcdec was loaded at every start of the
// program.
//
// Private to the .cpp files that call libmpcdec: include it after the library's own
// headers, then call the functions by their own names. libmpcdec is not linked, so any
// call that slipped past the table fails to link. Call MpcDecFunctions::Load() before
// the first call on every path.

#include <mpc/mpcdec.h>

#include <string>

#define DECODERS_MPCDEC_FUNCTIONS(X) \
  X(mpc_demux_decode) \
  X(mpc_demux_exit) \
  X(mpc_demux_get_info) \
  X(mpc_demux_init) \
  X(mpc_demux_pos) \
  X(mpc_demux_seek_sample) \
  X(mpc_streaminfo_get_length_samples)

struct MpcDecFunctions {
#define DECODERS_MPCDEC_MEMBER(name) decltype(&::name) name = nullptr;
  DECODERS_MPCDEC_FUNCTIONS(DECODERS_MPCDEC_MEMBER)
#undef DECODERS_MPCDEC_MEMBER

  // Opens libmpcdec.so.6 once; false with *error set when it or one of its functions is
  // missing.
  static bool Load(std::string* error);
  // The table, loaded on first use; call Load() first to learn whether it could be.
  static const MpcDecFunctions& Get();
};

// The table's own file names the entries as members, not as calls.
#ifndef DECODERS_MPCDEC_TABLE_DEFINITION
#define mpc_demux_decode (::MpcDecFunctions::Get().mpc_demux_decode)
#define mpc_demux_exit (::MpcDecFunctions::Get().mpc_demux_exit)
#define mpc_demux_get_info (::MpcDecFunctions::Get().mpc_demux_get_info)
#define mpc_demux_init (::MpcDecFunctions::Get().mpc_demux_init)
#define mpc_demux_pos (::MpcDecFunctions::Get().mpc_demux_pos)
#define mpc_demux_seek_sample (::MpcDecFunctions::Get().mpc_demux_seek_sample)
#define mpc_streaminfo_get_length_samples (::MpcDecFunctions::Get().mpc_streaminfo_get_length_samples)
#endif

#pragma once

// The libmpg123 functions the MPEG audio decoder uses, reached through a table filled on first
// use (see platform's LazyLibrary): linked, libmpg123 was loaded at every start of the
// program.
//
// Private to the .cpp files that call libmpg123: include it after the library's own
// headers, then call the functions by their own names. libmpg123 is not linked, so any
// call that slipped past the table fails to link. Call Mpg123Functions::Load() before
// the first call on every path.

#include <mpg123.h>

#include <string>

#define DECODERS_MPG123_FUNCTIONS(X) \
  X(mpg123_decode_frame) \
  X(mpg123_delete) \
  X(mpg123_encodings) \
  X(mpg123_errcode) \
  X(mpg123_feed) \
  X(mpg123_format) \
  X(mpg123_format_none) \
  X(mpg123_getformat) \
  X(mpg123_info2) \
  X(mpg123_init) \
  X(mpg123_new) \
  X(mpg123_open_feed) \
  X(mpg123_param2) \
  X(mpg123_rates) \
  X(mpg123_replace_buffer)

struct Mpg123Functions {
#define DECODERS_MPG123_MEMBER(name) decltype(&::name) name = nullptr;
  DECODERS_MPG123_FUNCTIONS(DECODERS_MPG123_MEMBER)
#undef DECODERS_MPG123_MEMBER

  // Opens libmpg123.so.0 once; false with *error set when it or one of its functions is
  // missing.
  static bool Load(std::string* error);
  // The table, loaded on first use; call Load() first to learn whether it could be.
  static const Mpg123Functions& Get();
};

// The table's own file names the entries as members, not as calls.
#ifndef DECODERS_MPG123_TABLE_DEFINITION
#define mpg123_decode_frame (::Mpg123Functions::Get().mpg123_decode_frame)
#define mpg123_delete (::Mpg123Functions::Get().mpg123_delete)
#define mpg123_encodings (::Mpg123Functions::Get().mpg123_encodings)
#define mpg123_errcode (::Mpg123Functions::Get().mpg123_errcode)
#define mpg123_feed (::Mpg123Functions::Get().mpg123_feed)
#define mpg123_format (::Mpg123Functions::Get().mpg123_format)
#define mpg123_format_none (::Mpg123Functions::Get().mpg123_format_none)
#define mpg123_getformat (::Mpg123Functions::Get().mpg123_getformat)
#define mpg123_info2 (::Mpg123Functions::Get().mpg123_info2)
#define mpg123_init (::Mpg123Functions::Get().mpg123_init)
#define mpg123_new (::Mpg123Functions::Get().mpg123_new)
#define mpg123_open_feed (::Mpg123Functions::Get().mpg123_open_feed)
#define mpg123_param2 (::Mpg123Functions::Get().mpg123_param2)
#define mpg123_rates (::Mpg123Functions::Get().mpg123_rates)
#define mpg123_replace_buffer (::Mpg123Functions::Get().mpg123_replace_buffer)
#endif

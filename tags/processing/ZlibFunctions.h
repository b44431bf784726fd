#pragma once

// zlib's CRC-32, which the ID Tag Processing effect computes over the audio, reached through a
// table filled on first use (see platform's LazyLibrary): a conversion without that effect
// does not load zlib.
//
// Private to the .cpp files that call zlib: include it after the library's own
// headers, then call the functions by their own names. zlib is not linked, so any
// call that slipped past the table fails to link. Call ZlibFunctions::Load() before
// the first call on every path.

#include <zlib.h>

#include <string>

#define TAGPROCESSING_ZLIB_FUNCTIONS(X) \
  X(crc32)

struct ZlibFunctions {
#define TAGPROCESSING_ZLIB_MEMBER(name) decltype(&::name) name = nullptr;
  TAGPROCESSING_ZLIB_FUNCTIONS(TAGPROCESSING_ZLIB_MEMBER)
#undef TAGPROCESSING_ZLIB_MEMBER

  // Opens libz.so.1 once; false with *error set when it or one of its functions is
  // missing.
  static bool Load(std::string* error);
  // The table, loaded on first use; call Load() first to learn whether it could be.
  static const ZlibFunctions& Get();
};

// The table's own file names the entries as members, not as calls.
#ifndef TAGPROCESSING_ZLIB_TABLE_DEFINITION
#define crc32 (::ZlibFunctions::Get().crc32)
#endif

// Holds the one table of FFmpeg function pointers and the three lazy libraries that fill it. The
// define must precede the header, or its macros would turn the member names below into calls
// through Get.
#define DECODERS_LIBAV_TABLE_DEFINITION 1
#include "decoders/LibavFunctions.h"

#include "platform/LazyLibrary.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
}

namespace {

LibavFunctions table;

// For av_free this yields {"av_free", &table.av_free}: the symbol's name and the slot for its
// address.
#define DECODERS_LIBAV_ENTRY(name) {#name, reinterpret_cast<void**>(&table.name)},

platform::LazyLibrary& Util() {
  // The major version comes from the headers compiled against, so the struct layouts match the
  // library: major 59 gives "libavutil.so.59".
  static platform::LazyLibrary library("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), "libavutil",
                                       {DECODERS_LIBAVUTIL_FUNCTIONS(DECODERS_LIBAV_ENTRY)});
  return library;
}

platform::LazyLibrary& Codec() {
  static platform::LazyLibrary library("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), "libavcodec",
                                       {DECODERS_LIBAVCODEC_FUNCTIONS(DECODERS_LIBAV_ENTRY)});
  return library;
}

platform::LazyLibrary& Format() {
  static platform::LazyLibrary library("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), "libavformat",
                                       {DECODERS_LIBAVFORMAT_FUNCTIONS(DECODERS_LIBAV_ENTRY)});
  return library;
}

#undef DECODERS_LIBAV_ENTRY

}  // namespace

bool LibavFunctions::Load(std::string* error) {
  return Util().Load(error) && Codec().Load(error) && Format().Load(error);
}

bool LibavFunctions::Loaded() { return Util().Loaded() && Codec().Loaded() && Format().Loaded(); }

// Does not load: before a successful Load the entries may still be null.
const LibavFunctions& LibavFunctions::Get() { return table; }

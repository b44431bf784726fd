#pragma once

// The libjpeg functions the JPEG picture codec uses, reached through a table filled on first
// use (see platform's LazyLibrary): pictures are decoded only for album art, and linked,
// libjpeg was loaded at every start of the program.
//
// Private to the .cpp files that call libjpeg: include it after the library's own
// headers, then call the functions by their own names. libjpeg is not linked, so any
// call that slipped past the table fails to link. Call JpegFunctions::Load() before
// the first call on every path.

#include <cstdio>
#include <jpeglib.h>

#include <string>

#define IMAGE_JPEG_FUNCTIONS(X) \
  X(jpeg_CreateCompress) \
  X(jpeg_CreateDecompress) \
  X(jpeg_destroy_compress) \
  X(jpeg_destroy_decompress) \
  X(jpeg_finish_compress) \
  X(jpeg_finish_decompress) \
  X(jpeg_mem_dest) \
  X(jpeg_mem_src) \
  X(jpeg_read_header) \
  X(jpeg_read_scanlines) \
  X(jpeg_save_markers) \
  X(jpeg_set_defaults) \
  X(jpeg_set_quality) \
  X(jpeg_start_compress) \
  X(jpeg_start_decompress) \
  X(jpeg_std_error) \
  X(jpeg_write_scanlines)

struct JpegFunctions {
#define IMAGE_JPEG_MEMBER(name) decltype(&::name) name = nullptr;
  IMAGE_JPEG_FUNCTIONS(IMAGE_JPEG_MEMBER)
#undef IMAGE_JPEG_MEMBER

  // Opens libjpeg.so.62 once; false with *error set when it or one of its functions is
  // missing.
  static bool Load(std::string* error);
  // The table, loaded on first use; call Load() first to learn whether it could be.
  static const JpegFunctions& Get();
};

// The table's own file names the entries as members, not as calls.
#ifndef IMAGE_JPEG_TABLE_DEFINITION
#define jpeg_CreateCompress (::JpegFunctions::Get().jpeg_CreateCompress)
#define jpeg_CreateDecompress (::JpegFunctions::Get().jpeg_CreateDecompress)
#define jpeg_destroy_compress (::JpegFunctions::Get().jpeg_destroy_compress)
#define jpeg_destroy_decompress (::JpegFunctions::Get().jpeg_destroy_decompress)
#define jpeg_finish_compress (::JpegFunctions::Get().jpeg_finish_compress)
#define jpeg_finish_decompress (::JpegFunctions::Get().jpeg_finish_decompress)
#define jpeg_mem_dest (::JpegFunctions::Get().jpeg_mem_dest)
#define jpeg_mem_src (::JpegFunctions::Get().jpeg_mem_src)
#define jpeg_read_header (::JpegFunctions::Get().jpeg_read_header)
#define jpeg_read_scanlines (::JpegFunctions::Get().jpeg_read_scanlines)
#define jpeg_save_markers (::JpegFunctions::Get().jpeg_save_markers)
#define jpeg_set_defaults (::JpegFunctions::Get().jpeg_set_defaults)
#define jpeg_set_quality (::JpegFunctions::Get().jpeg_set_quality)
#define jpeg_start_compress (::JpegFunctions::Get().jpeg_start_compress)
#define jpeg_start_decompress (::JpegFunctions::Get().jpeg_start_decompress)
#define jpeg_std_error (::JpegFunctions::Get().jpeg_std_error)
#define jpeg_write_scanlines (::JpegFunctions::Get().jpeg_write_scanlines)
#endif

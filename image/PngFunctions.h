#pragma once

// The libpng functions the PNG picture codec uses, reached through a table filled on first use
// (see platform's LazyLibrary): pictures are decoded only for album art, and linked, libpng
// and zlib were loaded at every start of the program.
//
// Private to the .cpp files that call libpng: include it after the library's own
// headers, then call the functions by their own names. libpng is not linked, so any
// call that slipped past the table fails to link. Call PngFunctions::Load() before
// the first call on every path.

#include <png.h>

#include <string>

#define IMAGE_PNG_FUNCTIONS(X) \
  X(png_create_info_struct) \
  X(png_create_read_struct) \
  X(png_create_write_struct) \
  X(png_destroy_read_struct) \
  X(png_destroy_write_struct) \
  X(png_error) \
  X(png_get_IHDR) \
  X(png_get_PLTE) \
  X(png_get_channels) \
  X(png_get_error_ptr) \
  X(png_get_io_ptr) \
  X(png_get_rowbytes) \
  X(png_get_tRNS) \
  X(png_get_valid) \
  X(png_longjmp) \
  X(png_read_image) \
  X(png_read_info) \
  X(png_read_row) \
  X(png_read_update_info) \
  X(png_set_IHDR) \
  X(png_set_PLTE) \
  X(png_set_add_alpha) \
  X(png_set_bgr) \
  X(png_set_chunk_malloc_max) \
  X(png_set_expand) \
  X(png_set_expand_gray_1_2_4_to_8) \
  X(png_set_gray_to_rgb) \
  X(png_set_interlace_handling) \
  X(png_set_longjmp_fn) \
  X(png_set_packing) \
  X(png_set_read_fn) \
  X(png_set_scale_16) \
  X(png_set_tRNS_to_alpha) \
  X(png_set_user_limits) \
  X(png_set_write_fn) \
  X(png_sig_cmp) \
  X(png_write_end) \
  X(png_write_info) \
  X(png_write_row)

struct PngFunctions {
#define IMAGE_PNG_MEMBER(name) decltype(&::name) name = nullptr;
  IMAGE_PNG_FUNCTIONS(IMAGE_PNG_MEMBER)
#undef IMAGE_PNG_MEMBER

  // Opens libpng16.so.16 once; false with *error set when it or one of its functions is
  // missing.
  static bool Load(std::string* error);
  // The table, loaded on first use; call Load() first to learn whether it could be.
  static const PngFunctions& Get();
};

// The table's own file names the entries as members, not as calls.
#ifndef IMAGE_PNG_TABLE_DEFINITION
#define png_create_info_struct (::PngFunctions::Get().png_create_info_struct)
#define png_create_read_struct (::PngFunctions::Get().png_create_read_struct)
#define png_create_write_struct (::PngFunctions::Get().png_create_write_struct)
#define png_destroy_read_struct (::PngFunctions::Get().png_destroy_read_struct)
#define png_destroy_write_struct (::PngFunctions::Get().png_destroy_write_struct)
#define png_error (::PngFunctions::Get().png_error)
#define png_get_IHDR (::PngFunctions::Get().png_get_IHDR)
#define png_get_PLTE (::PngFunctions::Get().png_get_PLTE)
#define png_get_channels (::PngFunctions::Get().png_get_channels)
#define png_get_error_ptr (::PngFunctions::Get().png_get_error_ptr)
#define png_get_io_ptr (::PngFunctions::Get().png_get_io_ptr)
#define png_get_rowbytes (::PngFunctions::Get().png_get_rowbytes)
#define png_get_tRNS (::PngFunctions::Get().png_get_tRNS)
#define png_get_valid (::PngFunctions::Get().png_get_valid)
#define png_longjmp (::PngFunctions::Get().png_longjmp)
#define png_read_image (::PngFunctions::Get().png_read_image)
#define png_read_info (::PngFunctions::Get().png_read_info)
#define png_read_row (::PngFunctions::Get().png_read_row)
#define png_read_update_info (::PngFunctions::Get().png_read_update_info)
#define png_set_IHDR (::PngFunctions::Get().png_set_IHDR)
#define png_set_PLTE (::PngFunctions::Get().png_set_PLTE)
#define png_set_add_alpha (::PngFunctions::Get().png_set_add_alpha)
#define png_set_bgr (::PngFunctions::Get().png_set_bgr)
#define png_set_chunk_malloc_max (::PngFunctions::Get().png_set_chunk_malloc_max)
#define png_set_expand (::PngFunctions::Get().png_set_expand)
#define png_set_expand_gray_1_2_4_to_8 (::PngFunctions::Get().png_set_expand_gray_1_2_4_to_8)
#define png_set_gray_to_rgb (::PngFunctions::Get().png_set_gray_to_rgb)
#define png_set_interlace_handling (::PngFunctions::Get().png_set_interlace_handling)
#define png_set_longjmp_fn (::PngFunctions::Get().png_set_longjmp_fn)
#define png_set_packing (::PngFunctions::Get().png_set_packing)
#define png_set_read_fn (::PngFunctions::Get().png_set_read_fn)
#define png_set_scale_16 (::PngFunctions::Get().png_set_scale_16)
#define png_set_tRNS_to_alpha (::PngFunctions::Get().png_set_tRNS_to_alpha)
#define png_set_user_limits (::PngFunctions::Get().png_set_user_limits)
#define png_set_write_fn (::PngFunctions::Get().png_set_write_fn)
#define png_sig_cmp (::PngFunctions::Get().png_sig_cmp)
#define png_write_end (::PngFunctions::Get().png_write_end)
#define png_write_info (::PngFunctions::Get().png_write_info)
#define png_write_row (::PngFunctions::Get().png_write_row)
#endif

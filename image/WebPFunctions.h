#pragma once

// The libwebp functions the WebP picture codec uses, reached through a table filled on first
// use (see platform's LazyLibrary): pictures are decoded only for album art, and linked,
// libwebp was loaded at every start of the program.
//
// Private to the .cpp files that call libwebp: include it after the library's own
// headers, then call the functions by their own names. libwebp is not linked, so any
// call that slipped past the table fails to link. Call WebPFunctions::Load() before
// the first call on every path.

#include <webp/decode.h>
#include <webp/encode.h>

#include <string>

#define IMAGE_WEBP_FUNCTIONS(X) \
  X(WebPDecode) \
  X(WebPEncodeBGR) \
  X(WebPEncodeBGRA) \
  X(WebPFree) \
  X(WebPFreeDecBuffer) \
  X(WebPGetFeaturesInternal) \
  X(WebPInitDecoderConfigInternal)

struct WebPFunctions {
#define IMAGE_WEBP_MEMBER(name) decltype(&::name) name = nullptr;
  IMAGE_WEBP_FUNCTIONS(IMAGE_WEBP_MEMBER)
#undef IMAGE_WEBP_MEMBER

  // Opens libwebp.so.7 once; false with *error set when it or one of its functions is
  // missing.
  static bool Load(std::string* error);
  // The table, loaded on first use; call Load() first to learn whether it could be.
  static const WebPFunctions& Get();
};

// The table's own file names the entries as members, not as calls.
#ifndef IMAGE_WEBP_TABLE_DEFINITION
#define WebPDecode (::WebPFunctions::Get().WebPDecode)
#define WebPEncodeBGR (::WebPFunctions::Get().WebPEncodeBGR)
#define WebPEncodeBGRA (::WebPFunctions::Get().WebPEncodeBGRA)
#define WebPFree (::WebPFunctions::Get().WebPFree)
#define WebPFreeDecBuffer (::WebPFunctions::Get().WebPFreeDecBuffer)
#define WebPGetFeaturesInternal (::WebPFunctions::Get().WebPGetFeaturesInternal)
#define WebPInitDecoderConfigInternal (::WebPFunctions::Get().WebPInitDecoderConfigInternal)
#endif

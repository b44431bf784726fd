#pragma once
// Two switches of libFLAC's stream encoder that its public headers leave out, although
// the library exports them: they turn constant and fixed-predictor subframes off, so that
// together with an LPC order of 0 only verbatim subframes remain ("uncompressed" FLAC).
//
// libFLAC is opened on first use (decoders/FLACFunctions.h), whose table follows the
// public headers; these two have a small table of their own over the same library. Call
// FLACSubframeSwitches::Load() before the first call, then call them by their own names.

#include <FLAC/stream_encoder.h>

#include <string>

#include "platform/LazyLibrary.h"

// Declared only for their types: libFLAC is not linked.
extern "C" {
FLAC_API FLAC__bool FLAC__stream_encoder_disable_constant_subframes(FLAC__StreamEncoder* encoder, FLAC__bool value);
FLAC_API FLAC__bool FLAC__stream_encoder_disable_fixed_subframes(FLAC__StreamEncoder* encoder, FLAC__bool value);
}

struct FLACSubframeSwitches {
  decltype(&::FLAC__stream_encoder_disable_constant_subframes) FLAC__stream_encoder_disable_constant_subframes = nullptr;
  decltype(&::FLAC__stream_encoder_disable_fixed_subframes) FLAC__stream_encoder_disable_fixed_subframes = nullptr;

  // Resolves both from libFLAC.so.12 once; false with *error set when the library or one
  // of them is missing.
  static bool Load(std::string* error) { return Library().Load(error); }
  // The table, loaded on first use; call Load() first to learn whether it could be.
  static const FLACSubframeSwitches& Get() {
    Library().Load(nullptr);
    return Table();
  }

 private:
  static FLACSubframeSwitches& Table() {
    static FLACSubframeSwitches table;
    return table;
  }
  static platform::LazyLibrary& Library() {
    static platform::LazyLibrary library(
        "libFLAC.so.12", "libFLAC",
        {{"FLAC__stream_encoder_disable_constant_subframes",
          reinterpret_cast<void**>(&Table().FLAC__stream_encoder_disable_constant_subframes)},
         {"FLAC__stream_encoder_disable_fixed_subframes",
          reinterpret_cast<void**>(&Table().FLAC__stream_encoder_disable_fixed_subframes)}});
    return library;
  }
};

#define FLAC__stream_encoder_disable_constant_subframes \
  (::FLACSubframeSwitches::Get().FLAC__stream_encoder_disable_constant_subframes)
#define FLAC__stream_encoder_disable_fixed_subframes \
  (::FLACSubframeSwitches::Get().FLAC__stream_encoder_disable_fixed_subframes)

#pragma once
// Two switches of libFLAC's stream encoder that its public headers leave out, although
// the library exports them: they turn constant and fixed-predictor subframes off, so that
// together with an LPC order of 0 only verbatim subframes remain ("uncompressed" FLAC).

#include <FLAC/stream_encoder.h>

extern "C" {
FLAC_API FLAC__bool FLAC__stream_encoder_disable_constant_subframes(FLAC__StreamEncoder* encoder, FLAC__bool value);
FLAC_API FLAC__bool FLAC__stream_encoder_disable_fixed_subframes(FLAC__StreamEncoder* encoder, FLAC__bool value);
}

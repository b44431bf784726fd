// Driver of the FLAC decoding benchmark (bench/flac/run.sh): decodes a ".flac" file
// through the "FLAC" module alone, the way the converter calls it, and prints the
// wall time and the PCM bytes. Set against the whole conversion it shows what the rest
// of the converter (engine, WAV writer) adds.
//
//   flac_bench FILE.flac

#include "bench/DecoderBench.h"
#include "decoders/clDecoder_FLAC.h"

int main(int argc, char** argv) { return RunDecoderBench<clDecoder_FLAC>("flac_bench", "FILE.flac", argc, argv); }

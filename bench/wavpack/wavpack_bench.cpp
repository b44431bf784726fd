// Driver of the WavPack decoding benchmark (bench/wavpack/run.sh): decodes a ".wv" file
// through the "WavPack" module alone, the way the converter calls it, and prints the
// wall time and the PCM bytes. Set against the whole conversion it shows what the rest
// of the converter (engine, WAV writer) adds.
//
//   wavpack_bench FILE.wv

#include "bench/DecoderBench.h"
#include "decoders/clDecoder_WavPack.h"

int main(int argc, char** argv) { return RunDecoderBench<clDecoder_WavPack>("wavpack_bench", "FILE.wv", argc, argv); }

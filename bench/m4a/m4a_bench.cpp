// Driver of the M4A decoding benchmark (bench/m4a/run.sh): decodes an ".m4a" file
// through the "M4A" module alone, the way the converter calls it, and prints the
// wall time and the PCM bytes. Set against the whole conversion it shows what the rest
// of the converter (engine, WAV writer) adds.
//
//   m4a_bench FILE.m4a

#include "bench/DecoderBench.h"
#include "decoders/clDecoder_M4A.h"

int main(int argc, char** argv) { return RunDecoderBench<clDecoder_M4A>("m4a_bench", "FILE.m4a", argc, argv); }

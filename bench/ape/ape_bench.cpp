// Driver of the Monkey's Audio decoding benchmark (bench/ape/run.sh): decodes an ".ape" file
// through the "Monkey's Audio" module alone, the way the converter calls it, and prints the
// wall time and the PCM bytes. Set against the whole conversion it shows what the rest
// of the converter (engine, WAV writer) adds.
//
//   ape_bench FILE.ape

#include "bench/DecoderBench.h"
#include "decoders/clDecoder_APE.h"

int main(int argc, char** argv) { return RunDecoderBench<clDecoder_APE>("ape_bench", "FILE.ape", argc, argv); }

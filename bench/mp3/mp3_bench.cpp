// Driver of the MP3 decoding benchmark (bench/mp3/run.sh): decodes an MPEG audio file
// through the "MP3-mpeg123" module alone, the way the converter calls it, and prints the
// wall time and the PCM bytes. Set against the whole conversion it shows what the rest
// of the converter (engine, WAV writer) adds.
//
//   mp3_bench FILE.mp3

#include "bench/DecoderBench.h"
#include "decoders/clDecoder_MP3.h"

int main(int argc, char** argv) { return RunDecoderBench<clDecoder_MP3>("mp3_bench", "FILE.mp3", argc, argv); }

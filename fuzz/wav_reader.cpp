// The WAV file reader as the engine drives it: the bytes become a file, the "Wave"
// decoder opens it (chunk scan, format, tags, properties, audio information), decodes
// every block to the end, moves to a frame and decodes the rest again, and closes. Some
// inputs ask for a decode range as well (see LLVMFuzzerTestOneInput).
//
// Besides ASan/UBSan faults it checks that the chunk table lies inside the file in file
// order, that the tag and property blobs the reader hands out are well-formed blobs,
// that plain PCM and float audio never yields more bytes than the file holds, and that
// the block loop ends.
#include <cstdint>
#include <vector>

#include "DecoderChecks.h"
#include "FuzzSupport.h"
#include "engine/ModuleRecords.h"
#include "engine/pcm/clWaveFormat.h"
#include "formats/riff/clDecoder_Wave.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  fuzz::TempFile file(data, size);
  clDecoder_Wave decoder(STNStdReport::Silent());
  fuzz::MaybeSetDecodeRange(decoder, data, size);

  STDecoderOpen request;
  const int opened = fuzz::OpenForEverything(decoder, request, file.WidePath());
  fuzz::CheckChunkTable(decoder.FileReader.RIFF, size);
  if (opened) {
    const uint16_t tag = decoder.FileReader.SourceFormat.GetFormatTag();
    fuzz::CheckOpenedDecoder(decoder, request, tag == kWaveFormatPCM || tag == kWaveFormatIEEEFloat, data, size);
  }
  decoder.Close(nullptr);
  return 0;
}

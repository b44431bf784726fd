// The AIFF file reader as the engine drives it: the bytes become a file, the "AIFF"
// decoder opens it (chunk scan, format, tags, properties, audio information), decodes
// every block to the end, moves to a frame and decodes the rest again, and closes. Some
// inputs ask for a decode range as well (see LLVMFuzzerTestOneInput).
//
// Besides ASan/UBSan faults it checks that the chunk table lies inside the file in file
// order, that the tag and property blobs are well-formed, that the announced format is
// one a block can be sized from, that the audio stays bounded by the file's size, and
// that the block loop ends (the checks the decoder targets share).
#include <cstdint>

#include "DecoderChecks.h"
#include "FuzzSupport.h"
#include "engine/ModuleRecords.h"
#include "formats/aiff/clDecoder_AIFF.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  fuzz::TempFile file(data, size, ".aif");
  clDecoder_AIFF decoder(STNStdReport::Silent());
  fuzz::MaybeSetDecodeRange(decoder, data, size);

  STDecoderOpen request;
  const int opened = fuzz::OpenForEverything(decoder, request, file.WidePath());
  fuzz::CheckChunkTable(decoder.FileReader.AIFF, size);
  if (opened) {
    // A format a block can be sized from, whatever the header said.
    const tWAVEFORMATEX& format = request.AudioInfo.WFXEx.Format;
    FUZZ_CHECK(format.nChannels != 0 && format.nSamplesPerSec != 0 && format.nBlockAlign != 0);
    FUZZ_CHECK(format.wBitsPerSample >= 8 && format.wBitsPerSample <= 64);
    fuzz::CheckOpenedDecoder(decoder, request, true, data, size);
  }
  decoder.Close(nullptr);
  return 0;
}

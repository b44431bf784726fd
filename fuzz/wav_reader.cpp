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

namespace {

void CheckChunkTable(const clRIFFHandler& riff, uint64_t fileSize) {
  uint64_t end = 12;
  for (int64_t i = 0; i < riff.Chunks.Count(); ++i) {
    const STRIFFChunk* chunk = riff.Chunks.GetAt(i);
    FUZZ_CHECK(chunk != nullptr);
    // Each header follows the previous chunk, and no payload reaches past the file.
    FUZZ_CHECK(chunk->Position >= end);
    FUZZ_CHECK(chunk->DataPosition == chunk->Position + 8);
    FUZZ_CHECK(chunk->DataPosition <= fileSize);
    FUZZ_CHECK(chunk->Size <= fileSize - chunk->DataPosition);
    end = chunk->DataPosition + chunk->Size;
  }
}

}  // namespace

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
  CheckChunkTable(decoder.FileReader.RIFF, size);
  if (opened) {
    const uint16_t tag = decoder.FileReader.SourceFormat.GetFormatTag();
    fuzz::CheckOpenedDecoder(decoder, request, tag == kWaveFormatPCM || tag == kWaveFormatIEEEFloat, data, size);
  }
  decoder.Close(nullptr);
  return 0;
}

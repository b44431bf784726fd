// The Wave64 file reader as the engine drives it: the bytes become a file, the "Wave64"
// decoder opens it (chunk scan, format, tags, properties, audio information), decodes
// every block to the end, moves to a frame and decodes the rest again, and closes. Some
// inputs ask for a decode range as well (see LLVMFuzzerTestOneInput).
//
// Besides ASan/UBSan faults it checks that the chunk table lies inside the file in file
// order on 8-byte steps, that the tag and property blobs the reader hands out are
// well-formed blobs, that plain PCM and float audio never yields more bytes than the
// file holds, and that the block loop ends.
#include <cstdint>

#include "DecoderChecks.h"
#include "FuzzSupport.h"
#include "engine/ModuleRecords.h"
#include "engine/pcm/clWaveFormat.h"
#include "formats/w64/clDecoder_Wave64.h"

namespace {

void CheckChunkTable(const clWave64Handler& handler, int64_t fileSize) {
  int64_t end = 40;
  for (int64_t i = 0; i < handler.Chunks.Count(); ++i) {
    const STWave64Chunk* chunk = handler.Chunks.GetAt(i);
    FUZZ_CHECK(chunk != nullptr);
    FUZZ_CHECK(chunk->Position == end);
    FUZZ_CHECK(chunk->Position % 8 == 0);
    FUZZ_CHECK(chunk->DataPosition == chunk->Position + 24);
    FUZZ_CHECK(chunk->Size >= 0);
    // No payload reaches past the file.
    FUZZ_CHECK(chunk->DataPosition + chunk->Size <= fileSize);
    end = chunk->DataPosition + (chunk->Size + 7) / 8 * 8;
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
  clDecoder_Wave64 decoder(STNStdReport::Silent());
  fuzz::MaybeSetDecodeRange(decoder, data, size);

  STDecoderOpen request;
  const int opened = fuzz::OpenForEverything(decoder, request, file.WidePath());
  CheckChunkTable(decoder.Reader.Handler, static_cast<int64_t>(size));
  if (opened) {
    const uint16_t tag = decoder.Reader.SourceFormat.GetFormatTag();
    fuzz::CheckOpenedDecoder(decoder, request, tag == kWaveFormatPCM || tag == kWaveFormatIEEEFloat, data, size);
  }
  decoder.Close(nullptr);
  return 0;
}

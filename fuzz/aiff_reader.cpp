// The AIFF file reader as the engine drives it: the bytes become a file, the "AIFF"
// decoder opens it (chunk scan, format, tags, properties, audio information), decodes
// every block to the end, moves to a frame and decodes the rest again, and closes. Some
// inputs ask for a decode range as well (see LLVMFuzzerTestOneInput).
//
// Besides ASan/UBSan faults it checks that the chunk table lies inside the file in file
// order, that the tag and property blobs are well-formed, that the announced format is
// one a block can be sized from, that the audio never yields more bytes than the file
// holds, and that the block loop ends.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "engine/ModuleRecords.h"
#include "formats/aiff/clDecoder_AIFF.h"
#include "foundation/containers/XMemBuffer.h"
#include "tags/NTag.h"

namespace {

// A blob the reader built must read back into the same blob.
void CheckBlob(const void* data, uint32_t size) {
  if (data == nullptr) {
    FUZZ_CHECK(size == 0);
    return;
  }
  NTag parsed;
  parsed.FromRawData(data, size);
  XMemBuffer again;
  FUZZ_CHECK(parsed.ToRawData(again));
  FUZZ_CHECK(again.used == size);
  FUZZ_CHECK(std::memcmp(again.data, data, size) == 0);
}

void CheckChunkTable(const clAIFFHandler& aiff, uint64_t fileSize) {
  uint64_t end = 12;
  for (int64_t i = 0; i < aiff.Chunks.Count(); ++i) {
    const STRIFFChunk* chunk = aiff.Chunks.GetAt(i);
    FUZZ_CHECK(chunk != nullptr);
    FUZZ_CHECK(chunk->Position >= end);
    FUZZ_CHECK(chunk->DataPosition == chunk->Position + 8);
    FUZZ_CHECK(chunk->DataPosition <= fileSize);
    FUZZ_CHECK(chunk->Size <= fileSize - chunk->DataPosition);
    end = chunk->DataPosition + chunk->Size;
  }
}

uint64_t DecodeToEnd(clDecoder_AIFF& decoder, uint64_t fileSize) {
  uint64_t total = 0;
  // Every block but the last consumes at least one byte of the file.
  const uint64_t maxBlocks = fileSize + 4;
  for (uint64_t blocks = 0;; ++blocks) {
    FUZZ_CHECK(blocks <= maxBlocks);
    STAudioBlock block{};
    if (!decoder.DecodeBlock(&block, 0.0)) break;
    if (block.Data == nullptr) FUZZ_CHECK(block.DataLen == 0);
    total += block.DataLen;
    if (block.LastBlock) break;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  fuzz::TempFile file(data, size, ".aif");
  clDecoder_AIFF decoder(STNStdReport::Silent());
  // A decode range from the second-last byte now and then: its top bit asks for one,
  // the rest pick the first frame and the length.
  if (size >= 2 && (data[size - 2] & 0x80) != 0) {
    STModuleValue range{};
    range.InValue = data[size - 2] & 0x0F;
    range.OutValue = (data[size - 2] & 0x40) != 0 ? -1 : range.InValue + ((data[size - 2] >> 4) & 3) * 50;
    FUZZ_CHECK(decoder.Set(L"Set Decode Range", &range) == 1);
  }

  STDecoderOpen request{};
  request.FileName = file.WidePath();
  request.Flags = STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps | STDecoderOpen::FillAudioInfo |
                  STDecoderOpen::PrepareToDecodeAudio;
  const int opened = decoder.Open(&request);
  CheckChunkTable(decoder.FileReader.AIFF, size);
  if (opened) {
    CheckBlob(request.Tags, request.TagsSize);
    CheckBlob(request.Properties, request.PropertiesSize);
    const tWAVEFORMATEX& format = request.AudioInfo.WFXEx.Format;
    FUZZ_CHECK(format.nChannels != 0 && format.nSamplesPerSec != 0 && format.nBlockAlign != 0);
    FUZZ_CHECK(format.wBitsPerSample >= 8 && format.wBitsPerSample <= 64);
    FUZZ_CHECK(request.AudioInfo.FileSize >= 0);
    FUZZ_CHECK(static_cast<uint64_t>(request.AudioInfo.FileSize) <= size);

    // Samples are delivered in the whole bytes the file stores them in.
    const uint64_t first = DecodeToEnd(decoder, size);
    FUZZ_CHECK(first <= static_cast<uint64_t>(size));

    const int64_t frame = size > 0 ? data[size - 1] : 0;
    if (decoder.SetPosition(frame)) {
      const uint64_t second = DecodeToEnd(decoder, size);
      FUZZ_CHECK(second <= first);
    }
  }
  decoder.Close(nullptr);
  return 0;
}

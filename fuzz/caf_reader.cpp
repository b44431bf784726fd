// The CAF reader as the engine drives it: the bytes become a file, the "CAF" decoder
// opens it (chunk walk, description, "info" tags, packet table, properties, audio
// information), decodes every block to the end, moves to a frame and decodes the rest
// again, and closes. Then the file's tags are rewritten in place and the file is read
// once more: an edit must not change the audio.
//
// Besides ASan/UBSan faults it checks that the chunk table lies inside the file in file
// order, that the tag and property blobs are well-formed blobs, that the audio never
// yields more bytes than the file holds, and that the block loop ends.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "engine/ModuleRecords.h"
#include "formats/caf/clDecoder_CAF.h"
#include "foundation/containers/XMemBuffer.h"
#include "tags/NTag.h"

namespace {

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

void CheckChunkTable(const clCAFHandler& handler, int64_t fileSize) {
  int64_t end = 8;
  for (int64_t i = 0; i < handler.Chunks.Count(); ++i) {
    const STCAFChunk* chunk = handler.Chunks.GetAt(i);
    FUZZ_CHECK(chunk != nullptr);
    FUZZ_CHECK(chunk->Position == end);
    FUZZ_CHECK(chunk->Size >= 0);
    FUZZ_CHECK(chunk->Position + 12 + chunk->Size <= fileSize);
    end = chunk->Position + 12 + chunk->Size;
  }
}

struct Pass {
  bool Opened = false;
  std::vector<uint8_t> Audio;
};

Pass Read(const wchar_t* path, size_t size, int64_t frame) {
  Pass pass;
  clDecoder_CAF decoder(STNStdReport::Silent());
  STDecoderOpen request{};
  request.FileName = path;
  request.Flags = STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps | STDecoderOpen::FillAudioInfo |
                  STDecoderOpen::PrepareToDecodeAudio;
  pass.Opened = decoder.Open(&request) != 0;
  CheckChunkTable(decoder.Reader.Handler, static_cast<int64_t>(size));
  if (pass.Opened) {
    CheckBlob(request.Tags, request.TagsSize);
    CheckBlob(request.Properties, request.PropertiesSize);
    FUZZ_CHECK(request.AudioInfo.FileSize >= 0);
    FUZZ_CHECK(static_cast<uint64_t>(request.AudioInfo.FileSize) <= size);
    const uint64_t maxBlocks = size + 4;
    for (uint64_t blocks = 0;; ++blocks) {
      FUZZ_CHECK(blocks <= maxBlocks);
      STAudioBlock block{};
      if (!decoder.DecodeBlock(&block, 0.0)) break;
      if (block.Data == nullptr) FUZZ_CHECK(block.DataLen == 0);
      const auto* bytes = static_cast<const uint8_t*>(block.Data);
      if (block.DataLen != 0) pass.Audio.insert(pass.Audio.end(), bytes, bytes + block.DataLen);
      if (block.LastBlock) break;
    }
    // Samples of at least 8 bits are delivered in whole bytes: never more than read.
    FUZZ_CHECK(pass.Audio.size() <= size);
    if (decoder.SetPosition(frame)) {
      uint64_t second = 0;
      for (uint64_t blocks = 0;; ++blocks) {
        FUZZ_CHECK(blocks <= maxBlocks);
        STAudioBlock block{};
        if (!decoder.DecodeBlock(&block, 0.0)) break;
        second += block.DataLen;
        if (block.LastBlock) break;
      }
      FUZZ_CHECK(second <= pass.Audio.size());
    }
  }
  decoder.Close(nullptr);
  return pass;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  fuzz::TempFile file(data, size, ".caf");
  const int64_t frame = size > 0 ? data[size - 1] : 0;
  const Pass before = Read(file.WidePath(), size, frame);

  // The tag edit: one new item merged with the file's own tags.
  NTag tags;
  tags.AddTag(L"Title", L"Fuzz");
  XMemBuffer blob;
  FUZZ_CHECK(tags.ToRawData(blob));
  const bool written = clCAFFileDecoder::WriteIDTags(file.WidePath(), blob.data, blob.used, STNStdReport::Silent());
  std::vector<uint8_t> edited;
  FUZZ_CHECK(fuzz::ReadWholeFile(file.Path(), edited));
  const Pass after = Read(file.WidePath(), edited.size(), frame);
  if (written && before.Opened) {
    FUZZ_CHECK(after.Opened);
    FUZZ_CHECK(after.Audio == before.Audio);
  }
  return 0;
}

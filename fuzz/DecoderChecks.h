#pragma once
// Checks the decoder targets share: the blobs a decoder hands out, and its block loop.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "engine/ModuleRecords.h"
#include "foundation/containers/XMemBuffer.h"
#include "tags/NTag.h"

namespace fuzz {

// A blob the reader built must read back into the same blob.
inline void CheckBlob(const void* data, uint32_t size) {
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

// Decodes to the last block; returns the bytes delivered. The loop must end: every
// block but the last consumes at least one byte of the file.
template <class Decoder>
uint64_t DecodeToEnd(Decoder& decoder, uint64_t fileSize) {
  uint64_t total = 0;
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

// Asks for a decode range now and then: the top bit of the input's second-last byte
// asks for one, the rest pick the first frame and the length.
template <class Decoder>
void MaybeSetDecodeRange(Decoder& decoder, const uint8_t* data, size_t size) {
  if (size < 2 || (data[size - 2] & 0x80) == 0) return;
  STModuleValue range{};
  range.InValue = data[size - 2] & 0x0F;
  range.OutValue = (data[size - 2] & 0x40) != 0 ? -1 : range.InValue + ((data[size - 2] >> 4) & 3) * 50;
  FUZZ_CHECK(decoder.Set(L"Set Decode Range", &range) == 1);
}

// Opens the file at path with every step a conversion and a tag reader ask for; the
// module's answer.
template <class Decoder>
int OpenForEverything(Decoder& decoder, STDecoderOpen& request, const wchar_t* path) {
  request = STDecoderOpen{};
  request.FileName = path;
  request.Flags = STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps | STDecoderOpen::FillAudioInfo |
                  STDecoderOpen::PrepareToDecodeAudio;
  return decoder.Open(&request);
}

// The checks after an Open with every flag: the blobs, the audio size, a decode to
// the end and a second one from a frame the input picks. plain: PCM or float audio,
// which grows at most from 4 to 32 bits a sample in the conversion.
template <class Decoder>
void CheckOpenedDecoder(Decoder& decoder, const STDecoderOpen& request, bool plain, const uint8_t* data,
                        size_t size) {
  CheckBlob(request.Tags, request.TagsSize);
  CheckBlob(request.Properties, request.PropertiesSize);
  FUZZ_CHECK(request.AudioInfo.FileSize >= 0);
  FUZZ_CHECK(static_cast<uint64_t>(request.AudioInfo.FileSize) <= size);
  const uint64_t first = DecodeToEnd(decoder, size);
  if (plain) FUZZ_CHECK(first <= 8 * static_cast<uint64_t>(size));
  const int64_t frame = size > 0 ? data[size - 1] : 0;
  if (decoder.SetPosition(frame)) {
    const uint64_t second = DecodeToEnd(decoder, size);
    if (plain) FUZZ_CHECK(second <= first);
  }
}

}  // namespace fuzz

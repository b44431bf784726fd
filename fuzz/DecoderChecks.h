#pragma once
// Checks the decoder targets share: the blobs a decoder hands out, and its block loop.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "engine/ModuleRecords.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/settings/XRegistry.h"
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

// The chunk table of a RIFF or AIFF reader lies inside the file in file order: each
// 8-byte header follows the previous chunk, and no payload reaches past the file.
template <class Handler>
void CheckChunkTable(const Handler& handler, uint64_t fileSize) {
  uint64_t end = 12;
  for (int64_t i = 0; i < handler.Chunks.Count(); ++i) {
    const auto* chunk = handler.Chunks.GetAt(i);
    FUZZ_CHECK(chunk != nullptr);
    FUZZ_CHECK(chunk->Position >= end);
    FUZZ_CHECK(chunk->DataPosition == chunk->Position + 8);
    FUZZ_CHECK(chunk->DataPosition <= fileSize);
    FUZZ_CHECK(chunk->Size <= fileSize - chunk->DataPosition);
    end = chunk->DataPosition + chunk->Size;
  }
}

// A codec option in the settings store, written only when its value changes: every write
// touches the settings file.
class CodecOption {
 public:
  explicit CodecOption(const wchar_t* name) : name_(name) {}
  void Set(uint32_t value) {
    if (static_cast<int64_t>(value) == last_) return;
    XRegistry::SetDWORD(value, name_, L"HKCU", L"Software\\Lindqvar\\Kavora\\CodecOptions");
    last_ = value;
  }

 private:
  const wchar_t* name_;
  int64_t last_ = -1;
};

// One pass of at most maxBlocks blocks: a file may hold (or announce) far more audio than
// a run should decode, so the pass stops there, which is not a finding. Every block holds
// whole frames of the format the audio information gave and fits the decode buffer; with
// frames given, no more frames come out of the pass than that.
template <class Decoder>
void DecodeWholeFrames(Decoder& decoder, const tWAVEFORMATEX& format, int maxBlocks, int64_t frames = -1) {
  uint64_t bytes = 0;
  for (int blocks = 0; blocks < maxBlocks; ++blocks) {
    STAudioBlock block{};
    if (!decoder.DecodeBlock(&block, 0.0)) return;
    if (block.Data == nullptr) FUZZ_CHECK(block.DataLen == 0);
    const tWAVEFORMATEX& named = block.Info.WFXEx.Format;
    FUZZ_CHECK(named.nBlockAlign == format.nBlockAlign);
    FUZZ_CHECK(named.nBlockAlign != 0);
    FUZZ_CHECK(block.DataLen % named.nBlockAlign == 0);
    FUZZ_CHECK(block.DataLen <= decoder.DecodeBuffer.size);
    bytes += block.DataLen;
    if (frames >= 0) FUZZ_CHECK(bytes / named.nBlockAlign <= static_cast<uint64_t>(frames));
    if (block.LastBlock) return;
  }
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

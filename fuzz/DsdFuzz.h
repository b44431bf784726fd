#pragma once
// The DSD decoder as the engine drives it, shared by the DSF and DSDIFF targets: the
// input (behind the file kind's four magic bytes) becomes a file, the "DSD-sacd"
// decoder opens it in DoP or PCM mode (the last input byte picks the mode, a decode
// range and the output rate), decodes every block, moves to a frame and decodes the
// rest again, and closes.
//
// Besides ASan/UBSan faults it checks that the block loop ends, that DoP output keeps
// its alternating markers and never gives more samples than the file has DSD bytes, and
// that PCM output never runs past the stated total length.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "engine/ModuleRecords.h"
#include "foundation/settings/XRegistry.h"
#include "formats/dsd/clDecoder_DSD.h"

namespace dsdfuzz {

struct Totals {
  uint64_t Bytes = 0;
};

inline uint64_t DecodeToEnd(clDecoder_DSD& decoder, uint64_t fileSize, bool dop, bool& markerOdd) {
  uint64_t total = 0;
  // Every block but the last consumes at least 128 bytes of the file (or ends it).
  const uint64_t maxBlocks = fileSize / 128 + 8;
  for (uint64_t blocks = 0;; ++blocks) {
    FUZZ_CHECK(blocks <= maxBlocks);
    STAudioBlock block{};
    if (!decoder.DecodeBlock(&block, 0.0)) break;
    if (block.Data == nullptr) FUZZ_CHECK(block.DataLen == 0);
    if (dop && block.DataLen > 0) {
      const uint8_t* p = static_cast<const uint8_t*>(block.Data);
      const uint32_t frameBytes = 3u * decoder.Channels;
      FUZZ_CHECK(block.DataLen % frameBytes == 0);
      for (uint32_t at = 0; at < block.DataLen; at += frameBytes) {
        for (uint32_t c = 0; c < decoder.Channels; ++c) FUZZ_CHECK(p[at + 3 * c + 2] == (markerOdd ? 0xFA : 0x05));
        markerOdd = !markerOdd;
      }
    }
    total += block.DataLen;
    if (block.LastBlock) break;
  }
  return total;
}

inline int Run(const uint8_t* data, size_t size, const char (&magic)[5]) {
  const fuzz::AllocationCap cap(size);
  std::vector<uint8_t> bytes(magic, magic + 4);
  bytes.insert(bytes.end(), data, data + size);
  fuzz::TempFile file(bytes.data(), bytes.size(), magic[0] == 'D' ? ".dsf" : ".dff");
  const uint8_t control = size > 0 ? data[size - 1] : 0;
  const bool dop = (control & 1) != 0;
  // Output rates from the list; the resampling ones cost the most, so they come up
  // in one input of eight.
  const uint32_t rateSetting = (control & 0x0E) == 0x0E ? (control >> 5) : 6;
  // A settings write replaces the settings file safely (and slowly): only on a change.
  static uint32_t lastSetting = 0xFFFFFFFFu;
  if (rateSetting != lastSetting) {
    XRegistry::SetDWORD(rateSetting, L"DSDDownSample1", L"HKCU", L"Software\\Lindqvar\\Kavora\\CodecOptions");
    lastSetting = rateSetting;
  }

  clDecoder_DSD decoder(STNStdReport::Silent());
  STModuleValue value{};
  decoder.Set(dop ? L"ForceDOP" : L"ForceNoneDOP", &value);
  if ((control & 0x10) != 0) {
    value.InValue = size > 1 ? data[size - 2] * 16 : 0;
    value.OutValue = (control & 0x80) != 0 ? -1 : value.InValue + 2000;
    FUZZ_CHECK(decoder.Set(L"Set Decode Range", &value) == 1);
  }
  STDecoderOpen request{};
  request.FileName = file.WidePath();
  request.Flags = STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps | STDecoderOpen::FillAudioInfo |
                  STDecoderOpen::PrepareToDecodeAudio;
  if (decoder.Open(&request)) {
    FUZZ_CHECK(decoder.Channels >= 1 && decoder.Channels <= clDecoder_DSD::kMaxChannels);
    FUZZ_CHECK(decoder.DataSize <= bytes.size());
    bool markerOdd = decoder.DoPMarkerOdd;
    const uint64_t first = DecodeToEnd(decoder, bytes.size(), dop, markerOdd);
    if (dop) {
      // Two DSD bytes a sample; a DSF block may be padded to its full size.
      FUZZ_CHECK(first <= 3 * (bytes.size() + static_cast<uint64_t>(decoder.ReadBlockSize)));
    } else {
      FUZZ_CHECK(first <= static_cast<uint64_t>(decoder.TotalFrames) * decoder.OutputFormat.GetBlockAlign());
    }
    const int64_t frame = size > 2 ? data[size - 3] * 64 : 0;
    if (decoder.SetPosition(frame)) {
      markerOdd = decoder.DoPMarkerOdd;
      DecodeToEnd(decoder, bytes.size(), dop, markerOdd);
    }
  }
  decoder.Close(nullptr);
  return 0;
}

}  // namespace dsdfuzz

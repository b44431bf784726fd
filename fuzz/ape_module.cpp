// The Monkey's Audio module end to end, as the engine drives it: the bytes become an
// ".ape" file, the module opens it (header check, demuxer, decoder, tags, properties,
// audio information), decodes every block to the end, moves to a frame and decodes
// again, and closes.
//
// The first input byte picks the mode: bit 0 ignores decoding errors, bit 2 sets a decode
// range (from the upper bits), bit 3 adds the second pass from a frame. The rest is the
// file.
//
// Besides ASan/UBSan faults it checks that the tag and property blobs are well formed,
// that every block holds whole frames of the format the audio information gave and fits
// the decode buffer, that no more audio comes out than the header announced, and that
// the block loop ends.
#include <cstdint>
#include <cstring>

#include "DecoderChecks.h"
#include "FuzzSupport.h"
#include "decoders/clDecoder_APE.h"
#include "engine/ModuleRecords.h"
#include "foundation/settings/XRegistry.h"

namespace {

// Blocks of one pass: a small file may announce far more audio than a run should decode
// (its frames then fail their checksums one by one), so the pass stops there.
constexpr int kMaxBlocks = 200;

void DecodePass(clDecoder_APE& decoder, const tWAVEFORMATEX& format, int64_t frames) {
  uint64_t bytes = 0;
  for (int blocks = 0; blocks < kMaxBlocks; ++blocks) {
    STAudioBlock block{};
    if (!decoder.DecodeBlock(&block, 0.0))
      return;
    if (block.Data == nullptr)
      FUZZ_CHECK(block.DataLen == 0);
    const tWAVEFORMATEX& named = block.Info.WFXEx.Format;
    FUZZ_CHECK(named.nBlockAlign == format.nBlockAlign);
    FUZZ_CHECK(named.nBlockAlign != 0);
    FUZZ_CHECK(block.DataLen % named.nBlockAlign == 0);
    FUZZ_CHECK(block.DataLen <= decoder.DecodeBuffer.size);
    bytes += block.DataLen;
    FUZZ_CHECK(bytes / named.nBlockAlign <= static_cast<uint64_t>(frames));
    if (block.LastBlock)
      return;
  }
}

int lastIgnore = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const uint8_t mode = data[0];
  // Writing the setting touches the settings file: only when it changes.
  const int ignore = mode & 1;
  if (ignore != lastIgnore) {
    XRegistry::SetDWORD(static_cast<uint32_t>(ignore), L"ApeIgnoreErrors", L"HKCU",
                        L"Software\\Lindqvar\\Kavora\\CodecOptions");
    lastIgnore = ignore;
  }
  const fuzz::AllocationCap cap(size);
  fuzz::TempFile file(data + 1, size - 1, ".ape");
  clDecoder_APE decoder(STNStdReport::Silent());
  STModuleValue value{};
  if ((mode & 4) != 0) {
    value.InValue = (mode >> 4) * 3000;
    value.OutValue = (mode & 0x80) != 0 ? -1 : value.InValue + 20000;
    FUZZ_CHECK(decoder.Set(L"Set Decode Range", &value) == 1);
  }
  STDecoderOpen request{};
  request.FileName = file.WidePath();
  request.Flags = STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps | STDecoderOpen::FillAudioInfo |
                  STDecoderOpen::PrepareToDecodeAudio;
  if (decoder.Open(&request)) {
    fuzz::CheckBlob(request.Tags, request.TagsSize);
    fuzz::CheckBlob(request.Properties, request.PropertiesSize);
    FUZZ_CHECK(request.AudioInfo.Lengthmsec >= 0);
    FUZZ_CHECK(decoder.LengthFrames == decoder.Header.TotalBlocks);
    const tWAVEFORMATEX format = request.AudioInfo.WFXEx.Format;
    DecodePass(decoder, format, decoder.LengthFrames);
    if ((mode & 8) != 0 && decoder.SetPosition(size > 1 ? data[size - 1] * 1021 : 0))
      DecodePass(decoder, format, decoder.LengthFrames);
  }
  decoder.Close(nullptr);
  return 0;
}

// The FLAC module end to end, as the engine drives it: the bytes become a ".flac" file
// (".oga" when the mode says so), the module opens it (metadata, Vorbis comments,
// pictures, properties, audio information), decodes every block to the end, moves to a
// frame and decodes again, and closes.
//
// The first input byte picks the mode: bit 0 ignores decoding errors, bit 1 reads the
// file as Ogg FLAC, bit 2 sets a decode range, bit 3 adds the second pass from a frame.
// The rest is the file.
//
// Besides ASan/UBSan faults it checks that the tag and property blobs are well formed,
// that every block holds whole frames of the format it names and fits the format the
// audio information gave, and that the block loop ends.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "decoders/clDecoder_FLAC.h"
#include "engine/ModuleRecords.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/settings/XRegistry.h"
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

// Blocks of one pass; a file may legitimately hold far more audio than a run should
// decode, so the pass stops there (not a finding).
constexpr int kMaxBlocks = 400;

void DecodePass(clDecoder_FLAC& decoder, const tWAVEFORMATEX& format) {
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
    XRegistry::SetDWORD(static_cast<uint32_t>(ignore), L"FLACIgnoreErrors", L"HKCU",
                        L"Software\\Lindqvar\\Kavora\\CodecOptions");
    lastIgnore = ignore;
  }
  const fuzz::AllocationCap cap(size);
  fuzz::TempFile file(data + 1, size - 1, (mode & 2) != 0 ? ".oga" : ".flac");
  clDecoder_FLAC decoder(STNStdReport::Silent());
  STModuleValue value{};
  if ((mode & 4) != 0) {
    value.InValue = (mode >> 4) * 1000;
    value.OutValue = (mode & 0x80) != 0 ? -1 : value.InValue + 5000;
    FUZZ_CHECK(decoder.Set(L"Set Decode Range", &value) == 1);
  }
  STDecoderOpen request{};
  request.FileName = file.WidePath();
  request.Flags = STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps | STDecoderOpen::FillAudioInfo |
                  STDecoderOpen::PrepareToDecodeAudio;
  if (decoder.Open(&request)) {
    CheckBlob(request.Tags, request.TagsSize);
    CheckBlob(request.Properties, request.PropertiesSize);
    FUZZ_CHECK(request.AudioInfo.Lengthmsec >= 0);
    const tWAVEFORMATEX format = request.AudioInfo.WFXEx.Format;
    DecodePass(decoder, format);
    if ((mode & 8) != 0 && decoder.SetPosition(size > 1 ? data[size - 1] * 97 : 0))
      DecodePass(decoder, format);
  }
  decoder.Close(nullptr);
  return 0;
}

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

#include "DecoderChecks.h"
#include "FuzzSupport.h"
#include "decoders/clDecoder_APE.h"
#include "engine/ModuleRecords.h"

namespace {

// Blocks of one pass: a small file may announce far more audio than a run should decode
// (its frames then fail their checksums one by one), so the pass stops there.
constexpr int kMaxBlocks = 200;

fuzz::CodecOption ignoreErrors(L"ApeIgnoreErrors");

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
  ignoreErrors.Set(mode & 1);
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
  if (fuzz::OpenForEverything(decoder, request, file.WidePath())) {
    fuzz::CheckBlob(request.Tags, request.TagsSize);
    fuzz::CheckBlob(request.Properties, request.PropertiesSize);
    FUZZ_CHECK(request.AudioInfo.Lengthmsec >= 0);
    FUZZ_CHECK(decoder.LengthFrames == decoder.Header.TotalBlocks);
    const tWAVEFORMATEX format = request.AudioInfo.WFXEx.Format;
    fuzz::DecodeWholeFrames(decoder, format, kMaxBlocks, decoder.LengthFrames);
    if ((mode & 8) != 0 && decoder.SetPosition(size > 1 ? data[size - 1] * 1021 : 0))
      fuzz::DecodeWholeFrames(decoder, format, kMaxBlocks, decoder.LengthFrames);
  }
  decoder.Close(nullptr);
  return 0;
}

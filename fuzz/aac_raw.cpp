// The raw AAC stream decoder end to end, as the M4A module hands it a ".aac" file: the
// bytes become the file, the decoder opens it (framing, leading and trailing tags, the
// bit rate and length scan, tags, properties, audio information), decodes every block
// to the end, and closes.
//
// The first input byte picks the output depth (bits 0 and 1: 16, 24 or 32 bits); the
// rest is the file.
//
// Besides ASan/UBSan faults it checks that the tag and property blobs are well formed,
// that every block holds whole frames of the format the audio information gave and fits
// the decode buffer, and that the block loop ends.
#include <cstdint>

#include "DecoderChecks.h"
#include "FuzzSupport.h"
#include "decoders/clDecoder_AAC.h"
#include "engine/ModuleRecords.h"

namespace {

constexpr int kMaxBlocks = 400;
fuzz::CodecOption decodeTo(L"aacDecodeTo");

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  decodeTo.Set(data[0] & 3);
  // An ADIF stream is held whole while it decodes.
  const fuzz::AllocationCap cap(size, 32u << 20, 64);
  fuzz::TempFile file(data + 1, size - 1, ".aac");
  clDecoder_AAC decoder(STNStdReport::Silent());
  STDecoderOpen request{};
  if (fuzz::OpenForEverything(decoder, request, file.WidePath())) {
    fuzz::CheckBlob(request.Tags, request.TagsSize);
    fuzz::CheckBlob(request.Properties, request.PropertiesSize);
    FUZZ_CHECK(request.AudioInfo.Lengthmsec >= 0);
    const tWAVEFORMATEX format = request.AudioInfo.WFXEx.Format;
    FUZZ_CHECK(format.nBlockAlign != 0);
    for (int blocks = 0; blocks < kMaxBlocks; ++blocks) {
      STAudioBlock block{};
      if (!decoder.DecodeBlock(&block, 0.0)) break;
      FUZZ_CHECK(block.Info.WFXEx.Format.nBlockAlign == format.nBlockAlign);
      FUZZ_CHECK(block.DataLen % format.nBlockAlign == 0);
      FUZZ_CHECK(block.DataLen <= decoder.DecodeBuffer.size);
      if (block.LastBlock) break;
    }
  }
  decoder.Close(nullptr);
  return 0;
}

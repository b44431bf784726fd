// The Musepack module end to end, as the engine drives it: the bytes become a ".mpc" file,
// the module opens it (libmpcdec's demuxer through the reader callbacks, APEv2 and ID3v1
// tags, ReplayGain from the stream header, properties, audio information), decodes every
// block to the end, moves to a sample and decodes again, and closes; then, when the mode
// asks, tags with ReplayGain values are written into the file (the APE tag and the
// version 7 header), one field and then whole tags are deleted, and the file is opened
// and decoded once more.
//
// The first input byte picks the mode: bit 0 float output, bit 2 a decode range, bit 3
// the second pass from a sample, bit 4 the tag writes. The rest is the file.
//
// Besides ASan/UBSan faults it checks that the tag and property blobs are well formed,
// that every block holds whole frames of the format it names and fits the decode buffer,
// and that the block loop ends.
#include <cstdint>

#include "DecoderChecks.h"
#include "FuzzSupport.h"
#include "decoders/clDecoder_Musepack.h"
#include "engine/ModuleRecords.h"
#include "foundation/containers/XMemBuffer.h"
#include "tags/NTag.h"

namespace {

// Blocks of one pass. A stream header may state far more audio than a run should decode
// (up to 2^32 frames), so the pass stops there; that is not a finding, but a stream that
// ends must say so on a later block.
constexpr int kMaxBlocks = 400;

void OpenAndDecode(const wchar_t* path, uint8_t mode, const uint8_t* data, size_t size) {
  clDecoder_Musepack decoder(STNStdReport::Silent());
  STModuleValue value{};
  if ((mode & 4) != 0) {
    value.InValue = (mode >> 5) * 3000;
    value.OutValue = (mode & 0x80) != 0 ? -1 : value.InValue + 20000;
    FUZZ_CHECK(decoder.Set(L"Set Decode Range", &value) == 1);
  }
  STDecoderOpen request{};
  if (fuzz::OpenForEverything(decoder, request, path)) {
    fuzz::CheckBlob(request.Tags, request.TagsSize);
    fuzz::CheckBlob(request.Properties, request.PropertiesSize);
    FUZZ_CHECK(request.AudioInfo.Lengthmsec >= 0);
    const tWAVEFORMATEX format = request.AudioInfo.WFXEx.Format;
    fuzz::DecodeWholeFrames(decoder, format, kMaxBlocks);
    if ((mode & 8) != 0 && decoder.SetPosition(size > 1 ? data[size - 1] * 997 : 0))
      fuzz::DecodeWholeFrames(decoder, format, kMaxBlocks);
  }
  decoder.Close(nullptr);
}

fuzz::CodecOption decodeTo(L"MPCDecodeTo");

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
  decodeTo.Set((mode & 1) != 0 ? 3 : 0);
  const fuzz::AllocationCap cap(size);
  fuzz::TempFile file(data + 1, size - 1, ".mpc");
  OpenAndDecode(file.WidePath(), mode, data, size);
  if ((mode & 16) == 0)
    return 0;

  clDecoder_Musepack writer(STNStdReport::Silent());
  NTag tags;
  tags.AddTag(L"Title", L"T");
  tags.AddTag(L"replaygain_track_gain", L"-6.5 dB");
  tags.AddTag(L"replaygain_track_peak", L"0.8");
  tags.AddTag(L"replaygain_album_gain", L"1e9");
  XMemBuffer blob;
  FUZZ_CHECK(tags.ToRawData(blob));
  STModuleValue value{};
  value.Text1 = file.WidePath();
  value.Data = blob.data;
  value.Choice = static_cast<int32_t>(blob.used);
  writer.Set(L"IDTags", &value);
  OpenAndDecode(file.WidePath(), mode & ~16, data, size);
  const wchar_t names[] = L"Title\0replaygain_track_peak\0";
  writer.DeleteATag(file.WidePath(), names);
  writer.DeleteATag(file.WidePath(), nullptr);
  OpenAndDecode(file.WidePath(), mode & ~16, data, size);
  return 0;
}

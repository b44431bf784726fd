// The MP3 module end to end, as the engine drives it: the bytes become a ".mp3" file, the
// module opens it (tags of three formats, the captured ID3v2 tag, properties, audio
// information), decodes every block to the end, moves to a frame and decodes again,
// and closes; or, in packet mode, takes the bytes as packets the way MPEG audio inside
// a WAV file reaches it, and asks for what the module still holds after the last one.
// Then tags are written into the file and removed again. Every file is also opened for
// its headers alone first (format, properties and tags without the decoding set up).
//
// The first input byte picks the mode: bit 0 reports decoding errors as errors, bit 1
// sets a decode range, bit 2 adds the second pass from a frame, bit 3 asks for float
// output, bit 4 is packet mode, bit 5 writes and deletes tags. The rest is the file.
//
// Besides ASan/UBSan faults it checks that the tag and property blobs are well formed,
// that every block holds whole frames of the format it names, and that the block loop
// ends.
#include <cstdint>

#include "DecoderChecks.h"
#include "FuzzSupport.h"
#include "decoders/clDecoder_MP3.h"
#include "engine/ModuleRecords.h"
#include "foundation/containers/XMemBuffer.h"
#include "tags/NTag.h"

namespace {

constexpr int kMaxBlocks = 400;

void CheckBlock(const STAudioBlock& block) {
  if (block.Data == nullptr)
    FUZZ_CHECK(block.DataLen == 0);
  const tWAVEFORMATEX& named = block.Info.WFXEx.Format;
  if (block.DataLen != 0) {
    FUZZ_CHECK(named.nBlockAlign != 0);
    FUZZ_CHECK(block.DataLen % named.nBlockAlign == 0);
  }
}

void DecodePass(clDecoder_MP3& decoder) {
  for (int blocks = 0; blocks < kMaxBlocks; ++blocks) {
    STAudioBlock block{};
    if (!decoder.DecodeBlock(&block, 0.0))
      return;
    CheckBlock(block);
    FUZZ_CHECK(block.DataLen <= decoder.DecodeBuffer.size);
    if (block.LastBlock)
      return;
  }
}

void PacketPass(clDecoder_MP3& decoder, const uint8_t* bytes, size_t size, uint8_t step) {
  const size_t chunk = 1 + static_cast<size_t>(step) * 37;
  STAudioBlock block{};
  for (size_t at = 0; at < size; at += chunk) {
    block = STAudioBlock{};
    block.Data = const_cast<uint8_t*>(bytes + at);
    block.DataLen = static_cast<uint32_t>(std::min(chunk, size - at));
    block.LastBlock = at + chunk >= size ? 1 : 0;
    if (!decoder.DecodeBlock(&block, 0.0))
      return;
    CheckBlock(block);
  }
  // Samples of a format that changed inside the last packet come in further calls with
  // no bytes; each brings at least one frame of the stream, so they end.
  for (size_t more = 0; block.LastBlock == 0; ++more) {
    FUZZ_CHECK(more <= size);
    block = STAudioBlock{};
    block.LastBlock = 1;
    if (!decoder.DecodeBlock(&block, 0.0))
      return;
    CheckBlock(block);
  }
}

fuzz::CodecOption decodeErrors(L"Mp3DecodeErrors");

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
  decodeErrors.Set(mode & 1);
  const fuzz::AllocationCap cap(size);
  fuzz::TempFile file(data + 1, size - 1, ".mp3");
  {
    clDecoder_MP3 decoder(STNStdReport::Silent());
    STModuleValue value{};
    if ((mode & 2) != 0) {
      value.InValue = (mode >> 6) * 700;
      value.OutValue = (mode & 0x80) != 0 ? -1 : value.InValue + 3000;
      FUZZ_CHECK(decoder.Set(L"Set Decode Range", &value) == 1);
    }
    if ((mode & 8) != 0) {
      value = STModuleValue{};
      value.Text1 = L"Highest Quality";
      decoder.Set(L"Decode As", &value);
    }
    STDecoderOpen request{};
    if ((mode & 16) != 0) {
      request.Flags = STDecoderOpen::ExternalPackets;
      if (decoder.Open(&request))
        PacketPass(decoder, data + 1, size - 1, mode);
    } else {
      // First as the library index and the pool's decision open it: from the headers
      // alone, with no decoding set up.
      STDecoderOpen headers{};
      headers.FileName = file.WidePath();
      headers.Flags = STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps | STDecoderOpen::FillAudioInfo |
                      STDecoderOpen::HeadersOnly;
      clDecoder_MP3 header(STNStdReport::Silent());
      const bool headersOpened = header.Open(&headers) != 0;
      if (headersOpened) {
        fuzz::CheckBlob(headers.Tags, headers.TagsSize);
        fuzz::CheckBlob(headers.Properties, headers.PropertiesSize);
        FUZZ_CHECK(headers.AudioInfo.Lengthmsec >= 0);
        FUZZ_CHECK(headers.AudioInfo.WFXEx.Format.nChannels != 0 && headers.AudioInfo.WFXEx.Format.nSamplesPerSec != 0);
        // Nothing can be decoded after it.
        STAudioBlock block{};
        FUZZ_CHECK(header.DecodeBlock(&block, 0.0) == 0 || block.DataLen == 0);
      }
      header.Close(nullptr);
      request.FileName = file.WidePath();
      request.Flags = STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps | STDecoderOpen::FillAudioInfo |
                      STDecoderOpen::PrepareToDecodeAudio;
      if (decoder.Open(&request)) {
        fuzz::CheckBlob(request.Tags, request.TagsSize);
        fuzz::CheckBlob(request.Properties, request.PropertiesSize);
        FUZZ_CHECK(request.AudioInfo.Lengthmsec >= 0);
        DecodePass(decoder);
        if ((mode & 4) != 0 && decoder.SetPosition(size > 1 ? data[size - 1] * 97 : 0))
          DecodePass(decoder);
      }
    }
    decoder.Close(nullptr);
  }
  if ((mode & 32) != 0) {
    NTag tags;
    tags.AddTag(L"TITLE", L"A title longer than thirty characters, for ID3v2");
    tags.AddTag(L"ARTIST", L"A\rB");
    XMemBuffer blob;
    FUZZ_CHECK(tags.ToRawData(blob));
    clDecoder_MP3 writer(STNStdReport::Silent());
    STModuleValue value{};
    value.Text1 = file.WidePath();
    value.Data = blob.data;
    value.Choice = static_cast<int32_t>(blob.size);
    writer.Set(L"IDTags", &value);
    STDecoderOpen request{};
    request.FileName = file.WidePath();
    request.Flags = STDecoderOpen::ReadIDTags;
    if (writer.Open(&request))
      fuzz::CheckBlob(request.Tags, request.TagsSize);
    writer.Close(nullptr);
    writer.DeleteATag(file.WidePath(), nullptr);
  }
  return 0;
}

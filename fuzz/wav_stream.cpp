// The WAV stream reader, fed the bytes as a forward-only source twice: once through a
// pipe (no length, no seeking: a stream without a stated length) and once from an
// in-memory file that states its length but may not seek (a download with a length).
// The reader walks to the audio, hands out its (empty) tags, properties and audio
// information, and decodes every block to the end.
//
// Besides ASan/UBSan faults it checks that the blobs it hands out are well-formed, that
// it never moves a source that cannot seek, that plain PCM and float audio never yields
// more bytes than the stream held, that the block loop ends, and that where the file
// reader finds the same format record and audio bytes, both deliver the same samples.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "engine/ModuleRecords.h"
#include "engine/pcm/clWaveFormat.h"
#include "formats/riff/clWaveFileDecoder.h"
#include "formats/riff/clWaveStreamDecoder.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/net/XFileHTTP.h"
#include "tags/NTag.h"

namespace {

void CheckBlob(const XMemBuffer* blob) {
  if (blob == nullptr) return;
  NTag parsed;
  parsed.FromRawData(blob->data, static_cast<int64_t>(blob->used));
  XMemBuffer again;
  FUZZ_CHECK(parsed.ToRawData(again));
  FUZZ_CHECK(again.used == blob->used);
  FUZZ_CHECK(blob->used == 0 || std::memcmp(again.data, blob->data, blob->used) == 0);
}

// Decodes the whole range into out; false when a step failed.
template <class Reader>
bool DecodeAll(Reader& reader, std::vector<uint8_t>& out) {
  out.clear();
  STkVAudioInfo info{};
  if (!reader.FillAudioInfo(info) || !reader.PrepareToDecodeAudio(info)) return false;
  for (;;) {
    STAudioBlock block{};
    if (!reader.DecodeBlock(block)) return false;
    if (block.DataLen != 0) {
      const auto* bytes = static_cast<const uint8_t*>(block.Data);
      out.insert(out.end(), bytes, bytes + block.DataLen);
    }
    if (block.LastBlock) return true;
  }
}

// Where the file reader and the stream reader find the same format record and the same
// audio, they must deliver the same samples.
void CompareWithFileReader(const uint8_t* data, size_t size) {
  std::vector<uint8_t> fromStream;
  std::vector<uint8_t> fromFile;
  fuzz::MemFd streamFile(data, size);
  XFileHTTP source;
  source.Attach(streamFile.Fd());
  source.Seekable = false;
  clWaveStreamDecoder stream;
  stream.Initialize(&source, STNStdReport::Silent(), 0, -1);
  const bool streamOk = stream.PullOutFMTnDATA() && DecodeAll(stream, fromStream);

  fuzz::MemFd file(data, size);
  clWaveFileDecoder reader;
  const bool fileOk = reader.Initialize(file.Fd(), STNStdReport::Silent(), 0, -1) && reader.PullOutFMTnDATA() &&
                      DecodeAll(reader, fromFile);
  const bool sameSource = streamOk && fileOk && !stream.UnknownLength && stream.DataStart == reader.DataStart &&
                          stream.DataEnd == reader.DataEnd && stream.FmtBytes.size == reader.FmtBytes.size &&
                          std::memcmp(stream.FmtBytes.data, reader.FmtBytes.data, stream.FmtBytes.size) == 0;
  if (sameSource) FUZZ_CHECK(fromStream == fromFile);
  stream.Close();
  reader.Close();
  source.Attach(-1);
}

void Decode(int fd, uint64_t size, int64_t rangeStart) {
  XFileHTTP source;
  source.Attach(fd);
  source.Seekable = false;

  clWaveStreamDecoder reader;
  FUZZ_CHECK(reader.Initialize(&source, STNStdReport::Silent(), rangeStart, -1));
  XStr summary;
  const XMemBuffer* tags = reader.ReadIDTags(summary);
  CheckBlob(tags);
  if (tags != nullptr) {
    FUZZ_CHECK(summary.IsEmpty());
    CheckBlob(reader.FillAudioProps(summary.p));
  }

  STkVAudioInfo info{};
  if (reader.FillAudioInfo(info) && reader.PrepareToDecodeAudio(info)) {
    const uint16_t tag = reader.SourceFormat.GetFormatTag();
    const bool plain = tag == kWaveFormatPCM || tag == kWaveFormatIEEEFloat;
    uint64_t total = 0;
    for (uint64_t blocks = 0;; ++blocks) {
      // Every block but the last consumes at least one byte of the stream.
      FUZZ_CHECK(blocks <= size + 4);
      STAudioBlock block{};
      if (!reader.DecodeBlock(block)) break;
      if (block.Data == nullptr) FUZZ_CHECK(block.DataLen == 0);
      total += block.DataLen;
      if (block.LastBlock) break;
    }
    // Plain samples grow at most from 4 to 32 bits a sample in the conversion.
    if (plain) FUZZ_CHECK(total <= 8 * size);
    // A source that cannot seek cannot be repositioned.
    FUZZ_CHECK(!reader.SetPosition(0));
  }
  reader.Close();
  source.Attach(-1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  {
    fuzz::PipeSource pipe(data, size);
    if (pipe.Ok()) Decode(pipe.Fd(), size, 0);
  }
  {
    fuzz::MemFd file(data, size);
    // A range that starts a few frames in: the stream reader reads up to it.
    Decode(file.Fd(), size, size > 0 ? data[size - 1] % 8 : 0);
  }
  CompareWithFileReader(data, size);
  return 0;
}

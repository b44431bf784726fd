// The M4A module end to end, as the engine and the tag editor drive it: the bytes become
// an ".m4a" file, the module opens it (atom scan, item list, MP4 model, ALAC or AAC
// path, properties, audio information), decodes every block to the end, may move to a
// frame and decode again, closes, and may write or delete tags.
//
// The first input byte picks the mode: bit 0 ignores decoding errors, bit 1 writes a
// one-item tag blob afterwards, bit 2 deletes the whole tag afterwards, bit 3 adds the
// second pass from a frame. The rest is the file.
//
// Besides ASan/UBSan faults it checks that the tag and property blobs are well formed,
// that every block holds whole frames of the format the audio information gave and fits
// the decode buffer, that the block loop ends, and that a tag write that answers success
// left a file whose tags read back with the written item, unless the movie box holds an
// "UDTA" box ahead of its "udta": the reader takes the first user-data box in either case,
// while the writer replaces the one in lower case.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "DecoderChecks.h"
#include "FuzzSupport.h"
#include "decoders/clDecoder_M4A.h"
#include "engine/ModuleRecords.h"
#include "foundation/containers/XMemBuffer.h"
#include "mp4/clM4AHandler.h"
#include "tags/NTag.h"

namespace {

// Blocks of one pass: a small file may announce far more audio than a run should
// decode, so the pass stops there (not a finding).
constexpr int kMaxBlocks = 200;

// Whether the user-data box the reader takes from the file's movie box, found ignoring
// case, is the one the writer replaces ("udta" in lower case). A file without either box
// counts as one the writer can give a new one.
bool ReaderTakesWrittenUdta(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return true;
  bool same = true;
  clM4AHandler top;
  clM4AHandler inner;
  if (top.ScanAtoms(fd, STNStdReport::Silent(), 0, -1)) {
    const STM4AAtom* moov = top.FindAtom("moov", false, 0);
    if (moov != nullptr && moov->DataLength > 0 &&
        inner.ScanAtoms(fd, STNStdReport::Silent(), top.GetAtomDataPos(moov), static_cast<int64_t>(moov->DataLength))) {
      const STM4AAtom* udta = inner.FindAtom("udta", true, 0);
      same = udta == nullptr || std::memcmp(udta->Type, "udta", 4) == 0;
    }
  }
  inner.Close();
  top.Close();
  close(fd);
  return same;
}

void WriteTitle(const wchar_t* path, const std::string& bytePath) {
  NTag tags;
  tags.AddTag(L"Title", L"Fuzz Title");
  XMemBuffer blob;
  FUZZ_CHECK(tags.ToRawData(blob));
  clDecoder_M4A writer(STNStdReport::Silent());
  STModuleValue value{};
  value.Text1 = path;
  value.Data = blob.data;
  value.Choice = static_cast<int32_t>(blob.size);
  if (writer.Set(L"IDTags", &value) != 1)
    return;
  NTag back;
  FUZZ_CHECK(clDecoder_M4A::ReadFileTags(back, path));
  if (!ReaderTakesWrittenUdta(bytePath))
    return;
  FUZZ_CHECK(back.GetTag(L"Title") == XStr(L"Fuzz Title"));
}

fuzz::CodecOption ignoreErrors(L"m4aIgnoreErrors");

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
  fuzz::TempFile file(data + 1, size - 1, ".m4a");
  {
    clDecoder_M4A decoder(STNStdReport::Silent());
    STDecoderOpen request{};
    if (fuzz::OpenForEverything(decoder, request, file.WidePath())) {
      fuzz::CheckBlob(request.Tags, request.TagsSize);
      fuzz::CheckBlob(request.Properties, request.PropertiesSize);
      FUZZ_CHECK(request.AudioInfo.Lengthmsec >= 0);
      const tWAVEFORMATEX format = request.AudioInfo.WFXEx.Format;
      fuzz::DecodeWholeFrames(decoder, format, kMaxBlocks);
      if ((mode & 8) != 0 && decoder.SetPosition(size > 1 ? data[size - 1] * 97 : 0))
        fuzz::DecodeWholeFrames(decoder, format, kMaxBlocks);
    }
    decoder.Close(nullptr);
  }
  if ((mode & 2) != 0)
    WriteTitle(file.WidePath(), file.Path());
  if ((mode & 4) != 0) {
    clDecoder_M4A deleter(STNStdReport::Silent());
    deleter.DeleteATag(file.WidePath(), nullptr);
  }
  return 0;
}

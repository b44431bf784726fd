// The check the WavPack encoder runs on a file it has just written: every frame decodes,
// without an error message and without a CRC error.

#include <wavpack/wavpack.h>

#include <algorithm>
#include <vector>

#include "decoders/WavPackReader.h"
#include "decoders/clDecoder_WavPack.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "decoders/WavPackFunctions.h"

namespace {

// Frames per unpack call.
constexpr uint32_t kChunkFrames = 10000;

}  // namespace

// Decodes the whole file once and throws the samples away, so only errors count. A missing name, a
// file that does not open and a library that does not load give false too.
bool WavPackVerifyFile(const wchar_t* fileName) {
  if (fileName == nullptr || *fileName == 0)
    return false;
  XFile main;
  if (!main.Open(fileName, XFile::kRead, XFile::kOpenExisting))
    return false;
  XFile correction;
  const XStr correctionName = clDecoder_WavPack::CorrectionFileName(fileName);
  bool isFolder = false;
  // A correction file that is absent or does not open does not fail the check: the main file is
  // then decoded alone.
  const bool haveCorrection = XPath::Exists(correctionName, &isFolder) && !isFolder &&
                              correction.Open(correctionName.p, XFile::kRead, XFile::kOpenExisting);
  WavPackReader mainReader(&main);
  WavPackReader correctionReader(&correction);
  if (!WavPackFunctions::Load(nullptr))
    return false;
  char error[128] = {};
  WavpackContext* context =
      WavpackOpenFileInputEx(&WavPackReader::Table32, &mainReader, haveCorrection ? &correctionReader : nullptr,
                             error, OPEN_NORMALIZE | (haveCorrection ? OPEN_WVC : 0), 0);
  if (context == nullptr)
    return false;
  bool good = true;
  uint32_t remaining = WavpackGetNumSamples(context);
  const int channels = WavpackGetNumChannels(context);
  std::vector<int32_t> buffer;
  while (good && remaining > 0) {
    const uint32_t want = std::min(remaining, kChunkFrames);
    // The library writes interleaved samples, so a full chunk of stereo needs 10000 * 2 = 20000
    // values.
    buffer.assign(static_cast<size_t>(want) * static_cast<size_t>(std::max(channels, 1)), 0);
    char* message = WavpackGetErrorMessage(context);
    // Emptied before the call, so that any text found afterwards comes from this chunk.
    if (message != nullptr)
      message[0] = 0;
    const uint32_t got = WavpackUnpackSamples(context, buffer.data(), want);
    // Zero frames while some are still due is a failure; the test also ends a loop that could not
    // move on.
    if ((message != nullptr && message[0] != 0) || got == 0 || WavpackGetNumErrors(context) != 0)
      good = false;
    remaining -= std::min(got, remaining);
  }
  WavpackCloseFile(context);
  return good;
}

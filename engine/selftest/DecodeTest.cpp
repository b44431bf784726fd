#include "engine/selftest/DecodeTest.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/ModuleRecords.h"
#include "engine/clkVDecoder.h"
#include "engine/selftest/CStdReportGrabErrors.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr.h"
#include "tags/NTag.h"

namespace {

constexpr uint32_t kDecodeOpenFlags = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo |
                                      STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;

void Print(int fd, XStr text) {
  const char* bytes = text.GetUTF8();
  size_t length = std::char_traits<char>::length(bytes);
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

// Decodes to the end; an error message, or the empty text.
XStr DecodeAll(const XStr& path, CStdReportGrabErrors& reader, XStr& codec) {
  clkVDecoder decoder;
  if (!clkVDecoder::LoadForFile(path.p, decoder, reader.Report))
    return XStr::PrintFStatic(L"Codec not found for '%s'", path);
  STDecoderOpen open{};
  open.FileName = path.p;
  open.Flags = kDecodeOpenFlags;
  if (!decoder.Open(&open)) return XStr::PrintFStatic(L"Could not open file for decoding: '%s'", path);
  NTag tags;
  if (open.Tags != nullptr && open.TagsSize > 0) tags.FromRawData(open.Tags, open.TagsSize);
  codec = tags.GetTag(L"Encoder");
  if (codec.IsEmpty()) codec = XPath::GetExtension(path);
  for (;;) {
    STAudioBlock block{};
    const bool decoded = decoder.DecodeBlock(&block) != 0;
    const bool empty = block.Data == nullptr || block.DataLen == 0;
    // An empty block marked last is how a decoder may say that nothing more follows.
    if (decoded && empty && block.LastBlock) break;
    if (!decoded || empty) {
      decoder.Close(nullptr);
      return XStr::PrintFStatic(L"Unable to decode file '%s', is corrupted?", path);
    }
    if (block.LastBlock) break;
  }
  decoder.Close(nullptr);
  return XStr();
}

}  // namespace

int DecodeTest(const char* pathUTF8) { return DecodeTest(pathUTF8, STDOUT_FILENO); }

int DecodeTest(const char* pathUTF8, int outputFd) {
  XStr path = XStr::FromUTF8(pathUTF8 ? pathUTF8 : "");
  XPath::ExpandTilde(path);
  Print(outputFd, XStr::PrintFStatic(L"Decoding: %s\n", path));

  CStdReportGrabErrors reader;
  XStr codec;
  XStr error = DecodeAll(path, reader, codec);
  // Every line the module wrote is in once the reader has stopped.
  reader.Stop();
  const XStrList lines = reader.GetErrors();
  XStr collected = lines.Join(L"\n");
  // A failure of the steps themselves counts as an error line too, after the module's own.
  if (!error.IsEmpty()) collected = collected.IsEmpty() ? error : collected + L"\n" + error;

  if (!codec.IsEmpty()) Print(outputFd, XStr::PrintFStatic(L"Codec: %s\n", codec));
  if (collected.IsEmpty()) {
    Print(outputFd, XStr(L"Decoded OK\n"));
    return 0;
  }
  Print(outputFd, XStr::PrintFStatic(L"Decoded with errors:\n%s\n", collected));
  return 1;
}

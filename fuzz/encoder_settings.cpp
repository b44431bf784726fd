// Settings texts and tag blobs as the mp3 and Opus encoders turn them into the
// arguments of lame and opusenc: the input up to its first zero byte is the settings
// text (UTF-8), the rest a raw tag blob. Every argument list must keep the input and
// output names last, give every tag option exactly one value, and leave a PCM target
// format that lame accepts.
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "FuzzSupport.h"
#include "encoders/clEncoder_Lame.h"
#include "encoders/clEncoder_Opus.h"
#include "engine/pcm/clWaveFormat.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t textSize = zero ? static_cast<size_t>(zero - data) : size;
  const XStr settings = XStr::FromUTF8(reinterpret_cast<const char*>(data), textSize);
  const uint8_t* blob = zero ? zero + 1 : nullptr;
  const uint32_t blobSize = zero ? static_cast<uint32_t>(size - textSize - 1) : 0;

  for (const uint16_t channels : {1, 2, 6}) {
    clWaveFormat target(channels, channels == 6 ? 4000 : 44100, 24);
    const XStr options = clEncoder_Lame::BuildOptions(settings.p, target);
    FUZZ_CHECK(target.GetFormatTag() == 1);
    FUZZ_CHECK(target.GetChannels() >= 1 && target.GetChannels() <= 2);
    FUZZ_CHECK(target.GetSampleRate() >= 8000 && target.GetSampleRate() <= 192000);
    FUZZ_CHECK(options.Length() == 0 || options.p[0] != L' ');
  }

  const XStrList tagArgs = clEncoder_Lame::TagArguments(blob, blobSize);
  if (tagArgs.Count() > 0) {
    // Pairs of option and value, then the one switch.
    FUZZ_CHECK(tagArgs.Count() % 2 == 1);
    FUZZ_CHECK(XStr(tagArgs.GetText(tagArgs.Count() - 1)) == L"--add-id3v2");
    for (int64_t i = 0; i + 1 < tagArgs.Count(); i += 2)
      FUZZ_CHECK(std::wcsncmp(tagArgs.GetText(i), L"--t", 3) == 0);
  }

  STkVAudioInfo info{};
  info.WFXEx.Format.wFormatTag = 1;
  info.WFXEx.Format.nChannels = 2;
  info.WFXEx.Format.nSamplesPerSec = 44100;
  info.WFXEx.Format.wBitsPerSample = 16;
  STEncoderBegin begin{};
  begin.OutFile = L"/out/o.opus";
  begin.EncoderSettings = settings.p;
  begin.AudioInfo = &info;
  begin.Tags = const_cast<uint8_t*>(blob);
  begin.TagsSize = blobSize;
  clEncoder_Opus opus(STNStdReport::Silent());
  XStrList args;
  XStr program;
  opus.BuildCommandLine(begin, args, program);
  FUZZ_CHECK(args.Count() >= 3);
  FUZZ_CHECK(XStr(args.GetText(args.Count() - 2)) == L"-");
  FUZZ_CHECK(XStr(args.GetText(args.Count() - 1)) == L"/out/o.opus");
  for (int64_t i = 1; i + 2 < args.Count(); ++i) {
    if (XStr(args.GetText(i)) == L"--comment") {
      FUZZ_CHECK(XStr(args.GetText(i + 1)).FindChar(L'=') > 1);
      ++i;
    }
  }

  FUZZ_CHECK(clEncoder_Lame::EstimateSize(settings.p, 3600000) >= 0);
  FUZZ_CHECK(clEncoder_Opus::EstimateSize(settings.p, 3600000) >= 0);
  return 0;
}

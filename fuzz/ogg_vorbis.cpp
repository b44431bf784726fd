// The "Ogg Vorbis" module end to end: the bytes become a ".ogg" file, the module opens
// it (vorbisfile over the module's callbacks, comments, pictures, properties, audio
// information; Ogg FLAC and Ogg Opus handed to their modules), decodes to the end, moves
// to a frame and decodes again, and closes; then the comment-header editor writes tags
// into it or removes fields.
//
// The first input byte picks the mode: bit 0 float output, bit 1 a decode range, bit 2
// the second pass, bit 3 a tag write, bit 4 a field removal, bit 5 errors reported as
// errors. The rest is the file.
//
// Besides ASan/UBSan faults it checks the blobs, that blocks keep to the announced
// format, that the block loop ends, and that a failed rewrite leaves the file as it was;
// and the scan of the file's tail (how its streams end) on the same bytes.
#include <cstdint>

#include "DecoderChecks.h"
#include "FuzzSupport.h"
#include "OggFuzz.h"
#include "app/modules/BuiltinModules.h"
#include "decoders/OggStreamEnd.h"
#include "decoders/clDecoder_OggVorbis.h"
#include "foundation/settings/XRegistry.h"

namespace {

int lastErrors = -1;

}  // namespace

// The Debian libraries lose a few bytes on some damaged files (vorbisfile when an
// open fails half-way, opusfile when a later link's headers are broken); those are
// not this program's leaks, and a run must go on past them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libvorbisfile.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  fuzz::InstallAllocationCheck();
  InstallBuiltinModules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const uint8_t mode = data[0];
  const int errors = (mode >> 5) & 1;
  if (errors != lastErrors) {
    XRegistry::SetDWORD(static_cast<uint32_t>(errors), L"OggReportErrors", L"HKCU",
                        L"Software\\Lindqvar\\Kavora\\CodecOptions");
    lastErrors = errors;
  }
  const fuzz::AllocationCap cap(size);
  {
    const OggStreamEnd::STResult end = OggStreamEnd::Scan(data + 1, size - 1);
    FUZZ_CHECK(end.Known || (!end.Complete && end.LastGranule == -1 && end.CutGranule == -1));
    FUZZ_CHECK(!end.Complete || end.CutGranule == -1);
  }
  fuzz::TempFile file(data + 1, size - 1, ".ogg");
  {
    clDecoder_OggVorbis decoder(STNStdReport::Silent());
    if ((mode & 1) != 0) {
      STModuleValue value{};
      value.Text1 = L"Highest Quality";
      FUZZ_CHECK(decoder.Set(L"Decode As", &value) == 0);
    }
    if ((mode & 2) != 0) {
      STModuleValue range{};
      range.InValue = (mode >> 6) * 300;
      range.OutValue = range.InValue + 2000;
      FUZZ_CHECK(decoder.Set(L"Set Decode Range", &range) == 1);
    }
    STDecoderOpen request{};
    if (fuzz::OpenForEverything(decoder, request, file.WidePath())) {
      fuzz::CheckBlob(request.Tags, request.TagsSize);
      fuzz::CheckBlob(request.Properties, request.PropertiesSize);
      const tWAVEFORMATEX format = request.AudioInfo.WFXEx.Format;
      fuzz::OggDecodePass(decoder, format);
      if ((mode & 4) != 0 && decoder.SetPosition(size > 1 ? data[size - 1] * 131 : 0))
        fuzz::OggDecodePass(decoder, format);
    }
    decoder.Close(nullptr);
  }
  if ((mode & 0x18) != 0) {
    clDecoder_OggVorbis editor(STNStdReport::Silent());
    fuzz::OggRewrite(editor, file, (mode & 8) != 0);
  }
  return 0;
}

// The device marker at the root of a removable volume, which anyone can write: any bytes
// read without a crash, the file gives the same settings as the bytes, what is written
// back holds no private setting and reads back as written, and the volume is recognised
// exactly by the "uniqueid" the marker carries. Imported into a new sync, a marker
// changes only the settings it may: never the destination, the library or the type,
// and nothing that needs the user's word unless given.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "sync/destinations/clDeviceMarker.h"
#include "sync/destinations/clFileAccessFileSystem.h"
#include "tags/NTag.h"

namespace {

std::string Raw(const NTag& tags) {
  XMemBuffer blob;
  FUZZ_CHECK(tags.ToRawData(blob));
  return std::string(reinterpret_cast<const char*>(blob.data), blob.used);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  const std::string volume = fuzz::ScratchFolder() + "/volume";
  const std::string copy = fuzz::ScratchFolder() + "/copy";
  mkdir(volume.c_str(), 0700);
  mkdir(copy.c_str(), 0700);
  const std::string marker = volume + "/Orbisync";
  FILE* f = std::fopen(marker.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  if (size > 0) FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);

  const XStr volumePath = XNativePath::Decode(volume);
  NTag fromFile, fromBytes;
  FUZZ_CHECK(clDeviceMarker::Read(volumePath.p, fromFile));
  clDeviceMarker::Parse(data, size, fromBytes);
  FUZZ_CHECK(Raw(fromFile) == Raw(fromBytes));
  FUZZ_CHECK(fromFile.Count() <= static_cast<int64_t>(size / 4));

  NTag shared;
  clDeviceMarker::CopyPublicSettings(fromFile, shared);
  for (int64_t i = 0; i < shared.Count(); ++i) FUZZ_CHECK(!clDeviceMarker::IsPrivateSetting(shared.GetAt(i)->Name.p));

  const XStr copyPath = XNativePath::Decode(copy);
  FUZZ_CHECK(clDeviceMarker::Write(copyPath.p, fromFile));
  NTag back;
  FUZZ_CHECK(clDeviceMarker::Read(copyPath.p, back));
  FUZZ_CHECK(Raw(back) == Raw(shared));

  for (const bool confirmed : {false, true}) {
    NTag settings;
    settings.SetTag(L"uniqueid", L"123");
    settings.SetTag(L"Type", L"1");
    settings.SetTag(L"Removeable_Drive", L"/media/STICK");
    settings.SetTag(L"LibPaths", L"/music");
    settings.SetTag(L"DSPSettings", L"mine");
    settings.SetTag(L"WhenSync", L"1");
    const std::string before = Raw(settings);
    if (!clDeviceMarker::Import(fromFile, settings, confirmed)) {
      FUZZ_CHECK(Raw(settings) == before);
      continue;
    }
    const XStr imported = settings.GetTag(L"uniqueid");
    FUZZ_CHECK(imported == fromFile.GetTag(L"uniqueid"));
    FUZZ_CHECK(XStr2Number::Int64_Str(XStr2Number::Str_Int64(imported.p)) == imported);
    FUZZ_CHECK(settings.GetTag(L"Type") == XStr(L"1"));
    FUZZ_CHECK(settings.GetTag(L"Removeable_Drive") == XStr(L"/media/STICK"));
    FUZZ_CHECK(settings.GetTag(L"LibPaths") == XStr(L"/music"));
    if (!confirmed) {
      FUZZ_CHECK(settings.GetTag(L"DSPSettings") == XStr(L"mine"));
      FUZZ_CHECK(settings.GetTag(L"WhenSync") == XStr(L"1"));
    }
  }

  const int64_t id = XStr2Number::Str_Int64(fromFile.GetTag(L"uniqueid").p);
  FUZZ_CHECK(clFileAccessFileSystem::IsDeviceOf(volumePath.p, id) == (id != 0));
  FUZZ_CHECK(!clFileAccessFileSystem::IsDeviceOf(volumePath.p, id ^ 1));
  return 0;
}

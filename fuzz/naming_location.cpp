// Stored destination folders: bookmark data as the settings file hands it back. What
// decodes names an absolute folder, encodes again to the same bytes' meaning, and can be
// resolved without mounting (the answer may be "not found"). A descriptor made from the
// bytes resolves, compares and copies itself without crashing.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/text/XStr.h"
#include "sync/KVCLocationDescriptor.h"
#include "sync/LocationBookmark.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::optional<LocationBookmark> mark = LocationBookmark::Decode(bytes, size);
  if (mark) {
    FUZZ_CHECK(!mark->path.IsEmpty() && mark->path.p[0] == L'/');
    std::vector<uint8_t> again = mark->Encode();
    std::optional<LocationBookmark> back = LocationBookmark::Decode(again.data(), again.size());
    FUZZ_CHECK(back);
    FUZZ_CHECK(back->path == mark->path);
    FUZZ_CHECK(back->uuid == mark->uuid && back->innerPath == mark->innerPath);
    std::string error;
    (void)mark->Resolve(false, &error);
  }
  std::vector<uint8_t> data(bytes, bytes + size);
  auto d = KVCLocationDescriptor::withBookmark(data, XStr(L"x"), KVFileURL());
  (void)d->resolve();
  auto copy = d->copy();
  FUZZ_CHECK(copy->isEqualTo(d.get()));
  return 0;
}

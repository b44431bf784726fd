// FLAC's picture record over any bytes: parsed, it never reaches past what is there; as
// picture data, its width, height, depth and colours are all known or all 0, and a
// record built of it parses back to the same data.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "foundation/containers/XMemBuffer.h"
#include "tags/VorbisPicture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  VorbisPicture::STParsed parsed;
  if (VorbisPicture::Parse(data, size, parsed)) {
    FUZZ_CHECK(parsed.Data >= data && parsed.Data + parsed.DataLength <= data + size);
  }
  const VorbisPicture::STDimensions d = VorbisPicture::DimensionsOf(data, size);
  const bool none = d.Width == 0 && d.Height == 0 && d.Depth == 0 && d.Colours == 0;
  FUZZ_CHECK(none || (d.Width != 0 && d.Height != 0 && d.Depth != 0));
  XMemBuffer record;
  if (VorbisPicture::Build(3, XStr(L"cover"), data, size, record)) {
    FUZZ_CHECK(VorbisPicture::Parse(record.data, record.size, parsed));
    FUZZ_CHECK(parsed.DataLength == size && (size == 0 || std::memcmp(parsed.Data, data, size) == 0));
  }
  return 0;
}

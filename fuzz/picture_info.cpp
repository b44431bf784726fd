// The picture header probe over any bytes, from memory and from a file. A probe either
// knows nothing (every field zero) or names a type; memory and file agree on everything
// but the transparency, which only the memory form reports.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "image/STPictureInfo.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  STPictureInfo memory(data, size);
  if (!memory.TypeName) {
    FUZZ_CHECK(memory.TypeCode == 0 && memory.Width == 0 && memory.Height == 0 && memory.BitsPerPixel == 0 &&
               !memory.HasAlpha);
    FUZZ_CHECK(memory.FileExtension().empty());
    FUZZ_CHECK(*memory.MimeType() == 0);
  } else {
    FUZZ_CHECK(memory.TypeCode == PictureTypeCode(memory.TypeName));
    FUZZ_CHECK(memory.FileExtension().size() >= 4);
    FUZZ_CHECK(std::strncmp(memory.MimeType(), "image/", 6) == 0);
  }
  fuzz::TempFile file(data, size, ".pic");
  STPictureInfo fromFile(file.WidePath());
  FUZZ_CHECK((memory.TypeName == nullptr) == (fromFile.TypeName == nullptr));
  if (memory.TypeName) FUZZ_CHECK(std::strcmp(memory.TypeName, fromFile.TypeName) == 0);
  FUZZ_CHECK(memory.Width == fromFile.Width && memory.Height == fromFile.Height);
  FUZZ_CHECK(memory.BitsPerPixel == fromFile.BitsPerPixel && !fromFile.HasAlpha);
  return 0;
}

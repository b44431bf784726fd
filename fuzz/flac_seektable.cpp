// The FLAC encoder's readers of a finished file: the verification (clVerify) and the
// seek-table rebuild, on any bytes as a ".flac" file.
//
// Besides ASan/UBSan faults it checks that a rebuild that fails leaves the file byte for
// byte as it was, that a file that passed verification still passes after a rebuild
// (the audio and its MD5 never change), and that a rebuilt file holds exactly one seek
// table, directly after STREAMINFO.
#include <FLAC/metadata.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "FuzzSupport.h"
#include "decoders/FLACFunctions.h"
#include "encoders/clEncoder_FLAC.h"
#include "encoders/clVerify.h"

namespace {

bool Verified(const wchar_t* path) {
  clVerify verify;
  return verify.Verify(path);
}

// The block types of the file in order; empty when libFLAC cannot read them.
std::vector<int> BlockTypes(const std::string& path) {
  std::vector<int> types;
  FLAC__Metadata_SimpleIterator* it = FLAC__metadata_simple_iterator_new();
  if (it != nullptr && FLAC__metadata_simple_iterator_init(it, path.c_str(), true, false)) {
    do
      types.push_back(FLAC__metadata_simple_iterator_get_block_type(it));
    while (FLAC__metadata_simple_iterator_next(it));
  }
  if (it != nullptr)
    FLAC__metadata_simple_iterator_delete(it);
  return types;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  fuzz::TempFile file(data, size, ".flac");
  const bool passed = Verified(file.WidePath());
  std::vector<uint8_t> before;
  FUZZ_CHECK(file.Read(before));
  bool rebuilt = false;
  try {
    clEncoder_FLAC::UpdateSeekTable(file.WidePath());
    rebuilt = true;
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const std::runtime_error&) {
  }
  std::vector<uint8_t> after;
  FUZZ_CHECK(file.Read(after));
  if (!rebuilt) {
    FUZZ_CHECK(after == before);
    return 0;
  }
  if (passed)
    FUZZ_CHECK(Verified(file.WidePath()));
  const std::vector<int> types = BlockTypes(file.Path());
  int tables = 0;
  for (int type : types)
    tables += type == FLAC__METADATA_TYPE_SEEKTABLE;
  FUZZ_CHECK(tables == 1);
  FUZZ_CHECK(types.size() >= 2 && types[1] == FLAC__METADATA_TYPE_SEEKTABLE);
  return 0;
}

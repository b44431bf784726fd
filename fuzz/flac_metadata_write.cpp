// The in-place write of a FLAC file's metadata blocks (the tag write of the FLAC module
// when its blocks fit the room of the old ones): the old blocks are the file's, outside
// input; the new ones what libFLAC composed.
//
// The first two input bytes give where the input splits: the old metadata stretch (as it
// stands in the file, behind a fixed "fLaC" marker and followed by fixed audio bytes),
// then the new blocks; the new blocks are cut or padded to the old stretch's length.
//
// Besides ASan/UBSan faults it checks what the write promises: a write refused leaves the
// file byte for byte as it was, and a write made leaves the marker and the audio as they
// were and, in the stretch, a chain of blocks that ends with the last-block mark exactly
// at its end and holds the new non-padding blocks, in their order, with their bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "decoders/FLACMetadataWrite.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kAudio[] = {0xFF, 0xF8, 0x69, 0x08, 0x00, 0x00, 0x17, 0x5A};

// The non-padding blocks of a stretch (their bytes, the last-block mark cleared); false
// when the blocks do not end with the mark exactly at the stretch's end.
bool Blocks(const uint8_t* p, size_t size, std::vector<Bytes>& out) {
  out.clear();
  for (size_t at = 0; at < size;) {
    if (size - at < 4) return false;
    const size_t length = static_cast<size_t>(p[at + 1]) << 16 | static_cast<size_t>(p[at + 2]) << 8 | p[at + 3];
    if (length > size - at - 4) return false;
    if ((p[at] & 0x7F) != 1) {
      out.emplace_back(p + at, p + at + 4 + length);
      out.back()[0] &= 0x7F;
    }
    const bool last = (p[at] & 0x80) != 0;
    at += 4 + length;
    if (last) return at == size;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const fuzz::AllocationCap cap(size * 8 + (1u << 20));
  const size_t split = std::min<size_t>(size - 2, static_cast<size_t>(data[0]) << 8 | data[1]);
  const Bytes old(data + 2, data + 2 + split);
  Bytes fresh(data + 2 + split, data + size);
  if (old.empty()) return 0;
  fresh.resize(old.size(), 0);

  Bytes file = {'f', 'L', 'a', 'C'};
  file.insert(file.end(), old.begin(), old.end());
  file.insert(file.end(), std::begin(kAudio), std::end(kAudio));
  fuzz::TempFile temp(file.data(), file.size(), ".flac");
  const int fd = open(temp.Path().c_str(), O_RDWR | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  const std::string blocks(fresh.begin(), fresh.end());
  const FLACMetadataWrite::Result result = FLACMetadataWrite::WriteInPlace(fd, 4, blocks);
  close(fd);
  Bytes after;
  FUZZ_CHECK(temp.Read(after));
  FUZZ_CHECK(after.size() == file.size());
  FUZZ_CHECK(result != FLACMetadataWrite::kFailed);
  if (result == FLACMetadataWrite::kNotInPlace) {
    FUZZ_CHECK(after == file);
    return 0;
  }
  FUZZ_CHECK(std::equal(file.begin(), file.begin() + 4, after.begin()));
  FUZZ_CHECK(std::equal(std::begin(kAudio), std::end(kAudio), after.end() - sizeof kAudio));
  std::vector<Bytes> wanted, written;
  FUZZ_CHECK(Blocks(fresh.data(), fresh.size(), wanted));
  FUZZ_CHECK(Blocks(after.data() + 4, old.size(), written));
  FUZZ_CHECK(written == wanted);
  return 0;
}

#include "decoders/FLACMetadataWrite.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/files/XFileRegionWrite.h"

namespace {

constexpr uint8_t kLastBlock = 0x80;
constexpr uint8_t kTypeMask = 0x7F;
constexpr uint8_t kPadding = 1;
constexpr uint64_t kBlockHeader = 4;
constexpr uint64_t kLongestBlock = (1u << 24) - 1;  // a block's length is a 24-bit field

struct Block {
  uint64_t Offset;  // of the header, from the start of the stretch
  uint8_t Type;
  uint64_t Length;  // of the body
  uint64_t End() const { return Offset + kBlockHeader + Length; }
};

// The blocks of a stretch; false unless they end, with the last-block mark, exactly at
// its end.
bool ParseBlocks(const uint8_t* bytes, uint64_t size, std::vector<Block>& blocks) {
  blocks.clear();
  for (uint64_t at = 0; at < size;) {
    if (size - at < kBlockHeader)
      return false;
    const uint8_t* h = bytes + at;
    const Block block{at, static_cast<uint8_t>(h[0] & kTypeMask),
                      static_cast<uint64_t>(h[1]) << 16 | static_cast<uint64_t>(h[2]) << 8 | h[3]};
    if (block.End() > size)
      return false;
    blocks.push_back(block);
    at = block.End();
    if (h[0] & kLastBlock)
      return at == size;
  }
  return false;
}

void PutHeader(uint8_t* at, uint8_t type, bool last, uint64_t length) {
  at[0] = static_cast<uint8_t>(type | (last ? kLastBlock : 0));
  at[1] = static_cast<uint8_t>(length >> 16);
  at[2] = static_cast<uint8_t>(length >> 8);
  at[3] = static_cast<uint8_t>(length);
}

bool ReadAll(int fd, uint8_t* out, uint64_t count, uint64_t offset) {
  while (count > 0) {
    const ssize_t n = pread(fd, out, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    out += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<uint64_t>(n);
  }
  return true;
}

FLACMetadataWrite::Result FromRegionWrite(XFileRegionWrite::Result result) {
  return result == XFileRegionWrite::kWritten  ? FLACMetadataWrite::kWritten
         : result == XFileRegionWrite::kFailed ? FLACMetadataWrite::kFailed
                                               : FLACMetadataWrite::kNotInPlace;
}

}  // namespace

namespace FLACMetadataWrite {

Result WriteInPlace(int fd, uint64_t start, const std::string& blocks) {
  const uint64_t size = blocks.size();
  std::vector<uint8_t> old(size);
  if (!ReadAll(fd, old.data(), size, start))
    return kFailed;
  const auto* fresh = reinterpret_cast<const uint8_t*>(blocks.data());
  std::vector<Block> oldBlocks;
  std::vector<Block> newBlocks;
  if (!ParseBlocks(old.data(), size, oldBlocks) || !ParseBlocks(fresh, size, newBlocks))
    return kNotInPlace;
  std::vector<XFileRegionWrite::Span> hidden;
  for (const Block& b : oldBlocks)
    if (b.Type == kPadding && b.Length > 0)
      hidden.push_back({start + b.Offset + kBlockHeader, b.Length});

  // The layout libFLAC chose, where a small change (a few comments) may be one page: as
  // libFLAC writes it, or else with the new padding keeping the old bytes (what padding
  // holds does not matter), which leaves fewer bytes to write.
  Result result = FromRegionWrite(XFileRegionWrite::Replace(fd, start, old.data(), fresh, size, hidden));
  if (result != kNotInPlace)
    return result;
  std::vector<uint8_t> image(fresh, fresh + size);
  for (const Block& b : newBlocks)
    if (b.Type == kPadding)
      std::copy(old.begin() + static_cast<ptrdiff_t>(b.Offset + kBlockHeader),
                old.begin() + static_cast<ptrdiff_t>(b.End()), image.begin() + static_cast<ptrdiff_t>(b.Offset + kBlockHeader));
  result = FromRegionWrite(XFileRegionWrite::Replace(fd, start, old.data(), image.data(), size, hidden));
  if (result != kNotInPlace)
    return result;

  // Otherwise the blocks that change go into the old padding at the end, behind the
  // blocks that stay as they are; then the header of the first changed block turns it
  // and every old block after it, with the old padding's header, into one padding block.
  size_t same = 0;
  while (same < oldBlocks.size() && same < newBlocks.size() && oldBlocks[same].Offset == newBlocks[same].Offset &&
         oldBlocks[same].Length == newBlocks[same].Length && oldBlocks[same].Type != kPadding &&
         std::equal(old.begin() + static_cast<ptrdiff_t>(oldBlocks[same].Offset) + 1,
                    old.begin() + static_cast<ptrdiff_t>(oldBlocks[same].End()),
                    fresh + oldBlocks[same].Offset + 1) &&
         ((old[oldBlocks[same].Offset] ^ fresh[oldBlocks[same].Offset]) & kTypeMask) == 0)
    ++same;
  // STREAMINFO must stay first, and the old metadata must end with padding to write into.
  const Block& padding = oldBlocks.back();
  if (same == 0 || padding.Type != kPadding || same >= oldBlocks.size())
    return kNotInPlace;
  std::vector<uint8_t> changed;
  for (size_t i = same; i < newBlocks.size(); ++i) {
    const Block& b = newBlocks[i];
    if (b.Type == kPadding)
      continue;
    const size_t at = changed.size();
    changed.insert(changed.end(), fresh + b.Offset, fresh + b.End());
    changed[at] &= kTypeMask;
  }
  if (changed.empty())
    return kNotInPlace;
  const uint64_t first = oldBlocks[same].Offset;
  // With no old block to turn into padding the first new header takes the old padding's
  // place; otherwise the new blocks start behind that header.
  const uint64_t place = first == padding.Offset ? padding.Offset : padding.Offset + kBlockHeader;
  if (place + changed.size() > size)
    return kNotInPlace;
  const uint64_t left = size - place - changed.size();
  if (left > 0 && left < kBlockHeader)
    return kNotInPlace;
  if (first < padding.Offset && padding.Offset - first > kLongestBlock)
    return kNotInPlace;
  image = old;
  if (first < padding.Offset)
    PutHeader(image.data() + first, kPadding, false, padding.Offset - first);
  std::copy(changed.begin(), changed.end(), image.begin() + static_cast<ptrdiff_t>(place));
  if (left == 0) {
    // The last new block ends the metadata.
    uint64_t lastHeader = 0;
    for (uint64_t at = 0; at < changed.size();) {
      lastHeader = at;
      at += kBlockHeader + (static_cast<uint64_t>(changed[at + 1]) << 16 | static_cast<uint64_t>(changed[at + 2]) << 8 |
                            changed[at + 3]);
    }
    image[place + lastHeader] |= kLastBlock;
  } else {
    PutHeader(image.data() + place + changed.size(), kPadding, true, left - kBlockHeader);
  }
  return FromRegionWrite(XFileRegionWrite::Replace(fd, start, old.data(), image.data(), size, hidden));
}

}  // namespace FLACMetadataWrite

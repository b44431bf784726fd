#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "sync/STCarriedSource.h"

// What the index passes read of library files for the transcoding pool, kept until the
// pool takes each once. A first sync reads every file of the library before the pool
// takes the first: held as objects they would cost more than the index itself, so each
// finding is kept as its bytes (a few hundred for a tagged track), the newest in a buffer
// in memory and the older ones in an unnamed temporary file, and only its place is held
// per file. A finding the bounds leave no room for is not kept: the pool then opens the
// file itself, as it does for a file no pass of this process read.
class clsCarriedStore {
public:
  // Where a written finding lies.
  struct Place {
    uint64_t Offset = 0;
    uint32_t Length = 0;
  };

  // Bytes of findings held in memory before they go to the file.
  static constexpr size_t kBufferBytes = 64u << 10;
  // Bytes the file may hold, the findings no one took counted in until the store empties.
  static constexpr uint64_t kFileBytes = 256ull << 20;
  // A finding larger than this (tags with big pictures) is not kept: opening the file
  // again costs little beside reading such tags.
  static constexpr size_t kLargestFinding = 1u << 20;

  explicit clsCarriedStore(size_t bufferBytes = kBufferBytes, uint64_t fileBytes = kFileBytes);
  ~clsCarriedStore();
  clsCarriedStore(const clsCarriedStore&) = delete;
  clsCarriedStore& operator=(const clsCarriedStore&) = delete;

  // Whether a finding of about `bytes` would be taken by Write now.
  bool HasRoom(size_t bytes);
  // Writes a finding (on any thread); false when the bounds leave no room or the file
  // cannot be written. A written finding is then either kept (Keep) or let go (Drop).
  bool Write(const STCarriedSource& found, Place& place);
  // The finding written at `place` becomes the one of the path hash, in place of an older.
  void Keep(int64_t pathHash, const Place& place);
  // A written finding that is not kept.
  void Drop(const Place& place);
  // The path hash's finding, if any, goes.
  void Forget(int64_t pathHash);
  // The path hash's finding, handed over once; null when none is kept (or its bytes could
  // not be read back).
  std::shared_ptr<const STCarriedSource> Take(int64_t pathHash);
  // Every finding goes (none may be written and not yet kept or let go).
  void Clear();

  // Findings kept.
  size_t Count();
  // Bytes of the temporary file (0: none made, or emptied).
  uint64_t FileBytes();

private:
  struct Header;
  // With lock_ held: the buffer's bytes appended to the file.
  bool Flush();
  // With lock_ held: when nothing is kept or pending, the buffer and the file start over.
  void ResetWhenEmpty();
  bool OpenFile();
  // With lock_ held: the kept findings written anew into a new file, when the old one has
  // reached its bound and holds mostly findings no one took.
  bool Compact();
  // With lock_ held: the bytes at `place` into `bytes`.
  bool ReadAt(uint64_t offset, uint32_t length, std::vector<char>& bytes);

  const size_t bufferBytes_;
  const uint64_t fileBytes_;
  std::mutex lock_;
  // Offsets below flushed_ lie in the file, the others in buffer_ (from flushed_ on).
  std::vector<char> buffer_;
  uint64_t flushed_ = 0;
  int fd_ = -1;
  // Written findings neither kept nor let go yet: the file is not emptied under them.
  size_t pending_ = 0;
  // By path hash: the offset in the high 40 bits, the length in the low 24 (a finding is
  // at most kLargestFinding and its header), one word per file.
  std::unordered_map<int64_t, uint64_t> kept_;
  // Bytes of the findings kept: what a compaction of the file would leave.
  uint64_t keptBytes_ = 0;
};

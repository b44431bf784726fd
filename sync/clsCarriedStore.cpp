/*
 * Keeps findings about source files out of the way of memory: their bytes gather in a buffer that
 * spills into a temporary file, while a table maps each path hash to a packed offset and length.
 * Write appends a finding and returns its place, which counts as pending until Keep enters it in
 * the table or Drop gives it up; Take reads a finding back and removes it. Offsets run on from the
 * file into the buffer. Space is only appended to, and comes back when nothing is kept or pending,
 * or through Compact. The helpers that take no lock rely on their callers holding lock_.
 */
#include "sync/clsCarriedStore.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/files/XTempFile.h"
#include "foundation/text/XNativePath.h"

namespace {

constexpr int kLengthBits = 24;
constexpr uint64_t kLengthMask = (1ull << kLengthBits) - 1;
// A place shares 64 bits between 40 for the offset and 24 for the length, so the constructor caps
// the file size at this value to keep every offset packable.
constexpr uint64_t kLargestOffset = (1ull << (64 - kLengthBits)) - 1;

// Offset 3 and length 5 become 3 * 16777216 + 5 = 50331653. A length above 24 bits would spill
// into the offset.
uint64_t Pack(const clsCarriedStore::Place& place) { return (place.Offset << kLengthBits) | place.Length; }
clsCarriedStore::Place Unpack(uint64_t packed) {
  return {packed >> kLengthBits, static_cast<uint32_t>(packed & kLengthMask)};
}

// Moves the whole of size bytes at offset with pread or pwrite, through short counts and
// interruptions.
template <typename Byte, typename Call>
bool WholeAt(Call call, int fd, Byte* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = call(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the file ended early, which fails like an error; otherwise the loop would
    // never end.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const char* data, size_t size, uint64_t offset) { return WholeAt(::pwrite, fd, data, size, offset); }

bool ReadAll(int fd, char* data, size_t size, uint64_t offset) { return WholeAt(::pread, fd, data, size, offset); }

}  // namespace

// A finding's bytes: this header, then the tags' raw data.
struct clsCarriedStore::Header {
  // Copied as raw memory in both directions, which works because the file never outlives the
  // process that wrote it.
  uint64_t Size;
  uint64_t Modified;
  STkVAudioInfo AudioInfo;
  uint8_t Lossless;
};

clsCarriedStore::clsCarriedStore(size_t bufferBytes, uint64_t fileBytes)
    : bufferBytes_(bufferBytes), fileBytes_(std::min(fileBytes, kLargestOffset)) {}

clsCarriedStore::~clsCarriedStore() {
  if (fd_ >= 0) ::close(fd_);
}

bool clsCarriedStore::OpenFile() {
  if (fd_ >= 0) return true;
  const std::string folder = XNativePath::Encode(XTempFile::GetFolder().p);
  if (folder.empty()) return false;
  // Unnamed: nothing is left behind, whatever ends the process.
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return true;
  // A file system without unnamed files: a new file under the program's temporary name,
  // its name removed at once.
  const std::string name = XNativePath::Encode(XTempFile::MakeName("_ob", ".carried").p);
  if (name.empty()) return false;
  fd_ = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  ::unlink(name.c_str());
  return true;
}

bool clsCarriedStore::Flush() {
  if (buffer_.empty()) return true;
  // On failure the buffer and flushed_ stay as they were, so the places given out remain valid and
  // a later try writes to the same offset.
  if (!OpenFile() || !WriteAll(fd_, buffer_.data(), buffer_.size(), flushed_)) return false;
  flushed_ += buffer_.size();
  buffer_.clear();
  return true;
}

void clsCarriedStore::ResetWhenEmpty() {
  // Pending places point into these bytes too, so an empty table alone is not enough to discard
  // them.
  if (!kept_.empty() || pending_ != 0) return;
  buffer_.clear();
  flushed_ = 0;
  keptBytes_ = 0;
  // If the file cannot be emptied it is closed, and the next flush opens a new one.
  if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // The table's buckets go too: a long-lived process keeps none between its runs.
  std::unordered_map<int64_t, uint64_t>().swap(kept_);
  std::vector<char>().swap(buffer_);
}

bool clsCarriedStore::ReadAt(uint64_t offset, uint32_t length, std::vector<char>& bytes) {
  bytes.resize(length);
  // A flush always moves the whole buffer, so a finding lies entirely in the file or entirely in
  // the buffer, never across both.
  if (offset >= flushed_) {
    const uint64_t at = offset - flushed_;
    if (at + length > buffer_.size()) return false;
    std::memcpy(bytes.data(), buffer_.data() + at, length);
    return true;
  }
  return fd_ >= 0 && ReadAll(fd_, bytes.data(), length, offset);
}

bool clsCarriedStore::Compact() {
  // Moving findings would invalidate places still in their callers' hands, so nothing may be
  // pending. It must also pay off: with 800 bytes used, it goes ahead only if at most 400 are
  // kept.
  if (pending_ != 0 || keptBytes_ * 2 > flushed_ + buffer_.size()) return false;
  // The kept findings go into a new file (and a buffer) of their own, in place of the old.
  const int old = fd_;
  fd_ = -1;
  std::vector<char> oldBuffer;
  oldBuffer.swap(buffer_);
  const uint64_t oldFlushed = flushed_;
  flushed_ = 0;
  bool ok = true;
  std::vector<char> bytes;
  for (auto& [hash, packed] : kept_) {
    const Place from = Unpack(packed);
    bytes.resize(from.Length);
    if (from.Offset >= oldFlushed)
      std::memcpy(bytes.data(), oldBuffer.data() + (from.Offset - oldFlushed), from.Length);
    else if (old < 0 || !ReadAll(old, bytes.data(), from.Length, from.Offset))
      ok = false;
    if (!ok) break;
    if (buffer_.size() + from.Length > bufferBytes_ && !Flush()) {
      ok = false;
      break;
    }
    packed = Pack({flushed_ + buffer_.size(), from.Length});
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  if (old >= 0) ::close(old);
  if (!ok) {
    // What was moved so far cannot be told from what was not: nothing is kept.
    kept_.clear();
    pending_ = 0;
    ResetWhenEmpty();
  }
  return ok;
}

// Counts dead bytes as used and does not compact, so the answer can be no where Write would still
// find room.
bool clsCarriedStore::HasRoom(size_t bytes) {
  if (bytes > kLargestFinding) return false;
  std::lock_guard<std::mutex> guard(lock_);
  return flushed_ + buffer_.size() + sizeof(Header) + bytes <= fileBytes_;
}

bool clsCarriedStore::Write(const STCarriedSource& found, Place& place) {
  if (found.Tags.size() > kLargestFinding) return false;
  const size_t length = sizeof(Header) + found.Tags.size();
  Header header{};
  header.Size = found.Size;
  header.Modified = found.Modified;
  header.AudioInfo = found.AudioInfo;
  header.Lossless = found.Lossless ? 1 : 0;
  std::lock_guard<std::mutex> guard(lock_);
  if (flushed_ + buffer_.size() + length > fileBytes_ && !Compact()) return false;
  // Compacting may succeed and still free too little, hence the second test.
  if (flushed_ + buffer_.size() + length > fileBytes_) return false;
  if (buffer_.size() + length > bufferBytes_ && !Flush()) return false;
  if (buffer_.capacity() == 0) buffer_.reserve(bufferBytes_);
  place = {flushed_ + buffer_.size(), static_cast<uint32_t>(length)};
  const char* head = reinterpret_cast<const char*>(&header);
  buffer_.insert(buffer_.end(), head, head + sizeof header);
  buffer_.insert(buffer_.end(), found.Tags.begin(), found.Tags.end());
  // A finding larger than the buffer goes to the file at once.
  if (buffer_.size() > bufferBytes_ && !Flush()) {
    // Takes this finding off the buffer again; the earlier ones stay, as their places are already
    // given out.
    buffer_.resize(place.Offset - flushed_);
    return false;
  }
  ++pending_;
  return true;
}

// Ends the pending state of a written place. A second finding for the same hash replaces the
// first, whose bytes stay behind as dead space.
void clsCarriedStore::Keep(int64_t pathHash, const Place& place) {
  std::lock_guard<std::mutex> guard(lock_);
  if (pending_ > 0) --pending_;
  auto [at, added] = kept_.try_emplace(pathHash, Pack(place));
  if (!added) {
    keptBytes_ -= Unpack(at->second).Length;
    at->second = Pack(place);
  }
  keptBytes_ += place.Length;
  // Findings no one took make room for new ones once nothing written is pending.
  if (pending_ == 0 && flushed_ + buffer_.size() > fileBytes_ / 4 * 3) Compact();
}

// The place itself is not needed: its bytes stay dead until a reset or Compact.
void clsCarriedStore::Drop(const Place&) {
  std::lock_guard<std::mutex> guard(lock_);
  if (pending_ > 0) --pending_;
  ResetWhenEmpty();
}

void clsCarriedStore::Forget(int64_t pathHash) {
  std::lock_guard<std::mutex> guard(lock_);
  auto at = kept_.find(pathHash);
  if (at == kept_.end()) return;
  keptBytes_ -= Unpack(at->second).Length;
  kept_.erase(at);
  ResetWhenEmpty();
}

// Hands a finding out once: the entry is gone afterwards even if reading fails, and the caller
// gets null as for an unknown hash.
std::shared_ptr<const STCarriedSource> clsCarriedStore::Take(int64_t pathHash) {
  std::vector<char> bytes;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto at = kept_.find(pathHash);
    if (at == kept_.end()) return nullptr;
    const Place place = Unpack(at->second);
    keptBytes_ -= place.Length;
    kept_.erase(at);
    // Must come before the reset, which empties the file and buffer if this was the last finding.
    const bool read = ReadAt(place.Offset, place.Length, bytes);
    ResetWhenEmpty();
    if (!read || bytes.size() < sizeof(Header)) return nullptr;
  }
  Header header;
  std::memcpy(&header, bytes.data(), sizeof header);
  auto found = std::make_shared<STCarriedSource>();
  found->Size = header.Size;
  found->Modified = header.Modified;
  found->AudioInfo = header.AudioInfo;
  found->Lossless = header.Lossless != 0;
  found->Tags.assign(bytes.data() + sizeof header, bytes.size() - sizeof header);
  return found;
}

void clsCarriedStore::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  kept_.clear();
  pending_ = 0;
  ResetWhenEmpty();
}

size_t clsCarriedStore::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return kept_.size();
}

// Leaves out what still waits in the buffer.
uint64_t clsCarriedStore::FileBytes() {
  std::lock_guard<std::mutex> guard(lock_);
  return fd_ >= 0 ? flushed_ : 0;
}

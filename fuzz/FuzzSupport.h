#pragma once

// Helpers the fuzz targets share: a scratch folder of the process's own, inputs written
// to a temporary file, a memfd or a pipe, the property check that makes a violated
// property a finding, and a cap on single allocations while an input runs. Header
// only: every target is one executable.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/allocator_interface.h>

namespace fuzz {

// A failed property: say which one, then abort so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\n*** fuzz property failed: %s (%s:%d)\n", what, file, line);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(condition)                                      \
  do {                                                             \
    if (!(condition)) ::fuzz::Fail(#condition, __FILE__, __LINE__); \
  } while (0)

// The folder every file of this process goes into: a folder of its own below $TMPDIR
// (scripts/fuzz points that at a private scratch folder) or below /tmp, removed when the
// process exits normally. Never a path taken from the fuzzed bytes.
inline const std::string& ScratchFolder() {
  // Held on the heap and never freed: the exit handler below still needs the path after
  // the statics of this process have been destroyed.
  static const std::string* folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string root = base && *base ? base : "/tmp";
    auto* path = new std::string(root + "/orbisync-fuzz-" + std::to_string(static_cast<long>(getpid())));
    if (mkdir(path->c_str(), 0700) != 0 && errno != EEXIST) {
      std::perror("fuzz scratch folder");
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return path;
  }();
  return *folder;
}

inline std::wstring Widen(const std::string& narrow) {
  // Scratch paths are plain ASCII.
  return std::wstring(narrow.begin(), narrow.end());
}

// Points the settings store at a file in the scratch folder, so that a target never
// reads or writes the settings of the user running it. Call before the first setting
// is read (LLVMFuzzerInitialize).
inline void UsePrivateSettings() {
  const std::string path = ScratchFolder() + "/settings.json";
  setenv("XCLASS_XREGISTRY_LOCATION", path.c_str(), 1);
}

// Writes all of bytes to fd; false on any error.
inline bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The whole contents of a file; false when it cannot be read.
inline bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  close(fd);
  return true;
}

// The input as a regular file in the scratch folder, removed again with the object. A
// new name per file, so that a reader holding on to a path never sees the next input.
class TempFile {
 public:
  TempFile(const uint8_t* bytes, size_t size, const char* suffix = ".wav") {
    static std::atomic<unsigned> counter{0};
    path_ = ScratchFolder() + "/input-" + std::to_string(counter++) + suffix;
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || !WriteAll(fd, bytes, size) || close(fd) != 0) {
      std::perror("fuzz temporary file");
      std::abort();
    }
    wide_ = Widen(path_);
  }
  ~TempFile() { unlink(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& Path() const { return path_; }
  const wchar_t* WidePath() const { return wide_.c_str(); }
  bool Read(std::vector<uint8_t>& out) const { return ReadWholeFile(path_, out); }

 private:
  std::string path_;
  std::wstring wide_;
};

// The input as an anonymous in-memory file: seekable, with a size, no name on disk.
class MemFd {
 public:
  MemFd(const uint8_t* bytes, size_t size) {
    fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd_ < 0 || !WriteAll(fd_, bytes, size) || lseek(fd_, 0, SEEK_SET) != 0) {
      std::perror("fuzz memfd");
      std::abort();
    }
  }
  ~MemFd() {
    if (fd_ >= 0) close(fd_);
  }
  MemFd(const MemFd&) = delete;
  MemFd& operator=(const MemFd&) = delete;

  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The input behind the read end of a pipe: forward only, no size, no seeking. The whole
// input is written before the reader starts, so the pipe is enlarged to hold it; Ok() is
// false when the input is larger than a pipe can be made (the caller skips it).
class PipeSource {
 public:
  PipeSource(const uint8_t* bytes, size_t size) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      std::perror("fuzz pipe");
      std::abort();
    }
    read_ = fds[0];
    const int capacity = fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(size < 4096 ? 4096 : size));
    ok_ = capacity >= 0 && static_cast<size_t>(capacity) >= size && WriteAll(fds[1], bytes, size);
    close(fds[1]);
  }
  ~PipeSource() { close(read_); }
  PipeSource(const PipeSource&) = delete;
  PipeSource& operator=(const PipeSource&) = delete;

  bool Ok() const { return ok_; }
  int Fd() const { return read_; }

 private:
  int read_ = -1;
  bool ok_ = false;
};

// A cap on any single allocation while one input runs: a reader's memory must stay
// bounded by its input's size plus fixed caps, so a size field that claims more than
// the input holds must never reach the allocator. Far below -malloc_limit_mb, this
// catches such allocations before they are large enough to hurt. Install once in
// LLVMFuzzerInitialize; arm per input with an AllocationCap.
namespace detail {
inline std::atomic<size_t> allocationLimit{0};
inline void CheckAllocation(const volatile void*, size_t size) {
  const size_t limit = allocationLimit.load(std::memory_order_relaxed);
  if (limit != 0 && size > limit) {
    allocationLimit.store(0);
    std::fprintf(stderr, "\n*** fuzz property failed: one allocation of %zu bytes, cap %zu\n", size, limit);
    std::fflush(stderr);
    std::abort();
  }
}
inline void IgnoreFree(const volatile void*) {}
}  // namespace detail

inline void InstallAllocationCheck() {
  __sanitizer_install_malloc_and_free_hooks(detail::CheckAllocation, detail::IgnoreFree);
}

class AllocationCap {
 public:
  // fixed: the largest buffer the code under test may take whatever its input;
  // perInputByte: what it may take for each byte of input on top.
  AllocationCap(size_t inputSize, size_t fixed = 32u << 20, size_t perInputByte = 16) {
    detail::allocationLimit.store(fixed + perInputByte * inputSize);
  }
  ~AllocationCap() { detail::allocationLimit.store(0); }
  AllocationCap(const AllocationCap&) = delete;
  AllocationCap& operator=(const AllocationCap&) = delete;
};

}  // namespace fuzz

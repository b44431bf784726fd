/*
 * Serves random draws from two sources under one lock. A draw in Next first asks NextFromFile for
 * four cached file bytes; when there is no open file, or the file gives out, the same draw falls
 * through to NextMT, whose state each constructor has already seeded. Seed and NextMT share mt and
 * index, while FillCache and NextFromFile share the file position, cache and fileSize. Read16 and
 * HexID128 use none of this state and go to the kernel.
 */
#include "foundation/os/XRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <ctime>

#include "foundation/text/XStr.h"

// Takes no value from Global(), because this constructor runs while Global() is still building its
// static instance, and calling it again from here would re-enter that initialization.
XRandom::XRandom(GlobalTag) {
  CreateMutex();
  Seed(TimeSeed());
}

XRandom::XRandom() {
  CreateMutex();
  Seed(TimeSeed() + Global().Next(0));
}

XRandom::XRandom(uint32_t seed) {
  CreateMutex();
  Seed(seed);
}

XRandom::XRandom(const wchar_t* path) {
  CreateMutex();
  Seed(static_cast<uint32_t>(clock()));
  if (path != nullptr)
    file.OpenRead(path);
}

XRandom::~XRandom() {
  cache.Free();
  file.Close();
  pthread_mutex_destroy(&mutex);
}

XRandom& XRandom::Global() {
  static XRandom instance{GlobalTag{}};
  return instance;
}

void XRandom::CreateMutex() {
  // Recursive: a draw in file mode takes the file offset from the process-wide
  // instance, which may be this one. Process-shared, so that an instance placed in
  // shared memory serves several processes.
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(&mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

uint32_t XRandom::TimeSeed() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  const uint32_t s = static_cast<uint32_t>(local.tm_sec);
  const uint32_t m = static_cast<uint32_t>(local.tm_min);
  const uint32_t h = static_cast<uint32_t>(local.tm_hour);
  const uint32_t y = static_cast<uint32_t>(local.tm_year);
  const uint32_t d = static_cast<uint32_t>(local.tm_yday);
  // Unsigned arithmetic, so overflow merely wraps. 10:20:30 contributes 900 + 400 + 100 = 1400
  // before the year, day and clock are added.
  return s * s + m * m + h * h + y * y + d * d + static_cast<uint32_t>(clock());
}

void XRandom::Seed(uint32_t seed) {
  mt[0] = seed;
  for (int i = 1; i < kStateWords; ++i)
    mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<uint32_t>(i);
  // Marks the block as used up, so the next NextMT call mixes the fresh seed words before handing
  // out a number.
  index = kStateWords;
}

uint32_t XRandom::NextMT() {
  constexpr int kShiftWords = 397;
  constexpr uint32_t kMatrix = 0x9908b0dfu;
  constexpr uint32_t kUpper = 0x80000000u;
  constexpr uint32_t kLower = 0x7fffffffu;
  if (index >= kStateWords) {
    for (int i = 0; i < kStateWords; ++i) {
      // Joins the top bit of this word to the low 31 bits of the next. The renewal works in place:
      // from i = 227 on, the word 397 places ahead wraps to one already renewed in this pass.
      const uint32_t y = (mt[i] & kUpper) | (mt[(i + 1) % kStateWords] & kLower);
      mt[i] = mt[(i + kShiftWords) % kStateWords] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
    }
    index = 0;
  }
  uint32_t y = mt[index++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

uint64_t XRandom::FillCache(uint64_t offset) {
  while (offset < cache.size) {
    const uint64_t want = cache.size - offset;
    const int32_t got = file.Read(cache.data + offset, static_cast<uint32_t>(want));
    if (got <= 0)
      break;
    offset += static_cast<uint64_t>(got);
  }
  return offset;
}

bool XRandom::NextFromFile() {
  if (!(file.Fd >= 0))
    return false;
  // A negative size means the first draw: the setup below runs once, and later draws go straight
  // to the cache check.
  if (fileSize < 0) {
    fileSize = file.GetSize();
    // Also catches a negative size from a failed query; a draw needs four bytes.
    if (fileSize <= 3) {
      file.Close();
      return false;
    }
    const uint64_t size = fileSize < static_cast<int64_t>(kCacheBytes) ? static_cast<uint64_t>(fileSize) : kCacheBytes;
    if (!cache.Alloc(size)) {
      file.Close();
      return false;
    }
    cache.used = cache.size;  // consumed: the first draw loads it
    const uint32_t start = Global().Next(static_cast<uint32_t>(fileSize > 0xFFFFFFFFll ? 0xFFFFFFFFll : fileSize));
    file.Seek(start, XFile::kFromStart);
  }
  if (cache.size - cache.used >= 4)
    return true;
  uint64_t filled = FillCache(0);
  if (filled < cache.size) {
    // The end of the file came first: go on from its start.
    file.Seek(0, XFile::kFromStart);
    // Fills only the missing part. A 10-byte file started at offset 4 gives 6 bytes up to its end,
    // then 4 from its start.
    filled = FillCache(filled);
  }
  if (filled < cache.size) {
    file.Close();
    return false;
  }
  cache.used = 0;
  return true;
}

uint32_t XRandom::Next(uint32_t n) {
  pthread_mutex_lock(&mutex);
  uint32_t result;
  if ((file.Fd >= 0) && NextFromFile()) {
    const uint8_t* p = cache.data + cache.used;
    const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    cache.used = cache.used + 4 > cache.size ? cache.size : cache.used + 4;
    // Scales by taking the high half of a 64-bit product: n = 10 and v = 0x80000000 give 5. As v
    // is below 2^32, the result stays below n.
    result = n == 0 ? v : static_cast<uint32_t>((static_cast<uint64_t>(n) * v) >> 32);
  } else {
    const uint32_t v = NextMT();
    if (n == 0) {
      result = v;
    } else {
      const double u = static_cast<double>(v) / 4294967296.0;
      const double scaled = u * static_cast<double>(n);
      result = scaled >= static_cast<double>(n) ? n - 1 : static_cast<uint32_t>(scaled);
      if (result >= n)
        result = n - 1;
    }
  }
  pthread_mutex_unlock(&mutex);
  return result;
}

bool XRandom::Read16(uint8_t (&out)[16]) {
  // getrandom draws from the same pool as /dev/urandom without a descriptor that
  // could run out or be missing in a sandbox.
  size_t got = 0;
  while (got < sizeof out) {
    const ssize_t n = getrandom(out + got, sizeof out - got, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    // Zero bytes would make the loop spin forever, and such a return sets no errno, so one is
    // supplied here.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

XStr XRandom::HexID128() {
  uint8_t bytes[16];
  if (!Read16(bytes))
    return XStr();
  return XStr(bytes, sizeof bytes);
}

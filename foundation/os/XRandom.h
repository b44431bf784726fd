#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"

class XStr;

// The process-wide pseudo-random generator: a Mersenne Twister (MT19937) behind a
// recursive lock, or, in file mode, the bytes of a file read from a random offset on.
// Dither noise, stream serial numbers and random playlists draw from it; nothing that
// must be unguessable does (Read16 is for that).
class XRandom {
public:
  // Seeded from the local time and the processor clock; an instance other than the
  // process-wide one also adds a value drawn from that one, so two instances made in
  // the same tick differ.
  XRandom();
  // Seeded with the given value: the same seed gives the same sequence.
  explicit XRandom(uint32_t seed);
  // File mode: numbers come from the bytes of an existing file (MT19937 takes over
  // when the file cannot be opened, is 3 bytes or shorter, or stops giving bytes).
  explicit XRandom(const wchar_t* path);
  XRandom(const XRandom&) = delete;
  XRandom& operator=(const XRandom&) = delete;
  ~XRandom();

  // The one instance of the process.
  static XRandom& Global();

  // Re-seeds the MT state; no lock (private instances or under Next's lock).
  void Seed(uint32_t seed);
  // The next raw MT19937 output; no lock.
  uint32_t NextMT();
  // n == 0: a full 32-bit value; otherwise a value in 0 .. n - 1.
  uint32_t Next(uint32_t n);
  // Keeps the file cache filled; false once the file mode has ended.
  bool NextFromFile();
  // Reads into the cache from offset up to its size; the offset plus the bytes read.
  uint64_t FillCache(uint64_t offset);

  // 16 bytes from the kernel's random source. False (errno set) when it cannot give
  // them; the bytes are then not to be used.
  static bool Read16(uint8_t (&out)[16]);
  // Read16 as 32 upper-case hex digits; the empty text when no random bytes could be
  // had, never a fixed or zero name.
  static XStr HexID128();

  static constexpr int kStateWords = 624;
  static constexpr uint32_t kCacheBytes = 32768;

private:
  struct GlobalTag {};
  explicit XRandom(GlobalTag);
  void CreateMutex();
  static uint32_t TimeSeed();

  pthread_mutex_t mutex;
  uint32_t mt[kStateWords];
  int index = kStateWords + 1;
  XFile file;
  XMemBuffer cache;
  int64_t fileSize = -1;
};

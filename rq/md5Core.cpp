#include "rq/md5Core.h"

#include <cstring>

#include "rq/stringEdit.h"

namespace RQ {

namespace {

// Per-round shift amounts and the sine-derived constants of the four rounds.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline uint32_t rotateLeft(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

// One round step: a = b + ((a + F(b, c, d) + x[k] + t) <<< s).
#define MD5_STEP(F, a, b, c, d, k, s, t) \
  a += F(b, c, d) + x[k] + t;            \
  a = rotateLeft(a, s) + b

#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define MD5_G(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

// The 64 steps written out, each with its constants: the compiler keeps the state in
// registers and every rotation and message word is known at compile time.
void transform(uint32_t (&state)[4], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
           static_cast<uint32_t>(block[4 * i + 2]) << 16 | static_cast<uint32_t>(block[4 * i + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  MD5_STEP(MD5_F, a, b, c, d, 0, kShift[0], kSine[0]);
  MD5_STEP(MD5_F, d, a, b, c, 1, kShift[1], kSine[1]);
  MD5_STEP(MD5_F, c, d, a, b, 2, kShift[2], kSine[2]);
  MD5_STEP(MD5_F, b, c, d, a, 3, kShift[3], kSine[3]);
  MD5_STEP(MD5_F, a, b, c, d, 4, kShift[4], kSine[4]);
  MD5_STEP(MD5_F, d, a, b, c, 5, kShift[5], kSine[5]);
  MD5_STEP(MD5_F, c, d, a, b, 6, kShift[6], kSine[6]);
  MD5_STEP(MD5_F, b, c, d, a, 7, kShift[7], kSine[7]);
  MD5_STEP(MD5_F, a, b, c, d, 8, kShift[8], kSine[8]);
  MD5_STEP(MD5_F, d, a, b, c, 9, kShift[9], kSine[9]);
  MD5_STEP(MD5_F, c, d, a, b, 10, kShift[10], kSine[10]);
  MD5_STEP(MD5_F, b, c, d, a, 11, kShift[11], kSine[11]);
  MD5_STEP(MD5_F, a, b, c, d, 12, kShift[12], kSine[12]);
  MD5_STEP(MD5_F, d, a, b, c, 13, kShift[13], kSine[13]);
  MD5_STEP(MD5_F, c, d, a, b, 14, kShift[14], kSine[14]);
  MD5_STEP(MD5_F, b, c, d, a, 15, kShift[15], kSine[15]);
  MD5_STEP(MD5_G, a, b, c, d, 1, kShift[16], kSine[16]);
  MD5_STEP(MD5_G, d, a, b, c, 6, kShift[17], kSine[17]);
  MD5_STEP(MD5_G, c, d, a, b, 11, kShift[18], kSine[18]);
  MD5_STEP(MD5_G, b, c, d, a, 0, kShift[19], kSine[19]);
  MD5_STEP(MD5_G, a, b, c, d, 5, kShift[20], kSine[20]);
  MD5_STEP(MD5_G, d, a, b, c, 10, kShift[21], kSine[21]);
  MD5_STEP(MD5_G, c, d, a, b, 15, kShift[22], kSine[22]);
  MD5_STEP(MD5_G, b, c, d, a, 4, kShift[23], kSine[23]);
  MD5_STEP(MD5_G, a, b, c, d, 9, kShift[24], kSine[24]);
  MD5_STEP(MD5_G, d, a, b, c, 14, kShift[25], kSine[25]);
  MD5_STEP(MD5_G, c, d, a, b, 3, kShift[26], kSine[26]);
  MD5_STEP(MD5_G, b, c, d, a, 8, kShift[27], kSine[27]);
  MD5_STEP(MD5_G, a, b, c, d, 13, kShift[28], kSine[28]);
  MD5_STEP(MD5_G, d, a, b, c, 2, kShift[29], kSine[29]);
  MD5_STEP(MD5_G, c, d, a, b, 7, kShift[30], kSine[30]);
  MD5_STEP(MD5_G, b, c, d, a, 12, kShift[31], kSine[31]);
  MD5_STEP(MD5_H, a, b, c, d, 5, kShift[32], kSine[32]);
  MD5_STEP(MD5_H, d, a, b, c, 8, kShift[33], kSine[33]);
  MD5_STEP(MD5_H, c, d, a, b, 11, kShift[34], kSine[34]);
  MD5_STEP(MD5_H, b, c, d, a, 14, kShift[35], kSine[35]);
  MD5_STEP(MD5_H, a, b, c, d, 1, kShift[36], kSine[36]);
  MD5_STEP(MD5_H, d, a, b, c, 4, kShift[37], kSine[37]);
  MD5_STEP(MD5_H, c, d, a, b, 7, kShift[38], kSine[38]);
  MD5_STEP(MD5_H, b, c, d, a, 10, kShift[39], kSine[39]);
  MD5_STEP(MD5_H, a, b, c, d, 13, kShift[40], kSine[40]);
  MD5_STEP(MD5_H, d, a, b, c, 0, kShift[41], kSine[41]);
  MD5_STEP(MD5_H, c, d, a, b, 3, kShift[42], kSine[42]);
  MD5_STEP(MD5_H, b, c, d, a, 6, kShift[43], kSine[43]);
  MD5_STEP(MD5_H, a, b, c, d, 9, kShift[44], kSine[44]);
  MD5_STEP(MD5_H, d, a, b, c, 12, kShift[45], kSine[45]);
  MD5_STEP(MD5_H, c, d, a, b, 15, kShift[46], kSine[46]);
  MD5_STEP(MD5_H, b, c, d, a, 2, kShift[47], kSine[47]);
  MD5_STEP(MD5_I, a, b, c, d, 0, kShift[48], kSine[48]);
  MD5_STEP(MD5_I, d, a, b, c, 7, kShift[49], kSine[49]);
  MD5_STEP(MD5_I, c, d, a, b, 14, kShift[50], kSine[50]);
  MD5_STEP(MD5_I, b, c, d, a, 5, kShift[51], kSine[51]);
  MD5_STEP(MD5_I, a, b, c, d, 12, kShift[52], kSine[52]);
  MD5_STEP(MD5_I, d, a, b, c, 3, kShift[53], kSine[53]);
  MD5_STEP(MD5_I, c, d, a, b, 10, kShift[54], kSine[54]);
  MD5_STEP(MD5_I, b, c, d, a, 1, kShift[55], kSine[55]);
  MD5_STEP(MD5_I, a, b, c, d, 8, kShift[56], kSine[56]);
  MD5_STEP(MD5_I, d, a, b, c, 15, kShift[57], kSine[57]);
  MD5_STEP(MD5_I, c, d, a, b, 6, kShift[58], kSine[58]);
  MD5_STEP(MD5_I, b, c, d, a, 13, kShift[59], kSine[59]);
  MD5_STEP(MD5_I, a, b, c, d, 4, kShift[60], kSine[60]);
  MD5_STEP(MD5_I, d, a, b, c, 11, kShift[61], kSine[61]);
  MD5_STEP(MD5_I, c, d, a, b, 2, kShift[62], kSine[62]);
  MD5_STEP(MD5_I, b, c, d, a, 9, kShift[63], kSine[63]);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

}  // namespace

void md5Init(uint32_t (&state)[4], uint32_t (&count)[2]) {
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
  count[0] = 0;
  count[1] = 0;
}

void md5Update(uint32_t (&state)[4], uint32_t (&count)[2], uint8_t (&buffer)[64], const void* bytes, size_t length) {
  const uint8_t* input = static_cast<const uint8_t*>(bytes);
  size_t index = (count[0] >> 3) & 63;
  // The bit count is 64 bits wide in two halves; a length of 2^61 bytes or more adds to
  // the high half through its top bits.
  const uint64_t bits = static_cast<uint64_t>(length) << 3;
  const uint32_t low = count[0] + static_cast<uint32_t>(bits);
  if (low < count[0]) ++count[1];
  count[0] = low;
  count[1] += static_cast<uint32_t>(bits >> 32) + static_cast<uint32_t>(static_cast<uint64_t>(length) >> 61);
  size_t i = 0;
  const size_t room = 64 - index;
  if (length >= room) {
    std::memcpy(buffer + index, input, room);
    transform(state, buffer);
    for (i = room; i + 63 < length; i += 64) transform(state, input + i);
    index = 0;
  }
  if (length > i) std::memcpy(buffer + index, input + i, length - i);
}

void md5Final(uint8_t (&digest)[16], uint32_t (&state)[4], uint32_t (&count)[2], uint8_t (&buffer)[64]) {
  uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<uint8_t>(count[0] >> (8 * i));
    bits[4 + i] = static_cast<uint8_t>(count[1] >> (8 * i));
  }
  static const uint8_t kPadding[64] = {0x80};
  const size_t index = (count[0] >> 3) & 63;
  const size_t padLength = index < 56 ? 56 - index : 120 - index;
  md5Update(state, count, buffer, kPadding, padLength);
  md5Update(state, count, buffer, bits, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(state[i] >> (8 * j));
  // The context may have held secret-derived state; nothing of it is left behind.
  zeroBytes(state, sizeof state);
  zeroBytes(count, sizeof count);
  zeroBytes(buffer, sizeof buffer);
}

}  // namespace RQ

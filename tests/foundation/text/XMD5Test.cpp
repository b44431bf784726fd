/*
 * Checks the MD5 digest against the published vectors, against the md5sum tool on a large input,
 * and for its state after finishing. Data goes through a context: construct it, call Update any
 * number of times, then Final once to get 16 bytes. How the input is cut into pieces must not
 * affect the digest, so both digest comparisons feed it in uneven or varied pieces.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/text/XMD5.h"

namespace {

// Writes the high half of each byte first, in lower case, as both the vectors and md5sum do. The
// array reference lets only 16-byte digests in.
std::string Hex(const uint8_t (&digest)[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string DigestInPieces(const std::string& input, size_t piece) {
  XMD5 context;
  // The piece size must not be 0, or the loop would never advance. Empty input skips Update
  // entirely, so a new context must already be ready for Final.
  for (size_t at = 0; at < input.size(); at += piece)
    XMD5::Update(context, input.data() + at, std::min(piece, input.size() - at));
  uint8_t digest[16];
  XMD5::Final(digest, context);
  return Hex(digest);
}

struct Vector {
  const char* input;
  const char* digest;
};

// The test suite published with the algorithm.
const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(XMD5, PublishedVectorsInAnyPieceSize) {
  for (const Vector& v : kVectors) {
    // MD5 works on 64-byte blocks and ends with an 8-byte length, so 55, 56, 63, 64 and 65 sit on
    // either side of the points where buffering and padding change. 1000 passes each vector in one
    // call.
    for (size_t piece : {1, 3, 7, 55, 56, 63, 64, 65, 1000}) {
      EXPECT_EQ(DigestInPieces(v.input, piece), v.digest) << '"' << v.input << "\" in pieces of " << piece;
    }
  }
}

TEST(XMD5, FinalClearsTheContext) {
  XMD5 context;
  XMD5::Update(context, "abc", 3);
  uint8_t digest[16];
  XMD5::Final(digest, context);
  for (uint32_t word : context.State)
    EXPECT_EQ(word, 0u);
  EXPECT_EQ(context.Count[0], 0u);
  EXPECT_EQ(context.Count[1], 0u);
}

// 100 MB of varied bytes, hashed in uneven pieces, against md5sum of the same file.
TEST(XMD5, HundredMegabytesMatchMd5sum) {
  const std::string path = testing::TempDir() + "xmd5_big.bin";
  std::vector<uint8_t> chunk(1 << 20);
  uint32_t state = 12345;
  XMD5 context;
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  for (int block = 0; block < 100; ++block) {
    for (uint8_t& byte : chunk) {
      // A fixed seed gives the same bytes on every run. The byte is taken from bits 16 to 23
      // because the lowest bits of such a generator repeat after short periods.
      state = state * 1103515245u + 12345u;
      byte = static_cast<uint8_t>(state >> 16);
    }
    ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), out), chunk.size());
    size_t at = 0;
    // Pieces grow as 1, 4, 13, 40, 121, so they start and end at shifting places within the hash
    // blocks. The last one is cut to what is left of the chunk.
    for (size_t piece = 1; at < chunk.size(); piece = piece * 3 + 1) {
      const size_t n = std::min(piece, chunk.size() - at);
      XMD5::Update(context, chunk.data() + at, n);
      at += n;
    }
  }
  // Closing flushes the buffered bytes, which md5sum must find in the file.
  std::fclose(out);
  uint8_t digest[16];
  XMD5::Final(digest, context);

  FILE* tool = popen(("md5sum '" + path + "'").c_str(), "r");
  ASSERT_NE(tool, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, tool), nullptr);
  pclose(tool);
  std::remove(path.c_str());
  // A line from md5sum starts with the 32 hex digits; the file name after them is ignored.
  EXPECT_EQ(Hex(digest), std::string(line, 32));
}

}  // namespace

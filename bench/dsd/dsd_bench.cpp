// Driver of the DSD benchmark (bench/dsd/run.sh): writes a long stereo DSD64 DSF file of
// two tones through a second-order sigma-delta modulator, since Debian has no DSD
// encoder to make one.
//
//   dsd_bench make OUT.dsf SECONDS

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kRate = 2822400;
constexpr uint32_t kBlock = 4096;

void PutLe(std::vector<uint8_t>& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Modulator {
  double Step;
  double Amplitude;
  uint64_t N = 0;
  double I1 = 0, I2 = 0, Y = 0;
  // One byte of DSF data: 8 bits, the earliest in the least significant place.
  uint8_t NextByte() {
    uint8_t byte = 0;
    for (int bit = 0; bit < 8; ++bit, ++N) {
      const double x = Amplitude * std::sin(Step * static_cast<double>(N));
      I1 += x - Y;
      I2 += I1 - Y;
      Y = I2 >= 0.0 ? 1.0 : -1.0;
      if (Y > 0) byte = static_cast<uint8_t>(byte | (1u << bit));
    }
    return byte;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "make") != 0) {
    std::fprintf(stderr, "usage: dsd_bench make OUT.dsf SECONDS\n");
    return 2;
  }
  const double seconds = std::atof(argv[3]);
  const uint64_t blocks = static_cast<uint64_t>(seconds * kRate / 8 / kBlock);
  if (blocks == 0) {
    std::fprintf(stderr, "dsd_bench: at least a few milliseconds\n");
    return 2;
  }
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  const uint64_t dataBytes = blocks * kBlock * 2;
  std::vector<uint8_t> head;
  head.insert(head.end(), {'D', 'S', 'D', ' '});
  PutLe(head, 28, 8);
  PutLe(head, 28 + 52 + 12 + dataBytes, 8);
  PutLe(head, 0, 8);
  head.insert(head.end(), {'f', 'm', 't', ' '});
  PutLe(head, 52, 8);
  PutLe(head, 1, 4);
  PutLe(head, 0, 4);
  PutLe(head, 2, 4);
  PutLe(head, 2, 4);
  PutLe(head, kRate, 4);
  PutLe(head, 1, 4);
  PutLe(head, blocks * kBlock * 8, 8);
  PutLe(head, kBlock, 4);
  PutLe(head, 0, 4);
  head.insert(head.end(), {'d', 'a', 't', 'a'});
  PutLe(head, 12 + dataBytes, 8);
  bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size();
  Modulator left{2.0 * M_PI * 1000.0 / kRate, 0.5};
  Modulator right{2.0 * M_PI * 3150.0 / kRate, 0.35};
  std::vector<uint8_t> block(2 * kBlock);
  for (uint64_t k = 0; k < blocks && ok; ++k) {
    for (uint32_t i = 0; i < kBlock; ++i) {
      block[i] = left.NextByte();
      block[kBlock + i] = right.NextByte();
    }
    ok = std::fwrite(block.data(), 1, block.size(), out) == block.size();
  }
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "dsd_bench: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

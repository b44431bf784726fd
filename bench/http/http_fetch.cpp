// Fetches a URL through the library's HTTP file into a file (or "-" for nowhere), and
// optionally starts at an offset: the small client the HTTP benchmark times against curl
// and that checks copies by hand.
//
//   http_fetch URL OUTPUT [OFFSET]
//
// Prints the byte count; exit status 1 with the error's text on failure.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "rq/fileHttp.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: http_fetch URL OUTPUT [OFFSET]\n");
    return 2;
  }
  const std::string output = argv[2];
  FILE* out = nullptr;
  if (output != "-") {
    out = std::fopen(output.c_str(), "wb");
    if (!out) {
      std::perror(output.c_str());
      return 1;
    }
  }
  try {
    RQ::fileHttp file;
    file.open(argv[1]);
    if (argc == 4) file.seek(std::strtoull(argv[3], nullptr, 10));
    std::vector<unsigned char> buffer(1 << 16);
    unsigned long long total = 0;
    for (;;) {
      const uint64_t got = file.read(buffer.data(), buffer.size());
      if (got == 0) break;
      if (out && std::fwrite(buffer.data(), 1, got, out) != got) {
        std::perror(output.c_str());
        return 1;
      }
      total += got;
    }
    if (out && std::fclose(out) != 0) {
      std::perror(output.c_str());
      return 1;
    }
    std::printf("%llu\n", total);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http_fetch: %s\n", e.what());
    if (out) std::fclose(out);
    return 1;
  }
  return 0;
}

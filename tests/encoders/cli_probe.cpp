// A stand-in encoder program for the command-line encoder tests. The first argument
// says what to do:
//   copy <input> <output> <log>  copies input ("-" = standard input) to output and
//                                 writes every argument, one a line, to log
//   fail                          exits with status 1 and writes nothing
//   nothing                       reads its input and exits 0 without writing a file
//   empty <output>                creates output empty and exits 0
//   hang                          reads its input, then sleeps (ignoring SIGTERM when
//                                 the second argument is "stubborn")
//   say <text> <output>           writes text to standard error and its bytes to output
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

void DrainStdin() {
  char buffer[65536];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  const std::string mode = argv[1];
  if (mode == "copy" && argc >= 5) {
    std::ofstream log(argv[4], std::ios::binary);
    for (int i = 0; i < argc; ++i)
      log << argv[i] << "\n";
    std::ofstream out(argv[3], std::ios::binary);
    if (std::strcmp(argv[2], "-") == 0) {
      char buffer[65536];
      ssize_t got;
      while ((got = read(0, buffer, sizeof buffer)) > 0)
        out.write(buffer, got);
    } else {
      std::ifstream in(argv[2], std::ios::binary);
      out << in.rdbuf();
    }
    return out ? 0 : 3;
  }
  if (mode == "fail")
    return 1;
  if (mode == "nothing") {
    DrainStdin();
    return 0;
  }
  if (mode == "empty" && argc >= 3) {
    std::ofstream out(argv[2], std::ios::binary);
    return 0;
  }
  if (mode == "hang") {
    if (argc >= 3 && std::strcmp(argv[2], "stubborn") == 0)
      signal(SIGTERM, SIG_IGN);
    DrainStdin();
    for (;;)
      pause();
  }
  if (mode == "say" && argc >= 4) {
    std::fprintf(stderr, "%s\n", argv[2]);
    std::ofstream out(argv[3], std::ios::binary);
    out << argv[2];
    return 0;
  }
  return 2;
}

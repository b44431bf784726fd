// The converter the pool tests start: the program's converter mode over the built-in
// modules, except for a job whose command file holds the text in
// POOL_CHILD_MISBEHAVE_ON. Such a job does what POOL_CHILD_MISBEHAVE says instead:
//   hang   ignores everything, its quit event included, and never ends;
//   kill   is killed by a signal;
//   exit3  exits with status 3 and writes no error line;
//   empty  exits with status 0 and writes nothing at all;
//   twolines writes two lines into its error file and exits with status 1.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "app/modules/BuiltinModules.h"
#include "engine/transmuter/TransmuterMain.h"

namespace {

// The command file's text, its 32-bit units narrowed to their low byte: enough to find
// an ASCII marker.
std::string CommandText(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-kvcmd=", 7) != 0)
      continue;
    std::ifstream in(argv[i] + 7, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    for (size_t k = 0; k + 3 < bytes.size(); k += 4)
      text.push_back(bytes[k]);
    return text;
  }
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const char* marker = getenv("POOL_CHILD_MISBEHAVE_ON");
  const char* how = getenv("POOL_CHILD_MISBEHAVE");
  if (marker != nullptr && *marker != 0 && how != nullptr &&
      CommandText(argc, argv).find(marker) != std::string::npos) {
    if (std::strcmp(how, "hang") == 0) {
      signal(SIGTERM, SIG_IGN);
      for (;;)
        pause();
    }
    if (std::strcmp(how, "kill") == 0)
      raise(SIGKILL);
    if (std::strcmp(how, "exit3") == 0)
      return 3;
    if (std::strcmp(how, "empty") == 0)
      return 0;
    if (std::strcmp(how, "twolines") == 0) {
      const std::string text = CommandText(argc, argv);
      const size_t start = text.find("-errorfile=\"");
      const size_t end = start == std::string::npos ? start : text.find('"', start + 12);
      if (end == std::string::npos)
        return 2;
      std::ofstream(text.substr(start + 12, end - start - 12)) << "First problem\r\n\r\nSecond problem\n";
      return 1;
    }
  }
  InstallBuiltinModules();
  return TransmuterMain(argc, argv);
}

// Times sync runs of the engine over a library, one process per call as the application
// would start:
//
//   sync_bench first DATA LIBRARY DEVICE CONVERTER   add a copy-only sync, run it once
//   sync_bench again DATA CONVERTER                   run the sync of DATA again
//
// The sync ("uniqueid" 1) copies ".mp3" files unchanged into the folder DEVICE under
// their library sub-paths. Prints on standard output the run's wall time in seconds (from
// the request to the end of the run), the time since the program started, and the run's
// "Library contains" line; exits with 1 when the run failed.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/driver/SyncDriver.h"

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const bool first = argc == 6 && std::strcmp(argv[1], "first") == 0;
  const bool again = argc == 4 && std::strcmp(argv[1], "again") == 0;
  if (!first && !again) {
    std::fprintf(stderr, "usage: sync_bench first DATA LIBRARY DEVICE CONVERTER | again DATA CONVERTER\n");
    return 2;
  }
  std::string error;
  if (!SyncDriver::PrepareEnvironment(argv[2], error)) {
    std::fprintf(stderr, "sync_bench: %s\n", error.c_str());
    return 1;
  }
  SyncDriver driver(first ? argv[5] : argv[3]);
  if (first) {
    std::string id;
    const std::vector<std::string> settings = {
        "Type=2", "uniqueid=1", "ShownName=Bench", std::string("LibPaths=") + argv[3],
        std::string("ShareLocation=") + argv[4], "Naming=[subpath]/[origfilename]", "Copy1To1=.mp3",
        "WriteUntil=0MB free space remains"};
    if (!driver.AddSync(settings, id, error)) {
      std::fprintf(stderr, "sync_bench: %s\n", error.c_str());
      return 1;
    }
  }
  SyncDriver::RunResult result;
  if (!driver.Run("1", 0, nullptr, result, error)) {
    std::fprintf(stderr, "sync_bench: %s\n", error.c_str());
    return 1;
  }
  std::string contains;
  for (const std::string& line : result.SummaryLines)
    if (line.find("Library contains") != std::string::npos) contains = line;
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %.3f %s\n", result.Seconds, total, contains.c_str());
  if (!result.Succeeded) std::fprintf(stderr, "sync_bench: %s\n", result.ResultLine.c_str());
  return result.Succeeded ? 0 : 1;
}

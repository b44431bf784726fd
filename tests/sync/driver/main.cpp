// orbisync-sync-driver: runs the sync engine from a shell, for the demo and the tests,
// until the application's own windows exist. It is a tool around the engine, not a part
// of the product.
//
//   orbisync-sync-driver [options] add <name>=<value>...   add a sync, print its uniqueid
//   orbisync-sync-driver [options] run <uniqueid>           run it, wait for its end
//   orbisync-sync-driver [options] log <uniqueid>           print its "SyncLog.txt"
//   orbisync-sync-driver [options] list                     one line per sync
//
// Options:
//   --data <folder>     keep the profile, the settings store and the logs in <folder>/Orbisync
//   --orbisync <path>   the converter program (default: "orbisync" beside this program,
//                       else the one of this build)
//   --cores <n>         converters run side by side ("EncodeUsingCores")
//   --timeout <s>       "run" gives up (exit status 1) after so many seconds
//   --detailed          "log" prints today's detailed log instead
//
// "run" exits with 0 when the run ended "Successfully completed", else with 1; usage
// errors give 2.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "SyncDriver.h"

namespace {

int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "orbisync-sync-driver: %s\n", problem);
  std::fprintf(stderr,
               "usage: orbisync-sync-driver [--data DIR] [--orbisync PATH] [--cores N] [--timeout S] [--detailed]\n"
               "       add NAME=VALUE... | run UNIQUEID | log UNIQUEID | list\n");
  return 2;
}

bool IsExecutable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// The converter: given, beside this program (an installed pair), or the one this build made.
std::string FindConverter(const std::string& given) {
  if (!given.empty()) return given;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::string beside = (self.parent_path() / "orbisync").string();
    if (IsExecutable(beside)) return beside;
  }
#ifdef ORBISYNC_BUILT_CONVERTER
  if (IsExecutable(ORBISYNC_BUILT_CONVERTER)) return ORBISYNC_BUILT_CONVERTER;
#endif
  return std::string();
}

bool ParseNumber(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == 0 && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dataFolder, converter;
  double timeout = 0, cores = 0;
  bool detailed = false;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--data" && hasValue) {
      dataFolder = argv[++i];
    } else if (arg == "--orbisync" && hasValue) {
      converter = argv[++i];
    } else if (arg == "--cores" && hasValue) {
      if (!ParseNumber(argv[++i], cores) || cores < 1 || cores > 64) return Usage("--cores takes 1 to 64");
    } else if (arg == "--timeout" && hasValue) {
      if (!ParseNumber(argv[++i], timeout)) return Usage("--timeout takes a number of seconds");
    } else if (arg == "--detailed") {
      detailed = true;
    } else if (arg.rfind("--", 0) == 0) {
      return Usage(("unknown option " + arg).c_str());
    } else {
      words.push_back(arg);
    }
  }
  if (words.empty()) return Usage(nullptr);
  const std::string command = words[0];
  if (command != "add" && command != "run" && command != "log" && command != "list")
    return Usage(("unknown command " + command).c_str());
  if ((command == "run" || command == "log") && words.size() != 2) return Usage((command + " takes one uniqueid").c_str());
  if (command == "add" && words.size() < 2) return Usage("add takes NAME=VALUE pairs");

  SyncDriver::PrepareEnvironment(dataFolder);
  if (command == "log") {
    std::string text;
    if (!SyncDriver::ReadLog(words[1], detailed, text)) {
      std::fprintf(stderr, "orbisync-sync-driver: sync %s has no %s log\n", words[1].c_str(),
                   detailed ? "detailed" : "summary");
      return 1;
    }
    std::fputs(text.c_str(), stdout);
    return 0;
  }

  // Everything but reading a log works on the profile: one process at a time.
  if (std::string locked; !SyncDriver::LockProfile(locked)) {
    std::fprintf(stderr, "orbisync-sync-driver: %s\n", locked.c_str());
    return 1;
  }

  const std::string program = FindConverter(converter);
  if (command == "run" && !IsExecutable(program)) {
    std::fprintf(stderr, "orbisync-sync-driver: the converter program %s is not there; give --orbisync PATH\n",
                 program.empty() ? "orbisync" : program.c_str());
    return 2;
  }
  if (cores > 0) SyncDriver::SetEncodeCores(static_cast<uint32_t>(cores));
  SyncDriver driver(program);
  std::string error;

  if (command == "add") {
    std::string id;
    if (!driver.AddSync(std::vector<std::string>(words.begin() + 1, words.end()), id, error)) {
      std::fprintf(stderr, "orbisync-sync-driver: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s\n", id.c_str());
    return 0;
  }
  if (command == "list") {
    for (const std::string& line : driver.DescribeSyncs())
      std::printf("%s\n", line.c_str());
    return 0;
  }

  // The converter children inherit standard output and print their status lines there,
  // which nothing reads: they go to /dev/null, and the driver prints through a copy.
  std::fflush(stdout);
  FILE* console = fdopen(dup(STDOUT_FILENO), "w");
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (!console || null < 0 || dup2(null, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "orbisync-sync-driver: cannot set up the standard output\n");
    return 1;
  }
  close(null);
  SyncDriver::RunResult result;
  const auto show = [console](const std::string& status) {
    std::string line = status;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::fprintf(console, "  [%s]\n", line.c_str());
    std::fflush(console);
  };
  if (!driver.Run(words[1], timeout, show, result, error)) {
    std::fprintf(stderr, "orbisync-sync-driver: %s\n", error.c_str());
    return 1;
  }
  if (!result.Finished) {
    std::fprintf(stderr, "orbisync-sync-driver: the run did not end within %g s; it was cancelled\n", timeout);
    return 1;
  }
  for (const std::string& line : result.SummaryLines)
    if (!line.empty()) std::fprintf(console, "%s\n", line.c_str());
  if (result.ResultLine.empty())
    std::fprintf(stderr, "orbisync-sync-driver: the run ended %s, but its log holds no result line\n",
                 result.Succeeded ? "successfully" : "incomplete");
  std::fprintf(console, "run took %.3f s\n", result.Seconds);
  std::fclose(console);
  return result.Succeeded ? 0 : 1;
}

// orbisync-sync-driver: runs the sync engine from a shell, without the application's
// windows, for users' scripts, the demo and the tests. It is installed beside the
// program, whose converter it runs.
//
//   orbisync-sync-driver [options] add <name>=<value>...   add a sync, print its uniqueid
//   orbisync-sync-driver [options] pair [<name>=<value>...] pair the phone app, add its sync
//                                                          ("Type" 3), print its uniqueid
//   orbisync-sync-driver [options] run <uniqueid>           run it, wait for its end
//   orbisync-sync-driver [options] log <uniqueid>           print its "SyncLog.txt"
//   orbisync-sync-driver [options] list                     one line per sync
//
// Options:
//   --data <folder>     keep the profile, the settings store and the logs in <folder>/Orbisync
//   --orbisync <path>   the converter program (default: "orbisync" beside this program,
//                       else the one of this build); the command-line encoders'
//                       definitions are read where that program finds them
//   --cores <n>         converters run side by side ("EncodeUsingCores")
//   --timeout <s>       "run" cancels the run and gives up (exit status 1) after so many
//                       seconds, "pair" stops waiting for the app and adds nothing (exit
//                       status 1) (default 3600; 0 waits as long as it takes)
//   --detailed          "log" prints today's detailed log instead
//   --help, -h          print the usage
//   --                  the words after it are the command's, even those that begin with "-"
//
// "pair" switches the pairing service on (the device the app finds on this computer's
// private-network addresses), prints the pass code the user enters in the dariva2000 app
// ("Pass code: ..."), waits for the app's pairing and adds the sync from the pairing's
// settings and the given ones, as "add" does. The secrets the pairing exchanges go only
// into the sync's settings, never to the output. A "run" of the sync later waits for the
// app to be reachable ("Waiting for Device...") until --timeout.
//
// "run" exits with 0 when the run ended "Successfully completed", else with 1; usage
// errors give 2; a missing converter program gives 3. Every command but "log" takes the
// profile's lock, the one the application holds while it runs: with another Orbisync
// process on the profile it exits with 1 and "The profile is in use by another Orbisync
// process."
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/driver/SyncDriver.h"
#include "tags/NTag.h"

namespace {

// A run that never ends (a destination that never answers) must not hold a script for
// ever; an hour covers the first sync of a large library.
constexpr double kDefaultTimeout = 3600;
// The exit status of a "run" whose converter program is missing: neither a usage error
// (2) nor a run that failed (1), since nothing ran.
constexpr int kNoConverter = 3;

int Usage(const char* problem, FILE* out = stderr) {
  if (problem) std::fprintf(out, "orbisync-sync-driver: %s\n", problem);
  std::fprintf(out,
               "usage: orbisync-sync-driver [--data DIR] [--orbisync PATH] [--cores N] [--timeout S] [--detailed] [--]\n"
               "       add NAME=VALUE... | pair [NAME=VALUE...] | run UNIQUEID | log UNIQUEID | list\n");
  if (out == stdout)
    std::fprintf(out,
                 "  add NAME=VALUE...  add a sync (\"Type\" 1 to 5 and its settings), print its uniqueid\n"
                 "  pair [NAME=VALUE...]  pair the dariva2000 phone app: print the pass code to enter in the\n"
                 "                     app, wait for it, add its sync (\"Type\" 3) with the settings given, print\n"
                 "                     its uniqueid\n"
                 "  run UNIQUEID       run it and wait for its end: exit status 0 for \"Successfully completed\"\n"
                 "  log UNIQUEID       print its \"SyncLog.txt\" (--detailed: today's detailed log)\n"
                 "  list               one line per sync: uniqueid, Type, name, status; \"(switched off)\" after one\n"
                 "                     that does not run\n"
                 "  --data DIR         keep the profile, the settings store and the logs in DIR/Orbisync\n"
                 "  --orbisync PATH    the converter program (default: the orbisync beside this program or of its build)\n"
                 "  --cores N          converters run side by side, 1 to 64 (\"EncodeUsingCores\")\n"
                 "  --timeout S        \"run\" cancels the run after S seconds (default %g; 0 waits without limit);\n"
                 "                     \"pair\" stops waiting for the app after as long, and adds nothing\n"
                 "One Orbisync process at a time works on a profile: while the application or another driver\n"
                 "holds it, every command but log is refused.\n"
                 "Exit status: 0 done, 1 failed (a run that did not succeed, an unknown sync, a refused setting,\n"
                 "no app paired in time), 2 a usage error, 3 the converter program is missing.\n",
                 kDefaultTimeout);
  return out == stdout ? 0 : 2;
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

// A whole number of decimal digits only: "2.5", "2e1" or " 2" is not a count.
bool ParseCount(const char* text, double& value) {
  if (!*text) return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return ParseNumber(text, value);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dataFolder, converter;
  double timeout = kDefaultTimeout, cores = 0;
  bool detailed = false;
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (optionsEnded) {
      // After "--" every word is the command's, even one that begins with "-".
      words.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--data" && hasValue) {
      dataFolder = argv[++i];
    } else if (arg == "--orbisync" && hasValue) {
      converter = argv[++i];
    } else if (arg == "--cores" && hasValue) {
      if (!ParseCount(argv[++i], cores) || cores < 1 || cores > 64) return Usage("--cores takes a whole number from 1 to 64");
    } else if (arg == "--timeout" && hasValue) {
      if (!ParseNumber(argv[++i], timeout)) return Usage("--timeout takes a number of seconds");
    } else if (arg == "--detailed") {
      detailed = true;
    } else if (arg == "--help" || arg == "-h") {
      return Usage(nullptr, stdout);
    } else if (!hasValue && (arg == "--data" || arg == "--orbisync" || arg == "--cores" || arg == "--timeout")) {
      return Usage((arg + " takes a value").c_str());
    } else if (arg.rfind("--", 0) == 0) {
      return Usage(("unknown option " + arg).c_str());
    } else {
      words.push_back(arg);
    }
  }
  if (words.empty()) return Usage(nullptr);
  const std::string command = words[0];
  if (command != "add" && command != "pair" && command != "run" && command != "log" && command != "list")
    return Usage(("unknown command " + command).c_str());
  if ((command == "run" || command == "log") && words.size() != 2) return Usage((command + " takes one uniqueid").c_str());
  if (command == "add" && words.size() < 2) return Usage("add takes NAME=VALUE pairs");

  std::string error;
  // A sync that would be refused touches nothing.
  if (command == "add" || command == "pair") {
    NTag settings;
    const std::vector<std::string> pairs(words.begin() + 1, words.end());
    if (!(command == "add" ? SyncDriver::ReadSettings(pairs, settings, error)
                           : SyncDriver::ReadPairSettings(pairs, settings, error))) {
      std::fprintf(stderr, "orbisync-sync-driver: %s\n", error.c_str());
      return 1;
    }
  }
  // Reading a log, running or listing makes no profile where none is: a folder that holds
  // none has no syncs.
  const bool reads = command == "log" || command == "run" || command == "list";
  bool noProfile = false;
  if (!SyncDriver::PrepareEnvironment(dataFolder, error, !reads, &noProfile)) {
    std::fprintf(stderr, "orbisync-sync-driver: %s\n", error.c_str());
    return 1;
  }
  if (noProfile) {
    if (command == "list") return 0;
    std::fprintf(stderr, "orbisync-sync-driver: no sync has the uniqueid %s\n", words[1].c_str());
    return 1;
  }
  if (command == "log") {
    // Only a sync's own log folder is looked into: an unknown uniqueid makes nothing.
    if (SyncDriver::StoredSyncMissing(words[1])) {
      std::fprintf(stderr, "orbisync-sync-driver: no sync has the uniqueid %s\n", words[1].c_str());
      return 1;
    }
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
    return kNoConverter;
  }
  // Nothing to run or list: said before the engine would make its library index in the
  // profile.
  if (command == "run" && SyncDriver::StoredSyncMissing(words[1])) {
    std::fprintf(stderr, "orbisync-sync-driver: no sync has the uniqueid %s\n", words[1].c_str());
    return 1;
  }
  if (command == "list" && SyncDriver::StoredSyncMissing(std::string())) return 0;
  if (cores > 0) SyncDriver::SetEncodeCores(static_cast<uint32_t>(cores));
  SyncDriver driver(program);

  if (command == "add") {
    std::string id, warning;
    if (!driver.AddSync(std::vector<std::string>(words.begin() + 1, words.end()), id, error, &warning)) {
      std::fprintf(stderr, "orbisync-sync-driver: %s\n", error.c_str());
      return 1;
    }
    if (!warning.empty()) std::fprintf(stderr, "orbisync-sync-driver: warning: %s\n", warning.c_str());
    std::printf("%s\n", id.c_str());
    return 0;
  }
  if (command == "pair") {
    std::string id, warning;
    const auto say = [](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    };
    if (!driver.Pair(std::vector<std::string>(words.begin() + 1, words.end()), timeout, say, id, error, &warning)) {
      std::fprintf(stderr, "orbisync-sync-driver: %s\n", error.c_str());
      return 1;
    }
    if (!warning.empty()) std::fprintf(stderr, "orbisync-sync-driver: warning: %s\n", warning.c_str());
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
    std::fprintf(stderr, "orbisync-sync-driver: the run did not end within %g s; it was cancelled (--timeout S)\n",
                 timeout);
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

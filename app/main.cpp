#include <dlfcn.h>
#include <limits.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/modules/BuiltinModules.h"
#include "engine/selftest/SelfTestMain.h"
#include "engine/transmuter/TransmuterMain.h"
#include "foundation/settings/ProductInfo.h"
#include "platform/ProgramPath.h"

namespace {

// The converter mode is chosen by an exact, case-sensitive argument anywhere after the
// program path, and is checked before any other start-up work.
bool WantsTransmuter(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-transmuter") == 0) return true;
  }
  return false;
}

// "--help", "-h" and "--version" are answered by the program itself, before the
// application module is loaded: without a display and without touching the profile.
// The first of them decides. 0 for none, 'h' or 'v'.
char WantsInformation(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return 'h';
    if (std::strcmp(argv[i], "--version") == 0) return 'v';
  }
  return 0;
}

// Where the documentation is: installed with the program ("../share/doc/orbisync" beside
// its folder); a program that is not installed (run from its build folder) names where
// "cmake --install" puts it.
std::string DocumentationPlace() {
  std::string error;
  const std::string program = platform::ProgramPath::Executable(&error);
  const size_t slash = program.rfind('/');
  if (slash != std::string::npos) {
    const std::string installed = program.substr(0, slash) + "/../share/doc/orbisync";
    char resolved[PATH_MAX];
    if (access((installed + "/README.md").c_str(), R_OK) == 0 && realpath(installed.c_str(), resolved))
      return std::string(resolved) + "/ (README.md, docs/)";
  }
  return std::string(ORBISYNC_INSTALLED_DOCS) + "/ (README.md, docs/), where cmake --install puts them";
}

// The arguments the application mode takes: "--screenshots FOLDER" (or
// "--screenshots=FOLDER"), which photographs its windows into FOLDER and quits.
// Anything else is a mistake better said at once than passed over: the empty text when
// every argument is known, else the first unknown one.
std::string UnknownApplicationArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshots") == 0 && i + 1 < argc) {
      ++i;
      continue;
    }
    if (std::strncmp(argv[i], "--screenshots=", 14) == 0 && argv[i][14] != 0) continue;
    return argv[i];
  }
  return std::string();
}

void PrintUsageLines(FILE* out) {
  std::fprintf(out,
               "usage: orbisync                  open the application on the list of syncs (needs a display)\n"
               "       orbisync -transmuter -infile=FILE -outfile=FILE -convert_to=ENCODER [options]\n"
               "                                 convert one file; \"orbisync -transmuter\" alone prints its usage\n"
               "       orbisync --help | -h      print this text\n"
               "       orbisync --version        print the version\n");
}

void PrintUsage() {
  std::printf("%s %s: keeps copies of a music library on other devices and places, converting audio\n"
              "on the way, and converts single files.\n"
              "\n",
              ProductInfo::Name(), ProductInfo::Version());
  PrintUsageLines(stdout);
  std::printf("\n"
              "The profile (\"Syncs.bin\", the settings, the logs and \"AppLog.txt\") is the folder\n"
              "$XDG_DATA_HOME/Orbisync, or ~/.local/share/Orbisync.\n"
              "An argument the program does not know is a usage error: exit status 2.\n"
              "Documentation: %s\n",
              DocumentationPlace().c_str());
}

// The application mode lives in a module beside the program ("orbisync-app.so" next to it
// in a build tree, "../lib/orbisync/orbisync-app.so" when installed), loaded only here: a
// conversion, started once per file, never maps the windowing toolkit or its runtime.
// Only the program's own folder is searched; nothing in the environment can name another
// module.
int RunApplication(int argc, char** argv) {
  std::string error;
  const std::string program = platform::ProgramPath::Executable(&error);
  const size_t slash = program.rfind('/');
  if (slash == std::string::npos) {
    std::fprintf(stderr, "%s: cannot find the program's own folder: %s\n", ProductInfo::Name(), error.c_str());
    return 1;
  }
  const std::string folder = program.substr(0, slash);
  std::string tried;
  for (const std::string& path : {folder + "/orbisync-app.so", folder + "/../lib/orbisync/orbisync-app.so"}) {
    if (access(path.c_str(), F_OK) != 0) {
      tried += "\n  " + path + ": not there";
      continue;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* why = dlerror();
      tried += "\n  " + path + ": " + (why ? why : "cannot be loaded");
      continue;
    }
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(dlsym(module, "OrbisyncApplicationMain"));
    if (!entry) {
      tried += "\n  " + path + ": not an application module of this program";
      continue;
    }
    // The module stays loaded until the process ends: its threads may still be winding
    // down while the program exits.
    return entry(argc, argv);
  }
  std::fprintf(stderr, "%s %s: the application module cannot be loaded:%s\n", ProductInfo::Name(),
               ProductInfo::Version(), tried.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (WantsTransmuter(argc, argv)) {
    // Both of the converter's modes reach decoders and encoders through the registry. This
    // only stores the table pointers.
    InstallBuiltinModules();
    // A conversion is one short process: memory it frees is better kept for its next
    // block than handed back to the system. Each return (a heap trim, the unmapping of a
    // large block) costs a shoot-down of the address space on every CPU the process's
    // threads ran on, and the next large block takes its pages afresh; together they were
    // a good part of a short conversion's time. The process's exit returns all of it.
    // A block of 16 MB or more is mapped on its own and goes back when freed: audio blocks
    // stay far below that (a decode buffer is at most 4 MB), while a tag item of that size
    // (a cover of many megabytes) is copied a few times on its way through a conversion,
    // and each copy kept by the heap would add to the peak.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    // The decode test and the decode benchmark are options of the converter mode.
    if (int status = 0; SelfTestMain(argc, argv, status)) return status;
    return TransmuterMain(argc, argv);
  }
  if (const char wanted = WantsInformation(argc, argv)) {
    if (wanted == 'v')
      std::printf("%s %s\n", ProductInfo::Name(), ProductInfo::Version());
    else
      PrintUsage();
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  if (const std::string unknown = UnknownApplicationArgument(argc, argv); !unknown.empty()) {
    std::fprintf(stderr, "%s: unknown option %s\n", ProductInfo::Name(), unknown.c_str());
    PrintUsageLines(stderr);
    return 2;
  }
  return RunApplication(argc, argv);
}

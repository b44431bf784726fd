// A program that writes the application log the way the application does, so that tests
// can look at what a run (or several runs, or several threads of one run) leave behind.
// The log is opened once per process, which a test process cannot repeat by itself.
//
//   AppLogWriter lines <text>...         one write per text, after the folder is set
//   AppLogWriter early <before> <after>  a write before the folder is set, then one after
//   AppLogWriter threads <n> <count>     n threads writing count numbered lines each
//   AppLogWriter startup <name> <version>
//   AppLogWriter settings <0|1>           one settings-store write, with the folder set (1)
//                                         or not (0); the store's location comes from the
//                                         environment
//
// The program data folder is "Orbisync" in the application-data folder, so tests point
// "_APPDATA_OVERRIDE" at a folder of their own.

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings/AppLog.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XStr.h"

namespace {

bool SetFolder() {
    return XPath::SetProgramDataFolder(L"Orbisync");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "lines") {
        if (!SetFolder()) return 3;
        for (int i = 2; i < argc; ++i) AppLog::WriteUTF8(argv[i]);
        return 0;
    }
    if (mode == "early" && argc == 4) {
        AppLog::WriteUTF8(argv[2]);
        if (!SetFolder()) return 3;
        AppLog::WriteUTF8(argv[3]);
        return 0;
    }
    if (mode == "threads" && argc == 4) {
        if (!SetFolder()) return 3;
        int threads = std::atoi(argv[2]);
        int count = std::atoi(argv[3]);
        // Long lines, so that a line split between two writes would show.
        std::wstring padding(300, L'x');
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t, count, &padding] {
                for (int n = 0; n < count; ++n) AppLog::WriteF(L"T%d L%d %s\n", t, n, padding.c_str());
            });
        }
        for (std::thread& worker : workers) worker.join();
        return 0;
    }
    if (mode == "startup" && argc == 4) {
        if (!SetFolder()) return 3;
        AppLog::startup(XStr::FromUTF8(argv[2]).p, XStr::FromUTF8(argv[3]).p);
        return 0;
    }
    if (mode == "settings" && argc == 3) {
        if (std::strcmp(argv[2], "1") == 0 && !SetFolder()) return 3;
        return XRegistry::SetDWORD(1, L"V", L"HKCU", L"") ? 0 : 4;
    }
    return 2;
}

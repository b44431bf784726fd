#include "SyncDriver.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "app/modules/BuiltinModules.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XProcessMutex.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XNativePath.h"
#include "sync/SyncPaths.h"
#include "sync/clsASync.h"
#include "sync/clsEncodePool.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "tags/NTag.h"

namespace {

std::string Narrow(XStr text) { return text.GetUTF8(); }
XStr Wide(const std::string& text) { return XStr::FromUTF8(text.c_str()); }

// The bytes of a file from an offset on; *failed when a read failed (the stream's own
// reads catch the error a buffer iterator would let through as an exception).
std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t from = 0, bool* failed = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<uint8_t> bytes;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
  if (in.bad() && failed) *failed = true;
  return bytes;
}

uint64_t FileSize(const std::string& path) {
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

void AppendUTF8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The lines a sync thread ends a run with.
bool IsResultLine(const std::string& line) {
  return StartsWith(line, "Successfully completed in") || StartsWith(line, "Sync incomplete") ||
         StartsWith(line, "Sync cancelled.");
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The application's settings key, under which the engine reads its worker count.
constexpr wchar_t kHive[] = L"HKCU";
constexpr wchar_t kKey[] = L"Software\\Lindqvar\\Orbisync";

}  // namespace

void SyncDriver::PrepareEnvironment(const std::string& dataFolder) {
  if (!dataFolder.empty()) {
    // The profile and the logs both follow the user data folder when nothing moves the
    // profile elsewhere: one folder then holds all the engine writes.
    const std::string folder = std::filesystem::absolute(dataFolder).lexically_normal().string();
    std::filesystem::create_directories(folder);
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    unsetenv("_APPDATA_OVERRIDE");
    setenv("XCLASS_XREGISTRY_LOCATION", (folder + "/Orbisync/XRegistry").c_str(), 1);
  }
  XPath::SetProgramDataFolder(L"Orbisync");
  if (!getenv("XCLASS_XREGISTRY_LOCATION")) {
    // As the application does at start-up: the settings store lies in the profile.
    const std::string store = Narrow(XPath::GetProgramDataFile(L"XRegistry"));
    setenv("XCLASS_XREGISTRY_LOCATION", store.c_str(), 1);
  }
}

void SyncDriver::SetEncodeCores(uint32_t cores) { XRegistry::SetDWORD(cores, L"EncodeUsingCores", kHive, kKey); }

bool SyncDriver::LockProfile(std::string& error) {
  // Held until the process ends, as the application holds it.
  static XProcessMutex lock;
  if (lock.IsOpen()) return true;
  const XStr path = XPath::GetProgramDataFile(L"lock");
  if (!lock.Open(path.p)) {
    error = "cannot open the profile's lock file " + Narrow(path) + ": " + std::strerror(errno);
    return false;
  }
  if (!lock.TryLockExclusive()) {
    lock.Close();
    error = "The profile is in use by another Orbisync process.";
    return false;
  }
  return true;
}

SyncDriver::SyncDriver(const std::string& converter) {
  static std::once_flag once;
  std::call_once(once, [] {
    InstallBuiltinModules();
    clsASync::SetFileAccessFactory(&clFileAccessFactory::Create);
  });
  engine_ = std::make_unique<clsSyncManager>();
  engine_->Pool().SetTransmuterExecutable(XNativePath::Decode(converter.c_str()));
  XStr notice = engine_->TakeSyncsDamageNotice();
  if (!notice.IsEmpty()) std::fprintf(stderr, "%s\n", notice.GetUTF8());
}

SyncDriver::~SyncDriver() = default;

bool SyncDriver::AddSync(const std::vector<std::string>& pairs, std::string& uniqueID, std::string& error) {
  NTag settings;
  for (const std::string& pair : pairs) {
    const size_t equals = pair.find('=');
    if (equals == std::string::npos || equals == 0) {
      error = "not a name=value pair: " + pair;
      return false;
    }
    std::string value = pair.substr(equals + 1);
    for (size_t at = value.find("\\r"); at != std::string::npos; at = value.find("\\r", at + 1))
      value.replace(at, 2, "\r");
    settings.SetTag(Wide(pair.substr(0, equals)).p, Wide(value).p);
  }
  if (settings.GetTag(L"Type").IsEmpty()) {
    error = "a sync needs a \"Type\" (2 for a local folder)";
    return false;
  }
  // The driver decides when its syncs run; the engine's own schedule stays out of the way.
  if (!settings.FindTag(L"WhenSync")) settings.SetTag(L"WhenSync", L"1");
  // The defaults set "ReSync" over any given value; a given one is put back.
  const bool reSyncGiven = settings.FindTag(L"ReSync") != nullptr;
  const XStr reSync = settings.GetTag(L"ReSync");
  clsASync::SetDefaultSettings(settings);
  if (reSyncGiven) settings.SetTag(L"ReSync", reSync.p);
  clsASync::EnsureUniqueID(settings);
  uniqueID = Narrow(settings.GetTag(L"uniqueid"));
  if (engine_->AddSync(settings) < 0) {
    error = "a sync with the uniqueid " + uniqueID + " exists already";
    return false;
  }
  return true;
}

clsASync* SyncDriver::FindSync(const std::string& uniqueID) {
  const XStr id = Wide(uniqueID);
  std::lock_guard<std::recursive_mutex> guard(engine_->ListLock);
  for (const auto& sync : engine_->Syncs)
    if (sync->GetSetting(L"uniqueid") == id) return sync.get();
  return nullptr;
}

bool SyncDriver::Run(const std::string& uniqueID, double timeoutSeconds,
                     const std::function<void(const std::string&)>& onStatus, RunResult& result, std::string& error) {
  result = RunResult();
  // The sync objects live as long as the engine, and this driver removes none.
  clsASync* sync = FindSync(uniqueID);
  if (!sync) {
    error = "no sync has the uniqueid " + uniqueID;
    return false;
  }
  if (!sync->IsEnabled()) {
    error = "the sync " + uniqueID + " is disabled";
    return false;
  }
  const std::string logPath = Narrow(SyncPaths::LogFile(Wide(uniqueID).p, false));
  uint64_t logStart = FileSize(logPath);
  const auto start = std::chrono::steady_clock::now();
  const uint32_t endedBefore = sync->RunsEnded;
  if (!engine_->RequestSyncByID(Wide(uniqueID).p)) {
    error = "the sync " + uniqueID + " did not take the request";
    return false;
  }
  std::string lastStatus;
  for (;;) {
    bool changed = false;
    bool warning = false;
    const std::string status = Narrow(sync->GetStatusText(&changed, &warning));
    if (status != lastStatus) {
      lastStatus = status;
      if (onStatus) onStatus(status);
    }
    // The thread counts a run as ended after its result is recorded; the result line may
    // be missing from a log that could not be written (a full disk).
    if (sync->RunsEnded != endedBefore) {
      // A log moved aside for its size starts anew.
      if (FileSize(logPath) < logStart) logStart = 0;
      bool unreadable = false;
      const std::vector<uint8_t> bytes = ReadBytes(logPath, logStart, &unreadable);
      std::vector<std::string> lines = SplitLines(DecodeLog(bytes));
      if (unreadable) lines.push_back("Error: the sync's log could not be read whole");
      for (const std::string& line : lines)
        if (IsResultLine(line)) result.ResultLine = line;
      result.SummaryLines = std::move(lines);
      break;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (timeoutSeconds > 0 && elapsed > timeoutSeconds) {
      sync->AbortRun();
      result.Seconds = elapsed;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.Finished = true;
  // The settings hold the result also when the log does not.
  result.Succeeded = result.ResultLine.empty() ? sync->GetSetting(L"LastSyncIncomplete") == L"0"
                                               : StartsWith(result.ResultLine, "Successfully completed in");
  // The run wrote its results into the sync's settings; keep them without waiting for the
  // engine's own save.
  engine_->SaveSyncs();
  return true;
}

bool SyncDriver::ReadLog(const std::string& uniqueID, bool detailed, std::string& text) {
  const XStr path = SyncPaths::LogFile(Wide(uniqueID).p, detailed);
  if (path.IsEmpty()) return false;
  const std::string native = Narrow(path);
  std::error_code error;
  if (!std::filesystem::is_regular_file(native, error)) return false;
  text = DecodeLog(ReadBytes(native));
  return true;
}

std::string SyncDriver::DecodeLog(const std::vector<uint8_t>& bytes) {
  std::string out;
  size_t i = 0;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) i = 2;
  const auto unit = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8)); };
  for (; i + 1 < bytes.size(); i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    // CR LF ends a line of these logs; a lone CR stays.
    if (c == '\r' && i + 3 < bytes.size() && unit(i + 2) == '\n') continue;
    AppendUTF8(out, c);
  }
  return out;
}

std::vector<std::string> SyncDriver::DescribeSyncs() {
  std::vector<std::string> lines;
  std::lock_guard<std::recursive_mutex> guard(engine_->ListLock);
  for (const auto& sync : engine_->Syncs) {
    bool changed = false;
    bool warning = false;
    std::string status = Narrow(sync->GetStatusText(&changed, &warning));
    while (!status.empty() && status.back() == '\n') status.pop_back();
    lines.push_back(Narrow(sync->GetSetting(L"uniqueid")) + "  Type " + Narrow(sync->GetSetting(L"Type")) + "  \"" +
                    Narrow(sync->GetSetting(L"ShownName")) + "\"  " + status);
  }
  return lines;
}

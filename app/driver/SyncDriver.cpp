#include "app/driver/SyncDriver.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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
#include "foundation/text/XStr2Number.h"
#include "foundation/text/XStrConv.h"
#include "sync/SyncDB.h"
#include "sync/SyncDestinationType.h"
#include "sync/SyncExtensionList.h"
#include "sync/SyncPaths.h"
#include "sync/SyncSettingNames.h"
#include "sync/clsASync.h"
#include "sync/clsEncodePool.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clDeviceMarker.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "sync/destinations/clFileAccessFileSystem.h"
#include "sync/destinations/clFileAccessNetworkShare.h"
#include "sync/destinations/pairing/clsPairingDiscovery.h"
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

// The counts of the smart selections: a run takes none for a count below 1, so a negative
// one is a mistake (it once meant "all" to one selection and "none" to another).
bool IsSelectionCount(const std::string& name) {
  for (const char* count : {"SPLNewAlbumCount", "SPLNewTrackCount", "SPLRndAlbumCount", "SPLRndTrackCount"})
    if (SyncSettingNames::SameName(name, count)) return true;
  return false;
}

// The application's settings key, under which the engine reads its worker count.
constexpr wchar_t kHive[] = L"HKCU";
constexpr wchar_t kKey[] = L"Software\\Lindqvar\\Orbisync";

}  // namespace

bool SyncDriver::PrepareEnvironment(const std::string& dataFolder, std::string& error, bool make, bool* noProfile) {
  if (noProfile) *noProfile = false;
  if (!dataFolder.empty()) {
    // The profile and the logs both follow the user data folder when nothing moves the
    // profile elsewhere: one folder then holds all the engine writes.
    std::error_code failure;
    std::string folder = std::filesystem::absolute(dataFolder, failure).lexically_normal().string();
    if (!failure && make) std::filesystem::create_directories(folder, failure);
    if (failure) {
      error = "cannot make the data folder " + dataFolder + ": " + failure.message();
      return false;
    }
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    unsetenv("_APPDATA_OVERRIDE");
    setenv("XCLASS_XREGISTRY_LOCATION", (folder + "/Orbisync/XRegistry").c_str(), 1);
  }
  if (!make && !XPath::IsFolder(XPath::GetAppDataSubfolder(L"Orbisync"))) {
    if (noProfile) *noProfile = true;
    return true;
  }
  if (!XPath::SetProgramDataFolder(L"Orbisync")) {
    // Made once more to learn why it cannot be.
    const std::string profile = Narrow(XPath::GetProgramDataFolder());
    std::error_code failure;
    std::filesystem::create_directories(profile, failure);
    error = "cannot make the profile folder " + profile + (failure ? ": " + failure.message() : std::string());
    return false;
  }
  if (!getenv("XCLASS_XREGISTRY_LOCATION")) {
    // As the application does at start-up: the settings store lies in the profile.
    const std::string store = Narrow(XPath::GetProgramDataFile(L"XRegistry"));
    setenv("XCLASS_XREGISTRY_LOCATION", store.c_str(), 1);
  }
  return true;
}

bool SyncDriver::StoredSyncMissing(const std::string& uniqueID) {
  const XStr path = XPath::GetProgramDataFile(L"Syncs.bin");
  const std::string native = Narrow(path);
  std::error_code error;
  if (!std::filesystem::exists(native, error)) return !error;
  bool failed = false;
  const std::vector<uint8_t> bytes = ReadBytes(native, 0, &failed);
  if (failed) return false;
  const XStr id = Wide(uniqueID);
  const auto records = clsSyncManager::ParseSyncRecords(bytes.data(), bytes.size());
  // Bytes that hold no sync at all are the engine's to judge (and to report): an empty file
  // beside other syncs' file lists is one that lost its bytes.
  if (records.empty()) return false;
  for (const auto& settings : records)
    if (uniqueID.empty() || settings->GetTag(L"uniqueid") == id) return false;
  return true;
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

SyncDriver::~SyncDriver() {
  // A phone sync of the profile holds the pairing service, whose address watcher and
  // devices run on threads of their own. They end here, before the engine and the
  // process's statics, which they read, as the application ends them at its quit.
  clsPairingDiscovery::ShutdownAndWait();
}

std::vector<std::string> SyncDriver::KnownSettingNames() { return SyncSettingNames::All(); }

namespace {

// A refusal that repeats what it was given shows control characters as "\xNN": a line
// break or an escape sequence in a value would otherwise act on the user's terminal. The
// C1 controls (U+0080 to U+009F, such as the one-character CSI U+009B) act on terminals
// too: their two UTF-8 bytes are shown so.
std::string Shown(const std::string& text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "\\xC2\\x%02X", next);
      shown += hex;
      ++i;
      continue;
    }
    const char c = text[i];
    if (byte < 0x20 || byte == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    } else {
      shown += c;
    }
  }
  return shown;
}

// A value no run could use, refused in words before it is stored: a run would fail on it
// later, or read it as something else without a word.
bool CheckValue(const std::string& name, const std::string& value, std::string& error) {
  if (IsSelectionCount(name) && XStr2Number::Str_Int64(Wide(value).p) < 0) {
    error = "\"" + name + "\" is how many albums or tracks the selection takes: " + value +
            " is below 0 (0 takes none)";
    return false;
  }
  // The id names the sync's log folder and file list in the profile; an empty one is none
  // given, and a new sync gets one of its own.
  if (SyncSettingNames::SameName(name, "uniqueid") && !value.empty() && !SyncDB::IsValidUniqueID(Wide(value).p)) {
    error = "\"uniqueid\" is a signed 64-bit decimal number (such as 4242), not \"" + value + "\"";
    return false;
  }
  // 0 is what a volume's marker without an id reads as, so it identifies no volume: a
  // removable-volume sync of id 0 would never find its volume again.
  if (SyncSettingNames::SameName(name, "uniqueid") && value == "0") {
    error = "\"uniqueid\" 0 identifies no sync; give another number (such as 4242) or none";
    return false;
  }
  if (SyncExtensionList::IsListSetting(name)) {
    error = SyncExtensionList::ValueFault(name, Wide(value).p);
    if (!error.empty()) return false;
  }
  return true;
}

// Why an "FTP_Host" cannot name the server as the FTP back end takes it (a host name or
// address alone, resolved as it is); empty when it can. A login in it is refused apart,
// without repeating the text, which may hold the password.
std::string FtpHostFault(const std::string& host) {
  if (host.find("://") != std::string::npos || host.find('/') != std::string::npos)
    return "is an address with a scheme or a folder; give the host alone (FTP_Host=nas.local), its port as "
           "\"FTP_Port\" and its folder as \"FTP_Path\"";
  for (const char c : host)
    if (static_cast<unsigned char>(c) <= ' ' || c == 127) return "holds a blank or a control character";
  // One colon is a port after the host ("nas.local:2121"), as is one after a bracketed
  // address; an IPv6 address alone holds two or more, and goes without brackets (the
  // resolver takes it so).
  const size_t colon = host.find(':');
  const bool onePort = colon != std::string::npos && host.find(':', colon + 1) == std::string::npos;
  if (onePort || host.find("]:") != std::string::npos)
    return "holds a port; give the host alone and the port as \"FTP_Port\"";
  if (host.find_first_of("[]") != std::string::npos)
    return "holds brackets; give an IPv6 address without them (FTP_Host=::1)";
  return std::string();
}

// The "name=value" texts into settings, names checked; a "\r" written as the two
// characters \r separates list entries.
bool ParsePairs(const std::vector<std::string>& pairs, NTag& settings, std::string& error) {
  for (const std::string& pair : pairs) {
    const size_t equals = pair.find('=');
    if (equals == std::string::npos || equals == 0) {
      error = "not a name=value pair: " + pair;
      return false;
    }
    const std::string name = pair.substr(0, equals);
    if (!SyncSettingNames::IsKnown(name)) {
      error = "unknown setting \"" + name + "\"; the known ones: " + SyncSettingNames::ListText();
      return false;
    }
    std::string value = pair.substr(equals + 1);
    for (size_t at = value.find("\\r"); at != std::string::npos; at = value.find("\\r", at + 1))
      value.replace(at, 2, "\r");
    if (!CheckValue(name, value, error)) return false;
    settings.SetTag(Wide(name).p, Wide(value).p);
  }
  return true;
}

// A "Type" the engine has a back end for, and the setting that names its destination.
bool CheckDestination(NTag& settings, std::string& error) {
  if (settings.GetTag(L"Type").IsEmpty()) {
    error = "a sync needs a \"Type\" (2 for a local folder)";
    return false;
  }
  const SyncDestinationKind* kind = SyncDestinationTypes::FindText(Narrow(settings.GetTag(L"Type")));
  if (!kind) {
    error = "unknown \"Type\" " + Narrow(settings.GetTag(L"Type")) + "; the known ones: " +
            SyncDestinationTypes::ListText();
    return false;
  }
  if (settings.GetTag(Wide(kind->locationSetting).p).IsEmpty()) {
    error = std::string("a sync of \"Type\" ") + Narrow(settings.GetTag(L"Type")) + " (" + kind->description +
            ") needs \"" + kind->locationSetting + "\"";
    return false;
  }
  // A login inside the address ("ftp://user:password@host/") would be kept and shown as
  // the host, in the logs and the list: no host name holds an "@". The text itself is not
  // repeated, as it may hold the password.
  if (kind->type == SyncDestinationType::FTPServer && settings.GetTag(L"FTP_Host").FindChar(L'@') != 0) {
    error = "\"FTP_Host\" holds a user name or password; give the host alone, the login as \"FTP_User\" and "
            "\"FTP_Password\"";
    return false;
  }
  if (kind->type == SyncDestinationType::FTPServer) {
    const std::string host = Narrow(settings.GetTag(L"FTP_Host"));
    const std::string fault = FtpHostFault(host);
    if (!fault.empty()) {
      error = "\"FTP_Host\" " + host + " " + fault;
      return false;
    }
    const std::string port = Narrow(settings.GetTag(L"FTP_Port"));
    const int64_t number = XStr2Number::Str_Int64(Wide(port).p);
    if (!port.empty() && (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || number < 1 ||
                          number > 65535)) {
      error = "\"FTP_Port\" is a port number from 1 to 65535, not \"" + port + "\"";
      return false;
    }
  }
  return true;
}

// What the pairing writes into a phone sync: the app's identity and the two secrets.
constexpr const char kPairingPrefix[] = "dariva2000_";

// The pass code of the pairing device, once the pairing service has one; none comes
// while this computer has no address in a private network. The service looks for
// addresses at once when it starts, so a code not there after this long waits for one.
constexpr auto kNetworkGrace = std::chrono::seconds(2);
// The answer to the app's HELLO is handed to its connection right after the acceptance;
// one that has not left after this long is taken as lost.
constexpr auto kReplyWait = std::chrono::seconds(30);

// What the pending pairing of "pair" took from the app: it outlives the pending pairing,
// so that an app that paired in the moment the wait ended is not lost.
struct PairingOutcome {
  std::atomic<bool> accepted{false};
  NTag settings;
};

// The pending pairing of "pair": HELLO fills Settings, then hands them over here.
class DriverPairing : public clsAcceptPairing {
public:
  explicit DriverPairing(PairingOutcome& outcome) : outcome_(outcome) {}
  void OnPairingAccepted() override {
    outcome_.settings.CopyFrom(Settings);
    outcome_.accepted = true;
  }

private:
  PairingOutcome& outcome_;
};

// Shows each pass code (and that it waits for a local network while there is none) until
// an app paired or the time is up.
void WaitForApp(const PairingOutcome& outcome, double timeoutSeconds,
                const std::function<void(const std::string&)>& onLine) {
  const auto start = std::chrono::steady_clock::now();
  std::string shown;
  bool saidNoNetwork = false;
  while (!outcome.accepted) {
    const auto waited = std::chrono::steady_clock::now() - start;
    const std::string code = clsPairingDiscovery::GetHostAddress();
    if (!code.empty() && code != shown) {
      shown = code;
      saidNoNetwork = false;
      onLine("Pass code: " + code);
      onLine("Waiting for the app: in the dariva2000 app choose to pair with a computer and enter the pass code.");
    } else if (code.empty() && !saidNoNetwork && (!shown.empty() || waited > kNetworkGrace)) {
      shown.clear();
      saidNoNetwork = true;
      onLine("Waiting for this computer to join a local network...");
    }
    if (timeoutSeconds > 0 && std::chrono::duration<double>(waited).count() > timeoutSeconds) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Only the answer to its HELLO gives the app the computer's secret: without it the app
// is not paired, and a sync would wait for it in vain. True once it has gone out.
bool WaitForAnswer() {
  const auto until = std::chrono::steady_clock::now() + kReplyWait;
  while (clsPairingDiscovery::LastPairingReply() == clsPairingDiscovery::PairingReply::Sending &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return clsPairingDiscovery::LastPairingReply() == clsPairingDiscovery::PairingReply::Sent;
}

}  // namespace

bool SyncDriver::ReadSettings(const std::vector<std::string>& pairs, NTag& settings, std::string& error) {
  if (ParsePairs(pairs, settings, error) && CheckDestination(settings, error)) return true;
  error = Shown(error);
  return false;
}

bool SyncDriver::ReadPairSettings(const std::vector<std::string>& pairs, NTag& settings, std::string& error) {
  if (!ParsePairs(pairs, settings, error)) {
    error = Shown(error);
    return false;
  }
  for (const std::string& pair : pairs) {
    const std::string name = pair.substr(0, pair.find('='));
    if (SyncSettingNames::SameName(name.substr(0, sizeof kPairingPrefix - 1), kPairingPrefix)) {
      error = "\"" + name + "\" is written by the pairing with the app and cannot be given";
      return false;
    }
  }
  const std::string type = Narrow(settings.GetTag(L"Type"));
  if (settings.FindTag(L"Type") && type != "3") {
    error = "pair adds a sync of \"Type\" 3 (the phone app); \"Type=" + type + "\" cannot be given";
    return false;
  }
  settings.SetTag(L"Type", L"3");
  return true;
}

bool SyncDriver::MarkRemovableVolume(NTag& settings, std::string& error) {
  if (SyncDestinationTypes::Of(settings) != SyncDestinationType::RemovableVolume) return true;
  // The volume is found again at every run by the marker at its root, which names the
  // sync; a marker of another sync is that sync's volume, and is not taken over here.
  const XStr volume = settings.GetTag(L"Removeable_Drive");
  const XStr id = settings.GetTag(L"uniqueid");
  // Only the root of a mounted volume: a marker written into an empty mount point or a
  // plain folder would be on the system's disk, and the runs would fill that disk.
  std::error_code missing;
  if (std::filesystem::is_directory(XNativePath::Encode(volume.p), missing) &&
      !clFileAccessFileSystem().IsVolumeRoot(volume.p)) {
    error = Narrow(volume) + " is not the root of a mounted volume; please check that the device is inserted and "
            "give the folder it is mounted on.";
    return false;
  }
  NTag marker;
  if (clDeviceMarker::Read(volume.p, marker)) {
    const XStr owner = marker.GetTag(L"uniqueid");
    if (owner == id) return true;
    if (!owner.IsEmpty()) {
      error = "the volume " + Narrow(volume) + " is the volume of the sync " + Narrow(owner) +
              " (its marker \"Orbisync\"); give uniqueid=" + Narrow(owner) + " to sync to it";
      return false;
    }
  }
  if (!clDeviceMarker::Write(volume.p, settings)) {
    error = "Unable to write to " + Narrow(volume) + ", please check that the device is inserted and formatted.";
    return false;
  }
  return true;
}

bool SyncDriver::AddSync(const std::vector<std::string>& pairs, std::string& uniqueID, std::string& error,
                         std::string* warning) {
  NTag settings;
  if (!ReadSettings(pairs, settings, error)) return false;
  // The driver decides when its syncs run; the engine's own schedule stays out of the way.
  if (!settings.FindTag(L"WhenSync")) settings.SetTag(L"WhenSync", L"1");
  return StoreSync(settings, uniqueID, error, warning);
}

bool SyncDriver::Pair(const std::vector<std::string>& pairs, double timeoutSeconds,
                      const std::function<void(const std::string&)>& onLine, std::string& uniqueID, std::string& error,
                      std::string* warning) {
  NTag given;
  if (!ReadPairSettings(pairs, given, error)) return false;
  // Refused before the app is paired, not after: an app paired to a sync that is then
  // refused would believe itself paired.
  const std::string givenID = Narrow(given.GetTag(L"uniqueid"));
  if (!givenID.empty() && FindSync(givenID)) {
    error = "a sync with the uniqueid " + givenID + " exists already";
    return false;
  }
  PairingOutcome outcome;
  {
    DriverPairing pairing(outcome);
    WaitForApp(outcome, timeoutSeconds, onLine);
    // The answer leaves while the service is still on.
    if (outcome.accepted) WaitForAnswer();
  }
  // The pending pairing is gone, so no app pairs from here on, and the service stops
  // once the posted release has run, before this process may end. An app that paired in
  // the moment the wait ended is taken all the same.
  clsPairingDiscovery::WaitForMainThread();
  if (!outcome.accepted) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeoutSeconds);
    error = std::string("no app paired within ") + seconds + " s (--timeout S); no sync was added";
    return false;
  }
  if (!WaitForAnswer()) {
    error = "the app asked to pair, but the answer that completes its pairing did not reach it; no sync was added";
    return false;
  }
  NTag settings;
  settings.CopyFrom(outcome.settings);
  // The app's name ("ShownName") and the defaults stand where nothing is given.
  settings.MergeFrom(given, true);
  const XStr againID = outcome.settings.GetTag(L"uniqueid");
  const std::string again = Narrow(againID);
  if (!again.empty() && FindSync(again)) {
    // The app paired again with the sync it had unpaired: that sync comes back with the
    // new pairing, its own settings and the ones given, under its own uniqueid. A new
    // sync would leave the old one beside it with the secrets the app no longer holds,
    // and the app's sessions would be checked against those.
    if (!givenID.empty() && givenID != again) {
      settings.SetTag(L"uniqueid", againID.p);
      if (warning)
        *warning = "the app paired again with the sync " + again + " it had unpaired, which keeps its uniqueid; uniqueid=" +
                   givenID + " was not used";
    }
    if (!CheckDestination(settings, error)) return false;
    if (engine_->UpdateSync(settings) < 0) {
      error = "the sync " + again + " the app paired again with is gone";
      return false;
    }
    uniqueID = again;
    const std::string address = Narrow(settings.GetTag(clsPairingDiscovery::kPairedAddress));
    onLine("Paired again with the app at " + (address.empty() ? std::string("an unknown address") : address) +
           " (\"" + Narrow(clsASync::ShownNameOf(settings)) + "\"): the sync it had unpaired runs again");
    return true;
  }
  // The driver decides when its syncs run, as for "add"; the pairing wrote the defaults.
  if (!given.FindTag(L"WhenSync")) settings.SetTag(L"WhenSync", L"1");
  if (!CheckDestination(settings, error)) return false;
  if (!StoreSync(settings, uniqueID, error, warning)) return false;
  // Whoever answered the pass code paired: the user sees which device that was.
  const std::string address = Narrow(settings.GetTag(clsPairingDiscovery::kPairedAddress));
  onLine("Paired with the app at " + (address.empty() ? std::string("an unknown address") : address) + " (\"" +
         Narrow(clsASync::ShownNameOf(settings)) + "\")");
  return true;
}

bool SyncDriver::StoreSync(NTag& settings, std::string& uniqueID, std::string& error, std::string* warning) {
  // The defaults of the sync's kind fill only what is not given: a setting stored twice
  // would be read by its first item here and by its last where a marker is imported.
  NTag defaults;
  defaults.SetTag(L"Type", settings.GetTag(L"Type").p);
  clsASync::SetDefaultSettings(defaults);
  settings.MergeFrom(defaults, false);
  clsASync::EnsureUniqueID(settings);
  uniqueID = Narrow(settings.GetTag(L"uniqueid"));
  if (FindSync(uniqueID)) {
    error = "a sync with the uniqueid " + uniqueID + " exists already";
    return false;
  }
  const XStr ownLibrary = clsASync::DestinationIsLibraryError(settings);
  if (!ownLibrary.IsEmpty()) {
    error = XNativePath::Encode(ownLibrary.p);
    return false;
  }
  if (!MarkRemovableVolume(settings, error)) return false;
  // A folder's file system is known from the start, so that its first run already tells
  // another disk mounted at its place.
  clFileAccessNetworkShare::LearnFileSystem(settings);
  if (engine_->AddSync(settings) < 0) {
    error = "a sync with the uniqueid " + uniqueID + " exists already";
    return false;
  }
  if (warning) *warning = XNativePath::Encode(clsASync::DestinationInLibraryWarning(settings).p);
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
  if (sync->IsUnpairedByPhone()) {
    // Not switched off by the user: the app asked to be unpaired, so it will not come.
    error = "the phone app unpaired the sync " + uniqueID + ": it does not run";
    return false;
  }
  if (!sync->IsEnabled()) {
    error = "the sync " + uniqueID + " is disabled";
    return false;
  }
  // No back end would ever take a request of another kind: it would stay pending.
  const std::string type = Narrow(sync->GetSetting(L"Type"));
  if (!SyncDestinationTypes::FindText(type)) {
    error = "the sync " + uniqueID + " has the unknown \"Type\" " + type + "; the known ones: " +
            SyncDestinationTypes::ListText();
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
    // A short wait: the run's end is seen within a millisecond while the run is young, so
    // the time of a run of some tens of milliseconds is its own, not this loop's; later
    // within a fiftieth of the time so far (at most 5 ms), which keeps this loop's own
    // looks at the status from costing CPU beside a long run.
    const double pause = std::clamp(elapsed / 50, 0.001, 0.005);
    std::this_thread::sleep_for(std::chrono::duration<double>(pause));
  }
  result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.Finished = true;
  // The settings hold the result also when the log does not.
  result.Succeeded = result.ResultLine.empty() ? sync->GetSetting(L"LastSyncIncomplete") == L"0"
                                               : StartsWith(result.ResultLine, "Successfully completed in");
  // The run wrote its results into the sync's settings; keep them without waiting for the
  // engine's own save, together with what the phone app's requests wrote meanwhile (the
  // pairing service writes on its own thread: the app's unpairing, its address).
  clsPairingDiscovery::WaitForMainThread();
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
  while (i + 1 < bytes.size()) {
    const uint32_t c = XStrConv::ReadUTF16LE(bytes.data(), bytes.size(), i);
    // CR LF ends a line of these logs; a lone CR stays.
    if (c == '\r' && i + 1 < bytes.size() && bytes[i] == '\n' && bytes[i + 1] == 0) continue;
    XStrConv::AppendUTF8(out, c);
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
    std::string line = Narrow(sync->GetSetting(L"uniqueid")) + "  Type " + Narrow(sync->GetSetting(L"Type")) +
                       "  \"" + Narrow(sync->GetShownName()) + "\"  " + status;
    // A switched-off sync is listed as such: "run" refuses it.
    if (!sync->IsEnabled()) line += "  (switched off)";
    const std::string paired = Narrow(sync->GetSetting(clsPairingDiscovery::kPairedAddress));
    if (!paired.empty()) line += "  paired from " + paired;
    lines.push_back(line);
  }
  return lines;
}

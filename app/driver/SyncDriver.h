#pragma once

// A small driver over the sync engine, for the demo, the tests and the benchmark: it
// starts the engine the way the application does (profile, settings store, destination
// factory, converter program), adds a sync, runs one by request and waits for its end,
// and reads the sync's logs. It is a tool around the engine, not a part of the product.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class clsSyncManager;
class clsASync;
class NTag;

class SyncDriver {
public:
  // Where the engine keeps its data: with a folder given, the profile, the settings store
  // and the sync logs all go into <folder>/Orbisync; without one the environment stands.
  // Must run before the engine is made. False with a reason in error when the folders
  // cannot be made. With make false it makes no folder, and sets noProfile when there is
  // no profile folder yet (then there are no syncs to read).
  static bool PrepareEnvironment(const std::string& dataFolder, std::string& error, bool make = true,
                                 bool* noProfile = nullptr);
  // True when the profile's "Syncs.bin" is missing, or was read whole and holds syncs but
  // none of that uniqueid (an empty file is the engine's to judge: beside other syncs'
  // file lists it is a damaged one, which the engine reports): then there is nothing to run, and the engine (which
  // makes the library index in the profile) need not start. An empty uniqueID stands for
  // any sync. After PrepareEnvironment.
  static bool StoredSyncMissing(const std::string& uniqueID);
  // Sets "EncodeUsingCores", the converters the pool runs side by side; before the engine.
  static void SetEncodeCores(uint32_t cores);
  // Takes the profile's lock, the one the application holds while it runs, for the rest
  // of the process: one process at a time works on a profile's syncs, file lists and
  // names. False with the reason in error when another process holds it ("The profile
  // is in use by another Orbisync process.") or the lock file cannot be opened. After
  // PrepareEnvironment, before the engine is made.
  static bool LockProfile(std::string& error);

  // The setting names "add" accepts, as written in docs/settings.md: a name with a
  // number 0 to 7 in it ("filteredhashes0" … "filteredhashes7") once, with "%d" for the
  // number.
  static std::vector<std::string> KnownSettingNames();

  // The "name=value" texts of AddSync read into settings and checked, without the
  // engine. False with a reason in error.
  static bool ReadSettings(const std::vector<std::string>& pairs, NTag& settings, std::string& error);

  // The "name=value" texts of "pair" read and checked, without the engine: the settings
  // the new phone sync gets besides the pairing's own. "Type" may only be 3, and the
  // settings the pairing writes ("dariva2000_ClientID" and the secrets) are refused.
  // False with a reason in error.
  static bool ReadPairSettings(const std::vector<std::string>& pairs, NTag& settings, std::string& error);

  // Makes the engine and points its pool at the converter program (the "orbisync"
  // executable that runs "-transmuter").
  // The engine's notice about a damaged "Syncs.bin" ("Orbisync could not read all of its
  // syncs; ...") is printed to standard error once it is made.
  explicit SyncDriver(const std::string& converter);
  ~SyncDriver();
  SyncDriver(const SyncDriver&) = delete;
  SyncDriver& operator=(const SyncDriver&) = delete;

  clsSyncManager& Engine() { return *engine_; }

  // Adds one sync from "name=value" texts (a "\r" written as the two characters \r
  // separates list entries, as in "LibPaths"). The defaults of its "Type" fill what is
  // not given, a missing "uniqueid" is made, and "WhenSync" is "1" (runs only when
  // asked) unless given. Setting names the engine does not know, a "Type" other than
  // 1 to 5 and a sync without the setting that names its destination ("ShareLocation"
  // for a folder...) are refused. A removable volume ("Type" 1) gets its marker at
  // "Removeable_Drive", as the wizard writes it, unless it carries this sync's already.
  // False with a reason in error. A sync that is added but set up in a way the user
  // should know of (a destination folder inside its library) gets the warning in
  // warning, when given.
  bool AddSync(const std::vector<std::string>& pairs, std::string& uniqueID, std::string& error,
               std::string* warning = nullptr);

  // Pairs the dariva2000 phone app and adds its sync ("Type" 3): switches the pairing
  // service on with a pending pairing, hands each pass code the app is to be given to
  // onLine ("Pass code: ..."), with the lines that say what it waits for, and waits for
  // the app's pairing at most timeoutSeconds (0: without limit). The sync gets the
  // pairing's settings with the "name=value" texts of ReadPairSettings over them, and is
  // stored as AddSync stores one. The secrets the pairing exchanges go only into the
  // sync's settings. An app that pairs again with a sync it unpaired itself brings that
  // sync back (uniqueID names it) with the new pairing, and the texts given over its
  // settings. False with a reason in error when no app paired in time, the answer that
  // completes the app's pairing could not be sent, or the sync is refused; nothing is
  // added then.
  bool Pair(const std::vector<std::string>& pairs, double timeoutSeconds,
            const std::function<void(const std::string&)>& onLine, std::string& uniqueID, std::string& error,
            std::string* warning = nullptr);

  struct RunResult {
    bool Finished = false;    // the run ended within the time limit
    bool Succeeded = false;   // its result line is "Successfully completed in ..."
    std::string ResultLine;   // the last result line the run wrote to "SyncLog.txt"; empty when none
                              // could be written
    std::vector<std::string> SummaryLines;  // what the run added to "SyncLog.txt"
    double Seconds = 0;       // from the request to the end of the run
  };
  // Asks the sync for a run and waits for its end, handing every new status text to
  // onStatus. timeoutSeconds 0 waits as long as it takes. False with a reason in error
  // when the sync does not exist, is disabled or has a "Type" no destination takes.
  bool Run(const std::string& uniqueID, double timeoutSeconds, const std::function<void(const std::string&)>& onStatus,
           RunResult& result, std::string& error);

  // The sync's "SyncLog.txt" (or today's detailed log) as UTF-8 text with LF line ends;
  // false when it cannot be read.
  static bool ReadLog(const std::string& uniqueID, bool detailed, std::string& text);
  // A log's UTF-16LE bytes (with or without a byte-order mark) as UTF-8 text, CR LF made
  // LF; a trailing odd byte is dropped.
  static std::string DecodeLog(const std::vector<uint8_t>& bytes);
  // The sync's settings as "name=value" lines, for the "list" command.
  std::vector<std::string> DescribeSyncs();

private:
  clsASync* FindSync(const std::string& uniqueID);
  // Stores checked settings as a new sync: the defaults of its "Type" fill what is not
  // set ("ReSync" kept when given), a removable volume gets its marker.
  bool StoreSync(NTag& settings, std::string& uniqueID, std::string& error, std::string* warning);
  // Writes the marker of a "Type" 1 sync onto its volume; refuses a volume that is
  // another sync's. True for other kinds.
  static bool MarkRemovableVolume(NTag& settings, std::string& error);

  std::unique_ptr<clsSyncManager> engine_;
};

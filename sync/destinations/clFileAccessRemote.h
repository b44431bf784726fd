#pragma once

#include <cstdint>
#include <vector>

#include "foundation/text/XStr.h"
#include "sync/SyncDestinationType.h"
#include "sync/destinations/RemoteRelay.h"
#include "sync/destinations/clFileAccessCommon.h"

// The destination of a sync of "Type" 4: a device paired with this computer and reached
// only through the relay service (RemoteRelay). Every action on it is a command in the
// relay's queue: files go up in blocks of 1 MiB, existence checks and deletions go in
// batches of up to 101 names, and the device is asked for its free space. The device
// decides under which name it stores a file and says so in its reply; the file list
// records that name.
//
// The pairing ("Remote_AccessSyncID", "Remote_AccessIDHigh", "Remote_AccessIDLow",
// "Remote_AccessSourceUnqiue") lives in the sync's settings alone: it is sent to the
// relay and written nowhere else.
class clFileAccessRemote : public clFileAccessCommon {
public:
  static constexpr int32_t kCapabilities = SyncDestinationTypes::Capabilities(SyncDestinationType::RemoteDevice);
  // A device that is not online is asked again after five minutes.
  static constexpr uint32_t kPollIntervalMs = 300001;
  // Names of one existence check or deletion command (numbers 0 to 100).
  static constexpr int kBatchEntries = 101;
  static constexpr uint32_t kBatchTimeoutMs = 240000;
  static constexpr uint32_t kSingleDeleteTimeoutMs = 60000;
  // A stored name the device reports: longer ones, and ones holding control characters,
  // are refused (they go into the logs and back to the device).
  static constexpr int kMaxDeviceName = 4096;

  // The result of the last reachability test.
  bool Online = false;
  // When PollDevice last tested (the relay clock's milliseconds, 32 bits).
  uint32_t LastTestTime = 0;
  // Set when the relay said that this computer is no longer paired with the device.
  bool Unpaired = false;
  // The pairing, read by Open.
  STRelayIdentity Identity;

  int32_t GetCapabilities() override { return kCapabilities; }
  bool Open(NTag& settings, XFile* detailedLog) override;
  bool StoreFile(int32_t folderIndex, const wchar_t* sourcePath, NTag& namingValues, const wchar_t* namingTemplate,
                 int64_t sourceHash, int64_t sourceModified, STCopyFileShared& transfer, int64_t* bytesAdded,
                 bool* stopRun) override;
  // The device's free space; negative when it cannot be had (the run then says so).
  int64_t GetFreeSpace() override;
  bool DeleteMissingFiles(int32_t folderIndex, const XObjSimpleArray<int64_t>& keep, bool includeMainFolder) override;
  bool CheckFiles(XList& items) override;
  // True once when the device has come online; the counters are not read.
  bool PollDevice(int32_t arrivalCounter, int32_t departureCounter, NTag& settings) override;
  bool IsAccessible(NTag& settings) override;
  void SetLog(XFile* detailedLog) override;
  // The device's files are reached only by commands.
  bool GetFileInfo(const wchar_t*, int64_t*) override { return false; }
  bool DeleteFile(const wchar_t*) override { return false; }

  // As the file list's own, except that a file stored before under another name is
  // removed from the device by a deletion command.
  bool RecordStoredFile(int32_t folderIndex, int64_t sourceHash, int64_t sourceModified, int64_t size,
                        const wchar_t* deviceName, int64_t* delta);

  // --- reading the device's replies (no network; the fuzz targets call them) ---
  // Marks the items an existence reply names as missing ("FI%d" item index, "FE%d" 0);
  // indices outside the list are ignored. False (nothing marked) when a pair is
  // malformed.
  static bool ApplyExistenceReply(NTag& reply, XList& items, XStr& why);
  // Whether a name the device reports can be recorded.
  static bool UsableDeviceName(const XStr& name);

  RemoteRelay& Relay() { return relay_; }

private:
  // Sends the deletion batch and, when the device has answered, forgets the files it
  // names; false when a removal record could not be written.
  struct Doomed {
    int32_t Folder;
    int64_t SourceHash;
    int64_t DeviceNameHash;
  };
  bool FlushDeletions(NTag& batch, int& names, std::vector<Doomed>& doomed);
  void SendExistenceBatch(XList& items, NTag& batch, int& names);
  void EnsureLists(int32_t folderIndex);

  RemoteRelay relay_;
  bool tested_ = false;
};

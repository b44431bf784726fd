#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/text/XStr.h"
#include "sync/SyncDestinationType.h"
#include "sync/destinations/DarivaProtocol.h"
#include "sync/destinations/clFileAccessCommon.h"
#include "sync/destinations/pairing/clsPairingDiscovery.h"

namespace RQ {
class netStreamBase;
}

// The destination of a sync of "Type" 3: the dariva2000 player app on a phone in the
// local network. The app was paired with this computer beforehand; it opens a session,
// and each authorised connection of it waits at the pairing service. A run takes that
// connection as its command channel (DarivaProtocol), lists, makes and deletes folders
// and files through it, and has the app fetch every file from a short-lived data server
// on this computer ("store" pushes raw bytes, "store-http" serves HTTP with ranges).
// After the run the connection goes back to the pairing service for the next one.
//
// The app is another party's program: its replies are read with limits, its numbers
// checked, and its data connections taken only from the phone's own address.
class clFileAccessDariva : public clFileAccessCommon {
public:
  static constexpr int32_t kCapabilities = SyncDestinationTypes::Capabilities(SyncDestinationType::DarivaApp);

  // How long the back end waits for the app; tests shorten them.
  struct Timing {
    // For an authorised connection of the app, polled every half second.
    double SessionWait = 300;
    // For the reply of a command and the app's data connection of a "store".
    double Reply = 20;
    // Between looks at a "store-http": the app must have started fetching by the first.
    double StreamPoll = 15;
    // A "store-http" whose app has fetched nothing for longer is given up.
    double StreamIdle = 60;
  };
  // A handshake that keeps getting malformed replies is given up after this many.
  static constexpr int kHandshakeTries = 5;

  clFileAccessDariva();
  explicit clFileAccessDariva(const Timing& timing);
  ~clFileAccessDariva() override;

  int32_t GetCapabilities() override { return kCapabilities; }
  bool Open(NTag& settings, XFile* detailedLog) override;
  bool StoreFile(int32_t folderIndex, const wchar_t* sourcePath, NTag& namingValues, const wchar_t* namingTemplate,
                 int64_t sourceHash, int64_t sourceModified, STCopyFileShared& transfer, int64_t* bytesAdded,
                 bool* stopRun) override;
  int64_t GetFreeSpace() override;
  bool PollDevice(int32_t arrivalCounter, int32_t departureCounter, NTag& settings) override;
  bool IsAccessible(NTag& settings) override;
  bool FinishRun() override;
  void EndRun(bool succeeded) override;
  void SetProgress(int32_t percent) override;
  bool WantsAnotherRun() override { return connectionLost_; }
  bool GetFileInfo(const wchar_t* deviceName, int64_t* size) override;
  bool DeleteFile(const wchar_t* deviceName) override;

  // --- the session ---
  // Waits (Timing::SessionWait) until a live connection of the app is held;
  // RQ::network_error_timeout when none came.
  void EnsureSession();
  bool IsSessionAlive();
  void DropSession();
  // Sends a command and reads, then checks, its reply.
  DarivaProtocol::CommandMap RunCommand(const DarivaProtocol::CommandMap& command);
  void SendCommand(const DarivaProtocol::CommandMap& command);
  DarivaProtocol::CommandMap ReadReply();

  // --- the app's folders ---
  DarivaProtocol::Listing ListFolder(const std::string& path);
  RemoteEntry StatRemote(const std::string& name);
  // 0 when the entry cannot be had.
  int64_t GetRemoteSize(const std::string& name);
  void MakePath(const std::string& path);
  void RemoteDelete(const std::string& path);
  void ForgetCached(const std::string& path);
  bool DeleteAndPrune(const std::string& name);
  void NoteStored(const std::string& name, const RemoteEntry& entry);

  // --- uploads ---
  bool InternalCopyFile(const XStr& source, const std::string& name, STCopyFileShared& transfer);
  bool InternalCopyFileV1(const XStr& source, const std::string& name, STCopyFileShared& transfer);
  bool InternalCopyFileV2(const XStr& source, const std::string& name, STCopyFileShared& transfer);

  // --- looking in (tests) ---
  uint32_t ProtocolVersion() const { return protocolVersion_; }
  bool Opened() const { return opened_; }
  bool HoldsSession() const { return static_cast<bool>(session_); }
  // Hands the back end a connection as if taken from the pairing service.
  void AdoptSession(std::shared_ptr<RQ::netStreamBase> connection) { session_ = std::move(connection); }
  void SetClientID(const std::string& clientID) { clientID_ = clientID; }
  void SetProtocolVersion(uint32_t version) { protocolVersion_ = version; }

private:
  struct Upload;
  // What an upload's failure means for the run: the log line, the cause for the engine,
  // the lost connection.
  bool UploadFailed(const std::exception& error, bool fromApp);
  // The server's side of both variants: folder, server, command, reply reader.
  void PrepareUpload(Upload& upload, const std::string& name, uint64_t size, const char* command);
  // The folders of the recorded files (orphans are looked for there alone).
  bool DeleteOrphans();

  clsPairingDiscovery discovery_;
  Timing timing_;
  uint32_t protocolVersion_ = 0;
  bool opened_ = false;
  bool connectionLost_ = false;
  std::shared_ptr<RQ::netStreamBase> session_;
  std::string clientID_;
  // The app of the run about to start (set when the engine asks whether it is there),
  // and whether this run came as far as opening the destination.
  std::string runClient_;
  bool openTried_ = false;
  bool firstSync_ = false;
  bool deleteOrphans_ = false;
  std::map<std::string, DarivaProtocol::Listing> folderCache_;
};

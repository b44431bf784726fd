#pragma once

// A stand-in for the relay service and the remote device behind it, for the tests of the
// relay client and the remote destination. It listens on 127.0.0.1 to 127.0.0.16 (one
// address per relay server number) on the relay's port 42558, or on another port shared
// by all sixteen when that one is taken (tests run in parallel): the client reaches it
// through the "RemoteRelayAddress" setting "http://127.0.0.%d:<port>". With a
// certificate it speaks TLS.
//
// The relay part keeps, per SyncID, the commands queued for the device and the replies
// queued for the source, and checks every request: the request line with its empty
// target, the order of the identity headers, the pairing ("Validation" 1 when it is not
// known), "Content-CRC" of every posted body and "CmdID" of every command. A device
// thread executes "File Transfer", "ProcessCheckFileExists", "BatchDeleteRemote" and
// "GetDestFreeSpace" into a scratch folder. A command stays in the relay's list until
// the device has answered it, so that "CmdsInList" 0 with no reply waiting means that
// nothing the source sent is still on its way.
//
// Faults on request: replies with a wrong CRC, connections dropped without an answer,
// a device that stops picking commands up, device errors, raw replies of any shape.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/os/XEvent.h"

class RelayStandIn {
public:
  static constexpr int kRelayPort = 42558;
  static constexpr int kServers = 16;

  struct Pairing {
    uint32_t SyncID = 0;
    int64_t High = 0;
    int64_t Low = 0;
    uint32_t Unique = 0;
  };

  // One request as the relay saw it.
  struct Request {
    int Server = 0;  // the last byte of the address it came to: 1 to 16
    std::string Line;
    std::vector<std::pair<std::string, std::string>> Headers;  // in order
    std::string Action;
    size_t BodyBytes = 0;
    int Validation = -1;  // what the relay answered; -1 none (dropped)
  };

  explicit RelayStandIn(std::string deviceFolder);
  ~RelayStandIn();
  RelayStandIn(const RelayStandIn&) = delete;
  RelayStandIn& operator=(const RelayStandIn&) = delete;

  // Listens; with a certificate and key every connection speaks TLS. False when no port
  // could be had.
  bool Start(const std::string& certificateFile = std::string(), const std::string& keyFile = std::string());
  void Stop();
  int Port() const { return port_; }
  // "http://127.0.0.%d:<port>" (https with TLS).
  std::wstring AddressTemplate() const;

  void Pair(const Pairing& pairing);
  void Unpair(uint32_t syncId);
  void SetDeviceOnline(bool online) { online_ = online; }
  // A paused device stays online but picks nothing up: the queue stalls.
  void PauseDevice(bool paused) { paused_ = paused; }
  // The device answers everything but uploads: a block at the head of the queue waits.
  void PauseTransfers(bool paused) { pausedTransfers_ = paused; }
  void SetFreeSpace(int64_t bytes) { freeSpace_ = bytes; }
  void SetSyncName(const std::string& name);

  // --- faults ---
  // The next n replies read with ReadWaitingCmd carry a wrong "Content-CRC".
  void CorruptReplyCrcs(int n) { corruptCrcs_ = n; }
  // The next n requests of the action (any action when empty) are read and their
  // connection closed without an answer; with afterQueuing an IssueCmd is queued first.
  void DropRequests(int n, const std::string& action = std::string(), bool afterQueuing = false);
  // The next n commands are accepted and then forgotten, as by a relay that restarted.
  void LoseCommands(int n) { loseCommands_ = n; }
  // The device answers the next block with this "Error".
  void FailNextBlock(const std::string& error);
  // The device answers the next file's last block without "RetFileToNoDevicePath".
  void OmitStoredName(int n) { omitName_ = n; }
  // Puts a reply into the source's queue as the device would: body as it stands.
  void QueueRawReply(uint32_t syncId, const std::string& cmdId, const std::string& body);
  // The next existence reply answers with this index in place of the first one.
  void ReplaceFirstExistenceIndex(int64_t index) { replaceIndex_ = index; }

  // --- what happened ---
  std::vector<Request> Requests();
  size_t RequestCount(const std::string& action);
  void ClearRequests();
  // The most commands the relay ever held for a SyncID.
  size_t MaxQueued(uint32_t syncId);
  size_t Queued(uint32_t syncId);
  size_t RepliesWaiting(uint32_t syncId);
  // The "CmdID" of each command queued for the device, in order.
  std::vector<std::string> QueuedIds(uint32_t syncId);
  // Commands the device executed, by "CmdAction".
  int Executed(const std::string& action);
  // Names the device was asked about / to delete, in order.
  std::vector<std::string> CheckedNames();
  std::vector<std::string> DeletedNames();
  // Batches of ProcessCheckFileExists and BatchDeleteRemote, by their entry counts.
  std::vector<int> ExistenceBatches();
  std::vector<int> DeleteBatches();
  // Block sizes the device received, in order.
  std::vector<size_t> BlockSizes();
  // What broke the protocol (a bad request line, a header out of order, a bad CRC...).
  std::vector<std::string> Problems();
  // Waits (real time, bounded) until the device has nothing left to do for the SyncID.
  bool WaitUntilDrained(uint32_t syncId, int limitMs);

private:
  struct Command {
    std::string Id;
    std::string Body;
    bool Taken = false;
  };
  struct Reply {
    std::string Id;
    std::string Body;
  };
  struct Queue {
    std::deque<Command> Commands;
    std::deque<Reply> Replies;
    size_t MaxQueued = 0;
  };
  struct Upload {
    int64_t Total = 0;
    std::set<int64_t> Received;
    std::string Name;
  };

  void AcceptLoop();
  void Serve(int fd, int server);
  void DeviceLoop();
  // Answers one request: status line, headers and body; "" to drop the connection.
  std::string Handle(Request& request, const std::string& body, bool& queuedBeforeDrop);
  std::string ExecuteCommand(uint32_t syncId, const std::string& body);
  bool SafeName(const std::string& name) const;
  void Problem(const std::string& text);

  std::string folder_;
  int port_ = 0;
  bool tls_ = false;
  std::string certificate_;
  std::string key_;
  int listeners_[kServers];
  XEvent stop_;
  std::thread acceptThread_;
  std::thread deviceThread_;
  std::mutex threadsLock_;
  std::vector<std::thread> connections_;
  std::atomic<bool> running_{false};

  std::mutex lock_;
  std::condition_variable changed_;
  std::map<uint32_t, Pairing> pairings_;
  std::map<uint32_t, Queue> queues_;
  std::map<std::string, Upload> uploads_;
  std::vector<Request> requests_;
  std::map<std::string, int> executed_;
  std::vector<std::string> checked_;
  std::vector<std::string> deleted_;
  std::vector<int> existenceBatches_;
  std::vector<int> deleteBatches_;
  std::vector<size_t> blockSizes_;
  std::vector<std::string> problems_;
  std::string syncName_;
  std::string failBlock_;
  std::string dropAction_;
  int dropCount_ = 0;
  bool dropAfterQueuing_ = false;

  std::atomic<bool> online_{true};
  std::atomic<bool> paused_{false};
  std::atomic<bool> pausedTransfers_{false};
  std::atomic<int64_t> freeSpace_{int64_t(1) << 40};
  std::atomic<int> corruptCrcs_{0};
  std::atomic<int> omitName_{0};
  std::atomic<int> loseCommands_{0};
  std::atomic<int64_t> replaceIndex_{-1};
};

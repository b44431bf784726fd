#include "sync/destinations/clFileAccessDariva.h"

#include <deque>
#include <set>
#include <unordered_set>

#include "foundation/files/XPath.h"
#include "foundation/files/XTempFile.h"
#include "foundation/text/XStr2Number.h"
#include "rq/aborter.h"
#include "rq/elapsedTimer.h"
#include "rq/exceptions.h"
#include "rq/fdSets.h"
#include "rq/netStreamBase.h"
#include "rq/wait.h"
#include "sync/SyncDB.h"
#include "sync/destinations/clFileAccessFolder.h"
#include "sync/destinations/clRemotePath.h"
#include "sync/naming/DynamicNaming.h"
#include "tags/NTag.h"

namespace {

// The orphan walk lists at most this many folders: an app that keeps answering with
// new folders (a loop of links, a hostile peer) cannot hold the run for ever.
constexpr size_t kMaxWalkFolders = 100000;
// Paths longer than any file system keeps are not followed.
constexpr size_t kMaxWalkPath = 4096;

std::string Utf8(const XStr& text) {
  XStr copy(text);
  const char* bytes = copy.GetUTF8();
  return bytes ? std::string(bytes) : std::string();
}

XStr Wide(const std::string& text) { return XStr::FromUTF8(text.c_str(), text.size()); }

std::string ClientOf(NTag& settings) { return Utf8(settings.GetTag(L"dariva2000_ClientID")); }

// The name with its last component replaced, as a folder path.
}  // namespace

clFileAccessDariva::clFileAccessDariva() = default;

clFileAccessDariva::clFileAccessDariva(const Timing& timing) : timing_(timing) {}

// The held connection closes with the back end; it is not handed back.
clFileAccessDariva::~clFileAccessDariva() = default;

// --- the session ---

void clFileAccessDariva::DropSession() { session_.reset(); }

bool clFileAccessDariva::IsSessionAlive() {
  if (!session_) return false;
  try {
    const int fd = session_->getSocket().fd;
    if (fd < 0) {
      DropSession();
      return false;
    }
    // An idle command connection has nothing to say: anything pending is its end, an
    // error, or bytes the app sent unasked, and the channel is no longer in step.
    RQ::fdSets sets;
    sets.addRead(fd);
    sets.addError(fd);
    if (!sets.wait(0)) return true;
  } catch (const std::exception&) {
  }
  DropSession();
  return false;
}

void clFileAccessDariva::EnsureSession() {
  RQ::elapsedTimer timer;
  while (!IsSessionAlive()) {
    session_ = clsPairingDiscovery::TakeConnection(clientID_);
    if (session_) return;
    if (timer.elapsed() >= timing_.SessionWait) throw RQ::network_error_timeout("network timeout");
    RQ::sleep(0.5);
  }
}

void clFileAccessDariva::SendCommand(const DarivaProtocol::CommandMap& command) {
  if (!session_) throw RQ::network_error("no connection to the app");
  const std::string message = DarivaProtocol::Encode(command);
  // An upload leaves the connection without a time limit; a write never waits for ever.
  session_->setTimeout(timing_.Reply);
  session_->write(message.data(), message.size());
}

DarivaProtocol::CommandMap clFileAccessDariva::ReadReply() {
  // Held while reading: the reply reader of an upload reads on its own thread.
  const std::shared_ptr<RQ::netStreamBase> session = session_;
  if (!session) throw RQ::network_error("no connection to the app");
  return DarivaProtocol::ReadReply(*session);
}

DarivaProtocol::CommandMap clFileAccessDariva::RunCommand(const DarivaProtocol::CommandMap& command) {
  if (!session_) throw RQ::network_error("no connection to the app");
  session_->setTimeout(timing_.Reply);
  SendCommand(command);
  DarivaProtocol::CommandMap reply = ReadReply();
  DarivaProtocol::CheckReply(reply);
  return reply;
}

// --- the app's folders ---

DarivaProtocol::Listing clFileAccessDariva::ListFolder(const std::string& path) {
  if (const auto cached = folderCache_.find(path); cached != folderCache_.end()) return cached->second;
  EnsureSession();
  DarivaProtocol::CommandMap reply;
  try {
    reply = RunCommand({{"command", "list"}, {"path", path}});
  } catch (const errorRemoteObjNotFound&) {
    throw RQ::file_not_found("file not found");
  }
  DarivaProtocol::Listing listing = DarivaProtocol::ParseListing(reply);
  folderCache_[path] = listing;
  return listing;
}

RemoteEntry clFileAccessDariva::StatRemote(const std::string& name) {
  const std::vector<std::string> parts = clRemotePath::Split(name);
  if (parts.empty()) {
    RemoteEntry root;
    root.IsFolder = true;
    return root;
  }
  const DarivaProtocol::Listing listing = ListFolder(clRemotePath::Join(parts, parts.size() - 1));
  const auto found = listing.find(parts.back());
  if (found == listing.end()) throw RQ::file_not_found("file not found");
  return found->second;
}

int64_t clFileAccessDariva::GetRemoteSize(const std::string& name) {
  try {
    return StatRemote(name).Size;
  } catch (const std::exception&) {
    return 0;
  }
}

void clFileAccessDariva::MakePath(const std::string& path) { RunCommand({{"command", "makePath"}, {"path", path}}); }

void clFileAccessDariva::RemoteDelete(const std::string& path) { RunCommand({{"command", "delete"}, {"path", path}}); }

void clFileAccessDariva::NoteStored(const std::string& name, const RemoteEntry& entry) {
  std::vector<std::string> parts = clRemotePath::Split(name);
  RemoteEntry current = entry;
  while (!parts.empty()) {
    const std::string leaf = parts.back();
    parts.pop_back();
    const auto cached = folderCache_.find(clRemotePath::Join(parts));
    if (cached != folderCache_.end()) cached->second[leaf] = current;
    current = RemoteEntry();
    current.IsFolder = true;
  }
}

void clFileAccessDariva::ForgetCached(const std::string& path) {
  folderCache_.erase(path);
  const std::vector<std::string> parts = clRemotePath::Split(path);
  if (parts.empty()) return;
  const auto cached = folderCache_.find(clRemotePath::Join(parts, parts.size() - 1));
  if (cached != folderCache_.end()) cached->second.erase(parts.back());
}

bool clFileAccessDariva::DeleteAndPrune(const std::string& name) {
  try {
    EnsureSession();
    RemoteDelete(name);
    ForgetCached(name);
  } catch (const std::exception&) {
    return false;
  }
  try {
    std::vector<std::string> parts = clRemotePath::Split(name);
    // Folders left empty go too, up to the first that still holds something; the root
    // never does.
    while (parts.size() > 1) {
      parts.pop_back();
      const std::string parent = clRemotePath::Join(parts);
      if (!ListFolder(parent).empty()) break;
      RemoteDelete(parent);
      ForgetCached(parent);
    }
  } catch (const errorRemote&) {
    return true;
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// --- the destination interface ---

bool clFileAccessDariva::PollDevice(int32_t, int32_t, NTag& settings) {
  const std::string client = ClientOf(settings);
  if (client.empty()) return false;
  bool isNew = false;
  return clsPairingDiscovery::HasConnection(client, &isNew) && isNew;
}

bool clFileAccessDariva::IsAccessible(NTag& settings) {
  const std::string client = ClientOf(settings);
  runClient_ = client;
  if (client.empty()) return false;
  return clsPairingDiscovery::HasConnection(client);
}

bool clFileAccessDariva::Open(NTag& settings, XFile* detailedLog) {
  connectionLost_ = false;
  folderCache_.clear();
  ClearLists();
  ClearOpenFailure();
  ClearFailure();
  clientID_ = ClientOf(settings);
  if (clientID_.empty()) {
    ReportOpenFailure(detailedLog, XStr(L"The sync is not paired with a dariva2000 app."));
    return false;
  }
  openTried_ = true;
  if (!clFileAccessCommon::Open(settings, detailedLog)) return false;
  // Open sets the log only for its own lines; the run sets it for the rest.
  if (detailedLog) SetLog(detailedLog);
  firstSync_ = XStr2Number::Str_UInt64(settings.GetTag(L"DateLastSync")) == 0;
  deleteOrphans_ = XStr2Number::Str_Int64(settings.GetTag(L"DelMissingFiles")) != 0;

  for (int tries = 1;; ++tries) {
    try {
      EnsureSession();
      const DarivaProtocol::CommandMap reply = RunCommand({{"command", "system"}});
      const auto version = reply.find("ob-proto-version");
      protocolVersion_ =
          version == reply.end() ? 1 : static_cast<uint32_t>(DarivaProtocol::ReadNumber(version->second, 32));
      LogF(L" ob/fb-m protcol version: %u", protocolVersion_);
      break;
    } catch (const RQ::user_abort&) {
      DropSession();
      return false;
    } catch (const RQ::invalid_input& error) {
      // A reply that breaks the framing: the app may be starting up; it gets a few more
      // chances on a fresh connection, not endless ones.
      DropSession();
      if (tries >= kHandshakeTries) {
        ReportOpenFailure(detailedLog, XStr::PrintFStatic(L"handshake failure: %s", Wide(error.what())));
        return false;
      }
      try {
        RQ::sleep(0.5);
      } catch (const RQ::user_abort&) {
        return false;
      }
    } catch (const std::exception& error) {
      DropSession();
      ReportOpenFailure(detailedLog, XStr::PrintFStatic(L"handshake failure: %s", Wide(error.what())));
      // The app was there and went during the handshake: the next run waits for it.
      // Without it ever coming, the engine does not ask again and again.
      connectionLost_ = dynamic_cast<const RQ::network_error_timeout*>(&error) == nullptr &&
                        dynamic_cast<const errorRemote*>(&error) == nullptr;
      return false;
    }
  }
  opened_ = true;
  return true;
}

int64_t clFileAccessDariva::GetFreeSpace() {
  try {
    EnsureSession();
    const DarivaProtocol::CommandMap reply = RunCommand({{"command", "freeSpace"}});
    const auto space = reply.find("freeSpace");
    if (space == reply.end()) return -1;
    return DarivaProtocol::ReadSigned(space->second);
  } catch (const RQ::network_error&) {
    DropSession();
  } catch (const std::exception&) {
  }
  return -1;
}

void clFileAccessDariva::SetProgress(int32_t percent) {
  try {
    if (!IsSessionAlive()) return;
    SendCommand({{"command", "percentDone"},
                 {"no-reply", "yes"},
                 {"value", std::to_string(static_cast<uint32_t>(percent < 0 ? 0 : percent))}});
  } catch (const std::exception&) {
    DropSession();
  }
}

bool clFileAccessDariva::GetFileInfo(const wchar_t* deviceName, int64_t* size) {
  try {
    const RemoteEntry entry = StatRemote(Utf8(XStr(deviceName ? deviceName : L"")));
    if (size) *size = entry.Size;
    return true;
  } catch (const RQ::network_error&) {
    DropSession();
  } catch (const std::exception&) {
  }
  return false;
}

bool clFileAccessDariva::DeleteFile(const wchar_t* deviceName) {
  return DeleteAndPrune(Utf8(XStr(deviceName ? deviceName : L"")));
}

bool clFileAccessDariva::StoreFile(int32_t folderIndex, const wchar_t* sourcePath, NTag& namingValues,
                                   const wchar_t* namingTemplate, int64_t sourceHash, int64_t sourceModified,
                                   STCopyFileShared& transfer, int64_t* bytesAdded, bool* stopRun) {
  int64_t scratchBytes = 0;
  bool scratchStop = false;
  if (!bytesAdded) bytesAdded = &scratchBytes;
  if (!stopRun) stopRun = &scratchStop;
  *bytesAdded = 0;
  *stopRun = false;
  if (!opened_ || !sourcePath) return false;
  ClearFailure();

  const XStr source(sourcePath);
  // Tag values never add a folder level and every component is cleaned: the name the
  // app gets has no "..", so it cannot reach outside the app's library.
  const XStr expanded = DynamicNaming::Expand(XStr(namingTemplate ? namingTemplate : L""), namingValues, nullptr, true);
  bool numbered = false;
  XStr proposed;
  const XStr claimed = ClaimStoreName(folderIndex, sourceHash, expanded, namingValues,
                                      transfer.Source.IsEmpty() ? source : transfer.Source, source, &proposed,
                                      &numbered);
  if (claimed.IsEmpty()) {
    LogF(L"  Unable to store /%s", proposed);
    return false;
  }
  // Device names are the app's folder paths: they begin with "/", as its listings do.
  XStr name(L"/");
  name += claimed;
  const std::string remote = Utf8(name);
  if (numbered)
    LogF(L"  The name /%s belongs to another track; %s is stored as %s", proposed,
         transfer.Source.IsEmpty() ? source : transfer.Source, name);

  LogF(L"  Storing %s", name);
  bool ok = InternalCopyFile(source, remote, transfer);
  if (!ok) {
    LogF(L"  Unable to store %s", name);
  } else {
    const int64_t size = GetDeviceFileSize(name.p);
    ok = RecordStoredFile(folderIndex, sourceHash, sourceModified, size, name.p, bytesAdded);
    if (!ok) {
      LogF(L"  Failed to update file list with %s", name);
      SetFailure(Failure::kOther, XStr(L"the sync's file list cannot be written"));
      // A file the list does not know would never be deleted again.
      *bytesAdded = 0;
      RQ::noAbortScope uninterrupted;
      DeleteAndPrune(remote);
    }
  }
  if (!ok) {
    // The app is gone: the engine ends the run instead of failing file after file.
    if (!IsSessionAlive()) {
      *stopRun = true;
      if (LastFailure() == Failure::kNone) SetFailure(Failure::kConnectionLost);
    }
    return false;
  }

  StoreBesideRemoteTrack(
      remote, transfer, [this](const std::string& path) { return GetRemoteSize(path); },
      [this](const XStr& source, const std::string& path, STCopyFileShared& t) { return InternalCopyFile(source, path, t); });
  ClearFailure();
  return true;
}

bool clFileAccessDariva::DeleteOrphans() {
  // The files this sync recorded, and the folders it wrote them into.
  std::unordered_set<int64_t> recorded;
  std::set<std::string> folders;
  for (int64_t f = 0; f < FolderListCount(); ++f) {
    SortFileOnDevice* list = FolderList(f);
    for (int64_t i = 0; list && i < list->SortedArray.Count(); ++i) {
      const STFileOnDevice* entry = list->GetSorted(i);
      recorded.insert(entry->DeviceNameHash);
      const XStr name = DeviceNameOf(entry->DeviceNameHash);
      if (!name.IsEmpty()) folders.insert(clRemotePath::Parent(Utf8(name)));
    }
  }
  // A sync that has recorded nothing knows no file of its own: everything in the app is
  // someone else's (the user's own music, another computer's sync).
  if (recorded.empty()) return true;

  std::vector<std::string> remoteFiles;
  std::deque<std::string> queue{std::string()};
  size_t listed = 0;
  while (!queue.empty()) {
    RQ::checkAbort();
    const std::string path = queue.front();
    queue.pop_front();
    if (++listed > kMaxWalkFolders) {
      LogF(L" The app holds too many folders to look for orphaned files; none were deleted.");
      return true;
    }
    const DarivaProtocol::Listing listing = ListFolder(path.empty() ? std::string("/") : path);
    for (const auto& [leaf, entry] : listing) {
      // A leaf is one name of that folder: "." and ".." would name the folder itself or
      // its parent, whose deletion would take files this sync never stored.
      if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('/') != std::string::npos ||
          leaf.find('\0') != std::string::npos)
        continue;
      const std::string child = path + "/" + leaf;
      if (child.size() > kMaxWalkPath) continue;
      if (entry.IsFolder)
        queue.push_back(child);
      else
        remoteFiles.push_back(child);
    }
  }
  for (const std::string& file : remoteFiles) {
    if (recorded.count(SyncDB::HashString(Wide(file)))) continue;
    if (!folders.count(clRemotePath::Parent(file))) continue;
    RQ::checkAbort();
    LogF(L" Deleting: %s", Wide(file));
    DeleteAndPrune(file);
  }
  return true;
}

bool clFileAccessDariva::FinishRun() {
  if (!(firstSync_ && deleteOrphans_)) return true;
  try {
    EnsureSession();
    folderCache_.clear();
    return DeleteOrphans();
  } catch (const std::exception&) {
    DropSession();
    return false;
  }
}

void clFileAccessDariva::EndRun(bool succeeded) {
  // A run that ended before it opened the destination (a library folder that cannot be
  // read) never took the app's connection: it has still answered it, or the fresh
  // connection would start a run at every look until the app goes away.
  if (!openTried_ && !runClient_.empty()) clsPairingDiscovery::MarkConnectionSeen(runClient_);
  openTried_ = false;
  try {
    // The end of the run is told to the app when it is still there; nobody waits for it.
    if (!IsSessionAlive()) session_ = clsPairingDiscovery::TakeConnection(clientID_);
    if (session_)
      RunCommand({{"command", "finished"}, {"status", succeeded ? "sync finished OK" : "sync finished with errors"}});
  } catch (const std::exception&) {
    DropSession();
  }
  if (session_) {
    clsPairingDiscovery::ReturnConnection(clientID_, session_);
    session_.reset();
  }
  clFileAccessCommon::EndRun(succeeded);
}

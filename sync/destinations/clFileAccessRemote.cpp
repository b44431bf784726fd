/*
 * Carries out a sync's work on a device that answers only to relay commands, so the sync's own
 * file list stands for what the device holds. Open tests the pairing and reads the keys into
 * Identity, which the uploads, checks and deletions then send with their commands. StoreFile
 * uploads a file and records it under the name the device replies with. CheckFiles and
 * DeleteMissingFiles decide from the file list first, gather names into one NTag batch, and change
 * their results only after the device has answered. Online and Unpaired hold the outcome of the
 * last contact.
 */
#include "sync/destinations/clFileAccessRemote.h"

#include <vector>

#include "foundation/containers/NativeTypeSortClass.h"
#include "foundation/containers/XList.h"
#include "foundation/files/XPath.h"
#include "rq/aborter.h"
#include "sync/naming/DynamicNaming.h"
#include "sync/destinations/clFileAccessFolder.h"
#include "tags/NTag.h"

namespace {

XStr Numbered(const wchar_t* prefix, int number) { return XStr::PrintFStatic(L"%s%d", prefix, number); }

// An error text (the device's or the relay client's, already one line) for the run's
// summary, cut to a sane length.
XStr OneLineError(const XStr& error) {
  constexpr int kMaxSummaryError = 200;
  return error.Length() > kMaxSummaryError ? XStr(error).Left(kMaxSummaryError) : error;
}

}  // namespace

void clFileAccessRemote::SetLog(XFile* detailedLog) {
  clFileAccessCommon::SetLog(detailedLog);
  relay_.SetLog(detailedLog);
}

// Adds lists until folderIndex is a valid index: with none present, index 2 adds three. The count
// is compared after each addition, because a list that could not be added would otherwise keep the
// loop running forever.
void clFileAccessRemote::EnsureLists(int32_t folderIndex) {
  while (FolderListCount() <= folderIndex) {
    const int64_t before = FolderListCount();
    AddFolderList();
    if (FolderListCount() == before) return;
  }
}

bool clFileAccessRemote::IsAccessible(NTag& settings) {
  relay_.SetAddress(RemoteRelay::AddressSetting());
  STRelayIdentity identity;
  RemoteRelay::ReadAccessKeys(identity, settings);
  // A zero high part of the access ID means the settings hold no pairing, so the relay is not
  // asked at all.
  if (identity.AccessIDHigh == 0) {
    Unpaired = true;
    Online = false;
    return false;
  }
  const int status = relay_.PingStatus(identity);
  Online = false;
  if (status == RemoteRelay::kNotPaired) {
    Unpaired = true;
    return false;
  }
  // A status other than "not paired" clears Unpaired even when the ping failed: the device is then
  // merely offline, and Open words its log line accordingly.
  Unpaired = false;
  if (status == RemoteRelay::kSuccess) {
    Online = true;
    return true;
  }
  return false;
}

bool clFileAccessRemote::PollDevice(int32_t, int32_t, NTag& settings) {
  const bool before = Online;
  const uint32_t now = static_cast<uint32_t>(RemoteRelay::CurrentClock().NowMs());
  // The unsigned difference stays right when the 32-bit clock wraps: a last test at 4294967000 and
  // a clock now at 704 give 1000 ms. The first call tests at once, whatever the clock says.
  if (!tested_ || now - LastTestTime >= kPollIntervalMs) {
    tested_ = true;
    IsAccessible(settings);
    LastTestTime = now;
  }
  // Between tests Online does not change here, so the result is true only for the call whose test
  // turned it from false to true.
  return !before && Online;
}

bool clFileAccessRemote::Open(NTag& settings, XFile* detailedLog) {
  // The lists of an earlier run go before the reachability test, so a failed Open does not leave
  // them behind.
  ClearLists();
  relay_.ForgetQueue();
  if (detailedLog) relay_.SetLog(detailedLog);
  if (!IsAccessible(settings)) {
    WriteLogLine(detailedLog,
                 XStr(Unpaired ? L"Source is no longer paired to a synchronize." : L"Destination is not online."));
    return false;
  }
  // Read only once the device has answered. The commands of the run use this member, while
  // IsAccessible works with a local copy.
  RemoteRelay::ReadAccessKeys(Identity, settings);
  return clFileAccessCommon::Open(settings, detailedLog);
}

int64_t clFileAccessRemote::GetFreeSpace() {
  int64_t space = 0;
  if (relay_.GetDestFreeSpace(Identity, space) == RemoteRelay::kSuccess) return space;
  if (space == -1) return -1;  // the device answered that it cannot tell
  // A reply lost or damaged on the way says nothing of the device's room: the run goes
  // on without the free-space limit instead of taking the device for full.
  WriteLogLine(DetailedLog(),
               XStr(L"  The device did not answer the request for its free space; the minimum free space is not "
                    L"checked in this run."));
  return -1;
}

bool clFileAccessRemote::UsableDeviceName(const XStr& name) {
  if (name.IsEmpty() || name.Length() > kMaxDeviceName) return false;
  for (int i = 0; i < name.Length(); ++i)
    if (name.p[i] < 0x20 || name.p[i] == 0x7f) return false;
  return true;
}

bool clFileAccessRemote::StoreFile(int32_t folderIndex, const wchar_t* sourcePath, NTag& namingValues,
                                   const wchar_t* namingTemplate, int64_t sourceHash, int64_t sourceModified,
                                   STCopyFileShared& transfer, int64_t* bytesAdded, bool* stopRun) {
  int64_t scratchBytes = 0;
  bool scratchStop = false;
  // Both results are optional for the caller; the scratch variables let the rest of the method
  // write them without testing for null.
  if (!bytesAdded) bytesAdded = &scratchBytes;
  if (!stopRun) stopRun = &scratchStop;
  *bytesAdded = 0;
  *stopRun = false;
  const XStr source(sourcePath ? sourcePath : L"");
  // The device decides where the file goes; the name it is offered has no empty, "."
  // or ".." parts and no folder level taken from a tag value.
  const XStr name = ProposeStoreName(
      DynamicNaming::Expand(XStr(namingTemplate ? namingTemplate : L""), namingValues, nullptr, true), namingValues,
      transfer.Source.IsEmpty() ? source : transfer.Source, source);

  LogF(L"  Storing %s", name);
  ClearFailure();
  Unpaired = false;
  bool sizeFailed = false;
  const int64_t size = XPath::GetFileSize(source, &sizeFailed);
  transfer.TotalBytes = sizeFailed ? 0 : size;
  // Returning here leaves stopRun false, so the run goes on with the next file. A size that could
  // not be read does not end here: the upload is still tried, with TotalBytes 0.
  if (!sizeFailed && size == 0) {
    // An upload of no blocks gets no reply, so the device never names a stored file: an
    // empty file fails alone instead of ending the run.
    LogF(L"  Unable to store %s", name);
    LogF(L"  The file is empty.");
    return false;
  }

  NTag command;
  command.AddTag(L"CmdSubAction", L"StoreRemoteFile");
  command.AddTag(L"FileToNoDevicePath", name.p);
  NTag reply;
  XStr error;
  const int result = relay_.SendFile(Identity, source.p, command, reply, error, transfer.Throttle);
  // An upload counts as stored only when the relay succeeded, no error text came back, the reply
  // names a usable file and that name was recorded. Failing one of these falls through to the code
  // below, which ends the run.
  if (result == RemoteRelay::kSuccess && error.IsEmpty()) {
    const XStr stored = reply.GetTag(L"RetFileToNoDevicePath");
    if (stored.IsEmpty()) {
      LogF(L"  The destination's reply to the upload is malformed: it names no stored file.");
      SetFailure(Failure::kOther, XStr(L"the device's reply to an upload names no stored file"));
    } else if (!UsableDeviceName(stored)) {
      LogF(L"  The destination's reply to the upload is malformed: the stored file's name cannot be used.");
      SetFailure(Failure::kOther, XStr(L"the device's reply to an upload names a file that cannot be used"));
    } else if (RecordStoredFile(folderIndex, sourceHash, sourceModified, size, stored.p, bytesAdded)) {
      transfer.Percent = 100;
      return true;
    }
  }
  *bytesAdded = 0;
  // The run's summary gives the reason the storing ended, as the detailed log does.
  if (result == RemoteRelay::kNotPaired) {
    Unpaired = true;
    LogF(L"  Source computer no longer paired to destination.");
    SetFailure(Failure::kLoginRefused, XStr(L"this computer is no longer paired with the device"));
  } else if (result == RemoteRelay::kNotOnline) {
    LogF(L"  Destination is no longer accessible, please try again later.");
    SetFailure(Failure::kUnreachable, XStr(L"the device took no command through the relay for 10 minutes"));
  } else if (relay_.QueueBlocked()) {
    // The order of these branches matters: pairing and reachability are more exact reasons than a
    // blocked queue, and the empty branch after it keeps a failure already noted above from being
    // overwritten by the general one.
    SetFailure(Failure::kConnectionLost, XStr(L"the relay keeps a reply it cannot take away at the head of its queue"));
  } else if (result == RemoteRelay::kSuccess && error.IsEmpty()) {
    // The reply's fault, or the file list's, is noted already.
  } else if (!error.IsEmpty()) {
    SetFailure(Failure::kOther, OneLineError(error));
  } else {
    SetFailure(Failure::kConnectionLost, XStr(L"the upload through the relay failed"));
  }
  *stopRun = true;
  LogF(L"  Unable to store %s", name);
  if (!error.IsEmpty()) LogF(L"%s", error);
  return false;
}

bool clFileAccessRemote::RecordStoredFile(int32_t folderIndex, int64_t sourceHash, int64_t sourceModified,
                                          int64_t size, const wchar_t* deviceName, int64_t* delta) {
  if (folderIndex >= 0 && folderIndex < FolderListCount()) {
    SortFileOnDevice* list = FolderList(folderIndex);
    const int64_t at = list ? list->FindSource(sourceHash) : -1;
    if (at >= 0) {
      const int64_t oldHash = list->GetSorted(at)->DeviceNameHash;
      // An equal hash means the device stored the file under its old name again; a deletion
      // command would then remove the new upload.
      if (oldHash != DeviceNameHashOf(deviceName)) {
        const XStr old = DeviceNameOf(oldHash);
        if (!old.IsEmpty()) {
          NTag command;
          command.AddTag(L"CmdAction", L"BatchDeleteRemote");
          command.AddTag(L"F0", old.p);
          NTag reply;
          relay_.RunCommand(Identity, kSingleDeleteTimeoutMs, command, reply);
        }
      }
    }
  }
  // The file list's own recording; the deletion it asks for is this destination's
  // DeleteFile, which does nothing.
  return clFileAccessCommon::RecordStoredFile(folderIndex, sourceHash, sourceModified, size, deviceName, delta);
}

bool clFileAccessRemote::ApplyExistenceReply(NTag& reply, XList& items, XStr& why) {
  why = XStr();
  // Missing items are collected first and marked only after the whole reply has been read, so a
  // malformed pair late in the reply leaves the items unmarked. With FI0=7, FE0=0, FI1=9, FE1=1,
  // item 7 is marked and item 9 stays as it is.
  std::vector<int64_t> missing;
  for (int n = 0; n < kBatchEntries; ++n) {
    STInternalTag* index = reply.FindTag(Numbered(L"FI", n).p);
    // The pairs are numbered without gaps, so the first absent "FI" ends the reply.
    if (!index) break;
    int64_t item = 0;
    int64_t exists = 0;
    if (!RemoteRelay::ParseDecimal(index->Value, item)) {
      why = XStr::PrintFStatic(L"\"FI%d\" is not an item number", n);
      return false;
    }
    const XStr flag = reply.GetTag(Numbered(L"FE", n).p);
    if (!RemoteRelay::ParseDecimal(flag, exists) || (exists != 0 && exists != 1)) {
      why = XStr::PrintFStatic(L"\"FE%d\" is neither 0 nor 1", n);
      return false;
    }
    if (exists == 0 && item >= 0 && item < items.Count()) missing.push_back(item);
  }
  for (int64_t item : missing)
    if (auto* check = static_cast<STFileCheck*>(items.GetAt(item))) check->NeedsSync = true;
  return true;
}

void clFileAccessRemote::SendExistenceBatch(XList& items, NTag& batch, int& names) {
  if (names == 0) return;
  NTag reply;
  if (relay_.RunCommand(Identity, kBatchTimeoutMs, batch, reply) == RemoteRelay::kSuccess) {
    XStr why;
    if (!ApplyExistenceReply(reply, items, why))
      LogF(L"  The destination's reply to ProcessCheckFileExists is malformed: %s.", why);
  }
  // A batch that got no answer leaves its files marked as present.
  batch.Tags.DeleteAll();
  // With the count back at 0, the caller adds "CmdAction" again before the next name; the cleared
  // batch has lost it.
  names = 0;
}

bool clFileAccessRemote::CheckFiles(XList& items) {
  NTag batch;
  int names = 0;
  for (int64_t i = 0; i < items.Count(); ++i) {
    if (RQ::isAbortRequested()) return true;
    auto* item = static_cast<STFileCheck*>(items.GetAt(i));
    if (!item) continue;
    // A file needs syncing until the list proves otherwise: the early exits before the flag is
    // cleared leave it set, for a bad folder index, an unlisted source or a changed modification
    // time.
    item->NeedsSync = true;
    if (item->FolderIndex < 0 || item->FolderIndex > kMaxFolderIndex) continue;
    EnsureLists(item->FolderIndex);
    SortFileOnDevice* list = FolderList(item->FolderIndex);
    if (!list) continue;
    const int64_t at = list->FindSource(item->SourceHash);
    if (at < 0) continue;
    const STFileOnDevice entry = *list->GetSorted(at);
    if (entry.SourceModified != item->SourceModified) continue;
    item->NeedsSync = false;
    if (!item->VerifyOnDevice) continue;
    const XStr name = DeviceNameOf(entry.DeviceNameHash);
    // Without a name there is nothing to ask the device, so the file list's word stands.
    if (name.IsEmpty()) continue;
    if (names == 0) batch.AddTag(L"CmdAction", L"ProcessCheckFileExists");
    batch.AddTag(Numbered(L"F", names).p, name.p);
    // "FI" carries the item's index in items, which differs from its number in the batch. If only
    // items 0 and 5 are to be verified, F1 goes with FI1=5, and the reply's FI value leads back to
    // item 5.
    batch.AddTag(Numbered(L"FI", names).p, XStr(static_cast<long long>(i)).p);
    // A full batch goes out at once: 250 names to verify make batches of 101, 101 and 48, the last
    // sent after the loop.
    if (++names == kBatchEntries) SendExistenceBatch(items, batch, names);
  }
  if (RQ::isAbortRequested()) return true;
  SendExistenceBatch(items, batch, names);
  return true;
}

bool clFileAccessRemote::FlushDeletions(NTag& batch, int& names, std::vector<Doomed>& doomed) {
  if (doomed.empty()) return true;
  // Stays true when no name was queued: entries without a device name need no command and are
  // simply dropped from the list.
  bool answered = true;
  if (names > 0) {
    NTag reply;
    answered = relay_.RunCommand(Identity, kBatchTimeoutMs, batch, reply) == RemoteRelay::kSuccess;
    if (!answered) LogF(L" Unable to delete %d files now; a later run deletes them.", names);
    else CountRemoved(names);
  }
  bool ok = true;
  // Without an answer the list keeps its entries, so a later run finds the same files unwanted and
  // tries again.
  if (answered) {
    for (const Doomed& d : doomed) {
      SortFileOnDevice* list = FolderList(d.Folder);
      // Looked up by source hash instead of by a remembered position, since each removal shifts
      // the entries behind it.
      const int64_t at = list ? list->FindSource(d.SourceHash) : -1;
      if (at >= 0) list->RemoveSortedAt(at);
      STFileOnDevice removal{};
      removal.SourceHash = d.SourceHash;
      removal.DeviceNameHash = d.DeviceNameHash;
      removal.FolderIndex = d.Folder;
      if (!RecordRemoval(removal)) {
        ok = false;
        break;
      }
    }
  }
  batch.Tags.DeleteAll();
  names = 0;
  doomed.clear();
  return ok;
}

bool clFileAccessRemote::DeleteMissingFiles(int32_t folderIndex, const XObjSimpleArray<int64_t>& keep,
                                            bool includeMainFolder) {
  if (folderIndex < 0 || folderIndex >= FolderListCount()) return true;
  if (folderIndex == 0 && !includeMainFolder) return true;
  NativeTypeSortClass<long long> keepSorted;
  // Without a sorted keep list, wanted files could not be told from unwanted ones, so nothing is
  // deleted.
  if (!SortKeepList(keep, keepSorted)) return false;

  SortFileOnDevice* list = FolderList(folderIndex);
  NTag batch;
  int names = 0;
  std::vector<Doomed> doomed;
  // Runs from the end down, because a flush inside the loop removes entries already passed; going
  // up, the removals would shift entries not yet looked at.
  for (int64_t position = list->SortedArray.Count() - 1; position >= 0; --position) {
    // Entries above this position may have gone with a sent batch; this one and those
    // below it stay where they are.
    if (position >= list->SortedArray.Count()) continue;
    // A copy, since the flush below may remove the entry from the list.
    const STFileOnDevice entry = *list->GetSorted(position);
    const long long key = entry.SourceHash;
    if (keepSorted.FindSorted(&key) >= 0) continue;
    XStr name;
    // A failed lookup keeps the entry, as the file may still be on the device. An empty name from
    // a lookup that worked is different: the entry is doomed without a command.
    if (!LookUpDeviceName(entry.DeviceNameHash, name)) {
      LogF(L" Unable to delete a file: its name could not be read.");
      continue;
    }
    if (!name.IsEmpty()) {
      LogF(L" Deleting: %s", name);
      if (names == 0) batch.AddTag(L"CmdAction", L"BatchDeleteRemote");
      batch.AddTag(Numbered(L"F", names).p, name.p);
      ++names;
    }
    doomed.push_back({folderIndex, entry.SourceHash, entry.DeviceNameHash});
    if (names == kBatchEntries && !FlushDeletions(batch, names, doomed)) return false;
  }
  // Sends the last, partly filled batch, and also drops doomed entries that had no name to send.
  return FlushDeletions(batch, names, doomed);
}

/*
 * Builds the paths of a sync's logs and lists, and names the folders that pruning leaves alone.
 * The log paths hang off one application data folder, resolved once per process, while the list
 * files are placed by XPath::GetProgramDataFile. An id enters a path only after
 * SyncDB::IsValidUniqueID accepts it.
 */
#include "sync/SyncPaths.h"

#include <ctime>
#include <mutex>

#include "foundation/containers/XStrList.h"
#include "foundation/files/XPath.h"
#include "sync/SyncDB.h"

XStr SyncPaths::AppDataFolder(const wchar_t* subPath) {
  static std::once_flag once;
  static XStr* folder = nullptr;
  // The first caller resolves the folder while concurrent callers wait. The string is never freed,
  // so threads still running at exit can read it.
  std::call_once(once, [] {
    XStr base = XPath::GetSpecialFolder(XPath::kSpecialLibrary);
    XPath::Append(base, L"Orbisync");
    folder = new XStr(base);
  });
  XStr result(folder->p);
  if (subPath && *subPath) XPath::Append(result, subPath);
  return result;
}

XStr SyncPaths::LogFolder(const wchar_t* uniqueID) {
  if (!SyncDB::IsValidUniqueID(uniqueID)) return XStr();
  XStr name(L"Logs-");
  name += uniqueID;
  XStr folder = AppDataFolder(name.p);
  XPath::CreateFolder(folder);
  return folder;
}

XStr SyncPaths::LogFile(const wchar_t* uniqueID, bool detailed) {
  XStr folder = LogFolder(uniqueID);
  // Without this return a refused id would yield a bare file name, relative to the working folder.
  if (folder.Length() == 0) return folder;
  if (!detailed) {
    XPath::Append(folder, L"SyncLog.txt");
    return folder;
  }
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  wchar_t name[64];
  // tm_year counts from 1900 and tm_mon from 0, so 125, 0 and 5 give "DetailedLog-2025-01-05.txt".
  swprintf(name, 64, L"DetailedLog-%04u-%02u-%02u.txt", static_cast<unsigned>(local.tm_year + 1900),
           static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday));
  XStr safe(name);
  XPath::MakeSafeFileName(safe, false, nullptr, false, false);
  XPath::Append(folder, safe.p);
  return folder;
}

XStr SyncPaths::FtpPartialListPath(const wchar_t* uniqueID) {
  if (!SyncDB::IsValidUniqueID(uniqueID)) return XStr();
  XStr name(L"FtpPartial-");
  name += uniqueID;
  name += L".txt";
  return XPath::GetProgramDataFile(name.p);
}

XStr SyncPaths::FileListPath(const wchar_t* uniqueID) {
  if (!SyncDB::IsValidUniqueID(uniqueID)) return XStr();
  XStr name(L"FileList-");
  name += uniqueID;
  name += L".fl";
  return XPath::GetProgramDataFile(name.p);
}

void SyncPaths::GetProtectedFolders(XStrList& folders) {
  for (const wchar_t* inHome : {L"~", L"~/Music", L"~/Pictures", L"~/Movies", L"~/Desktop"}) {
    XStr folder(inHome);
    XPath::ExpandTilde(folder);
    folders.Add(folder);
  }
  for (const wchar_t* system : {L"/var", L"/etc", L"/tmp", L"/var/tmp"}) folders.Add(system);
}

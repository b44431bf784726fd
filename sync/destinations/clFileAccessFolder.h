#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>

#include "foundation/text/XStr.h"
#include "sync/destinations/clFileAccessCommon.h"

// What the destinations that are folders of the local file system share (a removable
// volume, a local folder, a mounted network share): names below the root, the block copy
// with progress, bandwidth limit and cancellation, "folder.jpg" and companion files, and
// the removal of folders a deletion left empty.
//
// Nothing here leaves the root: every device name is cleaned component by component ("."
// and ".." dropped), folders below the root are opened one level at a time without
// following symbolic links, and a file is written under a new hidden name beside its
// target and renamed over it only when it is complete, so a link or a user's file at the
// target is replaced, never written through, and a failed copy leaves what was there.
//
// Opening a destination examines its file system: where it is one of Windows' (FAT,
// exFAT, NTFS, SMB) and on every removable volume, names follow Windows' rules
// (clWindowsFileNames, after the file-name options' replacement table) and compare
// without case; elsewhere names compare without case when the folder itself says so.
// Every write checks that the root is still the file system found then, so a volume or
// share that goes away mid-run never has its files land in the empty mount point.
class clFileAccessFolder : public clFileAccessCommon {
public:
  // Bytes copied per block; cancellation and the bandwidth limit are checked between blocks.
  static constexpr uint32_t kCopyBlock = 65536;

  // The folder every device name is relative to; empty while the destination is unknown.
  XStr Root;

  bool StoreFile(int32_t folderIndex, const wchar_t* sourcePath, NTag& namingValues, const wchar_t* namingTemplate,
                 int64_t sourceHash, int64_t sourceModified, STCopyFileShared& transfer, int64_t* bytesAdded,
                 bool* stopRun) override;
  // Free bytes of the file system holding the root; 0 when that cannot be read.
  int64_t GetFreeSpace() override;
  // Only regular files count; a symbolic link in the way is no stored file.
  bool GetFileInfo(const wchar_t* deviceName, int64_t* size) override;
  bool DeleteFile(const wchar_t* deviceName) override;
  // Tests that a file can be created in the root; a full file system passes (what fits
  // is still stored, and the limits and the causes of failed stores say the rest).
  bool TestDestination() override;
  XStr ShapeDeviceName(const XStr& name, const XStr& suffix) override;
  // Names whose keys agree are one file unless both exist as different files (a volume
  // that compares names without case on a file system that does not).
  bool NamesOneFile(const wchar_t* first, const wchar_t* second) override;

  // Whether names follow Windows' rules here; set by ExamineRoot.
  bool WindowsNames() const { return windowsNames_; }
  // Looks at the file system of the root: Windows names (always with forWindows, for
  // removable volumes, else when the file system is one of Windows'), whether names
  // compare without case, and which file system writes must reach. Back ends call it
  // when their Open has set the root.
  void ExamineRoot(bool forWindows);
  // Whether the file system type (as the mount table names it) is one whose names follow
  // Windows' rules and compare without case.
  static bool IsWindowsFileSystem(const std::string& fsType);
  // Creates a new hidden file in the folder and removes it again: 0 when that worked,
  // else the errno of the failure. With foldsCase, also tells whether the folder finds
  // the file under its name in upper case. The file is named like the hidden copies, so
  // one a killed run left is removed with them.
  static int ProbeFolder(const XStr& folder, bool* foldsCase = nullptr);

  // A relative path without empty, "." and ".." components, each component a valid
  // file name; what every name below the root goes through.
  static XStr CleanRelativePath(const XStr& path);
  // The root, one "/" and the cleaned name; empty while the root is.
  XStr MakeFullPath(const wchar_t* deviceName) const;
  // Copies source to target (a path below the root). False, with nothing new at the
  // target, when the source cannot be read, the copy is cancelled or fails, or the result
  // does not have the source's size.
  bool CopyFileThrottled(const XStr& source, const XStr& target, STCopyFileShared& transfer);
  // Removes the folders of a deleted file's path that are empty now, from the innermost
  // out, up to but never including the root, and never a protected folder.
  void RemoveEmptyFolders(const XStr& path);

protected:
  // Log lines of the failures, with the cause (LastFailureText); the folder and share
  // destinations word them differently.
  virtual XStr StoreFailedText(const XStr& target);
  virtual XStr ArtFailedText();

  // The part of a full path below the root, cleaned; false when the path is not below it.
  bool RelativeOf(const XStr& full, XStr& relative) const;
  // A descriptor of a folder below the root (empty: the root itself), each level opened
  // without following links; with create, missing levels are made. -1 with errno set.
  int OpenFolder(const XStr& relativeFolder, bool create) const;

private:
  // Removes the hidden copies a killed run of this program left in a folder (their names
  // carry the writing process's id, and that process is gone), once per folder and object.
  void RemoveLeftoverCopies(int folderFd, const XStr& relativeFolder);

  std::set<std::wstring> sweptFolders_;
  bool windowsNames_ = false;
  int pathLimitUnits_ = 0;
  std::wstring replacementTable_;
  // The file system the root lay on when it was examined.
  bool rootDeviceKnown_ = false;
  dev_t rootDevice_ = 0;
};

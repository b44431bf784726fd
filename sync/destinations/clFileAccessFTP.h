#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text/XStr.h"
#include "sync/SyncDestinationType.h"
#include "sync/destinations/clFileAccessCommon.h"

namespace RQ {
class ftpConnection;
struct urlParts;
}  // namespace RQ

// The destination of a sync of "Type" 5: a folder ("FTP_Path") on an FTP server.
//
// One control connection serves the whole life of the object. Open makes it (or checks
// the one kept from the last run) and so tests the destination before a run converts
// anything: a refused login, a certificate that does not verify or a server that cannot
// be reached fails Open with the reason ("FTP login failed: 530 ..."), and nothing is
// tried again in that run. A connection lost later is made again once; when that fails
// too, the run stops. Listings of remote folders are cached for a run, so checking a
// run's files costs one listing per folder; uploads, new folders and deletions keep the
// cache current.
//
// Every name stays below "FTP_Path": device names are cleaned one component at a time
// ("." and ".." dropped), and removing emptied folders stops below "FTP_Path".
//
// A file is uploaded under a temporary name of its own beside its target
// ("orbisync-<uniqueid>-<n>.part": no leading dot, as servers leave dot files out of
// their listings) and renamed into place, so a failed upload leaves the earlier file
// whole; on a server that cannot rename it is uploaded under its own name and deleted
// again when the upload fails. The stored size is checked with SIZE (or the server's
// listing where it has no SIZE). A temporary name stays in "FtpPartial-<uniqueid>.txt"
// in the profile folder until its file is renamed or deleted, and the next Open deletes
// what a dropped connection or a crash left; a listing that shows such a name of this
// sync deletes it too.
//
// A name that is not UTF-8 goes to the server only when it keeps such names as their
// bytes: learnt once from an empty file of the sync's own ("orbisync-<uniqueid>-names"
// with the byte 0xFF, ".part"), its answer kept in "FTP_NonUtf8Names" with the server it
// was learnt of and asked again only when the server changes (or is seen to change the
// names after all).
//
// Every reply of the server must end within 30 s of its first byte; one that does not
// (a server that trickles its lines) ends the run with the server's address and that
// reason. An "FTP_Host" that holds a login ("user:password@host") is refused by Open
// without the host being repeated anywhere.
//
// TLS: every connection asks for AUTH TLS and logs in over TLS when the server agrees.
// The first time a server is seen with TLS, "FTP_TLS" "1" goes into the sync's settings
// and "Syncs.bin"; from then on a server without TLS is refused before any password goes
// out, also after a restart of the program. "FTP_CertSHA256", when set, is the SHA-256
// fingerprint of a certificate the user trusts for the server (one that does not verify
// otherwise).
class clFileAccessFTP : public clFileAccessCommon {
public:
  static constexpr int32_t kCapabilities = SyncDestinationTypes::Capabilities(SyncDestinationType::FTPServer);
  static constexpr uint32_t kCopyBlock = 65536;

  // What a listing tells of one entry.
  struct Entry {
    bool IsFolder = false;
    uint64_t Size = 0;
    uint64_t WriteTime = 0;
    uint64_t AccessTime = 0;
  };
  // Entries of one folder by name.
  using Listing = std::map<std::string, Entry>;

  clFileAccessFTP();
  ~clFileAccessFTP() override;

  int32_t GetCapabilities() override { return kCapabilities; }
  bool Open(NTag& settings, XFile* detailedLog) override;
  bool StoreFile(int32_t folderIndex, const wchar_t* sourcePath, NTag& namingValues, const wchar_t* namingTemplate,
                 int64_t sourceHash, int64_t sourceModified, STCopyFileShared& transfer, int64_t* bytesAdded,
                 bool* stopRun) override;
  // The server's free space is not known.
  int64_t GetFreeSpace() override { return -1; }
  bool PollDevice(int32_t, int32_t, NTag&) override { return false; }
  bool IsAccessible(NTag&) override { return true; }
  // The connection stays open for the next run; the listings are forgotten.
  void EndRun(bool succeeded) override;
  bool GetFileInfo(const wchar_t* deviceName, int64_t* size) override;
  bool DeleteFile(const wchar_t* deviceName) override;
  // The size as the listing gives it; the stamp is the server's modification time (MDTM,
  // 100-ns ticks since 1601), 0 where the server does not tell it.
  bool ChecksItsFiles() const override { return true; }
  Found StatFile(const wchar_t* deviceName, int64_t* size, int64_t* stamp) override;
  // Reads the file back and compares it byte by byte.
  bool SameContent(const wchar_t* deviceName, const XStr& localPath) override;
  // Sets the time with MFMT where the server takes it.
  void TakeOver(const wchar_t* deviceName) override;

  // The remote path of a device name: "FTP_Path", "/" and the cleaned name, as
  // RemoteBytes gives them.
  std::string MakeRemotePath(const wchar_t* deviceName) const;
  // The bytes a name goes to the server as: a name read from the library keeps its own
  // file-system bytes (XNativePath::Encode), as the folder destination stores it, also
  // where they are not UTF-8; any other character without a byte form (a lone surrogate
  // of a tag, a value beyond Unicode) becomes U+FFFD. So no bytes go out that are neither
  // the library's nor valid UTF-8.
  static std::string RemoteBytes(const XStr& name);
  // The name with the characters RemoteBytes replaces already replaced.
  static XStr SendableName(const XStr& name);
  // The base's shaping of the sendable name.
  XStr ShapeDeviceName(const XStr& name, const XStr& suffix) override;
  // Whether a file name is one of this sync's temporary upload names.
  bool IsOwnTemporaryName(const std::string& name) const;

  // --- looking in (tests) ---
  bool IsConfigured() const { return configured_; }
  // Whether this server must be reached over TLS.
  bool TlsRequired() const { return tlsRequired_; }
  // Whether the last connection went over TLS.
  bool TlsActive() const;
  const std::map<std::string, Listing>& ListingCache() const { return cache_; }
  // Why nothing more is tried with the server in this run; empty while all is well.
  const XStr& StopReason() const { return stopReason_; }
  // The temporary files that may still lie on the server.
  const std::vector<std::string>& TemporaryFiles() const { return temporaries_; }

  // The line written when a server that offered TLS no longer does.
  static const wchar_t* TlsWithdrawnText();
  // The line written for an "FTP_Host" that holds a login; it does not repeat the host.
  static const wchar_t* LoginInHostText();
  // "FTP_NonUtf8Names": whether the server keeps names that are not UTF-8 ("1") or not
  // ("0"), a blank, and the server it was learnt of ("host:port").
  static std::string NonUtf8NamesValue(bool kept, const std::string& server);
  // What a value says of that server: 1, 0, or -1 when it names another or is no value.
  static int NonUtf8NamesOf(const std::string& value, const std::string& server);
  // Whether the server keeps file names that are not UTF-8: -1 not known yet.
  int KnowsNonUtf8Names() const { return keepsNonUtf8Names_; }

private:
  // The server's modification time of a file (MDTM); 0 when it does not tell.
  int64_t RemoteStamp(const std::string& path);
  // Why the last StatFile could not ask the server, in the log's words.
  std::string lookFailure_;
  // Connects and logs in unless the connection is up. A failure to do so is this run's
  // stop reason (written to the detailed log when report is set) and is raised again;
  // once there is a stop reason nothing connects until the next Open.
  void EnsureConnected(bool report = true);
  XStr DescribeConnectFailure(const std::exception& failure) const;
  void RememberTls();
  // Closes the connection. A cause that is a reply the server trickled ends the run:
  // it becomes the stop reason, written to the detailed log.
  void Disconnect(const std::exception* cause = nullptr);
  // "host:port" of the server, as the lines about it name it.
  std::string ServerText() const;
  // Keeps the answer of the probe for names that are not UTF-8, and saves it with the
  // sync ("FTP_NonUtf8Names").
  void RememberNonUtf8Names(bool kept);
  const Listing& GetListing(const std::string& folder);
  Entry StatCached(const std::string& path);
  int64_t GetRemoteSize(const std::string& path);
  void UpdateCache(const std::string& path, const Entry& entry);
  void ForgetCached(const std::string& path);
  bool DeleteRemote(const std::string& path, bool removeEmptiedFolders);
  // Whether a file named with bytes that are not UTF-8 keeps that name in the folder; a
  // server that changes it might change it into another track's name.
  bool KeepsNonUtf8Names(const std::string& folder);
  // "the server refused the file: " and the server's reply, when the last reply was a
  // refusal; otherwise the text given.
  std::string RefusalText(const std::string& otherwise) const;
  // Removes the folders above the path that are empty, up to "FTP_Path" (which stays).
  void RemoveEmptiedFolders(const std::string& path);
  bool InternalCopyFile(const XStr& source, const std::string& remote, STCopyFileShared& transfer);
  bool Upload(const XStr& source, const std::string& remote, STCopyFileShared& transfer, bool throughTemporary,
              bool& renameRefused);
  // The size of a file the server holds: SIZE, or the listing where SIZE is not known.
  uint64_t StoredSize(const std::string& path);
  // Whether the server keeps the components of the path below "FTP_Path" that are not
  // UTF-8 as they were sent: their folders' listings name them so. A server that reads
  // names as UTF-8 may put stand-ins in their place and answer as if all were well.
  bool NamesKept(const std::string& path);
  // Makes the folder and those above it that are missing. Where its path is not UTF-8,
  // each folder from the first such name on is made and then looked for in its parent's
  // listing: a stand-in for the name there raises an error of its own.
  void MakeFolders(const std::string& folder);
  bool IsBelowBase(const std::string& path) const;
  // The list of temporary files in the profile folder.
  void LoadTemporaries();
  void SaveTemporaries();
  void RememberTemporary(const std::string& path);
  void ForgetTemporary(const std::string& path);
  // Deletes the temporary files earlier runs left, and the folders that only they kept.
  void RemoveLeftTemporaries();

  std::unique_ptr<RQ::urlParts> parts_;
  std::unique_ptr<RQ::ftpConnection> connection_;
  std::map<std::string, Listing> cache_;
  // "FTP_Path" as an absolute path without a trailing "/"; empty for the server's root.
  std::string base_;
  std::string pinnedCertificate_;
  std::string syncId_;
  XStr temporariesPath_;
  std::vector<std::string> temporaries_;
  bool configured_ = false;
  bool tlsRequired_ = false;
  XStr stopReason_;
  // The cause of the last failed upload, for its log line; empty when none is known.
  std::string uploadFailure_;
  // Cleared when the server cannot rename; uploads then go to the target's own name.
  bool renameWorks_ = true;
  // Whether the server keeps file names that are not UTF-8 as their bytes: -1 not known
  // yet (learnt once, from an empty file of this sync's own, and kept with the sync while
  // it names the same server), 0 no, 1 yes.
  int keepsNonUtf8Names_ = -1;
};

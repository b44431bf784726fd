#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/text/XStr.h"
#include "sync/destinations/clFileAccessCommon.h"

namespace RQ {
class ftpConnection;
struct urlParts;
}  // namespace RQ

// The destination of a sync of "Type" 5: a folder ("FTP_Path") on an FTP server.
//
// One control connection serves the whole life of the object: it is made when an
// operation first needs the server and made again after a network error. Listings of
// remote folders are cached for a run, so checking a run's files costs one listing per
// folder; uploads, new folders and deletions keep the cache current.
//
// Every name stays below "FTP_Path": device names are cleaned one component at a time
// ("." and ".." dropped), and removing emptied folders stops below "FTP_Path". A file is
// uploaded under a hidden name of its own beside its target and renamed into place, so a
// failed upload leaves the earlier file whole; on a server that cannot rename it is
// uploaded under its own name and deleted again when the upload fails.
//
// TLS: every connection first asks whether the server offers AUTH TLS and then logs in
// over TLS when it does. Once a server was seen offering it ("FTP_TLS" "1"), a server
// that no longer does is refused before any password goes out, and the run fails with
// a line in the detailed log. "FTP_CertSHA256", when set, is the SHA-256 fingerprint of
// a certificate the user trusts for the server (one that does not verify otherwise).
class clFileAccessFTP : public clFileAccessCommon {
public:
  static constexpr int32_t kCapabilities = 17;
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

  // The remote path (UTF-8) of a device name: "FTP_Path", "/" and the cleaned name.
  std::string MakeRemotePath(const wchar_t* deviceName) const;

  // --- looking in (tests) ---
  bool IsConfigured() const { return configured_; }
  // Whether this server must be reached over TLS.
  bool TlsRequired() const { return tlsRequired_; }
  // Whether the last connection went over TLS.
  bool TlsActive() const;
  const std::map<std::string, Listing>& ListingCache() const { return cache_; }

  // The line written when a server that offered TLS no longer does.
  static const wchar_t* TlsWithdrawnText();

private:
  void EnsureConnected();
  // Whether the server answers AUTH TLS with 234, asked on a connection of its own that
  // never logs in.
  bool ServerOffersTls();
  void Disconnect();
  const Listing& GetListing(const std::string& folder);
  Entry StatCached(const std::string& path);
  int64_t GetRemoteSize(const std::string& path);
  void UpdateCache(const std::string& path, const Entry& entry);
  void ForgetCached(const std::string& path);
  bool DeleteRemote(const std::string& path, bool removeEmptiedFolders);
  bool InternalCopyFile(const XStr& source, const std::string& remote, STCopyFileShared& transfer);
  bool Upload(const XStr& source, const std::string& remote, STCopyFileShared& transfer, bool throughTemporary,
              bool& renameRefused);

  std::unique_ptr<RQ::urlParts> parts_;
  std::unique_ptr<RQ::ftpConnection> connection_;
  std::map<std::string, Listing> cache_;
  // "FTP_Path" as an absolute path without a trailing "/"; empty for the server's root.
  std::string base_;
  std::string pinnedCertificate_;
  bool configured_ = false;
  bool tlsRequired_ = false;
  // Set when the server refused TLS it had offered; nothing connects until the next Open.
  bool tlsWithdrawn_ = false;
  // Cleared when the server cannot rename; uploads then go to the target's own name.
  bool renameWorks_ = true;
};

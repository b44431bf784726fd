#include "sync/destinations/clFileAccessFTP.h"

#include <memory>
#include <new>
#include <vector>

#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/files/XTempFile.h"
#include "foundation/os/XSys.h"
#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/ftpConnection.h"
#include "rq/ftpReply.h"
#include "rq/netStream.h"
#include "rq/urlParts.h"
#include "sync/naming/DynamicNaming.h"
#include "sync/destinations/clFileAccessFolder.h"
#include "tags/NTag.h"

namespace {

std::string Utf8(const XStr& text) {
  XStr copy(text.p);
  return std::string(copy.GetUTF8());
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// "/" and the components joined with "/"; "/" for none.
std::string Join(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count && i < parts.size(); ++i) path += "/" + parts[i];
  return path.empty() ? std::string("/") : path;
}

std::string FolderOf(const std::string& path) {
  const std::vector<std::string> parts = Components(path);
  return Join(parts, parts.empty() ? 0 : parts.size() - 1);
}

uint32_t ReadFull(XFile& file, uint8_t* data, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    bool failed = false;
    const int32_t n = file.Read(data + done, count - done, XFile::kFromCurrent, &failed);
    if (failed || n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

clFileAccessFTP::Entry FolderEntry() {
  clFileAccessFTP::Entry entry;
  entry.IsFolder = true;
  return entry;
}

}  // namespace

clFileAccessFTP::clFileAccessFTP()
    : parts_(std::make_unique<RQ::urlParts>()), connection_(std::make_unique<RQ::ftpConnection>()) {}

clFileAccessFTP::~clFileAccessFTP() {
  cache_.clear();
  if (connection_) connection_->disconnect();
}

const wchar_t* clFileAccessFTP::TlsWithdrawnText() {
  return L"The FTP server no longer offers TLS, which it offered before: not logging in without it, so the "
         L"password is not sent in clear";
}

bool clFileAccessFTP::TlsActive() const { return connection_ && connection_->isTLSActive(); }

bool clFileAccessFTP::Open(NTag& settings, XFile* detailedLog) {
  ClearLists();
  cache_.clear();
  configured_ = false;
  tlsWithdrawn_ = false;
  const std::string host = Utf8(settings.GetTag(L"FTP_Host"));
  const std::string user = Utf8(settings.GetTag(L"FTP_User"));
  const std::string password = Utf8(settings.GetTag(L"FTP_Password"));
  const std::string path = Utf8(settings.GetTag(L"FTP_Path"));
  const std::string port = Utf8(settings.GetTag(L"FTP_Port"));
  if (host.empty()) {
    WriteLogLine(detailedLog, XStr(L"No FTP host specified"));
    return false;
  }
  if (!clFileAccessCommon::Open(settings, detailedLog)) return false;

  // A server once seen offering TLS keeps needing it; the settings carry that to the
  // next start of the program.
  if (settings.GetTag(L"FTP_TLS") == L"1") tlsRequired_ = true;
  if (tlsRequired_) settings.SetTag(L"FTP_TLS", L"1");
  const std::string pin = Utf8(settings.GetTag(L"FTP_CertSHA256"));

  // A changed server or account is a new connection.
  if (host != parts_->host || port != parts_->port || user != parts_->user || password != parts_->password ||
      pin != pinnedCertificate_)
    Disconnect();
  parts_->scheme = "ftp";
  parts_->user = user;
  parts_->password = password;
  parts_->host = host;
  parts_->port = port;
  parts_->path = path;
  pinnedCertificate_ = pin;
  const std::vector<std::string> baseParts = Components(path);
  base_ = baseParts.empty() ? std::string() : Join(baseParts, baseParts.size());
  configured_ = true;
  return true;
}

std::string clFileAccessFTP::MakeRemotePath(const wchar_t* deviceName) const {
  const std::string name = Utf8(clFileAccessFolder::CleanRelativePath(XStr(deviceName ? deviceName : L"")));
  return base_ + "/" + name;
}

void clFileAccessFTP::EndRun(bool succeeded) {
  clFileAccessCommon::EndRun(succeeded);
  cache_.clear();
}

void clFileAccessFTP::Disconnect() {
  if (connection_) connection_->disconnect();
}

bool clFileAccessFTP::ServerOffersTls() {
  RQ::ftpConnection probe;
  probe.setTimeout(connection_->getTimeout());
  auto stream = std::make_shared<RQ::netStream>();
  if (probe.getTimeout() > 0) stream->setTimeout(probe.getTimeout());
  const std::string port = parts_->port.empty() ? std::string("21") : parts_->port;
  stream->connectHost(parts_->host, port);
  probe.connectOver(stream, parts_->host, parts_->host + ":" + port, false);
  const RQ::ftpReply greeting = probe.readReply();
  if (!greeting.is("220")) RQ::ftpConnection::throwReplyError(greeting);
  const bool offered = probe.sendCommand("AUTH", "TLS").is("234");
  probe.disconnect();
  return offered;
}

void clFileAccessFTP::EnsureConnected() {
  if (connection_->isConnected()) return;
  if (tlsWithdrawn_) throw RQ::ftp_error(Utf8(XStr(TlsWithdrawnText())));
  const bool offered = ServerOffersTls();
  if (!offered && tlsRequired_) {
    tlsWithdrawn_ = true;
    WriteLogLine(DetailedLog(), XStr(TlsWithdrawnText()));
    throw RQ::ftp_error(Utf8(XStr(TlsWithdrawnText())));
  }
  RQ::urlParts url = *parts_;
  url.scheme = offered ? "ftpes" : "ftp";
  if (url.port.empty()) url.port = "21";
  connection_->setPinnedCertificate(pinnedCertificate_);
  connection_->connectURL(url);
  if (connection_->isTLSActive()) tlsRequired_ = true;
}

const clFileAccessFTP::Listing& clFileAccessFTP::GetListing(const std::string& folder) {
  auto found = cache_.find(folder);
  if (found != cache_.end()) return found->second;
  EnsureConnected();
  Listing listing;
  try {
    for (const auto& [name, info] : connection_->listDirectory(folder)) {
      Entry entry;
      entry.IsFolder = info.isDirectory;
      entry.Size = info.size;
      entry.WriteTime = info.writeTime;
      entry.AccessTime = info.accessTime;
      listing[name] = entry;
    }
  } catch (const RQ::file_not_found&) {
    // A folder that is not there holds nothing; uploads create it and fill the cache in.
  }
  return cache_[folder] = std::move(listing);
}

clFileAccessFTP::Entry clFileAccessFTP::StatCached(const std::string& path) {
  const std::vector<std::string> parts = Components(path);
  if (parts.empty()) return FolderEntry();
  const Listing& listing = GetListing(Join(parts, parts.size() - 1));
  auto found = listing.find(parts.back());
  if (found == listing.end()) throw RQ::file_not_found("file not found");
  return found->second;
}

int64_t clFileAccessFTP::GetRemoteSize(const std::string& path) {
  try {
    return static_cast<int64_t>(StatCached(path).Size);
  } catch (const RQ::network_error&) {
    Disconnect();
  } catch (const RQ::ftp_error&) {
  } catch (const RQ::file_access_error&) {
  } catch (const std::exception&) {
    Disconnect();
  }
  return 0;
}

void clFileAccessFTP::UpdateCache(const std::string& path, const Entry& entry) {
  std::vector<std::string> parts = Components(path);
  bool first = true;
  while (!parts.empty()) {
    auto found = cache_.find(Join(parts, parts.size() - 1));
    if (found != cache_.end()) found->second[parts.back()] = first ? entry : FolderEntry();
    first = false;
    parts.pop_back();
  }
}

void clFileAccessFTP::ForgetCached(const std::string& path) {
  const std::vector<std::string> parts = Components(path);
  if (parts.empty()) return;
  cache_.erase(Join(parts, parts.size()));
  auto parent = cache_.find(Join(parts, parts.size() - 1));
  if (parent != cache_.end()) parent->second.erase(parts.back());
}

bool clFileAccessFTP::GetFileInfo(const wchar_t* deviceName, int64_t* size) {
  if (!configured_) return false;
  try {
    const Entry entry = StatCached(MakeRemotePath(deviceName));
    if (entry.IsFolder) return false;
    if (size) *size = static_cast<int64_t>(entry.Size);
    return true;
  } catch (const RQ::ftp_error&) {
  } catch (const RQ::file_access_error&) {
  } catch (const std::exception&) {
    Disconnect();
  }
  return false;
}

bool clFileAccessFTP::DeleteFile(const wchar_t* deviceName) {
  if (!configured_) return false;
  const XStr cleaned = clFileAccessFolder::CleanRelativePath(XStr(deviceName ? deviceName : L""));
  // A name that cleans to nothing names "FTP_Path" itself, which is never deleted.
  if (cleaned.IsEmpty()) return true;
  return DeleteRemote(MakeRemotePath(cleaned.p), true);
}

bool clFileAccessFTP::DeleteRemote(const std::string& path, bool removeEmptiedFolders) {
  try {
    EnsureConnected();
    connection_->deleteFile(path);
    ForgetCached(path);
  } catch (const RQ::ftp_error&) {
    return false;
  } catch (const RQ::file_access_error&) {
    return false;
  } catch (const std::exception&) {
    Disconnect();
    return false;
  }
  if (removeEmptiedFolders) {
    // Folders below "FTP_Path" only: the folder the user chose stays, empty or not.
    const size_t keep = Components(base_).size() + 1;
    std::vector<std::string> parts = Components(path);
    try {
      while (parts.size() > keep) {
        parts.pop_back();
        const std::string folder = Join(parts, parts.size());
        if (!GetListing(folder).empty()) break;
        connection_->removeDirectory(folder);
        ForgetCached(folder);
      }
    } catch (const RQ::ftp_error&) {
    } catch (const RQ::file_access_error&) {
    } catch (const std::exception&) {
      Disconnect();
    }
  }
  return true;
}

bool clFileAccessFTP::Upload(const XStr& source, const std::string& remote, STCopyFileShared& transfer,
                             bool throughTemporary, bool& renameRefused) {
  renameRefused = false;
  bool failed = false;
  const int64_t size = XPath::GetFileSize(source, &failed);
  if (failed || size < 0) return false;
  transfer.TotalBytes = size;
  XFile input;
  if (!input.Open(source.p, XFile::kRead, XFile::kOpenExisting, false, true)) return false;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyBlock]);
  if (!buffer) return false;

  const std::string folder = FolderOf(remote);
  const std::string upload =
      throughTemporary ? (folder == "/" ? std::string() : folder) + "/.orbisync-" + Utf8(XTempFile::UniqueToken()) +
                             ".part"
                       : remote;
  bool ok = true;
  bool wrote = false;
  try {
    EnsureConnected();
    if (Components(remote).size() > 1) {
      connection_->createDirectories(folder);
      UpdateCache(folder, FolderEntry());
    }
    wrote = true;
    const int64_t total = size;
    connection_->storeFile(upload, [&](RQ::netStreamBase& stream) {
      const uint32_t start = XSys::TickCountMs();
      int64_t remaining = total;
      if (!ok) return;
      while (remaining > 0) {
        if (RQ::isAbortRequested()) break;
        transfer.Percent = static_cast<int32_t>((total - remaining) * 100 / (total == 0 ? 1 : total));
        if (transfer.Throttle != 0) {
          while (!RQ::isAbortRequested() && total > remaining) {
            const uint32_t elapsed = XSys::TickCountMs() - start;
            if (elapsed != 0 && static_cast<double>(total - remaining) / static_cast<double>(elapsed) <
                                    static_cast<double>(transfer.Throttle))
              break;
            XSys::SleepMs(25);
          }
          if (RQ::isAbortRequested()) break;
        }
        const uint32_t n = remaining < kCopyBlock ? static_cast<uint32_t>(remaining) : kCopyBlock;
        if (ReadFull(input, buffer.get(), n) < n) {
          ok = false;
          break;
        }
        try {
          stream.write(buffer.get(), n);
        } catch (...) {
          ok = false;
          throw;
        }
        remaining -= n;
      }
    });
  } catch (...) {
    ok = false;
    Disconnect();
  }

  if (ok && !RQ::isAbortRequested()) {
    try {
      const RQ::fileInfo info = connection_->stat(upload);
      if (info.size != static_cast<uint64_t>(size) || info.isDirectory) ok = false;
      if (ok && throughTemporary) {
        try {
          connection_->rename(upload, remote);
        } catch (const RQ::ftp_error&) {
          // Some servers rename only onto a free name: the complete copy replaces the old
          // file in a second step.
          try {
            connection_->deleteFile(remote);
          } catch (const RQ::ftp_error&) {
          } catch (const RQ::file_access_error&) {
          }
          try {
            connection_->rename(upload, remote);
          } catch (const RQ::ftp_error&) {
            renameRefused = true;
            ok = false;
          } catch (const RQ::file_access_error&) {
            renameRefused = true;
            ok = false;
          }
        } catch (const RQ::file_access_error&) {
          renameRefused = true;
          ok = false;
        }
      }
      if (ok) {
        Entry entry;
        entry.Size = info.size;
        entry.WriteTime = info.writeTime;
        entry.AccessTime = info.accessTime;
        UpdateCache(remote, entry);
      }
    } catch (const RQ::ftp_error&) {
      ok = false;
    } catch (const RQ::file_access_error&) {
      ok = false;
    } catch (...) {
      ok = false;
      Disconnect();
    }
  } else {
    ok = false;
  }

  if (!ok && wrote) {
    // Nothing partial stays behind, also when the run is being cancelled.
    RQ::noAbortScope uninterrupted;
    DeleteRemote(upload, false);
  }
  return ok;
}

bool clFileAccessFTP::InternalCopyFile(const XStr& source, const std::string& remote, STCopyFileShared& transfer) {
  if (renameWorks_) {
    bool renameRefused = false;
    if (Upload(source, remote, transfer, true, renameRefused)) return true;
    if (!renameRefused) return false;
    renameWorks_ = false;
  }
  bool ignored = false;
  if (Upload(source, remote, transfer, false, ignored)) return true;
  return false;
}

bool clFileAccessFTP::StoreFile(int32_t folderIndex, const wchar_t* sourcePath, NTag& namingValues,
                                const wchar_t* namingTemplate, int64_t sourceHash, int64_t sourceModified,
                                STCopyFileShared& transfer, int64_t* bytesAdded, bool* stopRun) {
  int64_t scratchBytes = 0;
  bool scratchStop = false;
  if (!bytesAdded) bytesAdded = &scratchBytes;
  if (!stopRun) stopRun = &scratchStop;
  *bytesAdded = 0;
  *stopRun = false;
  if (!configured_ || !sourcePath) return false;
  if (tlsWithdrawn_) {
    *stopRun = true;
    return false;
  }

  const XStr source(sourcePath);
  // Tag values never add a folder level and every component is cleaned, so the name
  // stays below "FTP_Path" whatever the tags hold.
  XStr proposed = DynamicNaming::Expand(XStr(namingTemplate ? namingTemplate : L""), namingValues, nullptr, true);
  proposed = clFileAccessFolder::CleanRelativePath(proposed);
  proposed += XPath::GetExtension(source);
  // A name another source holds gives this one a numbered form of it.
  bool numbered = false;
  const XStr name = clFileAccessFolder::CleanRelativePath(ClaimDeviceName(folderIndex, sourceHash, proposed, &numbered));
  if (name.IsEmpty()) {
    LogF(L"  Unable to store %s", XStr::FromUTF8(MakeRemotePath(proposed.p).c_str()));
    return false;
  }
  const std::string remote = MakeRemotePath(name.p);
  const XStr remoteText = XStr::FromUTF8(remote.c_str());
  if (numbered)
    LogF(L"  The name %s belongs to another track; %s is stored as %s",
         XStr::FromUTF8(MakeRemotePath(proposed.p).c_str()), transfer.Source.IsEmpty() ? source : transfer.Source,
         remoteText);

  LogF(L"  Storing %s", remoteText);
  bool ok = InternalCopyFile(source, remote, transfer);
  if (ok) {
    ok = RecordStoredFile(folderIndex, sourceHash, sourceModified, GetDeviceFileSize(name.p), name.p, bytesAdded);
    if (!ok) {
      // A file the list does not know would never be deleted again.
      *bytesAdded = 0;
      RQ::noAbortScope uninterrupted;
      DeleteRemote(remote, false);
    }
  }
  if (!ok) {
    LogF(L"  Unable to store %s", remoteText);
    if (tlsWithdrawn_) *stopRun = true;
    return false;
  }

  const std::vector<std::string> parts = Components(remote);
  const std::string folder = Join(parts, parts.size() - 1);
  const std::string folderPrefix = folder == "/" ? std::string() : folder;

  if (transfer.AlbumArt.used > 0 && transfer.AlbumArt.data) {
    XTempFile art("orbisync-art-", ".jpg");
    if (!art.Path.IsEmpty() &&
        XFile::WriteFile(art.Path.p, transfer.AlbumArt.data, static_cast<uint32_t>(transfer.AlbumArt.used))) {
      const std::string target = folderPrefix + "/folder.jpg";
      if (GetRemoteSize(target) != static_cast<int64_t>(transfer.AlbumArt.used)) {
        LogF(L"    Storing folder.jpg");
        STCopyFileShared artTransfer;
        artTransfer.Throttle = transfer.Throttle;
        if (!InternalCopyFile(art.Path, target, artTransfer)) LogF(L"  Unable to store folder.jpg");
      }
    }
  }

  for (int64_t i = 0; i < transfer.AdditionalFiles.Count(); ++i) {
    const XStr companionSource(transfer.AdditionalFiles.GetText(i));
    const XStr leaf = clFileAccessFolder::CleanRelativePath(XPath::GetFileName(companionSource));
    if (leaf.IsEmpty()) continue;
    const std::string target = folderPrefix + "/" + Utf8(leaf);
    bool failed = false;
    const int64_t sourceSize = XPath::GetFileSize(companionSource, &failed);
    if (!failed && GetRemoteSize(target) == sourceSize) continue;
    const XStr targetText = XStr::FromUTF8(target.c_str());
    LogF(L"    Storing Additional File %s", targetText);
    STCopyFileShared companionTransfer;
    companionTransfer.Throttle = transfer.Throttle;
    if (!InternalCopyFile(companionSource, target, companionTransfer)) LogF(L"  Unable to store %s", targetText);
  }
  return true;
}

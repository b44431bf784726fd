#include "sync/destinations/clFileAccessFTP.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/files/XTempFile.h"
#include "foundation/os/XSys.h"
#include "foundation/text/XNativePath.h"
#include "rq/aborter.h"
#include "rq/charEncodings.h"
#include "rq/exceptions.h"
#include "rq/ftpConnection.h"
#include "rq/ftpReply.h"
#include "rq/netStream.h"
#include "rq/urlParts.h"
#include "sync/SyncPaths.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessFolder.h"
#include "sync/destinations/clRemotePath.h"
#include "sync/naming/DynamicNaming.h"
#include "tags/NTag.h"

namespace {

std::string Utf8(const XStr& text) {
  XStr copy(text.p);
  return std::string(copy.GetUTF8());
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

// The part after "FTP: " of a mapped reply ("FTP: 421 Too many users" -> "421 ...").
std::string WithoutFtpPrefix(const std::string& text) {
  static const std::string kPrefix = "FTP: ";
  return text.compare(0, kPrefix.size(), kPrefix) == 0 ? text.substr(kPrefix.size()) : text;
}

// Why a track whose name the server changed is not stored.
constexpr const char* kNameChanged =
    "the server changed the name, which is not UTF-8 (it keeps only UTF-8 names), so it is not stored";

// Raised where the server holds a folder under a stand-in for the name it was sent.
struct NameChanged : std::runtime_error {
  NameChanged() : std::runtime_error(kNameChanged) {}
};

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

const wchar_t* clFileAccessFTP::LoginInHostText() {
  return L"\"FTP_Host\" holds a user name or password: give the host alone there, the login as \"FTP_User\" "
         L"and \"FTP_Password\"";
}

std::string clFileAccessFTP::NonUtf8NamesValue(bool kept, const std::string& server) {
  return std::string(kept ? "1 " : "0 ") + server;
}

int clFileAccessFTP::NonUtf8NamesOf(const std::string& value, const std::string& server) {
  if (value.size() < 3 || (value[0] != '0' && value[0] != '1') || value[1] != ' ') return -1;
  return value.compare(2, std::string::npos, server) == 0 ? value[0] - '0' : -1;
}

bool clFileAccessFTP::Open(NTag& settings, XFile* detailedLog) {
  ClearLists();
  ClearOpenFailure();
  cache_.clear();
  configured_ = false;
  stopReason_ = XStr();
  const std::string host = Utf8(settings.GetTag(L"FTP_Host"));
  const std::string user = Utf8(settings.GetTag(L"FTP_User"));
  const std::string password = Utf8(settings.GetTag(L"FTP_Password"));
  const std::string path = RemoteBytes(settings.GetTag(L"FTP_Path"));
  const std::string port = Utf8(settings.GetTag(L"FTP_Port"));
  if (host.empty()) {
    ReportOpenFailure(detailedLog, XStr(L"No FTP host specified"));
    return false;
  }
  // A login inside the address ("ftp://user:password@host", written by hand or by an
  // older version) would be shown as the server's name in every line about it: no host
  // name holds an "@". The text is not repeated, as it may hold the password.
  if (host.find('@') != std::string::npos) {
    Disconnect();
    ReportOpenFailure(detailedLog, XStr(LoginInHostText()));
    return false;
  }
  if (!clFileAccessCommon::Open(settings, detailedLog)) return false;

  const std::string pin = Utf8(settings.GetTag(L"FTP_CertSHA256"));
  // A changed server or account is a new connection; another server has not been seen
  // with TLS yet.
  if (host != parts_->host || port != parts_->port) {
    tlsRequired_ = false;
    keepsNonUtf8Names_ = -1;
  }
  if (host != parts_->host || port != parts_->port || user != parts_->user || password != parts_->password ||
      pin != pinnedCertificate_)
    Disconnect();
  // A server once seen offering TLS keeps needing it; the settings carry that to the
  // next start of the program.
  if (settings.GetTag(L"FTP_TLS") == L"1") tlsRequired_ = true;
  parts_->scheme = "ftp";
  parts_->user = user;
  parts_->password = password;
  parts_->host = host;
  parts_->port = port;
  parts_->path = path;
  pinnedCertificate_ = pin;
  const std::vector<std::string> baseParts = clRemotePath::Split(path);
  base_ = baseParts.empty() ? std::string() : clRemotePath::Join(baseParts, baseParts.size());
  // Whether the server keeps names that are not UTF-8, as a run learnt it before: kept
  // with the sync for as long as it names this server.
  const int learnt = NonUtf8NamesOf(Utf8(settings.GetTag(L"FTP_NonUtf8Names")), ServerText());
  if (learnt >= 0) keepsNonUtf8Names_ = learnt;
  const XStr id = settings.GetTag(L"uniqueid");
  syncId_ = Utf8(id);
  temporariesPath_ = SyncPaths::FtpPartialListPath(id.p);
  LoadTemporaries();
  configured_ = true;

  // The run's test of the destination: one login, before anything is converted for it.
  // A connection kept from the last run may have been closed by the server meanwhile.
  if (connection_->isConnected()) {
    try {
      if (!RQ::ftpConnection::isPositiveReply(connection_->sendCommand("NOOP", ""))) Disconnect();
    } catch (const RQ::user_abort&) {
      throw;
    } catch (const std::exception&) {
      // The login that follows says what is wrong with the server, if anything.
      Disconnect();
    }
  }
  try {
    EnsureConnected(false);
  } catch (const RQ::user_abort&) {
    throw;
  } catch (const std::exception&) {
    // A server seen offering TLS is remembered also when its login failed.
    if (tlsRequired_) settings.SetTag(L"FTP_TLS", L"1");
    ReportOpenFailure(detailedLog, stopReason_);
    return false;
  }
  if (tlsRequired_) settings.SetTag(L"FTP_TLS", L"1");
  RemoveLeftTemporaries();
  return true;
}

std::string clFileAccessFTP::MakeRemotePath(const wchar_t* deviceName) const {
  const std::string name = RemoteBytes(clFileAccessFolder::CleanRelativePath(XStr(deviceName ? deviceName : L"")));
  return base_ + "/" + name;
}

XStr clFileAccessFTP::SendableName(const XStr& name) {
  std::wstring text(name.p ? name.p : L"");
  for (wchar_t& c : text) {
    const uint32_t value = static_cast<uint32_t>(c);
    const bool libraryByte = c >= XNativePath::kEscapeFirst && c <= XNativePath::kEscapeLast;
    if ((value >= 0xD800 && value <= 0xDFFF && !libraryByte) || value > 0x10FFFF) c = 0xFFFD;
  }
  return XStr(text.c_str());
}

XStr clFileAccessFTP::ShapeDeviceName(const XStr& name, const XStr& suffix) {
  // Claimed in the form it goes to the server: two names that become one there are told
  // apart by the claim.
  return clFileAccessCommon::ShapeDeviceName(SendableName(name), suffix);
}

std::string clFileAccessFTP::RemoteBytes(const XStr& name) { return XNativePath::Encode(SendableName(name).p); }

bool clFileAccessFTP::NamesKept(const std::string& path) {
  if (RQ::isValidUtf8(path.c_str())) return true;
  const std::vector<std::string> parts = clRemotePath::Split(path);
  for (size_t i = clRemotePath::Split(base_).size(); i < parts.size(); ++i) {
    if (RQ::isValidUtf8(parts[i].c_str())) continue;
    // A fresh listing: the cache knows the name from this run's own uploads.
    const std::string folder = clRemotePath::Join(parts, i);
    cache_.erase(folder);
    const Listing& listing = GetListing(folder);
    if (listing.find(parts[i]) == listing.end()) return false;
  }
  return true;
}

void clFileAccessFTP::MakeFolders(const std::string& folder) {
  if (RQ::isValidUtf8(folder.c_str())) {
    connection_->createDirectories(folder);
    return;
  }
  // Replies to MKD are no guide for bytes that are not UTF-8 (vsftpd names the folder it
  // made with "?" for them; pyftpdlib names the stand-in it made): the listings are. The
  // folders above the first such name are made as ever.
  const std::vector<std::string> parts = clRemotePath::Split(folder);
  size_t first = 0;
  while (first < parts.size() && RQ::isValidUtf8(parts[first].c_str())) ++first;
  if (first > 0) connection_->createDirectories(clRemotePath::Join(parts, first));
  for (size_t i = first; i < parts.size(); ++i) {
    const std::string parent = clRemotePath::Join(parts, i);
    cache_.erase(parent);
    const Listing& listing = GetListing(parent);
    const auto there = listing.find(parts[i]);
    if (there != listing.end() && there->second.IsFolder) continue;
    const RQ::ftpReply reply = connection_->sendCommand("MKD", clRemotePath::Join(parts, i + 1));
    if (!reply.is("257") && !reply.is("521"))
      throw RQ::ftp_error("FTP: " + reply.code + (reply.text.empty() ? std::string() : " " + reply.text));
    cache_.erase(parent);
    if (GetListing(parent).count(parts[i]) == 0) {
      if (keepsNonUtf8Names_ == 1) RememberNonUtf8Names(false);
      throw NameChanged();
    }
  }
}

bool clFileAccessFTP::IsOwnTemporaryName(const std::string& name) const {
  static const std::string kSuffix = ".part";
  const std::string prefix = "orbisync-" + syncId_ + "-";
  return !syncId_.empty() && name.size() > prefix.size() + kSuffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

bool clFileAccessFTP::IsBelowBase(const std::string& path) const {
  const std::vector<std::string> baseParts = clRemotePath::Split(base_);
  const std::vector<std::string> parts = clRemotePath::Split(path);
  return parts.size() > baseParts.size() && std::equal(baseParts.begin(), baseParts.end(), parts.begin());
}

void clFileAccessFTP::EndRun(bool succeeded) {
  clFileAccessCommon::EndRun(succeeded);
  cache_.clear();
}

void clFileAccessFTP::Disconnect(const std::exception* cause) {
  if (connection_) connection_->disconnect();
  // A server that trickles a reply ends the run: every later request could take as long.
  if (!cause || !dynamic_cast<const RQ::reply_too_slow*>(cause) || !stopReason_.IsEmpty()) return;
  stopReason_ = DescribeConnectFailure(*cause);
  SetFailure(Failure::kConnectionLost, stopReason_);
  WriteLogLine(DetailedLog(), stopReason_);
}

std::string clFileAccessFTP::ServerText() const {
  return parts_->host + ":" + (parts_->port.empty() ? "21" : parts_->port);
}

XStr clFileAccessFTP::DescribeConnectFailure(const std::exception& failure) const {
  const std::string text = failure.what();
  const XStr server = XStr::FromUTF8(ServerText().c_str());
  if (tlsRequired_ && connection_->tlsRefusedByServer()) return XStr(TlsWithdrawnText());
  if (dynamic_cast<const RQ::reply_too_slow*>(&failure))
    return XStr::PrintFStatic(L"The FTP server %s is too slow: %s", server, XStr::FromUTF8(text.c_str()));
  if (dynamic_cast<const RQ::ftp_error_login*>(&failure)) {
    // The server's own words after its code; a reply without any gives the code alone.
    const std::string reason = text == RQ::ftp_error_login().what() ? std::string() : " " + text;
    return XStr::FromUTF8(("FTP login failed: 530" + reason).c_str());
  }
  if (dynamic_cast<const RQ::exception_network_authentication*>(&failure))
    return XStr::PrintFStatic(L"FTP login failed: the certificate of %s was not accepted (it does not verify and is not "
                              L"the one pinned for this sync)",
                              server);
  if (dynamic_cast<const RQ::network_error*>(&failure))
    return XStr::PrintFStatic(L"Unable to reach the FTP server %s (%s)", server, XStr::FromUTF8(text.c_str()));
  return XStr::FromUTF8(("FTP login failed: " + WithoutFtpPrefix(text)).c_str());
}

void clFileAccessFTP::EnsureConnected(bool report) {
  if (connection_->isConnected()) return;
  // One attempt per run: a refused login is not tried again file after file.
  if (!stopReason_.IsEmpty()) throw RQ::ftp_error(Utf8(stopReason_));
  RQ::urlParts url = *parts_;
  // Once TLS was seen, the login stops at a refused AUTH TLS, before USER and PASS.
  url.scheme = tlsRequired_ ? "ftpes" : "ftp";
  if (url.port.empty()) url.port = "21";
  connection_->setTLSIfOffered(!tlsRequired_);
  connection_->setPinnedCertificate(pinnedCertificate_);
  try {
    connection_->connectURL(url);
  } catch (const RQ::user_abort&) {
    throw;
  } catch (const std::exception& failure) {
    // A server that took AUTH TLS offers TLS, also when its certificate or the handshake
    // failed: a plain server met later at this address never gets the password.
    if (connection_->tlsOfferedByServer() && !tlsRequired_) RememberTls();
    stopReason_ = DescribeConnectFailure(failure);
    // The run's failure cause, so that the engine stops storing and counts what was left.
    SetFailure(dynamic_cast<const RQ::ftp_error_login*>(&failure) ? Failure::kLoginRefused : Failure::kUnreachable,
               stopReason_);
    if (report) WriteLogLine(DetailedLog(), stopReason_);
    throw;
  }
  if ((connection_->isTLSActive() || connection_->tlsOfferedByServer()) && !tlsRequired_) RememberTls();
}

void clFileAccessFTP::RememberTls() {
  tlsRequired_ = true;
  // Saved at once: a restart before the next regular save must not forget it.
  if (g_Engine && !syncId_.empty()) g_Engine->SetSyncSetting(XStr::FromUTF8(syncId_.c_str()).p, L"FTP_TLS", L"1");
}

const clFileAccessFTP::Listing& clFileAccessFTP::GetListing(const std::string& folder) {
  auto found = cache_.find(folder);
  if (found != cache_.end()) return found->second;
  EnsureConnected();
  Listing listing;
  std::vector<std::string> leftovers;
  const std::string prefix = folder == "/" ? std::string() : folder;
  try {
    for (const auto& [name, info] : connection_->listDirectory(folder)) {
      // A temporary file of this sync that is there while no upload runs was left by
      // one that failed: it goes, and the listing does not show it.
      if (!info.isDirectory && IsOwnTemporaryName(name) && IsBelowBase(prefix + "/" + name)) {
        leftovers.push_back(prefix + "/" + name);
        continue;
      }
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
  for (const std::string& leftover : leftovers) {
    try {
      connection_->deleteFile(leftover);
      ForgetTemporary(leftover);
    } catch (const RQ::ftp_error&) {
    } catch (const RQ::file_access_error&) {
    }
  }
  return cache_[folder] = std::move(listing);
}

clFileAccessFTP::Entry clFileAccessFTP::StatCached(const std::string& path) {
  const std::vector<std::string> parts = clRemotePath::Split(path);
  if (parts.empty()) return FolderEntry();
  const Listing& listing = GetListing(clRemotePath::Join(parts, parts.size() - 1));
  auto found = listing.find(parts.back());
  if (found == listing.end()) throw RQ::file_not_found("file not found");
  return found->second;
}

int64_t clFileAccessFTP::GetRemoteSize(const std::string& path) {
  try {
    return static_cast<int64_t>(StatCached(path).Size);
  } catch (const RQ::user_abort&) {
    throw;
  } catch (const RQ::ftp_error&) {
  } catch (const RQ::file_access_error&) {
  } catch (const std::exception& failure) {
    Disconnect(&failure);
  }
  return 0;
}

void clFileAccessFTP::UpdateCache(const std::string& path, const Entry& entry) {
  std::vector<std::string> parts = clRemotePath::Split(path);
  bool first = true;
  while (!parts.empty()) {
    auto found = cache_.find(clRemotePath::Join(parts, parts.size() - 1));
    if (found != cache_.end()) found->second[parts.back()] = first ? entry : FolderEntry();
    first = false;
    parts.pop_back();
  }
}

void clFileAccessFTP::ForgetCached(const std::string& path) {
  const std::vector<std::string> parts = clRemotePath::Split(path);
  if (parts.empty()) return;
  cache_.erase(clRemotePath::Join(parts, parts.size()));
  auto parent = cache_.find(clRemotePath::Join(parts, parts.size() - 1));
  if (parent != cache_.end()) parent->second.erase(parts.back());
}

bool clFileAccessFTP::GetFileInfo(const wchar_t* deviceName, int64_t* size) {
  if (!configured_) return false;
  try {
    const Entry entry = StatCached(MakeRemotePath(deviceName));
    if (entry.IsFolder) return false;
    if (size) *size = static_cast<int64_t>(entry.Size);
    return true;
  } catch (const RQ::user_abort&) {
    throw;
  } catch (const RQ::ftp_error&) {
  } catch (const RQ::file_access_error&) {
  } catch (const std::exception& failure) {
    Disconnect(&failure);
  }
  return false;
}

int64_t clFileAccessFTP::RemoteStamp(const std::string& path) {
  try {
    EnsureConnected();
    return static_cast<int64_t>(connection_->modificationTime(path));
  } catch (const RQ::user_abort&) {
    // Cancelled mid-command: the connection may still owe a reply.
    Disconnect();
  } catch (const RQ::file_access_error&) {
  } catch (const RQ::ftp_error&) {
  } catch (const RQ::invalid_input&) {
    // An answer that is no time: as a server without MDTM.
  } catch (const std::exception& failure) {
    Disconnect(&failure);
  }
  return 0;
}

clFileAccessCommon::Found clFileAccessFTP::StatFile(const wchar_t* deviceName, int64_t* size, int64_t* stamp) {
  if (stamp) *stamp = 0;
  lookFailure_.clear();
  if (!configured_) return Found::kUnanswered;
  const XStr cleaned = clFileAccessFolder::CleanRelativePath(XStr(deviceName ? deviceName : L""));
  if (cleaned.IsEmpty()) return Found::kOther;
  const std::string path = MakeRemotePath(cleaned.p);
  try {
    Entry entry;
    try {
      entry = StatCached(path);
    } catch (const RQ::file_not_found&) {
      return Found::kNothing;
    }
    if (entry.IsFolder) return Found::kOther;
    if (size) *size = static_cast<int64_t>(entry.Size);
    if (stamp) *stamp = RemoteStamp(path);
    return Found::kFile;
  } catch (const RQ::user_abort&) {
    // Cancelled: the store's line says no more than for a cancelled upload.
    Disconnect();
  } catch (const RQ::ftp_error& refused) {
    const std::string text = refused.what();
    lookFailure_ = text.rfind("FTP: ", 0) == 0 ? WithoutFtpPrefix(text) : RefusalText(text);
  } catch (const RQ::file_access_error&) {
    lookFailure_ = RefusalText("the server refused to list the folder");
  } catch (const std::exception& failure) {
    const bool lost = dynamic_cast<const RQ::network_error*>(&failure) || dynamic_cast<const RQ::reply_cut_short*>(&failure);
    Disconnect(&failure);
    lookFailure_ = lost ? "the connection to the server was lost" : failure.what();
  }
  return Found::kUnanswered;
}

bool clFileAccessFTP::SameContent(const wchar_t* deviceName, const XStr& localPath) {
  if (!configured_) return false;
  const XStr cleaned = clFileAccessFolder::CleanRelativePath(XStr(deviceName ? deviceName : L""));
  if (cleaned.IsEmpty()) return false;
  XFile local;
  if (!local.Open(localPath.p, XFile::kRead, XFile::kOpenExisting, false, true)) return false;
  bool same = true;
  uint64_t compared = 0;
  try {
    EnsureConnected();
    connection_->retrieveFileWith(MakeRemotePath(cleaned.p), [&](RQ::netStreamBase& stream) {
      std::vector<uint8_t> there(kCopyBlock);
      std::vector<uint8_t> here(kCopyBlock);
      // Read to the end whatever the bytes say, so that the transfer ends as the server
      // expects it to.
      for (;;) {
        const uint64_t got = stream.read(there.data(), there.size());
        if (same && got > 0) {
          bool failed = false;
          const int32_t n = local.Read(here.data(), static_cast<uint32_t>(got), XFile::kFromCurrent, &failed);
          same = !failed && n == static_cast<int32_t>(got) && memcmp(here.data(), there.data(), got) == 0;
        }
        compared += got;
        if (got < there.size()) break;
      }
    });
  } catch (const RQ::user_abort&) {
    Disconnect();
    return false;
  } catch (const RQ::ftp_error&) {
    return false;
  } catch (const RQ::file_access_error&) {
    return false;
  } catch (const std::exception& failure) {
    Disconnect(&failure);
    return false;
  }
  // The local file ends where the server's does.
  return same && static_cast<int64_t>(compared) == local.GetSize();
}

void clFileAccessFTP::TakeOver(const wchar_t* deviceName) {
  if (!configured_) return;
  const XStr cleaned = clFileAccessFolder::CleanRelativePath(XStr(deviceName ? deviceName : L""));
  if (cleaned.IsEmpty()) return;
  const std::string path = MakeRemotePath(cleaned.p);
  try {
    const int64_t old = RemoteStamp(path);
    for (int extra = 0; extra <= 4; extra += 2) {
      const time_t now = ::time(nullptr) + extra;
      struct tm utc {};
      if (!::gmtime_r(&now, &utc)) return;
      char text[32];
      snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
               utc.tm_hour, utc.tm_min, utc.tm_sec);
      const RQ::ftpReply reply = connection_->sendCommand(std::string("MFMT"), std::string(text) + " " + path);
      // A server without MFMT keeps the file's time; the size alone then tells.
      if (!reply.is("213")) return;
      const int64_t nowStamp = RemoteStamp(path);
      if (nowStamp == 0 || old == 0 || !SameStamp(old, nowStamp)) return;
    }
  } catch (const RQ::user_abort&) {
    Disconnect();
  } catch (const RQ::ftp_error&) {
  } catch (const RQ::file_access_error&) {
  } catch (const std::exception& failure) {
    Disconnect(&failure);
  }
}

bool clFileAccessFTP::DeleteFile(const wchar_t* deviceName) {
  if (!configured_) return false;
  const XStr cleaned = clFileAccessFolder::CleanRelativePath(XStr(deviceName ? deviceName : L""));
  // A name that cleans to nothing names "FTP_Path" itself, which is never deleted.
  if (cleaned.IsEmpty()) return true;
  return DeleteRemote(MakeRemotePath(cleaned.p), true);
}

std::string clFileAccessFTP::RefusalText(const std::string& otherwise) const {
  // The exceptions of some refusals (550, 553) carry no words of the server's; its
  // reply names the cause (a permission, a quota, a name it does not take).
  const RQ::ftpReply& reply = connection_->lastReply();
  if (reply.code.size() != 3 || (reply.code[0] != '4' && reply.code[0] != '5')) return otherwise;
  return "the server refused the file: " + reply.code + (reply.text.empty() ? std::string() : " " + reply.text);
}

bool clFileAccessFTP::KeepsNonUtf8Names(const std::string& folder) {
  if (keepsNonUtf8Names_ >= 0) return keepsNonUtf8Names_ == 1;
  // An empty file of this sync's temporary pattern with a byte that is not UTF-8 in its
  // name: a fresh listing shows whether the server kept the bytes. Whatever name the
  // server gave it holds this sync's id, so it is no other file's. One name for the
  // sync: where the server refuses to delete it, a later probe stores over it rather
  // than beside it.
  const std::string probe = (folder == "/" ? std::string() : folder) + "/orbisync-" + syncId_ + "-names\xFF.part";
  const std::string probeName = clRemotePath::Split(probe).back();
  RememberTemporary(probe);
  try {
    connection_->storeFile(probe, [](RQ::netStreamBase&) {});
  } catch (const RQ::ftp_error&) {
    // Refused: the track's own upload meets the same refusal and fails with its reason.
    ForgetTemporary(probe);
    return true;
  } catch (const RQ::file_access_error&) {
    ForgetTemporary(probe);
    return true;
  }
  bool kept = false;
  for (const auto& [name, info] : connection_->listDirectory(folder)) {
    if (info.isDirectory) continue;
    if (name == probeName) kept = true;
  }
  {
    RQ::noAbortScope uninterrupted;
    try {
      // The name sent reaches the file under whatever name the server gave it.
      connection_->deleteFile(probe);
      ForgetTemporary(probe);
    } catch (const RQ::ftp_error&) {
    } catch (const RQ::file_access_error&) {
    }
  }
  cache_.erase(folder);
  RememberNonUtf8Names(kept);
  return kept;
}

void clFileAccessFTP::RememberNonUtf8Names(bool kept) {
  keepsNonUtf8Names_ = kept ? 1 : 0;
  // Saved at once with the sync: the next run, in this process or another, asks no more.
  if (g_Engine && !syncId_.empty())
    g_Engine->SetSyncSetting(XStr::FromUTF8(syncId_.c_str()).p, L"FTP_NonUtf8Names",
                             XStr::FromUTF8(NonUtf8NamesValue(kept, ServerText()).c_str()).p);
}

bool clFileAccessFTP::DeleteRemote(const std::string& path, bool removeEmptiedFolders) {
  try {
    EnsureConnected();
    // A name the server does not list as its bytes is not there: a server that changes
    // such names would delete the file of the name it changes it into, which may be
    // another track's.
    if (!RQ::isValidUtf8(path.c_str()) && !NamesKept(path)) return true;
    connection_->deleteFile(path);
    ForgetCached(path);
  } catch (const RQ::user_abort&) {
    throw;
  } catch (const RQ::ftp_error&) {
    return false;
  } catch (const RQ::file_access_error&) {
    return false;
  } catch (const std::exception& failure) {
    Disconnect(&failure);
    return false;
  }
  if (removeEmptiedFolders) RemoveEmptiedFolders(path);
  return true;
}

void clFileAccessFTP::RemoveEmptiedFolders(const std::string& path) {
  // Folders below "FTP_Path" only: the folder the user chose stays, empty or not.
  const size_t keep = clRemotePath::Split(base_).size() + 1;
  std::vector<std::string> parts = clRemotePath::Split(path);
  try {
    while (parts.size() > keep) {
      parts.pop_back();
      const std::string folder = clRemotePath::Join(parts, parts.size());
      if (!GetListing(folder).empty()) break;
      connection_->removeDirectory(folder);
      ForgetCached(folder);
    }
  } catch (const RQ::user_abort&) {
    throw;
  } catch (const RQ::ftp_error&) {
  } catch (const RQ::file_access_error&) {
  } catch (const std::exception& failure) {
    Disconnect(&failure);
  }
}

void clFileAccessFTP::LoadTemporaries() {
  temporaries_.clear();
  if (temporariesPath_.IsEmpty() || !XPath::Exists(temporariesPath_)) return;
  XMemBuffer bytes;
  if (!XFile::ReadFile(temporariesPath_.p, bytes) || !bytes.data) return;
  const std::string text(reinterpret_cast<const char*>(bytes.data), static_cast<size_t>(bytes.used));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (!line.empty() && std::find(temporaries_.begin(), temporaries_.end(), line) == temporaries_.end())
      temporaries_.push_back(line);
    start = end + 1;
  }
}

void clFileAccessFTP::SaveTemporaries() {
  if (temporariesPath_.IsEmpty()) return;
  if (temporaries_.empty()) {
    if (XPath::Exists(temporariesPath_)) XPath::DeleteFile(temporariesPath_);
    return;
  }
  std::string text;
  for (const std::string& path : temporaries_) text += path + "\n";
  XFile::WriteFile(temporariesPath_.p, text.data(), static_cast<uint32_t>(text.size()));
}

void clFileAccessFTP::RememberTemporary(const std::string& path) {
  if (std::find(temporaries_.begin(), temporaries_.end(), path) != temporaries_.end()) return;
  temporaries_.push_back(path);
  SaveTemporaries();
}

void clFileAccessFTP::ForgetTemporary(const std::string& path) {
  const auto found = std::find(temporaries_.begin(), temporaries_.end(), path);
  if (found == temporaries_.end()) return;
  temporaries_.erase(found);
  SaveTemporaries();
}

void clFileAccessFTP::RemoveLeftTemporaries() {
  const std::vector<std::string> left = temporaries_;
  for (const std::string& path : left) {
    const std::vector<std::string> parts = clRemotePath::Split(path);
    // Only names this sync gives its uploads, below "FTP_Path": a list that was edited
    // or belongs to an older "FTP_Path" touches nothing else.
    if (parts.empty() || !IsOwnTemporaryName(parts.back()) || !IsBelowBase(path)) {
      ForgetTemporary(path);
      continue;
    }
    try {
      try {
        connection_->deleteFile(path);
        ForgetCached(path);
      } catch (const RQ::file_not_found&) {
        // Gone already (the upload never began, or a listing found it first).
      }
      ForgetTemporary(path);
    } catch (const RQ::user_abort&) {
      throw;
    } catch (const RQ::ftp_error&) {
      continue;  // kept for the next run
    } catch (const RQ::file_access_error&) {
      continue;
    } catch (const std::exception& failure) {
      Disconnect(&failure);
      return;
    }
    RemoveEmptiedFolders(path);
  }
}

uint64_t clFileAccessFTP::StoredSize(const std::string& path) {
  try {
    return connection_->fileSize(path);
  } catch (const RQ::file_not_found&) {
    // No SIZE on this server (or no such file, which the listing then says as well).
  }
  const RQ::fileInfo info = connection_->stat(path);
  if (info.isDirectory) throw RQ::file_not_found("file not found");
  return info.size;
}

bool clFileAccessFTP::Upload(const XStr& source, const std::string& remote, STCopyFileShared& transfer,
                             bool throughTemporary, bool& renameRefused) {
  renameRefused = false;
  uploadFailure_.clear();
  bool failed = false;
  const int64_t size = XPath::GetFileSize(source, &failed);
  if (failed || size < 0) {
    uploadFailure_ = "the file to store cannot be read";
    return false;
  }
  transfer.TotalBytes = size;
  XFile input;
  if (!input.Open(source.p, XFile::kRead, XFile::kOpenExisting, false, true)) {
    uploadFailure_ = "the file to store cannot be read";
    return false;
  }
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyBlock]);
  if (!buffer) return false;

  const std::string folder = clRemotePath::Parent(remote);
  const std::string upload = throughTemporary ? (folder == "/" ? std::string() : folder) + "/orbisync-" + syncId_ +
                                                    "-" + Utf8(XTempFile::UniqueToken()) + ".part"
                                              : remote;
  // Which failures leave the connection as it was: a refused command, a name the
  // server's character set cannot carry. After any other the connection may still owe
  // a reply, so it is made anew.
  bool folderNameChanged = false;
  auto noteFailure = [&](const std::exception& failure) {
    std::string cause;
    // A reply the server trickled ends the run with its own reason.
    if (dynamic_cast<const RQ::reply_too_slow*>(&failure)) Disconnect(&failure);
    if (!stopReason_.IsEmpty()) {
      cause = Utf8(stopReason_);
    } else if (dynamic_cast<const NameChanged*>(&failure)) {
      // The server made a folder under a stand-in for bytes that are not UTF-8.
      cause = kNameChanged;
      folderNameChanged = true;
    } else if (dynamic_cast<const RQ::ftp_error*>(&failure)) {
      const std::string text = failure.what();
      cause = text.rfind("FTP: ", 0) == 0 ? WithoutFtpPrefix(text) : RefusalText(text);
    } else if (dynamic_cast<const RQ::file_access_error*>(&failure)) {
      cause = RefusalText("the server refused the file");
    } else if (dynamic_cast<const RQ::network_error*>(&failure) || dynamic_cast<const RQ::reply_cut_short*>(&failure)) {
      // Also a reply that ended with the connection: the server went away mid-upload.
      cause = "the connection to the server was lost";
      Disconnect();
    } else {
      cause = failure.what();
      Disconnect();
    }
    if (uploadFailure_.empty()) uploadFailure_ = cause;
  };
  bool ok = true;
  bool wrote = false;
  try {
    EnsureConnected();
    if (clRemotePath::Split(remote).size() > 1) {
      MakeFolders(folder);
      UpdateCache(folder, FolderEntry());
    }
    // Tried before the file goes under that name: a server that changes the name might
    // put it onto another track's file.
    if (!RQ::isValidUtf8(clRemotePath::Split(remote).back().c_str()) && !KeepsNonUtf8Names(folder))
      throw NameChanged();
    wrote = true;
    if (throughTemporary) RememberTemporary(upload);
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
          uploadFailure_ = "the file to store cannot be read";
          break;
        }
        stream.write(buffer.get(), n);
        remaining -= n;
      }
    });
  } catch (const RQ::user_abort&) {
    ok = false;
    Disconnect();
  } catch (const std::exception& failure) {
    ok = false;
    noteFailure(failure);
  }

  if (ok && !RQ::isAbortRequested()) {
    try {
      const uint64_t stored = StoredSize(upload);
      if (stored != static_cast<uint64_t>(size)) {
        ok = false;
        uploadFailure_ = "the server holds " + std::to_string(stored) + " of its " + std::to_string(size) + " bytes";
      }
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
          } catch (const RQ::ftp_error& refused) {
            ok = false;
            if (RQ::isValidUtf8(remote.c_str())) {
              renameRefused = true;
            } else {
              // A name that is not UTF-8 is what such a server refuses, not renaming: the
              // track fails with the server's reason, and later tracks are renamed as ever.
              const std::string text = refused.what();
              uploadFailure_ = text.rfind("FTP: ", 0) == 0 ? WithoutFtpPrefix(text) : RefusalText(text);
            }
          } catch (const RQ::file_access_error&) {
            renameRefused = true;
            ok = false;
          }
        } catch (const RQ::file_access_error&) {
          renameRefused = true;
          ok = false;
        }
        if (renameRefused) uploadFailure_ = "the server cannot rename the file into place";
        if (ok) ForgetTemporary(upload);
      }
      if (ok && !NamesKept(remote)) {
        // The server holds the file under a stand-in name, which may be another track's:
        // the name sent would reach that file again, so nothing is deleted through it.
        // It no longer keeps such names, whatever it did before.
        if (keepsNonUtf8Names_ == 1) RememberNonUtf8Names(false);
        ok = false;
        uploadFailure_ = kNameChanged;
        cache_.erase(folder);
      }
      if (ok) {
        Entry entry;
        entry.Size = stored;
        UpdateCache(remote, entry);
      }
    } catch (const RQ::user_abort&) {
      ok = false;
      Disconnect();
    } catch (const std::exception& failure) {
      ok = false;
      noteFailure(failure);
    }
  } else {
    ok = false;
  }

  if (!ok && wrote) {
    // Nothing partial stays behind, also when the run is being cancelled; what cannot
    // be deleted now stays listed for the next run.
    RQ::noAbortScope uninterrupted;
    if (DeleteRemote(upload, false)) ForgetTemporary(upload);
  }
  if (folderNameChanged) {
    // The folders the server made under stand-in names go again while they are empty.
    RQ::noAbortScope uninterrupted;
    ForgetCached(folder);
    RemoveEmptiedFolders(remote);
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
  // The reason is in the log already; the run ends instead of failing file after file.
  if (!stopReason_.IsEmpty()) {
    *stopRun = true;
    return false;
  }

  const XStr source(sourcePath);
  // Tag values never add a folder level and every component is cleaned, so the name
  // stays below "FTP_Path" whatever the tags hold.
  const XStr expanded = DynamicNaming::Expand(XStr(namingTemplate ? namingTemplate : L""), namingValues, nullptr, true);
  // A name another source holds, or a file on the server no record holds, gives this one
  // a numbered form of it.
  bool numbered = false;
  XStr proposed;
  Place place = Place::kFree;
  XStr kept;
  const XStr track = transfer.Source.IsEmpty() ? source : transfer.Source;
  const XStr name = ClaimFreeStoreName(folderIndex, sourceHash, expanded, namingValues, track, source, &proposed,
                                       &numbered, &place, &kept);
  if (name.IsEmpty() && place == Place::kUnknown) {
    // The server could not be asked what lies under the name: nothing is sent.
    const std::string reason = !stopReason_.IsEmpty() ? Utf8(stopReason_) : lookFailure_;
    const XStr target = XNativePath::Decode(MakeRemotePath(proposed.p));
    if (reason.empty())
      LogF(L"  Unable to store %s", target);
    else
      LogF(L"  Unable to store %s: %s", target, XStr::FromUTF8(reason.c_str()));
    if (!stopReason_.IsEmpty()) *stopRun = true;
    return false;
  }
  if (name.IsEmpty()) {
    if (!kept.IsEmpty())
      LogF(L"  Unable to store %s: no free name is left for it; %s is not a file this sync stored, and is kept",
           XNativePath::Decode(MakeRemotePath(proposed.p)), XNativePath::Decode(MakeRemotePath(kept.p)));
    else
      LogF(L"  Unable to store %s", XNativePath::Decode(MakeRemotePath(proposed.p)));
    return false;
  }
  const std::string remote = MakeRemotePath(name.p);
  const XStr remoteText = XNativePath::Decode(remote);
  if (!kept.IsEmpty())
    LogF(L"  %s is not a file this sync stored; it is kept, and %s is stored as %s",
         XNativePath::Decode(MakeRemotePath(kept.p)), track, remoteText);
  else if (numbered)
    LogF(L"  The name %s belongs to another track; %s is stored as %s",
         XNativePath::Decode(MakeRemotePath(proposed.p)), track, remoteText);

  if (place == Place::kSameBytes) {
    // The server holds the very bytes this store would send: that file becomes this
    // sync's copy instead of a second one.
    LogF(L"  %s holds this track's bytes already; it is kept as its copy", remoteText);
    TakeOver(name.p);
    int64_t size = 0;
    int64_t stamp = 0;
    if (StatFile(name.p, &size, &stamp) == Found::kFile &&
        RecordStoredFile(folderIndex, sourceHash, sourceModified, size, name.p, bytesAdded, stamp))
      return true;
    *bytesAdded = 0;
    LogF(L"  Unable to store %s: the sync's file list cannot be written", remoteText);
    return false;
  }

  LogF(L"  Storing %s", remoteText);
  bool ok = InternalCopyFile(source, remote, transfer);
  if (ok) {
    ok = RecordStoredFile(folderIndex, sourceHash, sourceModified, GetDeviceFileSize(name.p), name.p, bytesAdded,
                          RemoteStamp(remote));
    if (!ok) {
      // A file the list does not know would never be deleted again.
      *bytesAdded = 0;
      uploadFailure_ = "the sync's file list cannot be written";
      RQ::noAbortScope uninterrupted;
      DeleteRemote(remote, false);
    }
  }
  if (!ok) {
    if (uploadFailure_.empty())
      LogF(L"  Unable to store %s", remoteText);
    else
      LogF(L"  Unable to store %s: %s", remoteText, XStr::FromUTF8(uploadFailure_.c_str()));
    if (!stopReason_.IsEmpty()) *stopRun = true;
    return false;
  }

  // What lies beside the track: -1 for nothing (or a listing that failed, as before), a
  // folder as a size no file to store has, so that it is kept.
  const auto besideSize = [this](const std::string& path) -> int64_t {
    try {
      const Entry entry = StatCached(path);
      return entry.IsFolder ? INT64_MAX : static_cast<int64_t>(entry.Size);
    } catch (const RQ::user_abort&) {
      throw;
    } catch (const RQ::ftp_error&) {
    } catch (const RQ::file_access_error&) {
    } catch (const std::exception& failure) {
      Disconnect(&failure);
    }
    return -1;
  };
  StoreBesideRemoteTrack(
      remote, transfer, besideSize,
      [this](const XStr& source, const std::string& path, STCopyFileShared& t) { return InternalCopyFile(source, path, t); },
      [](const XStr& name) { return RemoteBytes(name); });
  return true;
}

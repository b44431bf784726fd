#pragma once

// The FTP client: one object owns one control connection to one server. It connects
// (directly or through the HTTP proxy of its control stream), logs in over plain FTP,
// implicit TLS ("ftps") or explicit TLS ("ftpes", AUTH TLS), learns the server's features
// once per process and server, exchanges commands and replies, and opens the data
// connections of transfers (passive EPSV/PASV or active PORT, TLS resuming the control
// connection's session).
//
// Server certificates are verified (chain and host name) like every TLS connection of the
// library; a server with a self-signed certificate is reached only through the SHA-256
// fingerprint pinned for it (setPinnedCertificate), and each such use is logged.
//
// One thread uses an object at a time. After an exception that did not come from a
// server's reply (network failure, abort, a failing data callback, invalid_input) a reply
// may still be pending, so the owner disconnects before the next command.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rq/addressInfo.h"
#include "rq/fileSystem.h"
#include "rq/fileTime.h"
#include "rq/ftpFacts.h"
#include "rq/ftpReply.h"
#include "rq/netStreamSecure.h"

namespace RQ {

class ftpLineChannel;
class streamIn;
class streamOut;
struct urlParts;

class ftpConnection {
 public:
  enum tlsModeKind : int32_t { tlsNone = 0, tlsImplicit = 1, tlsExplicit = 2 };

  // Called once with the open data connection; the connection is closed after it returns
  // or throws.
  using dataCallback = std::function<void(netStreamBase&)>;

  ftpConnection();
  virtual ~ftpConnection();
  ftpConnection(const ftpConnection&) = delete;
  ftpConnection& operator=(const ftpConnection&) = delete;

  virtual void reserved();
  // The local port an active-mode data connection listens on; 0 lets the system choose.
  virtual uint32_t activeModeLocalPort();

  // --- settings -------------------------------------------------------------------
  void setPassive(bool passive) { passive_ = passive; }
  bool isPassive() const { return passive_; }
  static tlsModeKind tlsModeForScheme(const std::string& scheme);
  tlsModeKind setTLSModeForScheme(const std::string& scheme);
  void setTLSMode(tlsModeKind mode) { tlsMode_ = mode; }
  tlsModeKind getTLSMode() const { return tlsMode_; }
  // With tlsNone: ask for AUTH TLS all the same and log in over TLS when the server
  // agrees, in plain text when it does not (tlsRefusedByServer then tells).
  void setTLSIfOffered(bool ask) { tlsIfOffered_ = ask; }
  // The last login's AUTH TLS was refused.
  bool tlsRefusedByServer() const { return tlsRefused_; }
  // The last login's AUTH TLS was taken (234), whether or not the handshake and the
  // certificate that followed went well.
  bool tlsOfferedByServer() const { return tlsOffered_; }
  // The last reply read on the control connection: the server's own words for a refusal
  // that the exception thrown for it does not carry.
  const ftpReply& lastReply() const { return lastReply_; }
  // A null or empty user becomes "anonymous".
  void setCredentials(const char* user, const char* password);
  // The SHA-256 fingerprint of the certificate the user trusts for this server (hex,
  // colons allowed); data connections use it too.
  void setPinnedCertificate(const std::string& sha256);
  // A PEM file of CA certificates to trust besides the system's.
  void setExtraCaFile(const std::string& path);
  // The longest wait for the server on the control and data connections, in seconds
  // (60 by default, so a dead server cannot hang a sync thread); 0 or less waits forever.
  void setTimeout(double seconds);
  double getTimeout() const { return timeout_; }
  // The seconds a whole reply has from its first byte (ftpLineChannel::kReplyDeadline by
  // default; 0 or less: none beyond the time-out of each wait).
  void setReplyDeadline(double seconds);
  double getReplyDeadline() const { return replyDeadline_; }
  // By default a passive data connection goes to the address the control connection
  // went to, whatever address the server's PASV answer names: a hostile server could
  // otherwise aim our data connections at other hosts. Set this for a server that really
  // serves data from another address.
  void setAllowForeignDataHost(bool allow) { allowForeignDataHost_ = allow; }
  // Passive connections ask with EPSV first (and fall back to PASV for the rest of the
  // connection when the server does not know it); off: PASV only.
  void setUseEPSV(bool use) { useEpsv_ = use; }
  // The most bytes retrieveFile keeps in memory; a larger file fails with invalid_input.
  void setMaxRetrieveSize(uint64_t bytes) { maxRetrieveSize_ = bytes; }

  // --- connecting -----------------------------------------------------------------
  // Scheme "ftp", "ftps" or "ftpes" (else invalid_input before anything opens), user and
  // password, host and port (the scheme's default when empty); the path is not used.
  void connectURL(const urlParts& url, addressInfo* connected = nullptr);
  // Connects and logs in; a failure disconnects and passes the exception on.
  void connect(const std::string& host, const char* port, addressInfo* connected = nullptr);
  // Takes over a connection that is already open (a tunnel the caller made, a test's
  // socket) and logs in unless told not to; serverKey names the server in the feature
  // cache.
  void connectOver(std::shared_ptr<netStreamBase> stream, const std::string& host, const std::string& serverKey,
                   bool logIn = true);
  void login();
  // Closes the control connection without QUIT; harmless when already closed.
  void disconnect();
  bool isConnected() { return control_.isOpen() && lineChannel_ != nullptr; }

  // --- commands and replies -------------------------------------------------------
  // "NAME" or "NAME argument", then readReply.
  ftpReply sendCommand(const char* name, const char* argument);
  // The same for texts that may hold a NUL, which is refused rather than cut at.
  ftpReply sendCommand(const std::string& name, const std::string& argument);
  ftpReply sendCommandLine(const std::string& line);
  void sendCommandNoReply(const std::string& line);
  // One reply; a multi-line reply gives the code and text of its closing line. More than
  // kMaxReplyLines lines throw invalid_input. Its first byte comes within the time-out;
  // from then on the whole reply has ftpLineChannel::kReplyDeadline seconds (or what
  // setReplyDeadline set), or RQ::reply_too_slow is raised and the connection can no
  // longer read.
  ftpReply readReply();
  // Sends the line and reads a multi-line reply with the expected code (FEAT, MLST) as
  // the list of its inner lines, in the time of one reply.
  std::vector<std::string> readListReply(const std::string& commandLine, const char* expectedCode);
  void expectReply(uint32_t code);
  static bool isPositiveReply(const ftpReply& reply);
  [[noreturn]] static void throwReplyError(const ftpReply& reply);
  // Code and text of one reply line: the leading digits (none: invalid_input), then the
  // separator and the rest.
  static ftpReply parseReplyLine(const std::string& line, char& separator);

  // --- data connections and transfers ----------------------------------------------
  // Runs the command over a new data connection; the preliminary reply (150, or 125 from
  // a server whose data connection was already open) is the result; the final one must
  // be 226. When the callback fails, the transfer is aborted (ABOR) so the control
  // connection stays usable where the server allows.
  ftpReply dataCommand(const std::string& commandLine, const dataCallback& callback);
  // "PASV": the host and port the answer names, with the safety rules of
  // setAllowForeignDataHost applied.
  std::pair<std::string, std::string> passiveAddress();
  void storeFile(const std::string& path, const dataCallback& callback);
  void storeFileContent(const std::string& path, const void* data, uint64_t size);
  void storeFileFromStream(const std::string& path, streamIn& source);
  void storeFileFromPath(const std::string& path, const char* localPath);
  // STOU; the server's name for the new file.
  std::string storeUnique(const dataCallback& callback);
  // Every ftp_error on the way of a retrieval becomes file_not_found.
  void retrieveFileWith(const std::string& path, const dataCallback& callback);
  std::vector<char> retrieveFile(const std::string& path);
  void retrieveFileToStream(const std::string& path, streamOut& target);
  // The local file must not exist; a failed transfer deletes it again (except after
  // user_abort, which leaves what arrived).
  void retrieveFileToPath(const std::string& path, const char* localPath);
  // "REST offset", which must be answered with 350.
  void restartAt(uint64_t offset);
  // Opens a passive data connection on the caller's stream and sends the command; after
  // the preliminary reply the connection is left open and the final reply unread, so the
  // control connection is used up.
  ftpReply openDataCommand(const std::string& commandLine, netStreamSecure& dataStream);
  // REST (for an offset other than 0) and RETR on the caller's stream.
  void openRetrieve(const std::string& path, netStreamSecure& dataStream, uint64_t offset);
  // After a transfer's data connection has been given up: sends ABOR and reads the
  // replies up to the one that ends it. False (and the connection closed) when the
  // server did not answer as it should.
  bool abortTransfer();
  // SIZE; every ftp_error becomes file_not_found.
  uint64_t fileSize(const std::string& path);

  // --- directory listings and file operations (ftpConnectionListing.cpp, ftpConnectionFiles.cpp)
  // Paths go out as they are, after one blank behind the command word; a path with CR,
  // LF, NUL or a ".." component is refused (ftp_error_invalid_filename). Several
  // operations leave the server's working directory changed; callers use absolute paths.
  // CWD; any ftp_error on the way becomes file_not_found.
  void changeDirectory(const std::string& path);
  std::string printWorkingDirectory();
  // The lines a command sends over a data connection (at most 1024 characters each; a
  // listing longer than 200000 lines or 64 MB throws invalid_input).
  std::vector<std::string> streamOpReadLines(const std::string& commandLine);
  // LIST / NLST, after a CWD to the path when one is given.
  std::vector<std::string> listLong(const char* path = nullptr);
  std::vector<std::string> listNames(const char* path = nullptr);
  // MLSD when the server has it (LIST otherwise, or when it refuses MLSD with 500);
  // lines that do not parse are passed over.
  std::vector<ftpFacts> listFacts(const std::string& path);
  // The files and folders of listFacts with their sizes and times, in the server's order.
  std::vector<std::pair<std::string, fileInfo>> listDirectory(const std::string& path);
  // MLST, or a LIST of the parent; a missing path throws file_not_found.
  ftpFacts statFacts(const std::string& path);
  ftpFacts statFactsByList(const std::string& path);
  // ftp_error "FTP: Unexpected file stats" for anything but a file or a folder.
  fileInfo stat(const std::string& path);
  bool isFile(const std::string& path);
  bool isDirectory(const std::string& path);
  void deleteFile(const std::string& path);
  void removeDirectory(const std::string& path);
  // Deletes the files and folders below the path, then the folder itself.
  void removeDirectoryRecursive(const std::string& path);
  // MKD; the path the server reports (the one given for "(null)" or a 250 answer).
  std::string makeDirectory(const std::string& path);
  std::string makeDirectoryAndEnter(const std::string& path);
  // Makes every missing folder along the path, walking up with CWD to the deepest one
  // that exists.
  void createDirectories(const std::string& path);
  void createDirectoriesKeepCwd(const std::string& path);
  void rename(const std::string& oldPath, const std::string& newPath);
  // MDTM as a file time; every ftp_error becomes file_not_found.
  uint64_t modificationTime(const std::string& path);

  static ftpFacts parseFactsLine(const std::string& line);
  static ftpFacts parseListLine(const std::string& line);
  static std::string parseQuotedPath(const std::string& text);
  static uint64_t parseFactTime(const std::string& text);
  static std::string formatFactTime(const dateTime& date);
  static bool factsToInfo(const ftpFacts& facts, fileInfo& info);
  // --- end of directory listings and file operations

  // --- state ------------------------------------------------------------------------
  netStreamSecure& control() { return control_; }
  ftpLineChannel* lineChannel() { return lineChannel_.get(); }
  const std::string& getHost() const { return host_; }
  const std::string& getServerKey() const { return serverKey_; }
  bool isMlstSupported() const { return mlstSupported_; }
  bool isTLSActive() const { return tlsActive_; }
  const std::string& getUser() const { return user_; }

  static constexpr size_t kMaxReplyLines = 10000;
  static constexpr double kDefaultTimeout = 60.0;

 private:
  void startControlTLS();
  void prepareDataStream(netStreamSecure& data);
  void startDataTLS(netStreamSecure& data);
  void connectPassive(netStreamSecure& data);
  ftpReply dataCommandActive(const std::string& commandLine, const dataCallback& callback);
  // The control connection's peer as text, empty when it has none (a proxy, a socket
  // pair).
  std::string controlPeerHost();
  void abortAfterFailure();

  std::unique_ptr<ftpLineChannel> lineChannel_;
  netStreamSecure control_;
  std::string user_ = "anonymous";
  std::string password_;
  std::string serverKey_;
  std::string host_;
  bool passive_ = true;
  bool mlstSupported_ = false;
  tlsModeKind tlsMode_ = tlsNone;
  bool tlsActive_ = false;
  bool tlsIfOffered_ = false;
  bool tlsRefused_ = false;
  bool tlsOffered_ = false;
  ftpReply lastReply_;

  std::string pinnedSha256_;
  std::string extraCaFile_;
  double timeout_ = kDefaultTimeout;
  double replyDeadline_;
  bool allowForeignDataHost_ = false;
  bool useEpsv_ = true;
  bool epsvRefused_ = false;
  uint64_t maxRetrieveSize_ = 256ull << 20;
};

}  // namespace RQ

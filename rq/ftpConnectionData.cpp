// The data connections of ftpConnection: passive (EPSV, PASV) and active (PORT), TLS on
// them, and the transfers built on them.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "rq/aborter.h"
#include "rq/elapsedTimer.h"
#include "rq/exceptions.h"
#include "rq/fdSets.h"
#include "rq/fileInOutImpl_posix.h"
#include "rq/fileSystem.h"
#include "rq/ftpConnection.h"
#include "rq/ftpLineChannel.h"
#include "rq/ftpPassiveReply.h"
#include "rq/netStream.h"
#include "rq/numberText.h"
#include "rq/sockets.h"
#include "rq/streamText.h"

namespace RQ {

namespace {

constexpr size_t kCopyBuffer = 131072;
constexpr size_t kRetrieveBuffer = 65536;
// The replies that follow ABOR must come soon; a server that keeps quiet is given up.
constexpr double kAbortReplySeconds = 10.0;

// The numeric host of a socket address (IPv4 or IPv6); empty for any other kind (a local
// socket, whose name the resolver would answer with a host name of its own).
std::string numericHost(const sockAddr& address) {
  if (address.size() < sizeof(sa_family_t)) return {};
  const int family = reinterpret_cast<const sockaddr*>(address.data())->sa_family;
  if (family != AF_INET && family != AF_INET6) return {};
  char text[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(address.data()), static_cast<socklen_t>(address.size()), text,
                  sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
    return {};
  return text;
}

bool preliminaryOk(const ftpReply& reply) { return reply.is("150") || reply.is("125"); }

// The commands whose data connection carries a file to the server.
bool isUpload(const std::string& commandLine) {
  const std::string verb = commandLine.substr(0, commandLine.find(' '));
  return verb == "STOR" || verb == "STOU" || verb == "APPE";
}

// Closes a data connection after a transfer that went well. Bytes the server sent that we
// never read (the session tickets a TLS 1.3 server sends after the handshake, which an
// upload never asks for) would make the kernel answer our close with a reset, and a
// server still reading the end of an upload then reports it as failed.
void closeAfterTransfer(netStreamBase& data) {
  if (data.isOpen()) {
    const int fd = data.getSocket().fd;
    char discard[4096];
    while (fd >= 0 && recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
    }
  }
  data.close();
}

// Ends an upload over TLS without losing its tail. The closing alert and a half-close
// mark the end of the file; then the socket stays open until the server has closed its
// side (it has read everything then) or has answered on the control connection. A busy
// server may still send on the data connection at that point (the session tickets of a
// handshake it finishes only now); a socket closed already would answer with a reset
// that throws away the part of the upload the server had not yet taken, and the server
// would take the reset for the end of the file. A server that goes on sending is given
// the time of one wait in all, not a wait after each of its bytes: then the socket closes
// and its reply on the control connection says how the upload ended.
void finishTlsUpload(netStreamSecure& data, netStreamSecure& control, double seconds) {
  data.finishSending();
  const int dataFd = data.getSocket().fd;
  const int controlFd = control.isOpen() ? control.getSocket().fd : -1;
  char discard[4096];
  const elapsedTimer since;
  for (;;) {
    fdSets sets;
    sets.addRead(dataFd);
    if (controlFd >= 0) sets.addRead(controlFd);
    sets.waitOrThrow(seconds);
    if (controlFd >= 0 && sets.isReadable(controlFd)) break;
    if (!sets.isReadable(dataFd)) break;  // a hang-up or an error: the server is gone
    // What the server still sends after our closing alert means nothing to an upload.
    const ssize_t got = recv(dataFd, discard, sizeof discard, MSG_DONTWAIT);
    const bool open = got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    if (!open) break;  // closed or reset: the final reply tells how the transfer ended
    if (seconds > 0 && since.elapsed() >= seconds) break;
  }
  data.close();
}

// Closes the listening socket of an active-mode transfer on every way out.
struct listenerGuard {
  socketHandle socket;
  ~listenerGuard() { socketClose(socket); }
};

}  // namespace

std::string ftpConnection::controlPeerHost() {
  if (!control_.getProxyURL().empty() || !control_.isOpen()) return {};
  try {
    return numericHost(socketGetPeerAddress(control_.getSocket()));
  } catch (const network_error&) {
    return {};
  }
}

void ftpConnection::prepareDataStream(netStreamSecure& data) {
  data.close();
  data.setProxyURL(control_.getProxyURL());
  data.setTimeout(timeout_ > 0 ? timeout_ : -1.0);
  data.setPinnedCertificate(pinnedSha256_);
  data.setExtraCaFile(extraCaFile_);
}

void ftpConnection::startDataTLS(netStreamSecure& data) {
  // vsftpd and others refuse a data connection whose TLS session is not the control
  // connection's (so that nobody else can slip into a transfer), hence the resumption.
  data.startTLSShared(host_, control_);
}

std::pair<std::string, std::string> ftpConnection::passiveAddress() {
  const ftpReply reply = sendCommand("PASV", "");
  if (!reply.is("227")) throwReplyError(reply);
  const ftpPassiveAddress answer = parsePasvReply(reply.text);
  const std::string port = std::to_string(answer.port);
  const std::string peer = controlPeerHost();
  if (!allowForeignDataHost_) {
    // The data goes where the control connection goes: a server must not be able to
    // make us connect to (and send files to) another host of its choosing.
    return {peer.empty() ? host_ : peer, port};
  }
  // Allowed to follow the answer; only a private address announced by a server behind
  // address translation is replaced by the public one we reached it at.
  std::string target = answer.host;
  try {
    const sockAddr announced = sockAddrParse(answer.host, 0);
    if (sockAddrIsPrivate(announced) && control_.getProxyURL().empty()) {
      const sockAddr peerAddress = socketGetPeerAddress(control_.getSocket());
      if (peerAddress.size() == 16 && !sockAddrIsPrivate(peerAddress)) target = sockAddrToParts(peerAddress).first;
    }
  } catch (const invalid_input&) {
  }
  return {target, port};
}

void ftpConnection::connectPassive(netStreamSecure& data) {
  if (useEpsv_ && !epsvRefused_) {
    const ftpReply reply = sendCommand("EPSV", "");
    if (reply.is("229")) {
      const ftpPassiveAddress answer = parseEpsvReply(reply.text);
      const std::string peer = controlPeerHost();
      data.connect(peer.empty() ? host_ : peer, std::to_string(answer.port), 0);
      return;
    }
    // A server that does not know EPSV (or refuses it) gets PASV from now on.
    if (reply.code.size() != 3 || reply.code[0] != '5') throwReplyError(reply);
    epsvRefused_ = true;
  }
  const auto address = passiveAddress();
  data.connect(address.first, address.second, 0);
}

void ftpConnection::abortAfterFailure() {
  // After a cancellation nothing more may be waited for; the owner disconnects.
  if (isAbortRequested() || !isConnected()) return;
  try {
    if (!abortTransfer()) disconnect();
  } catch (...) {
    disconnect();
  }
}

bool ftpConnection::abortTransfer() {
  const double saved = timeout_;
  const double shortWait = saved > 0 && saved < kAbortReplySeconds ? saved : kAbortReplySeconds;
  control_.setTimeout(shortWait);
  bool synced = false;
  try {
    // The transfer's own final reply (426, 451 or even 226) and the answer to ABOR (225
    // or 226) come in an order that depends on the server; the NOOP's 200 marks the end
    // of all of them.
    sendCommandNoReply("ABOR");
    sendCommandNoReply("NOOP");
    for (int i = 0; i < 5 && !synced; ++i) synced = readReply().is("200");
  } catch (...) {
    control_.setTimeout(saved > 0 ? saved : -1.0);
    throw;
  }
  control_.setTimeout(saved > 0 ? saved : -1.0);
  if (!synced) disconnect();
  return synced;
}

ftpReply ftpConnection::dataCommand(const std::string& commandLine, const dataCallback& callback) {
  if (!lineChannel_) throw std::runtime_error("Socket not open");
  lineChannel_->checkLine(commandLine);
  if (!passive_) return dataCommandActive(commandLine, callback);
  netStreamSecure data;
  prepareDataStream(data);
  connectPassive(data);
  const ftpReply preliminary = sendCommandLine(commandLine);
  if (!preliminaryOk(preliminary)) {
    data.close();
    throwReplyError(preliminary);
  }
  try {
    if (tlsActive_) startDataTLS(data);
    callback(data);
    // For an upload the close is the end of the file.
    if (tlsActive_ && isUpload(commandLine))
      finishTlsUpload(data, control_, timeout_ > 0 ? timeout_ : -1.0);
    else
      closeAfterTransfer(data);
  } catch (...) {
    data.close();
    abortAfterFailure();
    throw;
  }
  const ftpReply final = readReply();
  if (!final.is("226")) throwReplyError(final);
  return preliminary;
}

ftpReply ftpConnection::dataCommandActive(const std::string& commandLine, const dataCallback& callback) {
  if (tlsActive_) throw std::runtime_error("PORT unsupported with secure connections");
  if (!control_.getProxyURL().empty()) throw std::runtime_error("PORT unsupported with proxy");
  sockAddr local = socketGetLocalAddress(control_.getSocket());
  if (local.size() != 16) throw network_error();
  sockAddrSetPort(local, static_cast<uint16_t>(activeModeLocalPort()));

  listenerGuard listener;
  socketCreateTCP(listener.socket);
  socketSetNonBlocking(listener.socket);
  socketBindAddress(listener.socket, local);
  socketListen(listener.socket, 1);
  const sockAddr bound = socketGetLocalAddress(listener.socket);
  if (bound.size() != 16) throw bug_check();

  const uint32_t ip = sockAddrGetIP(bound);
  const uint16_t port = sockAddrGetPort(bound);
  const std::string argument = std::to_string(ip >> 24) + "," + std::to_string((ip >> 16) & 0xFF) + "," +
                               std::to_string((ip >> 8) & 0xFF) + "," + std::to_string(ip & 0xFF) + "," +
                               std::to_string(port >> 8) + "," + std::to_string(port & 0xFF);
  ftpReply reply = sendCommand("PORT", argument.c_str());
  if (!reply.is("200")) throwReplyError(reply);
  const ftpReply preliminary = sendCommandLine(commandLine);
  if (!preliminaryOk(preliminary)) throwReplyError(preliminary);

  std::shared_ptr<netStream> data;
  try {
    // Only the server may connect: a connection from elsewhere is dropped and the wait
    // goes on.
    const std::string peer = controlPeerHost();
    listener.socket.timeout = timeout_ > 0 ? timeout_ : -1.0;
    for (;;) {
      socketWait(listener.socket, true, false);
      sockAddr from;
      const int fd = socketAcceptFrom(listener.socket, from);
      if (fd < 0) continue;
      auto accepted = std::make_shared<netStream>(fd);
      if (!peer.empty() && numericHost(from) != peer) continue;
      data = accepted;
      break;
    }
    socketClose(listener.socket);
    if (timeout_ > 0) data->setTimeout(timeout_);
    callback(*data);
    closeAfterTransfer(*data);
  } catch (...) {
    if (data) data->close();
    abortAfterFailure();
    throw;
  }
  reply = readReply();
  if (!reply.is("226")) throwReplyError(reply);
  return preliminary;
}

ftpReply ftpConnection::openDataCommand(const std::string& commandLine, netStreamSecure& dataStream) {
  if (!lineChannel_) throw std::runtime_error("Socket not open");
  lineChannel_->checkLine(commandLine);
  prepareDataStream(dataStream);
  try {
    connectPassive(dataStream);
    const ftpReply preliminary = sendCommandLine(commandLine);
    if (!preliminaryOk(preliminary)) throwReplyError(preliminary);
    if (tlsActive_) startDataTLS(dataStream);
    return preliminary;
  } catch (...) {
    dataStream.close();
    throw;
  }
}

void ftpConnection::restartAt(uint64_t offset) {
  const ftpReply reply = sendCommand("REST", std::to_string(offset).c_str());
  if (!reply.is("350")) throwReplyError(reply);
}

void ftpConnection::openRetrieve(const std::string& path, netStreamSecure& dataStream, uint64_t offset) {
  if (offset != 0) restartAt(offset);
  try {
    openDataCommand("RETR " + path, dataStream);
  } catch (const ftp_error&) {
    throw file_not_found();
  }
}

void ftpConnection::storeFile(const std::string& path, const dataCallback& callback) {
  dataCommand("STOR " + path, callback);
}

void ftpConnection::storeFileContent(const std::string& path, const void* data, uint64_t size) {
  storeFile(path, [&](netStreamBase& stream) { stream.write(data, size); });
}

void ftpConnection::storeFileFromStream(const std::string& path, streamIn& source) {
  storeFile(path, [&](netStreamBase& stream) { copyStream(source, stream, ~uint64_t(0), kCopyBuffer); });
}

void ftpConnection::storeFileFromPath(const std::string& path, const char* localPath) {
  fileInOutImpl_posix file;
  file.openRead(localPath);
  storeFileFromStream(path, file);
  file.close();
}

std::string ftpConnection::storeUnique(const dataCallback& callback) {
  const ftpReply preliminary = dataCommand("STOU", callback);
  const std::string& text = preliminary.text;
  static const char kPrefix[] = "file:";
  bool prefixed = text.size() >= 5;
  for (size_t i = 0; prefixed && i < 5; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    prefixed = c == kPrefix[i];
  }
  if (!prefixed) return text;
  size_t at = text.find(':') + 1;
  while (at < text.size() && text[at] == ':') ++at;
  while (at < text.size() && static_cast<unsigned char>(text[at]) < '!') ++at;
  if (at >= text.size()) throw ftp_error_invalid_server_response();
  return text.substr(at);
}

void ftpConnection::retrieveFileWith(const std::string& path, const dataCallback& callback) {
  try {
    dataCommand("RETR " + path, callback);
  } catch (const ftp_error&) {
    throw file_not_found();
  }
}

std::vector<char> ftpConnection::retrieveFile(const std::string& path) {
  std::vector<char> content;
  retrieveFileWith(path, [&](netStreamBase& stream) {
    std::vector<char> buffer(kRetrieveBuffer);
    for (;;) {
      const uint64_t got = stream.read(buffer.data(), buffer.size());
      if (content.size() + got > maxRetrieveSize_)
        throw invalid_input("FTP: the file is larger than " + std::to_string(maxRetrieveSize_) +
                            " bytes, too large to hold in memory");
      content.insert(content.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
      if (got < buffer.size()) break;
    }
  });
  return content;
}

void ftpConnection::retrieveFileToStream(const std::string& path, streamOut& target) {
  retrieveFileWith(path, [&](netStreamBase& stream) { copyStream(stream, target, ~uint64_t(0), kCopyBuffer); });
}

void ftpConnection::retrieveFileToPath(const std::string& path, const char* localPath) {
  fileInOutImpl_posix file;
  file.createNew(localPath);
  try {
    retrieveFileToStream(path, file);
    file.close();
  } catch (const user_abort&) {
    file.close();
    throw;
  } catch (...) {
    file.close();
    try {
      // The local file, not the member of the same name that deletes on the server.
      ::RQ::deleteFile(localPath);
    } catch (...) {
    }
    throw;
  }
}

uint64_t ftpConnection::fileSize(const std::string& path) {
  try {
    const ftpReply reply = sendCommand("SIZE", path.c_str());
    if (!reply.is("213")) throwReplyError(reply);
    return decimalToUInt64(reply.text.data(), reply.text.size());
  } catch (const ftp_error&) {
    throw file_not_found();
  }
}

}  // namespace RQ

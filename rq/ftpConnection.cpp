/*
 * Runs the control connection of an FTP session: it opens or adopts a transport, logs in, sends
 * commands and turns replies into values or exceptions. Text lines pass through the line channel,
 * which works on top of control_, so the channel is dropped before that stream is closed or
 * replaced. Connecting stores the host and server key first, because login needs them for TLS and
 * for the feature cache. Login then settles encryption, user, features, character set and transfer
 * type in that order. Each command must have its reply read before the next is sent, or replies
 * would be matched to the wrong commands.
 */
#include "rq/ftpConnection.h"

#include <netdb.h>
#include <sys/socket.h>

#include "rq/decimalParsing.h"
#include "rq/exceptions.h"
#include "rq/ftpFeatureCache.h"
#include "rq/ftpLineChannel.h"
#include "rq/netStream.h"
#include "rq/sockets.h"
#include "rq/urlParts.h"

namespace RQ {

namespace {

bool equalsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == 0;
}

// The code as a number; false when it is none or too large.
bool codeNumber(const std::string& code, uint32_t& value) {
  try {
    value = decimalToUInt32(code.data(), code.size());
    return true;
  } catch (const invalid_input&) {
  } catch (const overflow&) {
  }
  return false;
}

}  // namespace

ftpConnection::ftpConnection() : replyDeadline_(ftpLineChannel::kReplyDeadline) {}

ftpConnection::~ftpConnection() {
  // The channel holds a pointer to control_, so it goes first.
  lineChannel_.reset();
  control_.close();
}

void ftpConnection::reserved() {}

uint32_t ftpConnection::activeModeLocalPort() { return 0; }

// The three schemes differ in when TLS starts: not demanded for ftp, before the greeting for ftps,
// and after an AUTH command for ftpes.
ftpConnection::tlsModeKind ftpConnection::tlsModeForScheme(const std::string& scheme) {
  if (equalsNoCase(scheme, "ftp")) return tlsNone;
  if (equalsNoCase(scheme, "ftps")) return tlsImplicit;
  if (equalsNoCase(scheme, "ftpes")) return tlsExplicit;
  throw invalid_input();
}

ftpConnection::tlsModeKind ftpConnection::setTLSModeForScheme(const std::string& scheme) {
  tlsMode_ = tlsModeForScheme(scheme);
  return tlsMode_;
}

// A null or empty user becomes "anonymous", so after this call login does send USER.
void ftpConnection::setCredentials(const char* user, const char* password) {
  user_ = (user && *user) ? user : "anonymous";
  password_ = password ? password : "";
}

// A copy is kept because startControlTLS hands the fingerprint to control_ again before the
// handshake.
void ftpConnection::setPinnedCertificate(const std::string& sha256) {
  pinnedSha256_ = sha256;
  control_.setPinnedCertificate(sha256);
}

void ftpConnection::setExtraCaFile(const std::string& path) {
  extraCaFile_ = path;
  control_.setExtraCaFile(path);
}

// Zero and negative values are both passed on as -1.0. The stored value is applied again on the
// next connect.
void ftpConnection::setTimeout(double seconds) {
  timeout_ = seconds;
  control_.setTimeout(seconds > 0 ? seconds : -1.0);
}

// Reaches the current channel at once and, through the stored value, the ones made later.
void ftpConnection::setReplyDeadline(double seconds) {
  replyDeadline_ = seconds;
  if (lineChannel_) lineChannel_->replyDeadline = seconds;
}

// Replaces the TLS mode and credentials set earlier, so a URL without a user logs in as
// "anonymous".
void ftpConnection::connectURL(const urlParts& url, addressInfo* connected) {
  setTLSModeForScheme(url.scheme);
  setCredentials(url.user.c_str(), url.password.c_str());
  const std::string port = url.port.empty() ? std::to_string(defaultPortForScheme(url.scheme)) : url.port;
  connect(url.host, port.c_str(), connected);
}

void ftpConnection::connect(const std::string& host, const char* port, addressInfo* connected) {
  const std::string portText = port ? port : "";
  // A new transport starts without TLS, whatever the previous one ran.
  lineChannel_.reset();
  tlsActive_ = false;
  epsvRefused_ = false;
  try {
    control_.setTimeout(timeout_ > 0 ? timeout_ : -1.0);
    // With a proxy, control_ makes the connection itself; otherwise a direct stream is opened and
    // adopted, and only this route passes connected on. A null or empty port means 21 on both.
    if (!control_.getProxyURL().empty()) {
      control_.connect(host, portText.empty() ? "21" : portText, 0);
    } else {
      auto stream = std::make_shared<netStream>();
      if (timeout_ > 0) stream->setTimeout(timeout_);
      stream->connectHost(host, portText.empty() ? "21" : portText, connected);
      control_.adopt(stream);
    }
    host_ = host;
    // The key for the feature cache. It uses the port as given, so "host" and "host:21" are
    // separate entries.
    serverKey_ = portText.empty() ? host : host + ":" + portText;
    login();
  } catch (...) {
    // A failure at any step, login included, leaves the object disconnected, and the caller still
    // gets the first exception.
    disconnect();
    throw;
  }
}

// Like connect, but over a stream that is already there. Without logIn only the channel is set up:
// no greeting is read and no TLS started, so the caller has to do both where they are needed.
void ftpConnection::connectOver(std::shared_ptr<netStreamBase> stream, const std::string& host,
                                const std::string& serverKey, bool logIn) {
  lineChannel_.reset();
  tlsActive_ = false;
  epsvRefused_ = false;
  try {
    control_.adopt(std::move(stream));
    control_.setTimeout(timeout_ > 0 ? timeout_ : -1.0);
    host_ = host;
    serverKey_ = serverKey;
    if (logIn)
      login();
    else
      lineChannel_ = std::make_unique<ftpLineChannel>(&control_);
    if (lineChannel_) lineChannel_->replyDeadline = replyDeadline_;
  } catch (...) {
    disconnect();
    throw;
  }
}

// The certificate settings must be in place before the handshake that uses them, and host_ must
// already name the server.
void ftpConnection::startControlTLS() {
  control_.setPinnedCertificate(pinnedSha256_);
  control_.setExtraCaFile(extraCaFile_);
  control_.startTLS(host_);
  tlsActive_ = true;
}

void ftpConnection::login() {
  // Certificates are verified as on every TLS connection of the library; a pinned
  // fingerprint is the one way past a certificate that does not verify.
  if (!tlsActive_ && tlsMode_ == tlsImplicit) startControlTLS();

  lineChannel_ = std::make_unique<ftpLineChannel>(&control_);
  lineChannel_->replyDeadline = replyDeadline_;
  try {
    socketSetNoDelay(control_.getSocket(), true);
  } catch (const network_error&) {
    // Not a TCP socket (a test's socket pair): nothing to tune.
  }

  // The server speaks first. Its greeting must be taken off the line before any command, or it
  // would be read as the reply to AUTH or USER.
  ftpReply reply = readReply();
  if (!reply.is("220")) throwReplyError(reply);

  tlsRefused_ = false;
  tlsOffered_ = tlsActive_;
  // Explicit mode demands TLS; plain mode tries it only when tlsIfOffered_ is set. This comes
  // before USER and PASS so that they travel encrypted once the server agrees.
  if (!tlsActive_ && (tlsMode_ == tlsExplicit || (tlsMode_ == tlsNone && tlsIfOffered_))) {
    reply = sendCommand("AUTH", "TLS");
    if (reply.is("234")) {
      tlsOffered_ = true;
      startControlTLS();
    } else {
      // A server that does not take AUTH keeps the plain session it has; only a caller
      // that asked for TLS gives up here, before any password has gone out.
      tlsRefused_ = true;
      if (tlsMode_ == tlsExplicit) throwReplyError(reply);
    }
  }

  if (!user_.empty()) {
    reply = sendCommand("USER", user_.c_str());
    // 331 asks for a password. A server that needs none answers USER with 230 at once, and PASS is
    // not sent.
    if (reply.is("331")) reply = sendCommand("PASS", password_.c_str());
    if (!reply.is("230")) throwReplyError(reply);
  }

  ftpServerFeatures features;
  // A cached entry saves the FEAT exchange on later logins to the same server key.
  if (!ftpFeatureCache::lookup(serverKey_, features)) {
    features = ftpFeatureCache::parseFeatureList(readListReply("FEAT", "211"));
    features.utf8Implicit = false;
    ftpFeatureCache::store(serverKey_, features);
  }
  mlstSupported_ = features.mlst;

  if (!features.utf8Implicit) {
    // A server that lists UTF8 speaks it, whatever it answers to OPTS (some refuse the
    // command because they never speak anything else). One that does not list it, but
    // agrees to OPTS UTF8 ON, takes UTF-8 names as they are (vsftpd does). Only the rest
    // get Windows-1252: a name sent there in a character set the server does not read
    // would be stored under a name that no listing gives back.
    reply = sendCommand("OPTS", "UTF8 ON");
    if (isPositiveReply(reply)) {
      // 202 says that the command is superfluous at this server. The mark in the cache lets a
      // later login skip OPTS.
      if (reply.is("202")) ftpFeatureCache::setUtf8Implicit(serverKey_);
    } else if (!features.utf8) {
      lineChannel_->legacyCharset = true;
    }
  }

  if (tlsActive_) {
    // PBSZ has to come before PROT in the FTP security extensions. PROT P then asks for encrypted
    // data connections, which the encrypted control connection alone does not bring.
    if (features.pbsz) {
      reply = sendCommand("PBSZ", "0");
      if (!reply.is("200")) throwReplyError(reply);
    }
    if (features.prot) {
      reply = sendCommand("PROT", "P");
      if (!reply.is("200")) throwReplyError(reply);
    }
  }

  reply = sendCommand("TYPE", "I");
  if (!isPositiveReply(reply) && !reply.is("500")) throwReplyError(reply);
}

// Forgets the server but keeps credentials, TLS mode and certificate settings, so connect can be
// called again. No QUIT is sent.
void ftpConnection::disconnect() {
  lineChannel_.reset();
  control_.close();
  host_.clear();
  serverKey_.clear();
  tlsActive_ = false;
  epsvRefused_ = false;
}

ftpReply ftpConnection::sendCommand(const char* name, const char* argument) {
  return sendCommand(std::string(name ? name : ""), std::string(argument ? argument : ""));
}

// An empty argument adds no space, so an empty password goes out as "PASS" alone.
ftpReply ftpConnection::sendCommand(const std::string& name, const std::string& argument) {
  std::string line = name;
  if (!argument.empty()) {
    line += ' ';
    line += argument;
  }
  return sendCommandLine(line);
}

ftpReply ftpConnection::sendCommandLine(const std::string& line) {
  sendCommandNoReply(line);
  return readReply();
}

// The caller must read the reply itself, as readListReply does.
void ftpConnection::sendCommandNoReply(const std::string& line) {
  if (!lineChannel_) throw std::runtime_error("Socket not open");
  lineChannel_->sendLine(line);
}

// Splits "220-Welcome" into code "220", separator '-' and text "Welcome". A bare "220" gives
// separator 0 and empty text; a line without a leading digit raises invalid_input.
ftpReply ftpConnection::parseReplyLine(const std::string& line, char& separator) {
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == 0) throw invalid_input();
  ftpReply reply;
  reply.code = line.substr(0, digits);
  separator = 0;
  if (digits < line.size()) {
    separator = line[digits];
    reply.text = line.substr(digits + 1);
  }
  return reply;
}

ftpReply ftpConnection::readReply() {
  if (!lineChannel_) throw std::runtime_error("Socket not open");
  // Lives until the function returns, so it spans all lines of the reply and not just one.
  const ftpLineChannel::timedReply timed(*lineChannel_);
  char separator = 0;
  ftpReply reply = parseReplyLine(lineChannel_->readLine(), separator);
  if (separator != '-') return lastReply_ = reply;
  // After "220-Welcome" only a line starting with "220 " ends the reply. Lines in between are
  // skipped, even those with other codes, and the text handed back is that of the closing line.
  const std::string terminator = reply.code + " ";
  // A reply that never ends would keep us reading (and the server talking) for ever.
  for (size_t lines = 1;; ++lines) {
    // The count starts at 1 for the line already read, and the test comes before the next read.
    if (lines >= kMaxReplyLines) throw invalid_input("FTP: reply of more than " + std::to_string(kMaxReplyLines) + " lines");
    const std::string line = lineChannel_->readLine();
    if (line.compare(0, terminator.size(), terminator) == 0) {
      ftpReply closing;
      closing.code = reply.code;
      closing.text = line.substr(terminator.size());
      return lastReply_ = closing;
    }
  }
}

// Collects the lines between the opening and closing ones: "211-Features", " MLST", "211 End"
// gives just "MLST". Unlike readReply it leaves lastReply_ alone.
std::vector<std::string> ftpConnection::readListReply(const std::string& commandLine, const char* expectedCode) {
  sendCommandNoReply(commandLine);
  const ftpLineChannel::timedReply timed(*lineChannel_);
  char separator = 0;
  const ftpReply first = parseReplyLine(lineChannel_->readLine(), separator);
  if (separator != '-' || first.code != expectedCode) throwReplyError(first);
  std::vector<std::string> lines;
  for (size_t count = 1;; ++count) {
    if (count >= kMaxReplyLines) throw invalid_input("FTP: reply of more than " + std::to_string(kMaxReplyLines) + " lines");
    const std::string line = lineChannel_->readLine();
    if (line.empty()) continue;
    if (line[0] == ' ') {
      // Only one space is removed; further indentation stays in the line.
      lines.push_back(line.substr(1));
      continue;
    }
    if (line[0] < '0' || line[0] > '9') {
      lines.push_back(line);
      continue;
    }
    // A line that starts with a digit is read as a reply line and must carry the expected code.
    // With '-' its text joins the list, with a space it ends it.
    const ftpReply inner = parseReplyLine(line, separator);
    if (inner.code != expectedCode) throwReplyError(inner);
    if (separator == '-')
      lines.push_back(inner.text);
    else if (separator == ' ')
      return lines;
    else
      throw ftp_error_invalid_server_response();
  }
}

// Compares codes as numbers, and a code that does not convert counts as a mismatch.
void ftpConnection::expectReply(uint32_t code) {
  const ftpReply reply = readReply();
  uint32_t value = 0;
  if (!codeNumber(reply.code, value) || value != code) throwReplyError(reply);
}

bool ftpConnection::isPositiveReply(const ftpReply& reply) {
  uint32_t value = 0;
  return codeNumber(reply.code, value) && value >= 200 && value <= 299;
}

// Does not return on any path, so callers need no code after it. The special codes come first, and
// the rest become a general ftp_error with the code in its message.
void ftpConnection::throwReplyError(const ftpReply& reply) {
  if (reply.code == "500") throw ftp_error_unknown_command();
  if (reply.code.empty()) throw ftp_error_invalid_server_response();
  if (reply.code == "530") {
    // The server's own words, when it has any: an empty message would leave the user
    // with a blank error.
    const std::string text = reply.text.substr(0, reply.text.find('\0'));
    if (text.empty()) throw ftp_error_login();
    throw ftp_error_login(text);
  }
  if (reply.code == "553") throw ftp_error_invalid_filename();
  if (reply.code == "550") {
    // 550 covers both missing and existing names, so the wording decides: "File exists." is
    // lowered and loses its dot, matches "file exists" and raises file_already_exists. Other
    // wordings count as not found.
    std::string text = reply.text;
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    while (!text.empty() && text.back() == '.') text.pop_back();
    if (text == "file exists" || text == "directory exists" || text == "folder exists") throw file_already_exists();
    throw file_not_found();
  }
  if (!reply.text.empty()) throw ftp_error("FTP: " + reply.code + " " + reply.text);
  throw ftp_error("FTP error code " + reply.code);
}

}  // namespace RQ

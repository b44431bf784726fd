// File and folder operations of RQ::ftpConnection: the working directory, making whole
// folder paths, deleting (also whole trees), renaming and the modification time.

#include <utility>

#include "rq/exceptions.h"
#include "rq/ftpConnection.h"
#include "rq/ftpRemoteName.h"
#include "rq/stringEdit.h"

namespace RQ {

namespace {

// A folder tree deeper than this on a music destination is not a tree the sync made; a
// server that lists a folder inside every folder would otherwise lead the removal on
// without end.
constexpr int kMaxRemoveDepth = 64;

void removeTree(ftpConnection& connection, const std::string& path, int depth) {
  if (depth > kMaxRemoveDepth) throw ftp_error("FTP: folder tree too deep to remove");
  for (const ftpFacts& entry : connection.listFacts(path)) {
    // ".", ".." and names with a slash would lead the removal out of the tree.
    if (!ftpRemoteName::isPlainEntryName(entry.name)) continue;
    std::string child = path;
    if (child.empty() || child.back() != '/') child += '/';
    child += entry.name;
    if (entry.type == "dir")
      removeTree(connection, child, depth + 1);
    else if (entry.type == "file")
      connection.deleteFile(child);
  }
  connection.removeDirectory(path);
}

std::string joinParts(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path.empty() ? std::string("/") : path;
}

}  // namespace

void ftpConnection::changeDirectory(const std::string& path) {
  ftpRemoteName::checkPath(path);
  try {
    const ftpReply reply = sendCommand("CWD", path.c_str());
    if (!reply.is("250")) throwReplyError(reply);
  } catch (const ftp_error&) {
    throw file_not_found();
  }
}

std::string ftpConnection::printWorkingDirectory() {
  const ftpReply reply = sendCommand("PWD", "");
  if (!reply.is("257")) throwReplyError(reply);
  return parseQuotedPath(reply.text);
}

void ftpConnection::deleteFile(const std::string& path) {
  ftpRemoteName::checkPath(path);
  const ftpReply reply = sendCommand("DELE", path.c_str());
  if (!reply.is("250")) throwReplyError(reply);
}

void ftpConnection::removeDirectory(const std::string& path) {
  ftpRemoteName::checkPath(path);
  const ftpReply reply = sendCommand("RMD", path.c_str());
  if (!reply.is("250")) throwReplyError(reply);
}

void ftpConnection::removeDirectoryRecursive(const std::string& path) { removeTree(*this, path, 0); }

std::string ftpConnection::makeDirectory(const std::string& path) {
  ftpRemoteName::checkPath(path);
  const ftpReply reply = sendCommand("MKD", path.c_str());
  if (reply.is("257")) {
    const std::string made = parseQuotedPath(reply.text);
    return made == "(null)" ? path : made;
  }
  if (reply.is("250")) return path;
  throwReplyError(reply);
}

std::string ftpConnection::makeDirectoryAndEnter(const std::string& path) {
  const std::string made = makeDirectory(path);
  changeDirectory(made);
  return made;
}

void ftpConnection::createDirectories(const std::string& path) {
  ftpRemoteName::checkPath(path);
  std::vector<std::string> existing = splitPath(path.c_str());
  std::vector<std::string> pending;
  // Walk up until a folder exists, then make the missing ones below it in order.
  for (;;) {
    const ftpReply reply = sendCommand("CWD", joinParts(existing).c_str());
    if (reply.is("250")) break;
    if (!reply.is("550")) throwReplyError(reply);
    if (existing.empty()) throw ftp_error_invalid_server_response();
    pending.insert(pending.begin(), std::move(existing.back()));
    existing.pop_back();
  }
  for (std::string& part : pending) {
    existing.push_back(std::move(part));
    const std::string wanted = joinParts(existing);
    const ftpReply reply = sendCommand("MKD", wanted.c_str());
    if (reply.is("257")) {
      const std::string made = parseQuotedPath(reply.text);
      if (made != wanted && made != "(null)") throw std::runtime_error("Created path differs from expected");
    } else if (!reply.is("521")) {
      throwReplyError(reply);
    }
  }
}

void ftpConnection::createDirectoriesKeepCwd(const std::string& path) {
  const std::string before = printWorkingDirectory();
  createDirectories(path);
  changeDirectory(before);
}

void ftpConnection::rename(const std::string& oldPath, const std::string& newPath) {
  ftpRemoteName::checkPath(oldPath);
  ftpRemoteName::checkPath(newPath);
  const ftpReply from = sendCommand("RNFR", oldPath.c_str());
  if (!from.is("350")) throwReplyError(from);
  const ftpReply to = sendCommand("RNTO", newPath.c_str());
  if (!to.is("250")) throwReplyError(to);
}

uint64_t ftpConnection::modificationTime(const std::string& path) {
  ftpRemoteName::checkPath(path);
  try {
    const ftpReply reply = sendCommand("MDTM", path.c_str());
    if (!reply.is("213")) throwReplyError(reply);
    return parseFactTime(reply.text);
  } catch (const ftp_error&) {
    throw file_not_found();
  }
}

}  // namespace RQ

#include "rq/fileFTP.h"

#include <algorithm>

#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/sockets.h"

namespace RQ {

void fileFTP::reset() {
  connected = false;
  dataStream.close();
  connection.disconnect();
  controlAddress = addressInfo();
}

void fileFTP::open(const std::string& urlText) {
  urlParts parts;
  parseURLOrThrow(parts, urlText);
  open(parts);
}

void fileFTP::open(const urlParts& parts) {
  reset();
  checkAbort();
  url = parts;
  ensureConnected();
  info = connection.stat(url.path);
  if (info.isDirectory && !allowDirectory) throw file_not_found();
  seek(0);
}

void fileFTP::ensureConnected() {
  if (connected) return;
  connection.disconnect();
  connection.connectURL(url, &controlAddress);
  connected = true;
}

void fileFTP::dropConnection() {
  dataStream.close();
  connection.disconnect();
  connected = false;
}

void fileFTP::withRetry(const std::function<void()>& step) {
  retryOnNetworkError(step, [this] { dropConnection(); }, retryBudget);
}

void fileFTP::reopenAt() {
  if (position == info.size) return;
  const bool reused = connected;
  ensureConnected();
  dataStream.close();
  try {
    connection.openRetrieve(url.path, dataStream, position);
  } catch (const invalid_input&) {
    // A control connection kept from open that ends under us (servers close idle
    // connections) reads as a reply cut short. It is taken for a broken connection and
    // tried once more on a fresh one; there a damaged reply is reported as such.
    if (!reused) throw;
    throw network_error("FTP control connection closed");
  }
  dataPosition = position;
  // The retrieval's closing reply stays unread: this control connection is used up.
  connected = false;
}

void fileFTP::syncDataStream() {
  if (dataStream.isOpen()) {
    if (dataPosition == position) return;
    if (position > dataPosition && position - dataPosition < kSkipWindow) {
      const uint64_t distance = position - dataPosition;
      dataStream.skipExact(distance);
      dataPosition += distance;
      return;
    }
  }
  dataStream.close();
  reopenAt();
}

uint64_t fileFTP::readPiece(char* buffer, uint64_t count) {
  uint64_t got = 0;
  withRetry([&] {
    syncDataStream();
    got = dataStream.read(buffer, count);
    if (got == 0) {
      // The data ended before the file's size: the connection broke off. The next try
      // opens a new retrieval at the position.
      throw network_error("FTP data connection ended early");
    }
    position += got;
    dataPosition += got;
  });
  return got;
}

uint64_t fileFTP::read(void* buffer, uint64_t count) {
  char* out = static_cast<char*>(buffer);
  uint64_t done = 0;
  while (done < count && position < info.size) {
    const uint64_t want = std::min({count - done, kReadPiece, info.size - position});
    done += readPiece(out + done, want);
  }
  return done;
}

uint64_t fileFTP::readAvailable(void* buffer, uint64_t count) {
  if (position >= info.size || !dataStream.isOpen() || dataPosition != position) return 0;
  const uint64_t got = dataStream.readAvailable(buffer, std::min(count, info.size - position));
  position += got;
  dataPosition += got;
  return got;
}

void fileFTP::waitReadable() {
  if (position < info.size) syncDataStream();
}

bool fileFTP::isReadable() {
  if (position >= info.size) return true;
  if (!dataStream.isOpen()) return false;
  return dataPosition == position;
}

void fileFTP::seek(uint64_t offset) {
  if (offset > info.size) throw invalid_input("invalid input");
  position = offset;
}

bool fileFTP::getAttribute(std::string&, const char*) { return false; }

fileInfo statFTP(const std::string& url) {
  fileFTP file;
  file.allowDirectory = true;
  file.open(url);
  return file.getInfo();
}

fileInfo statFTPFile(const std::string& url) {
  const fileInfo info = statFTP(url);
  if (info.isDirectory) throw file_not_found();
  return info;
}

}  // namespace RQ

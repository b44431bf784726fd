#pragma once

// One file on an FTP server as a seekable input file, so that code written for local and
// HTTP files can read a remote FTP file from any position. The object keeps its own
// control connection, opens a retrieval at the wanted offset (REST and RETR), skips short
// distances forward on the open data connection instead of starting anew, and survives
// network failures by reconnecting and retrying within a time budget.
//
// A retrieval uses up its control connection (its closing reply stays unread), so every
// new retrieval after the first, for a seek backwards or a long one forwards, logs in
// again.

#include <cstdint>
#include <functional>
#include <string>

#include "rq/addressInfo.h"
#include "rq/fileIn.h"
#include "rq/fileSystem.h"
#include "rq/ftpConnection.h"
#include "rq/netStreamSecure.h"
#include "rq/urlParts.h"

namespace RQ {

class fileFTP : public fileIn {
 public:
  // Reads go to the data connection in pieces of at most this many bytes.
  static constexpr uint64_t kReadPiece = 65536;
  // A forward seek shorter than this is served by skipping on the open data connection.
  static constexpr uint64_t kSkipWindow = 16384;

  fileFTP() = default;
  fileFTP(const fileFTP&) = delete;
  fileFTP& operator=(const fileFTP&) = delete;

  // Connects and logs in, and takes the file's size and time (MLST, or a listing of its
  // folder). A missing file, or a folder unless allowDirectory is set, raises
  // file_not_found; a URL that does not parse invalid_url; a scheme other than "ftp",
  // "ftps" and "ftpes" invalid_input. No data connection is opened yet.
  void open(const urlParts& parts);
  void open(const std::string& urlText);
  // Closes everything; nothing is sent.
  void reset();
  fileInfo getInfo() const { return info; }
  // Runs the step; a network failure drops the connections, and the step runs again
  // after a pause until retryBudget seconds have passed since the start.
  void withRetry(const std::function<void()>& step);

  // Blocks until count bytes or the end of the file. A data connection that breaks (or
  // ends before the file's size) is opened again at the position and the read goes on.
  uint64_t read(void* buffer, uint64_t count) override;
  uint64_t readAvailable(void* buffer, uint64_t count) override;
  void waitReadable() override;
  bool isReadable() override;
  bool canSeek() override { return true; }
  // Only sets the position; a position beyond the size raises invalid_input.
  void seek(uint64_t offset) override;
  uint64_t getPosition() override { return position; }
  uint64_t getSize() override { return info.size; }
  bool getAttribute(std::string& value, const char* name) override;

  double retryBudget = 10.0;
  ftpConnection connection;
  netStreamSecure dataStream;
  // The offset of the next byte the reader gets, and of the next byte dataStream gives.
  uint64_t position = 0;
  uint64_t dataPosition = 0;
  fileInfo info;
  urlParts url;
  // The control connection is logged in and has no reply pending.
  bool connected = false;
  addressInfo controlAddress;
  bool allowDirectory = false;

 private:
  void ensureConnected();
  // Brings dataStream to position: nothing, a skip, or a new retrieval.
  void syncDataStream();
  void reopenAt();
  void dropConnection();
  // One read of at most kReadPiece bytes under withRetry.
  uint64_t readPiece(char* buffer, uint64_t count);
};

// The status of an FTP URL through a temporary fileFTP (folders included).
fileInfo statFTP(const std::string& url);
// statFTP; a folder raises file_not_found.
fileInfo statFTPFile(const std::string& url);

}  // namespace RQ

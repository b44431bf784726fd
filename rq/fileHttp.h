#pragma once

// A document on an HTTP or HTTPS server read as a seekable input file. Reading streams
// the body of one GET; a seek either reads on within the current body or asks anew with a
// Range header; a connection that breaks is resumed at the current position, and network
// failures while opening or seeking are retried for retrySeconds. Created through a
// shared pointer and used by one thread at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "rq/dirEnum.h"
#include "rq/fileIn.h"
#include "rq/httpRequest.h"

namespace RQ {

class icyState;

class fileHttp : public fileIn {
 public:
  // Reads go to the connection in pieces of this size: as large as a reader's usual
  // buffer, so a fast download costs one receive call per 64 KiB rather than per 4 KiB
  // (a piece cut off by a broken connection is asked for again from its start).
  static constexpr uint64_t readStep = 65536;
  // A forward seek of at most this many bytes reads on instead of asking anew.
  static constexpr uint64_t skipWindow = 16384;

  fileHttp();
  ~fileHttp() override;
  fileHttp(const fileHttp&) = delete;
  fileHttp& operator=(const fileHttp&) = delete;

  // Sends the first request (retried on network errors) and takes the size from it.
  void open(const std::string& url, const std::string& method = "GET");

  uint64_t read(void* buffer, uint64_t count) override;
  bool canSeek() override { return rangeSupported; }
  void seek(uint64_t target) override;
  uint64_t getPosition() override { return position; }
  // invalid_input when the server gave no size.
  uint64_t getSize() override;
  // A header of the last reply.
  bool getAttribute(std::string& value, const char* name) override;
  dirEntryInfo fileInfo() const;

  // Asks the server for internet-radio metadata from the next request on (see
  // icyState for settings).
  void enableIcyMetadata(uint64_t settings);
  // Adds the station's description from the last reply; answers whether it had any.
  bool getStationInfo(std::map<std::string, std::string>& out) const;
  // The newest title information ("ARTIST", "TITLE", "URL") and the audio position it
  // came at; false when nothing new arrived.
  bool getStreamMetadata(std::map<std::string, std::string>& out, uint64_t& metadataPosition);

  httpRequest request;
  double retrySeconds = 10.0;
  uint64_t position = UINT64_MAX;
  uint64_t size = UINT64_MAX;
  std::string url;
  std::string method;
  std::unique_ptr<icyState> icy;
  bool icyActive = false;
  bool rangeSupported = false;
  bool firstReplySeen = false;
  uint64_t lastModified = 0;

 private:
  void withRetry(const std::function<void()>& step);
  void requestFrom(uint64_t start);
  // One read from the current body, through the metadata filter when it is active.
  uint64_t readBody(void* buffer, uint64_t count);
  // Resumes at position after the connection broke or the body ended early.
  void resume(bool pause);
};

}  // namespace RQ

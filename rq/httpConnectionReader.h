#pragma once

// The receiving side of one server connection: a read buffer that lives as long as the
// connection (bytes a client sends ahead belong to its next request) and the time
// allowed for reading one request. While a request is being read, reads go through an
// RQ::netStreamDeadline, so a client that trickles its head or body a byte at a time
// cannot hold a worker longer than that time; once the deadline has passed the
// connection cannot read again and the server closes it after its reply.

#include <cstdint>
#include <memory>
#include <vector>

#include "rq/elapsedTimer.h"
#include "rq/streamIn.h"

namespace RQ {

class netStreamBase;
class netStreamDeadline;

class httpConnectionReader : public streamIn {
 public:
  // The connection must outlive the reader.
  explicit httpConnectionReader(netStreamBase& connection);
  ~httpConnectionReader() override;
  httpConnectionReader(const httpConnectionReader&) = delete;
  httpConnectionReader& operator=(const httpConnectionReader&) = delete;

  // Waits (under the connection's own time-out, no deadline) until the next request's
  // first bytes are in the buffer; false when the connection ended first.
  bool waitForRequest();
  // Starts the time for one request; seconds <= 0 sets none. The timer itself is set
  // only when a read has to wait for the network: a request that arrived whole costs
  // none.
  void beginRequest(double seconds);
  // Ends it (idempotent). True when the time had run out at any point.
  bool endRequest();
  // The time of the current request (or an earlier one) ran out.
  bool expired() const;
  // Bytes are waiting in the buffer.
  bool hasBuffered() const { return begin_ < end_; }

  uint64_t read(void* buffer, uint64_t size) override;
  uint64_t readAvailable(void* buffer, uint64_t size) override;
  void waitReadable() override;
  bool isReadable() override;

 private:
  streamIn& source();
  uint64_t takeBuffered(void* buffer, uint64_t size);
  // Reads what the source has (at least one byte unless it ended) into the buffer.
  bool fill();

  netStreamBase& connection_;
  std::unique_ptr<netStreamDeadline> deadline_;
  bool expired_ = false;
  double seconds_ = 0;
  elapsedTimer started_;
  std::vector<unsigned char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace RQ

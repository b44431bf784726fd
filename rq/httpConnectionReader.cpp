#include "rq/httpConnectionReader.h"

#include <algorithm>
#include <cstring>

#include "rq/exceptions.h"
#include "rq/netStreamBase.h"
#include "rq/netStreamDeadline.h"

namespace RQ {

namespace {

// One receive takes up to this much: a whole pipelined burst of small requests, or a
// good piece of a body.
constexpr size_t bufferSize = 16384;

}  // namespace

httpConnectionReader::httpConnectionReader(netStreamBase& connection)
    : connection_(connection), buffer_(bufferSize) {}

httpConnectionReader::~httpConnectionReader() = default;

bool httpConnectionReader::waitForRequest() {
  if (hasBuffered()) return true;
  return fill();
}

void httpConnectionReader::beginRequest(double seconds) {
  endRequest();
  seconds_ = seconds;
  started_.start();
}

bool httpConnectionReader::endRequest() {
  seconds_ = 0;
  if (deadline_) {
    if (deadline_->expired()) expired_ = true;
    // Releasing the deadline releases its timer; a shutdown that raced with it has
    // happened by now and is seen through expired().
    deadline_.reset();
  }
  return expired_;
}

bool httpConnectionReader::expired() const { return expired_ || (deadline_ && deadline_->expired()); }

streamIn& httpConnectionReader::source() {
  if (!deadline_ && seconds_ > 0) {
    const double left = seconds_ - started_.elapsed();
    if (left <= 0) {
      expired_ = true;
      throw network_error_timeout();
    }
    deadline_ = std::make_unique<netStreamDeadline>(connection_, left);
  }
  if (deadline_) return *deadline_;
  return connection_;
}

uint64_t httpConnectionReader::takeBuffered(void* buffer, uint64_t size) {
  const uint64_t count = std::min<uint64_t>(size, end_ - begin_);
  std::memcpy(buffer, buffer_.data() + begin_, count);
  begin_ += count;
  if (begin_ == end_) begin_ = end_ = 0;
  return count;
}

bool httpConnectionReader::fill() {
  streamIn& in = source();
  in.waitReadable();
  uint64_t count = in.readAvailable(buffer_.data(), buffer_.size());
  // A readiness that turned out to be nothing is not the end: the blocking read of one
  // byte tells the two apart.
  if (count == 0) count = in.read(buffer_.data(), 1);
  begin_ = 0;
  end_ = count;
  return count != 0;
}

uint64_t httpConnectionReader::read(void* buffer, uint64_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  uint64_t done = 0;
  while (done < size) {
    if (hasBuffered()) {
      done += takeBuffered(out + done, size - done);
      continue;
    }
    // Large reads go to the source directly, small ones through the buffer.
    if (size - done >= buffer_.size()) {
      const uint64_t count = source().read(out + done, size - done);
      done += count;
      break;
    }
    if (!fill()) break;
  }
  return done;
}

uint64_t httpConnectionReader::readAvailable(void* buffer, uint64_t size) {
  if (size == 0) return 0;
  if (hasBuffered()) return takeBuffered(buffer, size);
  return source().readAvailable(buffer, size);
}

void httpConnectionReader::waitReadable() {
  if (!hasBuffered()) source().waitReadable();
}

bool httpConnectionReader::isReadable() {
  if (hasBuffered()) return true;
  if (deadline_) return deadline_->isReadable();
  return connection_.isReadable();
}

}  // namespace RQ

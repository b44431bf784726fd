#include "rq/netStreamDeadline.h"

#include "rq/exceptions.h"
#include "rq/netStreamBase.h"

namespace RQ {

netStreamDeadline::netStreamDeadline(netStreamBase& connection, double seconds, double connectionTimeout)
    : connection_(connection),
      deadline_(std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds))),
      connectionTimeout_(connectionTimeout) {}

netStreamDeadline::~netStreamDeadline() { connection_.setTimeout(connectionTimeout_); }

void netStreamDeadline::limitWait() {
  const double left = std::chrono::duration<double>(deadline_ - std::chrono::steady_clock::now()).count();
  if (left <= 0) throw network_error_timeout();
  // The time-out convention turns any positive value into at least one millisecond.
  connection_.setTimeout(connectionTimeout_ < 0 || left < connectionTimeout_ ? left : connectionTimeout_);
}

uint64_t netStreamDeadline::read(void* buffer, uint64_t size) {
  // Piece by piece, so that no single wait of a long read outlives the deadline.
  auto* bytes = static_cast<unsigned char*>(buffer);
  uint64_t done = 0;
  while (done < size) {
    limitWait();
    connection_.waitReadable();
    uint64_t count = connection_.readAvailable(bytes + done, size - done);
    // Nothing after a readiness is either the end or a spurious wake-up; a one-byte read
    // (its wait bounded like the others) tells them apart.
    if (count == 0) count = connection_.read(bytes + done, 1);
    if (count == 0) break;
    done += count;
  }
  return done;
}

uint64_t netStreamDeadline::readAvailable(void* buffer, uint64_t size) {
  limitWait();
  return connection_.readAvailable(buffer, size);
}

void netStreamDeadline::waitReadable() {
  limitWait();
  connection_.waitReadable();
}

bool netStreamDeadline::isReadable() { return connection_.isReadable(); }

}  // namespace RQ

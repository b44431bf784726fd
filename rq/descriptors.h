#pragma once

// Bare descriptors of pipes and processes: inheritance by child processes, reads and
// writes with a time-out, and the process-wide handling of standard error and of the
// broken-pipe signal.

#include <cstddef>

namespace RQ {

// Clears the close-on-exec mark when inheritable, sets it otherwise; no call when the
// mark is already right.
void setInheritable(int fd, bool inheritable);

// Reads until size bytes have come or the data ends; answers the count. Each step
// waits with the time-out (seconds; negative: none) and the thread's aborter: a
// quiet descriptor throws RQ::network_error_timeout, an error condition or a failed
// read RQ::network_error.
size_t readWithTimeout(int fd, void* buffer, size_t size, double seconds);
// Writes everything; a descriptor that takes nothing more, an error condition or a
// failed write throws RQ::network_error, a time-out RQ::network_error_timeout.
void writeWithTimeout(int fd, const void* data, size_t size, double seconds);

// A write to a pipe whose reader is gone then fails with EPIPE instead of killing the
// process.
void ignoreSigPipe();

void printToStderr(const char* text);
void printLineToStderr(const char* text);  // adds a line feed

}  // namespace RQ

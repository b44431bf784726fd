/*
 * Carries a module's reports from three pipes to OnData. One thread sleeps until a read end or the
 * stop event is ready and reads what is waiting; Stop joins that thread, drains the pipes on the
 * calling thread and closes them. OnData therefore runs on either thread, but not on both at once.
 */
#include "engine/selftest/CStdReportReader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/os/XEvent.h"
#include "foundation/os/XFdWaitSet.h"

namespace {

// Stream numbers of the pipes in their order.
constexpr int kPipeStreams[3] = {CStdReportReader::kStreamError, CStdReportReader::kStreamInfo,
                                 CStdReportReader::kStreamDebug};

// A zero timeout makes this a pure test that does not wait for input.
bool HasInput(int fd) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace

CStdReportReader::CStdReportReader() : Report(STNStdReport::Silent()) {
  for (auto& pipe : Pipes) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
      pipe[0] = ends[0];
      pipe[1] = ends[1];
    }
  }
  Report = STNStdReport(Pipes[0][1], Pipes[1][1], Pipes[2][1]);
  // Started last, because ReadLoop uses Pipes at once.
  Thread.Start(&CStdReportReader::ThreadProc, this);
}

CStdReportReader::~CStdReportReader() { Stop(); }

void CStdReportReader::Stop() {
  if (Stopped) return;
  Stopped = true;
  // The join comes before the draining, so two threads never read the same pipe.
  Thread.Join();
  // What the module wrote just before the thread saw its stop event is still waiting.
  for (int i = 0; i < 3; ++i)
    if (Pipes[i][0] > 0 && HasInput(Pipes[i][0])) ReadPipe(kPipeStreams[i], Pipes[i][0]);
  for (auto& pipe : Pipes) {
    if (pipe[0] > 0) close(pipe[0]);
    if (pipe[1] > 0) close(pipe[1]);
    pipe[0] = pipe[1] = 0;
  }
  Report = STNStdReport::Silent();
}

// A write may take only part of the bytes, so the loop goes on from there; on an error the rest is
// dropped.
void CStdReportReader::OnData(int, const uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(STDERR_FILENO, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void CStdReportReader::ThreadProc(XEvent* stopEvent, void* self) {
  static_cast<CStdReportReader*>(self)->ReadLoop(stopEvent);
}

void CStdReportReader::ReadLoop(XEvent* stopEvent) {
  const int stopFd = stopEvent ? stopEvent->fd[0] : -1;
  for (;;) {
    XFdWaitSet wait;
    for (const auto& pipe : Pipes)
      if (pipe[1] != 0) wait.AddRead(pipe[0]);
    if (stopFd >= 0) wait.AddRead(stopFd);
    const int ready = wait.Wait();
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) continue;
    for (int i = 0; i < 3; ++i)
      if (Pipes[i][1] != 0 && wait.IsInRead(Pipes[i][0])) ReadPipe(kPipeStreams[i], Pipes[i][0]);
    // Tested after the pipes, so input that became ready together with the stop event is still
    // read.
    if (stopFd >= 0 && wait.IsInRead(stopFd)) return;
  }
}

// Call only when input is waiting, or the first read blocks. With 3000 bytes waiting, the buffer
// grows from 1024 to 2048 to 4096 and OnData gets all 3000 at once.
void CStdReportReader::ReadPipe(int stream, int fd) {
  std::vector<uint8_t> buffer(kReadBuffer);
  size_t used = 0;
  for (;;) {
    if (used == buffer.size()) buffer.resize(buffer.size() * 2);
    const ssize_t n = read(fd, buffer.data() + used, buffer.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (!HasInput(fd)) break;
  }
  if (used == 0) return;
  // Handlers may treat the chunk as a zero-terminated text.
  buffer.resize(used + 1);
  buffer[used] = 0;
  OnData(stream, buffer.data(), used);
}

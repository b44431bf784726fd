#include "encoders/clEncoderProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/NStdReport.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"

struct STEncoderOutputCollector {
  std::mutex Lock;
  std::vector<uint8_t> Bytes;
  int Fd = -1;
  // Set when the owner stops waiting for the end of the output (a child of the
  // program may hold it open after the program itself has gone).
  std::atomic<bool> Abandon{false};
};

namespace {

constexpr size_t kReadPiece = 65536;
// How long the end of the output is awaited after the program has ended.
constexpr int kReaderWaitMs = 20000;
// The pipe into the program: as large as an unprivileged process may make it, so that
// the program finds audio waiting between our looks at it.
constexpr int kPipeBytes = 1 << 20;
constexpr int kMinPauseMicros = 100;
constexpr int kMaxPauseMicros = 20000;

}  // namespace

clEncoderProgram::clEncoderProgram() = default;

clEncoderProgram::~clEncoderProgram() {
  Stop();
  JoinReader();
}

bool clEncoderProgram::Start(const XStrList& args, bool memoryOutput) {
  Stop();
  JoinReader();
  // Writing into a program that has gone must fail the write, not end the converter.
  signal(SIGPIPE, SIG_IGN);
  const int flags = XProcess::kPipeStdin | (memoryOutput ? XProcess::kPipeStdout : 0);
  if (!Process.SpawnWithPipes(args, flags))
    return false;
  // Our end does not block: a blocking write (or a poll) would put this process on the
  // pipe's wait queue, and then every read the program makes wakes us up, a
  // cross-processor wake-up the program pays for on its side of the pipe, thousands of
  // times a minute of audio. Instead we top the pipe up and sleep (WaitForRoom).
  const int in = static_cast<int>(Process.StdinWriter);
  PipeBytes = fcntl(in, F_SETPIPE_SZ, kPipeBytes);
  if (PipeBytes <= 0)
    PipeBytes = fcntl(in, F_GETPIPE_SZ);
  if (PipeBytes <= 0)
    PipeBytes = 65536;
  const int status = fcntl(in, F_GETFL);
  if (status >= 0)
    fcntl(in, F_SETFL, status | O_NONBLOCK);
  PauseMicros = 1000;
  if (memoryOutput) {
    auto collector = std::make_shared<STEncoderOutputCollector>();
    collector->Fd = static_cast<int>(Process.StdoutReader);
    Collector = collector;
    // The descriptor stays the process object's; the reader only reads it, and the
    // process object closes it after the reader has been joined.
    Reader.StartFunction([collector](XEvent*) {
      std::vector<uint8_t> piece(kReadPiece);
      for (;;) {
        pollfd watch{collector->Fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, 50);
        if (ready < 0 && errno != EINTR)
          break;
        if (ready <= 0) {
          if (collector->Abandon.load())
            break;
          continue;
        }
        const ssize_t got = ::read(collector->Fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
          continue;
        if (got <= 0)
          break;
        std::lock_guard<std::mutex> guard(collector->Lock);
        collector->Bytes.insert(collector->Bytes.end(), piece.begin(), piece.begin() + got);
      }
    });
  }
  return true;
}

bool clEncoderProgram::Write(const void* data, uint64_t length) {
  if (Process.StdinWriter < 0)
    return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t wrote = ::write(static_cast<int>(Process.StdinWriter), bytes, length);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote < 0 && errno == EAGAIN) {
      if (!WaitForRoom())
        return false;
      continue;
    }
    if (wrote <= 0)
      return false;
    bytes += wrote;
    length -= static_cast<uint64_t>(wrote);
  }
  return true;
}

bool clEncoderProgram::WaitForRoom() {
  const int in = static_cast<int>(Process.StdinWriter);
  for (;;) {
    const timespec pause{0, static_cast<long>(PauseMicros) * 1000};
    nanosleep(&pause, nullptr);
    int queued = 0;
    if (ioctl(in, FIONREAD, &queued) != 0)
      return true;  // let the write say what is wrong
    // Keep the pipe between a quarter and three quarters full at our next look: a pipe
    // found empty means the program waited for us, a full one that we woke too early.
    if (queued < PipeBytes / 4)
      PauseMicros = std::max(kMinPauseMicros, PauseMicros / 2);
    else if (queued > PipeBytes * 3 / 4)
      PauseMicros = std::min(kMaxPauseMicros, PauseMicros * 2);
    if (queued < PipeBytes)
      return true;
    // Still full: a program that stopped reading; a program that has ended fails
    // the next write with EPIPE.
    if (Process.HasExited())
      return true;
  }
}

clEncoderProgram::Outcome clEncoderProgram::Finish(int waitMs, int* exitCode) {
  int code = -1;
  Outcome outcome = Outcome::Exited;
  if (Process.ProcessId == 0) {
    outcome = Outcome::Failed;
  } else if (!Process.WaitForExit(waitMs, &code)) {
    Stop();
    outcome = Outcome::Overran;
  } else {
    // The program has been reaped: closing the pipes only releases our ends.
    if (code != 0)
      outcome = Outcome::Failed;
  }
  JoinReader();
  Process.Terminate(0);
  if (exitCode)
    *exitCode = code;
  return outcome;
}

void clEncoderProgram::TakeOutput(std::vector<uint8_t>& out) {
  out.clear();
  if (!Collector)
    return;
  std::lock_guard<std::mutex> guard(Collector->Lock);
  out.swap(Collector->Bytes);
}

void clEncoderProgram::Stop() {
  if (Process.ProcessId == 0)
    return;
  if (Process.HasExited())
    return;
  // A polite request first, so that a program may remove its half-written output;
  // then the kill that cannot be refused.
  // The pipes stay open until the reader has been joined.
  kill(Process.ProcessId, SIGTERM);
  if (!Process.WaitForExit(kTermGraceMs, nullptr)) {
    kill(Process.ProcessId, SIGKILL);
    Process.WaitForExit(-1, nullptr);
  }
}

void clEncoderProgram::JoinReader() {
  if (!Reader.Running)
    return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReaderWaitMs);
  while (!Reader.HasFinished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (Collector)
    Collector->Abandon.store(true);
  Reader.JoinRaw();
  Reader.Running = false;
}

XStr clEncoderProgram::DiskFullNote(const XStr& outputPath) {
  struct statvfs disk {};
  const XStr folder = XPath::GetFolder(outputPath);
  if (folder.IsEmpty() || ::statvfs(XNativePath::Encode(folder.p).c_str(), &disk) != 0)
    return XStr();
  if (disk.f_bavail > 0 && (disk.f_files == 0 || disk.f_favail > 0))
    return XStr();
  return XStr(L" : No space left on device");
}

bool clEncoderProgram::FinishReported(int waitMs, bool writeFailed, const FinishTexts& texts,
                                      const STNStdReport& report, const wchar_t* functionName,
                                      const XStr& outputPath) {
  int exitCode = 0;
  switch (Finish(waitMs, &exitCode)) {
    case Outcome::Exited:
      if (!writeFailed)
        return true;
      NStdReport::Error(texts.writeFailed, report, functionName);
      return false;
    case Outcome::Overran:
      NStdReport::Error(texts.overran, report, functionName);
      return false;
    case Outcome::Failed:
      break;
  }
  NStdReport::Error(
      (XStr(L"Error the encoder failed with exit code ") + XStr2Number::Int64_Str(exitCode) + DiskFullNote(outputPath))
          .p,
      report, functionName);
  return false;
}

void clEncoderProgram::HandOut(STAudioBlock& block, std::vector<uint8_t>& out) {
  TakeOutput(out);
  block.Data = out.empty() ? nullptr : out.data();
  block.DataLen = static_cast<uint32_t>(out.size());
}

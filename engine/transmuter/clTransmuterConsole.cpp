/*
 * Gathers what the modules of a run write to two pipes and forwards it to an output and an error
 * stream. A pump thread calls the flush pass until stopped; the closing drain runs the same pass
 * on the stopping thread. One lock serialises the passes, another guards the streams' descriptors
 * and writes, and a pass takes the drain lock before the stream lock. Init must come first, since
 * it makes the pipes that the report record points at.
 */
#include "engine/transmuter/clTransmuterConsole.h"

#include <string>
#include <string_view>

#include "foundation/os/XLockGuard.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"
#include "foundation/text/XStrConv.h"

namespace {

// Left to the pump's pace by design: a module's error written just before the end is
// still collected by the final drain.
constexpr int kPumpIntervalMs = 50;

std::string Utf8Of(const wchar_t* text) {
  std::string bytes;
  if (!text)
    return bytes;
  // The first call only measures, terminating zero included: "abc" gives 4, the buffer grows to 4,
  // and the last resize trims it to 3.
  const size_t withZero = XStrConv::Encode(text, nullptr);
  bytes.resize(withZero);
  XStrConv::Encode(text, bytes.data());
  bytes.resize(withZero - 1);
  return bytes;
}

}  // namespace

clTransmuterConsole::clTransmuterConsole() : outputStream(1), errorStream(2) {}

clTransmuterConsole::~clTransmuterConsole() {
  StopPump();
}

bool clTransmuterConsole::Init(int outputFd, int errorFd, intptr_t debugFd) {
  SetOutputDescriptor(outputFd == -1 ? 1 : outputFd, false);
  SetErrorDescriptor(errorFd == -1 ? 2 : errorFd, false);
  if (!errorPipe.Create(false) || !infoPipe.Create(false)) {
    // Modules must not be handed a record that points at a pipe that was never made.
    report = STNStdReport::Silent();
    return false;
  }
  report = STNStdReport(static_cast<intptr_t>(errorPipe.WriteFd), static_cast<intptr_t>(infoPipe.WriteFd),
                        debugFd);
  return true;
}

bool clTransmuterConsole::OpenErrorFile(const wchar_t* path) {
  XLockGuard hold(streamLock);
  XFile file;
  if (!file.Open(path, XFile::kRead | XFile::kWrite, XFile::kCreateAlways))
    return false;
  // The open file's descriptor passes to the error stream.
  const int fd = file.Fd;
  // Ownership is dropped before Close, or closing the local file would also close the descriptor
  // the error stream is about to take.
  file.OwnsFd = false;
  file.Close();
  errorStream.Close();
  errorStream.Fd = fd;
  errorStream.OwnsFd = true;
  errorStream.Path = path;
  return true;
}

void clTransmuterConsole::SetOutputDescriptor(int fd, bool owned) {
  XLockGuard hold(streamLock);
  outputStream.Attach(fd);
  outputStream.OwnsFd = owned;
}

void clTransmuterConsole::SetErrorDescriptor(int fd, bool owned) {
  XLockGuard hold(streamLock);
  errorStream.Attach(fd);
  errorStream.OwnsFd = owned;
}

int clTransmuterConsole::GetOutputDescriptor() {
  XLockGuard hold(streamLock);
  return outputStream.Fd;
}

int clTransmuterConsole::GetErrorDescriptor() {
  XLockGuard hold(streamLock);
  return errorStream.Fd;
}

bool clTransmuterConsole::StartPump() {
  return pump.Start(&clTransmuterConsole::PumpEntry, this);
}

void clTransmuterConsole::PumpEntry(XEvent* stopEvent, void* self) {
  auto* console = static_cast<clTransmuterConsole*>(self);
  while (!stopEvent->IsSet()) {
    console->FlushMessageQueues();
    stopEvent->Wait(kPumpIntervalMs);
  }
}

void clTransmuterConsole::StopPump() {
  // Joining comes first, so the pump no longer competes for the data and the passes below run on
  // this thread alone.
  pump.Join();
  while (FlushMessageQueues()) {
  }
}

bool clTransmuterConsole::FlushMessageQueues() {
  // Held for the whole pass, so two drains cannot interleave their reads and put lines out of
  // order.
  XLockGuard hold(drainLock);
  bool hadData = false;

  const XMemBuffer* info = infoPipe.ReadEnd.Fd >= 0 ? infoPipe.ReadAvailable(nullptr) : nullptr;
  if (info && info->used > 0) {
    hadData = true;
    const std::string_view lines(reinterpret_cast<const char*>(info->data), info->used);
    // The word counts only at the start of the drained text or right after a line feed, so "No
    // Warning" in mid-line does not set the flag.
    if (lines.rfind("Warning", 0) == 0 || lines.find("\nWarning") != std::string_view::npos)
      warningSeen = true;
    if (CommandFileMode) {
      XLockGuard streams(streamLock);
      WriteBytes(outputStream, info->data, info->used);
    } else if (!Silent) {
      const XStr text = XStr::FromUTF8N(reinterpret_cast<const char*>(info->data), info->used);
      PrintLine(L"", true);
      PrintLine(text.p, true);
    }
  }

  const XMemBuffer* errors = errorPipe.ReadEnd.Fd >= 0 ? errorPipe.ReadAvailable(nullptr) : nullptr;
  if (errors && errors->used > 0) {
    // Set even when Silent discards the text, because StopPump repeats until a pass finds both
    // pipes empty.
    hadData = true;
    // Marked before the write, so the run counts as failed even if the error stream cannot be
    // written.
    errorSeen = true;
    XLockGuard streams(streamLock);
    WriteBytes(errorStream, errors->data, errors->used);
  }
  return hadData;
}

void clTransmuterConsole::PrintLine(const wchar_t* text, bool crlf) {
  std::string line = Utf8Of(text);
  if (crlf)
    line += "\r\n";
  XLockGuard hold(streamLock);
  WriteBytes(outputStream, line.data(), line.size());
}

void clTransmuterConsole::PrintStatus(const wchar_t* text) {
  XStr line(kStatusPrefix);
  line.Append(text);
  PrintLine(line.p, true);
}

// Callers hold streamLock, so the descriptor cannot be swapped between chunks.
bool clTransmuterConsole::WriteBytes(XFile& stream, const void* data, uint64_t length) {
  if (length == 0)
    return true;
  if (stream.Fd < 0)
    return false;
  // XFile takes 32-bit counts; a drained pipe never holds more, but stay exact.
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    // At most 1 GiB per write: 0x50000000 bytes go out as 0x40000000, then 0x10000000.
    const uint32_t chunk = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
    if (!stream.Write(p, chunk))
      return false;
    p += chunk;
    length -= chunk;
  }
  return true;
}

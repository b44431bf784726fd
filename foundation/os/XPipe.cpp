#include "foundation/os/XPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/os/XPosix.h"
#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"

XPipe::XPipe() = default;

XPipe::XPipe(int readFd, int writeFd) { AttachFDs(readFd, writeFd); }

XPipe::~XPipe() {
  Close();
  Buffer.Free();
}

bool XPipe::Create(bool inheritable) {
  Close();
  int ends[2];
  // pipe2 sets close-on-exec atomically: another thread starting a child between
  // pipe and fcntl must not hand it our ends.
  if (pipe2(ends, inheritable ? 0 : O_CLOEXEC) != 0)
    return false;
  ReadFd = ends[0];
  WriteFd = ends[1];
  ReadEnd.Attach(ends[0]);
  WriteEnd.Attach(ends[1]);
  return true;
}

void XPipe::Close() {
  ReadEnd.Close();
  WriteEnd.Close();
  if (ReadFd != -1)
    close(static_cast<int>(ReadFd));
  if (WriteFd != -1)
    close(static_cast<int>(WriteFd));
  ReadFd = -1;
  WriteFd = -1;
}

void XPipe::AttachFDs(int readFd, int writeFd) {
  Close();
  if (readFd != 0)
    ReadEnd.Attach(readFd);
  if (writeFd != 0)
    WriteEnd.Attach(writeFd);
}

void XPipe::AttachStdin() {
  Close();
  ReadEnd.Attach(0);
}

void XPipe::AttachStdout() {
  Close();
  WriteEnd.Attach(1);
}

void XPipe::AttachStderr() {
  Close();
  WriteEnd.Attach(2);
}

int32_t XPipe::Read(void* buffer, uint32_t size, bool* error) {
  return ReadEnd.Read(buffer, size, XFile::kFromCurrent, error);
}

bool XPipe::Write(const void* data, uint32_t length) { return WriteEnd.Write(data, length); }

XMemBuffer* XPipe::ReadAvailable(bool* eof) {
  Buffer.used = 0;
  if (eof)
    *eof = false;
  const int fd = ReadEnd.Fd;
  for (;;) {
    // Linux reports a pipe whose writers have all gone as POLLHUP without POLLIN; the
    // read below then returns 0, which is how the end of the stream shows.
    const short events = XPosix::PollEvents(fd, POLLIN, 0);
    if ((events & (POLLERR | POLLNVAL)) || !(events & (POLLIN | POLLHUP)))
      break;
    // The buffer is made when there is something to read: a pump that finds its pipes
    // empty allocates nothing (on its own thread, a first allocation sets up a whole
    // memory arena).
    if (Buffer.size < 4096 && !Buffer.Alloc(4096))
      return nullptr;
    const ssize_t n = read(fd, Buffer.data + Buffer.used, Buffer.size - Buffer.used);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (eof)
        *eof = true;
      break;
    }
    Buffer.used += static_cast<uint64_t>(n);
    if (Buffer.used >= Buffer.size) {
      Buffer.used = Buffer.size;
      const uint64_t keep = Buffer.used;
      if (!Buffer.Alloc(Buffer.size * 2, true))
        return nullptr;
      Buffer.used = keep;
    }
  }
  return &Buffer;
}

bool XPipe::ReadLines(XStrList& lines) {
  XMemBuffer* got = ReadAvailable(nullptr);
  if (got == nullptr || got->used == 0)
    return false;
  const XStr text = XStr::FromUTF8N(reinterpret_cast<const char*>(got->data), got->used);
  lines.Split(text.p, L"\r\n");
  return true;
}

int XPipe::DetachEnd(int64_t& raw, XFile& end) {
  if (raw == -1)
    return -1;
  // F_DUPFD from 3: the copy never lands on a standard descriptor the parent has
  // closed, where a later spawn would mistake it for its own stdin, stdout or stderr.
  // Like dup, it leaves close-on-exec clear, which is what a child needs.
  const int copy = fcntl(static_cast<int>(raw), F_DUPFD, 3);
  if (copy < 0)
    return -1;
  close(static_cast<int>(raw));
  raw = -1;
  end.Close();
  return copy;
}

int XPipe::DetachReadEnd() { return DetachEnd(ReadFd, ReadEnd); }

int XPipe::DetachWriteEnd() { return DetachEnd(WriteFd, WriteEnd); }

#include "foundation/os/XEvent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/os/XFdWaitSet.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XPosix.h"
#include "foundation/os/XRandom.h"
#include "foundation/text/XStr.h"
#include "foundation/files/XTempFile.h"

namespace {

// The file name is joined to the temporary folder as it is; a slash would let a name
// from a command file point anywhere.
bool IsUsableName(const wchar_t* name) {
  if (name == nullptr)
    return false;
  for (const wchar_t* c = name; *c != 0; ++c)
    if (*c == L'/')
      return false;
  return true;
}

std::string NativeFifoPath(const wchar_t* name) {
  const XStr path = XEvent::GetFifoPath(name);
  return XNativePath::Encode(path.p);
}

int DupOrNone(int fd) { return fd < 0 ? -1 : dup(fd); }

}  // namespace

XEvent::XEvent(const wchar_t* name) { Create(name); }

XEvent::XEvent(const XEvent& other) {
  fd[0] = DupOrNone(other.fd[0]);
  fd[1] = DupOrNone(other.fd[1]);
}

XEvent& XEvent::operator=(const XEvent& other) {
  if (this == &other)
    return *this;
  // Duplicate first: other may share descriptors with nothing else, but closing ours
  // must never be able to close what we are about to copy.
  const int readFd = DupOrNone(other.fd[0]);
  const int writeFd = DupOrNone(other.fd[1]);
  Close();
  fd[0] = readFd;
  fd[1] = writeFd;
  return *this;
}

XEvent::~XEvent() { Close(); }

bool XEvent::OpenNamed(const char* path) {
  // O_NOFOLLOW: the folder may be shared ($TMPDIR), and a planted symbolic link must
  // not turn our event into someone else's file.
  const int readFd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (readFd < 0)
    return false;
  struct stat readInfo;
  if (fstat(readFd, &readInfo) != 0 || !S_ISFIFO(readInfo.st_mode) || readInfo.st_uid != geteuid()) {
    close(readFd);
    errno = EPERM;
    return false;
  }
  fd[0] = readFd;
  // A non-blocking open for writing succeeds only while a reader exists: ours.
  const int writeFd = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (writeFd < 0)
    return false;
  struct stat writeInfo;
  if (fstat(writeFd, &writeInfo) != 0 || writeInfo.st_dev != readInfo.st_dev ||
      writeInfo.st_ino != readInfo.st_ino) {
    // The name was replaced between the two opens.
    close(writeFd);
    errno = EPERM;
    return false;
  }
  fd[1] = writeFd;
  return true;
}

bool XEvent::Create(const wchar_t* name) {
  Close();
  ExistsBefore = false;
  if (name == nullptr) {
    int ends[2];
    if (pipe(ends) != 0)
      return false;
    XPosix::SetNonBlocking(ends[0]);
    XPosix::SetNonBlocking(ends[1]);
    fd[0] = ends[0];
    fd[1] = ends[1];
    return true;
  }
  if (!IsUsableName(name)) {
    errno = EINVAL;
    return false;
  }
  const std::string path = NativeFifoPath(name);
  if (mkfifo(path.c_str(), 0600) != 0 && errno == EEXIST)
    ExistsBefore = true;
  return OpenNamed(path.c_str());
}

bool XEvent::CreateNew(const wchar_t* name) {
  Close();
  if (!IsUsableName(name)) {
    errno = EINVAL;
    return false;
  }
  const std::string path = NativeFifoPath(name);
  if (mkfifo(path.c_str(), 0600) != 0)
    return false;
  if (OpenNamed(path.c_str()))
    return true;
  const int saved = errno;
  Close();
  unlink(path.c_str());
  errno = saved;
  return false;
}

XStr XEvent::CreateUnique(const wchar_t* prefix) {
  const XStr id = XRandom::HexID128();
  if (id.IsEmpty())
    return XStr();
  XStr name(prefix != nullptr ? prefix : L"");
  name += id;
  if (!CreateNew(name.p))
    return XStr();
  return name;
}

void XEvent::DeleteNamed(const wchar_t* name) {
  if (!IsUsableName(name))
    return;
  unlink(NativeFifoPath(name).c_str());
}

XStr XEvent::GetFifoPath(const wchar_t* name) {
  XStr path = XTempFile::GetFolder();
  // Without a temporary folder the bare name would land in the working folder.
  if (path.IsEmpty())
    return path;
  XStr file(L"event-");
  file.Append(name != nullptr ? name : L"");
  XPath::Append(path, file.p);
  return path;
}

void XEvent::Set() {
  // At most one pending byte per setter, so the pipe can never fill and the write can
  // never block or fail for lack of room.
  if (XPosix::CanReadNow(fd[0]))
    return;
  const unsigned char zero = 0;
  ssize_t n;
  do {
    n = write(fd[1], &zero, 1);
  } while (n < 0 && errno == EINTR);
}

bool XEvent::IsSet() const { return XPosix::CanReadNow(fd[0]); }

bool XEvent::Wait(int timeoutMs) const { return XPosix::PollReadable(fd[0], timeoutMs) == 1; }

int XEvent::Drain() {
  // Only read while a byte is there: an event given blocking descriptors through
  // SetHandles must not hang here once it is empty.
  for (;;) {
    if (!XPosix::CanReadNow(fd[0])) {
      errno = EAGAIN;
      return -1;
    }
    unsigned char byte;
    const ssize_t n = read(fd[0], &byte, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n != 1)
      return static_cast<int>(n);
  }
}

bool XEvent::Toggle() {
  if (IsSet()) {
    Drain();
    return false;
  }
  Set();
  return true;
}

int XEvent::WaitEither(const XEvent& other, int timeoutMs) const {
  XFdWaitSet set;
  set.AddRead(fd[0]);
  set.AddRead(other.fd[0]);
  const int result = set.Wait(timeoutMs);
  if (result <= 0)
    return result;
  if (fd[0] >= 0 && set.IsInRead(fd[0]))
    return 1;
  if (other.fd[0] >= 0 && set.IsInRead(other.fd[0]))
    return 2;
  return -1;
}

void XEvent::Close() {
  for (int32_t& end : fd) {
    if (end != -1)
      close(end);
    end = -1;
  }
}

void XEvent::Attach(int readFd, int writeFd) {
  Close();
  if (readFd != -1) {
    fd[0] = readFd;
    XPosix::SetNonBlocking(readFd);
  }
  if (writeFd != -1) {
    fd[1] = writeFd;
    XPosix::SetNonBlocking(writeFd);
  }
}

void XEvent::AttachDup(int readFd, int writeFd) { Attach(DupOrNone(readFd), DupOrNone(writeFd)); }

void XEvent::SetHandles(int readFd, int writeFd) {
  Close();
  fd[0] = readFd;
  fd[1] = writeFd;
}

void XEvent::Detach() {
  fd[0] = -1;
  fd[1] = -1;
}

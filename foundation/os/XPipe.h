#pragma once

#include <cstdint>

#include "foundation/files/XFile.h"
#include "foundation/containers/XMemBuffer.h"

class XStrList;

// An anonymous pipe as two XFile ends plus a growable buffer for draining the read
// end. The XFile ends never own their descriptors: the raw descriptors are what this
// object closes, and only when it made the pipe itself.
class XPipe {
 public:
  XFile ReadEnd;
  XFile WriteEnd;
  int64_t ReadFd = -1;
  int64_t WriteFd = -1;
  XMemBuffer Buffer;

  XPipe();
  // AttachFDs.
  XPipe(int readFd, int writeFd);
  XPipe(const XPipe&) = delete;
  XPipe& operator=(const XPipe&) = delete;
  ~XPipe();

  // Closes, then makes a new pipe; inheritable decides whether both ends survive exec.
  // False (errno set) when the kernel gives no pipe.
  bool Create(bool inheritable);
  void Close();
  // Uses descriptors owned by someone else; 0 stands for none, so descriptor 0 can
  // only be adopted with AttachStdin.
  void AttachFDs(int readFd, int writeFd);
  void AttachStdin();
  void AttachStdout();
  void AttachStderr();

  int32_t Read(void* buffer, uint32_t size, bool* error = nullptr);
  bool Write(const void* data, uint32_t length);
  // Everything the read end holds right now, without waiting, in Buffer (used = the
  // bytes read by this call). eof is set when the writer has gone or reading failed.
  XMemBuffer* ReadAvailable(bool* eof);
  // ReadAvailable as UTF-8 text cut at every CR LF (empty pieces kept). False when
  // nothing was read.
  bool ReadLines(XStrList& lines);

  // Hands one end over for a child process: a duplicate without close-on-exec (and
  // above the standard descriptors); this object closes its own. -1 when there is no
  // such end or the duplicate failed.
  int DetachReadEnd();
  int DetachWriteEnd();

 private:
  static int DetachEnd(int64_t& raw, XFile& end);
};

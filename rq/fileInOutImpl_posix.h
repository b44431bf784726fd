#pragma once

#include <string>

#include "rq/fileInOut.h"
#include "rq/fileSystem.h"

namespace RQ {

// A local file over a descriptor. Every operation first checks that the file is open
// (RQ::bug_check otherwise) and that the thread is not being cancelled
// (RQ::user_abort), so a stopped thread does no more file work.
class fileInOutImpl_posix : public fileInOut {
 public:
  int fd = -1;

  fileInOutImpl_posix() = default;
  ~fileInOutImpl_posix() override;
  fileInOutImpl_posix(const fileInOutImpl_posix&) = delete;
  fileInOutImpl_posix& operator=(const fileInOutImpl_posix&) = delete;

  // Each closes an open descriptor first; new files get mode 0644 and every
  // descriptor is close-on-exec. Failures raise through RQ::throwFileError and leave
  // the object closed.
  void openRead(const char* path);       // existing file, read only
  void openReadWrite(const char* path);  // existing file
  void openAlways(const char* path);     // existing or new, content kept
  void createAlways(const char* path);   // new or emptied
  void createNew(const char* path);      // new only: RQ::file_already_exists
  void openRead(const wchar_t* path);
  void openReadWrite(const wchar_t* path);
  void openAlways(const wchar_t* path);
  void createAlways(const wchar_t* path);
  void createNew(const wchar_t* path);
  // Never fails.
  void close();
  fileInfo getInfo();
  void checkOpen() const;

  // One platform read of at most size bytes (0 at the end of the file).
  uint64_t read(void* buffer, uint64_t size) override;
  bool canSeek() override;
  void seek(uint64_t position) override;
  uint64_t getPosition() override;
  uint64_t getSize() override;
  // Failures are not reported.
  void truncate(uint64_t size) override;
  // One platform write that must store everything.
  void write(const void* data, uint64_t size) override;

 private:
  void openWith(const char* path, int flags);
};

}  // namespace RQ

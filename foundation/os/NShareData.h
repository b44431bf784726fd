#pragma once

#include <cstdint>

class XStr;

// A fixed-size record shared between processes: the whole content of the file
// "NShareData_<name>" in the temporary folder, read and written whole under an
// exclusive flock so that a reader never sees half of a writer's record. The converter
// publishes its running count of encoded bytes through one.
class NShareData {
 public:
  int32_t fd = -1;
  // The record's length in bytes.
  int32_t size = 0;
  // This object holds the exclusive lock right now.
  bool locked = false;

  NShareData() = default;
  NShareData(const wchar_t* name, int32_t recordSize, bool* success = nullptr, bool* reused = nullptr);
  NShareData(const NShareData&) = delete;
  NShareData& operator=(const NShareData&) = delete;
  ~NShareData();

  // Opens or creates the file (mode 0600). A file of exactly recordSize bytes keeps
  // its content (reused true); any other length is made recordSize zero bytes. False
  // when the file cannot be opened or examined, is not a plain file of this user, or
  // the name holds '/'.
  bool Open(const wchar_t* name, int32_t recordSize, bool* reused = nullptr);
  // The whole record at offset 0; true when all size bytes moved. Without a lock held
  // through Lock, each call takes and releases the lock itself.
  bool Write(const void* record);
  bool Read(void* buffer);
  // Hold the lock over several Reads and Writes.
  bool Lock();
  bool Unlock();
  bool IsOpen() const { return fd != -1; }
  void Close();

  // The record file's path; empty when there is no temporary folder.
  static XStr GetPath(const wchar_t* name);

 private:
  bool Transfer(void* buffer, bool writing);
};

#pragma once

#include <cstdint>

// One file stored on a destination. The same 44 packed bytes (little-endian) are the
// in-memory element of a folder's list and a record of "FileList-<id>.fl", so a record is
// read and written without conversion.
//
// A record whose Size and SourceModified are both zero is a removal record: it cancels
// the live entry of its SourceHash in its folder when the file is loaded.
#pragma pack(push, 1)
struct STFileOnDevice {
  int64_t SourceHash;      // the source's key in the library index; the sort key
  int64_t DeviceNameHash;  // the stored name's key in the engine's device-name store
  int64_t Size;            // bytes of the stored file
  int64_t SourceModified;  // the source's modification time when stored (100-ns ticks since 1601)
  int32_t FolderIndex;     // 0 the main selection, 1 to 5 the smart selections; 0..1000
  // The stored file's modification time as the destination gave it when the record was
  // made (a back end's own stamp, compared only with what the same back end reads later);
  // 0 where the destination keeps none and in lists written before the time was kept,
  // whose files are then known by their size alone.
  int64_t Reserved;

  bool IsRemoval() const { return Size == 0 && SourceModified == 0; }
};
#pragma pack(pop)

static_assert(sizeof(STFileOnDevice) == 44, "the file list's records are 44 bytes");

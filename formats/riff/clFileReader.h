#pragma once

#include <cstdint>

#include "foundation/files/XFile.h"

// Reads exactly size bytes at the current position of file. A read of a regular file
// may still come back short (a signal, a network volume): the reads go on until the
// count is in; false when the file ends first or a read fails.
bool ReadFileFully(XFile& file, void* buffer, uint64_t size);

// What the readers of local files of uncompressed audio share, whatever their chunk
// layout: the module's descriptor adopted (not owned) in File, whole reads, seeks to any
// offset, and the seek to the first block before decoding. Core is the format's reader
// core (the WAVE core or one derived from it); a format's file reader derives from
// clFileReader<Core> and adds its chunk parser and its tags.
template <class Core>
class clFileReader : public Core {
 public:
  XFile File;

 protected:
  bool ReadRaw(void* buffer, uint32_t size) override { return ReadFileFully(File, buffer, size); }

  bool SeekSource(uint64_t offset) override {
    return offset <= static_cast<uint64_t>(INT64_MAX) && File.Seek(static_cast<int64_t>(offset), 0);
  }

  bool PositionForDecoding() override {
    this->Debug(L"Setting Position in File", L"PrepareToDecodeAudio");
    if (!SeekSource(this->ReadPosition)) {
      this->Error(L"Error SetPosition returned false.", L"PrepareToDecodeAudio");
      return false;
    }
    return true;
  }
};

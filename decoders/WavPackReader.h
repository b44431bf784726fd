#pragma once

#include <cstdint>

#include <wavpack/wavpack.h>

class XFile;
class XFileHTTP;

// The WavPack library reads through a table of callbacks; this class is the id those
// callbacks get. It reads the project's file layer, so that a ".wv" over http works as
// a local file does (forward only: a stream cannot seek). The byte the library pushes
// back while it hunts for a block header is kept here, which a stream needs since it
// cannot step back.
class WavPackReader {
 public:
  // Over an open source (local file or http stream); the source stays the caller's.
  explicit WavPackReader(XFileHTTP* source) : Source(source), Plain(nullptr) {}
  // Over a plain local file, for the verifier of freshly written files.
  explicit WavPackReader(XFile* file) : Source(nullptr), Plain(file) {}

  // The tables handed to the library; each callback answers as the library expects when
  // its id is null.
  static WavpackStreamReader64 Table64;
  static WavpackStreamReader Table32;

  int32_t Read(void* data, int32_t count);
  int64_t Tell();
  // origin: 0 start, 1 end, 2 current (the file layer's numbering). 0 on success, -1
  // when the source cannot go there.
  int Seek(int64_t offset, int origin);
  int PushBack(int c);
  int64_t Length();
  bool CanSeek() const;
  int CloseSource();
  // A read since the last seek found the end of the source: a block the library could
  // not read whole there is one the file was cut in, not a damaged one.
  bool EndReached() const { return Ended; }

 private:
  XFileHTTP* Source;
  XFile* Plain;
  int Pushed = -1;
  bool Ended = false;
};

#include "decoders/WavPackReader.h"

#include <cstdio>

#include "foundation/net/XFileHTTP.h"

namespace {

WavPackReader* Of(void* id) {
  return static_cast<WavPackReader*>(id);
}

int32_t ReadBytes(void* id, void* data, int32_t count) {
  return id == nullptr ? 0 : Of(id)->Read(data, count);
}

int32_t WriteBytes(void*, void*, int32_t) {
  return 0;
}

int64_t GetPos64(void* id) {
  return id == nullptr ? -1 : Of(id)->Tell();
}

uint32_t GetPos32(void* id) {
  return id == nullptr ? static_cast<uint32_t>(-1) : static_cast<uint32_t>(Of(id)->Tell());
}

int SetPosAbs64(void* id, int64_t position) {
  return id == nullptr ? 1 : Of(id)->Seek(position, 0);
}

int SetPosAbs32(void* id, uint32_t position) {
  return id == nullptr ? 1 : Of(id)->Seek(position, 0);
}

// The library's SEEK_SET, SEEK_CUR and SEEK_END to the file layer's 0 (start), 2
// (current) and 1 (end).
int Origin(int mode) {
  switch (mode) {
    case SEEK_CUR:
      return 2;
    case SEEK_END:
      return 1;
    default:
      return 0;
  }
}

int SetPosRel64(void* id, int64_t delta, int mode) {
  return id == nullptr ? 1 : Of(id)->Seek(delta, Origin(mode));
}

int SetPosRel32(void* id, int32_t delta, int mode) {
  return id == nullptr ? 1 : Of(id)->Seek(delta, Origin(mode));
}

int PushBackByte(void* id, int c) {
  return id == nullptr ? EOF : Of(id)->PushBack(c);
}

int64_t GetLength64(void* id) {
  return id == nullptr ? 0 : Of(id)->Length();
}

uint32_t GetLength32(void* id) {
  if (id == nullptr)
    return 0;
  const int64_t length = Of(id)->Length();
  return length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
}

int SourceCanSeek(void* id) {
  return id != nullptr && Of(id)->CanSeek() ? 1 : 0;
}

int TruncateHere(void*) {
  return 0;
}

int CloseFile(void* id) {
  return id == nullptr ? 0 : Of(id)->CloseSource();
}

}  // namespace

WavpackStreamReader64 WavPackReader::Table64 = {ReadBytes,  WriteBytes,   GetPos64, SetPosAbs64, SetPosRel64,
                                                PushBackByte, GetLength64, SourceCanSeek,  TruncateHere, CloseFile};

WavpackStreamReader WavPackReader::Table32 = {ReadBytes,    GetPos32,    SetPosAbs32, SetPosRel32,
                                              PushBackByte, GetLength32, SourceCanSeek,     nullptr};

int32_t WavPackReader::Read(void* data, int32_t count) {
  if (count <= 0 || data == nullptr)
    return 0;
  auto* next = static_cast<uint8_t*>(data);
  int32_t done = 0;
  if (Pushed >= 0) {
    *next++ = static_cast<uint8_t>(Pushed);
    Pushed = -1;
    ++done;
  }
  // A stream (and a signal, for a file) may hand over fewer bytes than asked: the
  // library takes a short read for the end of the file, so keep reading.
  while (done < count) {
    bool failed = false;
    const uint32_t want = static_cast<uint32_t>(count - done);
    const int32_t got = Source != nullptr ? Source->Read(next, want, XFile::kFromCurrent, &failed)
                                          : Plain->Read(next, want, XFile::kFromCurrent, &failed);
    if (failed || got <= 0) {
      Ended = Ended || !failed;
      break;
    }
    next += got;
    done += got;
  }
  return done;
}

int64_t WavPackReader::Tell() {
  const int64_t position = Source != nullptr ? Source->Tell() : Plain->Tell();
  if (position < 0)
    return -1;
  return Pushed >= 0 ? position - 1 : position;
}

int WavPackReader::Seek(int64_t offset, int origin) {
  if (origin == 2 && Pushed >= 0)
    offset -= 1;
  Pushed = -1;
  Ended = false;
  const bool done = Source != nullptr ? Source->Seek(offset, origin) : Plain->Seek(offset, origin);
  return done ? 0 : -1;
}

int WavPackReader::PushBack(int c) {
  // One byte of room, as with ungetc: a second push without a read in between fails.
  if (c == EOF || Pushed >= 0)
    return EOF;
  Pushed = c & 0xFF;
  return c;
}

int64_t WavPackReader::Length() {
  bool failed = false;
  const int64_t size = Source != nullptr ? Source->GetSize(&failed) : Plain->GetSize(&failed);
  return failed || size < 0 ? 0 : size;
}

bool WavPackReader::CanSeek() const {
  return Source != nullptr ? Source->Seekable : Plain != nullptr;
}

int WavPackReader::CloseSource() {
  Pushed = -1;
  Ended = false;
  if (Source != nullptr)
    Source->Close();
  else if (Plain != nullptr)
    Plain->Close();
  return 1;
}

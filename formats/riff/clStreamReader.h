#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/STNStdReport.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/net/XFileHTTP.h"
#include "foundation/text/XStr.h"

// What the readers of uncompressed audio over http and https share, whatever their chunk
// layout: the stream is read strictly forward and walked once up to the audio by the
// format's own chunk parser (Walk), chunks before the audio are read and dropped, audio
// whose length the header leaves open runs to the clean end of the stream, and no tags
// are read. Core is the format's reader core (the WAVE core or one derived from it); a
// format's stream reader derives from clStreamReader<Core> and adds its Walk.
template <class Core>
class clStreamReader : public Core {
 public:
  // A chunk before the audio is read to step over it; a larger one means a stream this
  // reader cannot walk.
  static constexpr uint64_t kMaxSkippedChunk = 10000000;
  // The audio end of a stream whose audio chunk states no length: beyond any stream.
  static constexpr uint64_t kUnknownLengthSpan = 4294967295000ull;

  XFileHTTP* Stream = nullptr;
  // The audio chunk gave no length on a stream that cannot seek: the audio runs to the
  // end of the stream.
  bool UnknownLength = false;

 protected:
  // Keeps the stream (not owned) and the range; nothing is read yet.
  void Keep(XFileHTTP* stream, const STNStdReport& report, int64_t rangeStart, int64_t rangeEnd) {
    this->Report = report;
    Stream = stream;
    this->RangeStart = rangeStart;
    this->RangeEnd = rangeEnd;
  }

  // The format's chunk parser: reads up to the first byte of the audio.
  virtual bool Walk() = 0;

  // A stream can be walked once: what the walk found (or its failure) stands.
  bool WalkOnce() {
    if (!Walked) {
      Walked = true;
      WalkResult = Walk();
    }
    return WalkResult;
  }

  bool ReadRaw(void* buffer, uint32_t size) override {
    if (Stream == nullptr)
      return false;
    bool failed = false;
    const int32_t got = Stream->Read(buffer, size, XFile::kFromCurrent, &failed);
    return !failed && got >= 0 && static_cast<uint32_t>(got) == size;
  }

  // Audio of unknown length ends where the stream ends cleanly: the stream tells a server
  // that closed after the last byte from a read that failed or was cut.
  bool ReadToStreamEnd(void* buffer, uint32_t size, uint32_t& got) {
    got = 0;
    if (Stream == nullptr)
      return false;
    bool failed = false;
    const int32_t n = Stream->Read(buffer, size, XFile::kFromCurrent, &failed);
    if (failed || n < 0)
      return false;
    got = static_cast<uint32_t>(n);
    return true;
  }

  // Reads and drops count bytes of the stream.
  bool Skip(uint64_t count) {
    uint8_t scratch[65536];
    while (count > 0) {
      const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, sizeof scratch));
      if (!ReadRaw(scratch, piece))
        return false;
      count -= piece;
    }
    return true;
  }

  // Steps over a chunk of size bytes that the walk does not read; false after an error
  // line naming fn.
  bool SkipChunk(uint64_t size, const wchar_t* fn) {
    if (size > kMaxSkippedChunk) {
      this->Error(L"Error unknown Chunk too large for streaming.", fn);
      return false;
    }
    if (!Skip(size)) {
      this->Error(L"Error cannot read unknown chunk from file.", fn);
      return false;
    }
    return true;
  }

  // Chunks start at even offsets: a chunk of odd size is followed by a pad byte, read
  // when the stream still has it (position counts it then).
  void SkipPadByte(uint64_t size, uint64_t& position) {
    uint8_t pad;
    if ((size & 1) != 0 && ReadRaw(&pad, 1))
      ++position;
  }

  bool CanSetPosition() override { return Stream != nullptr && Stream->Seekable; }

  bool SeekSource(uint64_t offset) override {
    return Stream != nullptr && offset <= static_cast<uint64_t>(INT64_MAX) &&
           Stream->Seek(static_cast<int64_t>(offset), 0);
  }

  int64_t PositionMs(uint64_t bytesFromStart) const override {
    return UnknownLength ? 0 : Core::PositionMs(bytesFromStart);
  }

  int64_t ReportedLengthMs() const override { return UnknownLength ? 0 : this->LengthMs(); }

  // Has the format's chunks up to the audio, walking the stream the first time.
  virtual bool ReachAudio() = 0;

  // Always an empty tag collection (the summary is emptied too), once the chunks before
  // the audio were read.
  const XMemBuffer* NoTags(XStr& summary) {
    summary = L"";
    this->TagBlob.Free();
    if (!ReachAudio())
      return nullptr;
    this->Tags.Tags.DeleteAll();
    if (!this->Tags.ToRawData(this->TagBlob))
      return nullptr;
    return &this->TagBlob;
  }

 private:
  bool Walked = false;
  bool WalkResult = false;
};

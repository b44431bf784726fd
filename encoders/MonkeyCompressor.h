#pragma once
// The small part of the Monkey's Audio compressor interface the "Monkey's Audio" encoder
// talks to: the file interface the compressor writes through, the compressor itself and
// its factory. No Monkey's Audio compressor library exists for this system, so the
// factory answers none with kErrorCompressorUnavailable; a compressor linked in later
// takes its place behind the same calls.

#include <cstdint>

#include "engine/pcm/WaveFormatRecords.h"

namespace APE {

// Error codes of the compressor.
inline constexpr int kErrorIORead = 1000;
inline constexpr int kErrorIOWrite = 1001;
inline constexpr int kErrorInsufficientMemory = 2000;
inline constexpr int kErrorCompressorUnavailable = 3003;

// Where the seek position is counted from.
enum class SeekMethod { Begin, Current, End };

// The file the compressor writes: the caller's implementation.
class CIO {
 public:
  CIO() = default;
  virtual ~CIO() = default;
  CIO(const CIO&) = delete;
  CIO& operator=(const CIO&) = delete;

  virtual int Open(const wchar_t* name, bool readOnly) = 0;
  virtual int Close() = 0;
  virtual int Read(void* buffer, uint32_t count, uint32_t* bytesRead) = 0;
  virtual int Write(const void* buffer, uint32_t count, uint32_t* bytesWritten) = 0;
  // Moves to the kept seek position, counted as the kept seek method says.
  virtual int Seek() = 0;
  virtual int Create(const wchar_t* name) = 0;
  virtual int Delete() = 0;
  virtual int SetEOF() = 0;
  virtual unsigned char* GetBuffer(int* bufferBytes) = 0;
  virtual int64_t GetPosition() = 0;
  virtual int64_t GetSize() = 0;
  virtual int GetName(wchar_t* buffer) = 0;

  void SetSeekPosition(int64_t position, SeekMethod method) {
    SeekPosition = position;
    Method = method;
  }

 protected:
  int64_t SeekPosition = 0;
  SeekMethod Method = SeekMethod::Begin;
};

class IAPECompress {
 public:
  virtual ~IAPECompress() = default;
  // Starts a stream into io; maxAudioBytes -1 when the length is unknown; headerBytes -1
  // lets the compressor make the WAV header restored on decompression.
  virtual int StartEx(CIO* io, const tWAVEFORMATEX* format, int64_t maxAudioBytes, int level,
                      const void* headerData, int64_t headerBytes) = 0;
  virtual int AddData(const void* data, int64_t bytes) = 0;
  virtual int Finish(const void* terminatingData, int64_t terminatingBytes, int64_t wavTerminatingBytes) = 0;
};

// The compressor, or null with the reason in error.
IAPECompress* CreateIAPECompress(int* error);

}  // namespace APE

#pragma once
// The Monkey's Audio compressor's file interface over the system's file class, so that
// the compressor reaches the disk only through XFile.

#include <cstdint>

#include "encoders/MonkeyCompressor.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XStr.h"

class MonkeyFileIO_Encoder : public APE::CIO {
 public:
  // Characters GetName's buffer holds, the terminating zero included.
  static constexpr int kNameBufferChars = 4096;

  MonkeyFileIO_Encoder() = default;
  ~MonkeyFileIO_Encoder() override;

  int Open(const wchar_t* name, bool readOnly) override;
  int Close() override;
  int Read(void* buffer, uint32_t count, uint32_t* bytesRead) override;
  int Write(const void* buffer, uint32_t count, uint32_t* bytesWritten) override;
  int Seek() override;
  int Create(const wchar_t* name) override;
  int Delete() override;
  int SetEOF() override;
  unsigned char* GetBuffer(int* bufferBytes) override;
  int64_t GetPosition() override;
  int64_t GetSize() override;
  int GetName(wchar_t* buffer) override;

 private:
  XFile File;
  XStr Name;
};

/*
 * Adapts XFile to the file interface the compressor calls, turning its results into the
 * interface's codes, with 0 for success. Open and Create drop a file already held and remember the
 * name, which Delete and GetName use later. Reads and writes go on from the current position,
 * which Seek moves and SetEOF cuts at.
 */
#include "encoders/MonkeyFileIO_Encoder.h"

#include <algorithm>
#include <cstring>

#include "foundation/files/XPath.h"

MonkeyFileIO_Encoder::~MonkeyFileIO_Encoder() {
  File.Close();
}

int MonkeyFileIO_Encoder::Open(const wchar_t* name, bool readOnly) {
  File.Close();
  Name = name != nullptr ? name : L"";
  File.Open(Name.p, readOnly ? XFile::kRead : XFile::kRead | XFile::kWrite, XFile::kOpenExisting);
  // The descriptor decides success; 0 is a valid one, so only negative values mean failure.
  return File.Fd >= 0 ? 0 : -1;
}

int MonkeyFileIO_Encoder::Close() {
  File.Close();
  return 0;
}

int MonkeyFileIO_Encoder::Read(void* buffer, uint32_t count, uint32_t* bytesRead) {
  bool failed = false;
  // A zero count never touches the file. A short read without failure also returns 0, so callers
  // must look at *bytesRead.
  const int32_t got = count > 0 ? File.Read(buffer, count, XFile::kFromCurrent, &failed) : 0;
  if (bytesRead != nullptr)
    *bytesRead = got > 0 ? static_cast<uint32_t>(got) : 0;
  return failed || got < 0 ? APE::kErrorIORead : 0;
}

int MonkeyFileIO_Encoder::Write(const void* buffer, uint32_t count, uint32_t* bytesWritten) {
  if (count == 0) {
    if (bytesWritten != nullptr)
      *bytesWritten = 0;
    return 0;
  }
  const bool written = File.Write(buffer, count);
  if (bytesWritten != nullptr)
    *bytesWritten = written ? count : 0;
  return written ? 0 : APE::kErrorIOWrite;
}

// Method and SeekPosition come from the base class and must be set before this call.
int MonkeyFileIO_Encoder::Seek() {
  // XFile's origins: 0 start, 1 end, 2 current position.
  const int origin = Method == APE::SeekMethod::Begin ? 0 : Method == APE::SeekMethod::End ? 1 : 2;
  File.Seek(SeekPosition, origin);
  return 0;
}

int MonkeyFileIO_Encoder::Create(const wchar_t* name) {
  File.Close();
  Name = name != nullptr ? name : L"";
  File.Open(Name.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways);
  return File.Fd >= 0 ? 0 : -1;
}

int MonkeyFileIO_Encoder::Delete() {
  File.Close();
  return XPath::DeleteFile(Name) ? 0 : -1;
}

int MonkeyFileIO_Encoder::SetEOF() {
  const int64_t position = File.Tell();
  return position >= 0 && File.Truncate(position) ? 0 : -1;
}

unsigned char* MonkeyFileIO_Encoder::GetBuffer(int* bufferBytes) {
  if (bufferBytes != nullptr)
    *bufferBytes = 0;
  return nullptr;
}

int64_t MonkeyFileIO_Encoder::GetPosition() {
  return File.Tell();
}

int64_t MonkeyFileIO_Encoder::GetSize() {
  return File.GetSize();
}

int MonkeyFileIO_Encoder::GetName(wchar_t* buffer) {
  if (buffer == nullptr)
    return 0;
  // A longer name is cut to 4095 characters, which leaves room for the terminating zero.
  const size_t length = std::min<size_t>(static_cast<size_t>(std::max(0, Name.Length())), kNameBufferChars - 1);
  std::memcpy(buffer, Name.p, length * sizeof(wchar_t));
  buffer[length] = 0;
  return 0;
}

#include "formats/riff/clChunkFile.h"

#include <algorithm>

#include "engine/NStdReport.h"

namespace {

// Longest single XFile read.
constexpr uint64_t kReadPiece = 0x40000000;

}  // namespace

clChunkFile::clChunkFile() : Report(STNStdReport::Silent()) {}

bool clChunkFile::ReadExact(void* buffer, uint64_t count) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, kReadPiece));
    bool failed = false;
    const int32_t got = Read(p, piece, kFromCurrent, &failed);
    if (failed) ReadFailed = true;
    if (failed || got <= 0) return false;
    p += got;
    count -= static_cast<uint64_t>(got);
  }
  return true;
}

void clChunkFile::Debug(const wchar_t* message, const wchar_t* function) const {
  NStdReport::Debug(message, Report, function, true);
}

void clChunkFile::Information(const wchar_t* message, const wchar_t* function) const {
  NStdReport::Information(message, Report, function);
}

void clChunkFile::Error(const wchar_t* message, const wchar_t* function) const {
  NStdReport::Error(message, Report, function);
}

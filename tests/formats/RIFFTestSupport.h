#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/STNStdReport.h"
#include "formats/riff/clRIFFHandler.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XStr.h"

using Bytes = std::vector<uint8_t>;

// Three in-memory files standing in for the report descriptors, read back whole.
class ReportCapture {
 public:
  ReportCapture() {
    error_ = memfd_create("errors", MFD_CLOEXEC);
    info_ = memfd_create("info", MFD_CLOEXEC);
    debug_ = memfd_create("debug", MFD_CLOEXEC);
  }
  ~ReportCapture() {
    for (int fd : {error_, info_, debug_})
      if (fd >= 0) close(fd);
  }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  STNStdReport Report() const { return STNStdReport(error_, info_, debug_); }
  std::string Errors() const { return ReadAll(error_); }
  std::string Infos() const { return ReadAll(info_); }
  std::string Trace() const { return ReadAll(debug_); }

 private:
  static std::string ReadAll(int fd) {
    std::string all;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
      const ssize_t n = pread(fd, buffer, sizeof buffer, at);
      if (n <= 0) break;
      all.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    return all;
  }
  int error_ = -1;
  int info_ = -1;
  int debug_ = -1;
};

// Little-endian RIFF bytes built up piece by piece.
class RiffBytes {
 public:
  RiffBytes& Tag(const char* fourcc) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(fourcc[i]));
    return *this;
  }
  RiffBytes& U16(uint16_t v) {
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  RiffBytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  RiffBytes& U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  RiffBytes& Fill(size_t n, uint8_t value) {
    bytes.insert(bytes.end(), n, value);
    return *this;
  }
  RiffBytes& Raw(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  // A whole chunk: header, n payload bytes of the given value, pad byte when n is odd.
  RiffBytes& Chunk(const char* fourcc, uint32_t n, uint8_t value = 0) {
    Tag(fourcc).U32(n).Fill(n, value);
    if (n & 1) bytes.push_back(0);
    return *this;
  }
  // A 16-byte PCM "fmt " chunk.
  RiffBytes& Fmt(uint16_t channels, uint32_t rate, uint16_t bits) {
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return Tag("fmt ").U32(16).U16(1).U16(channels).U32(rate).U32(rate * align).U16(align).U16(bits);
  }
  // Sets the RIFF size field to the length behind it.
  RiffBytes& FixRiffSize() {
    const uint32_t size = static_cast<uint32_t>(bytes.size() - 8);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    return *this;
  }

  Bytes bytes;
};

inline uint32_t ReadLe32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline uint64_t ReadLe64(const Bytes& b, size_t at) {
  return static_cast<uint64_t>(ReadLe32(b, at)) | (static_cast<uint64_t>(ReadLe32(b, at + 4)) << 32);
}

inline std::string FourCC(const Bytes& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The identifiers of a handler's table, in order, e.g. "fmt |LIST|JUNK|data".
inline std::string ChunkIds(const clRIFFHandler& handler) {
  std::string ids;
  for (int64_t i = 0; i < handler.Chunks.Count(); ++i) {
    if (i) ids += "|";
    ids += clRIFFHandler::FourCCToText(handler.Chunks.GetAt(i)->ID).GetUTF8();
  }
  return ids;
}

// The chunks a fresh scan of the file on disk finds, as "id:size" items: what any other
// reader of the file would see.
inline std::string RescanLayout(const std::string& path) {
  XFile file;
  if (!file.OpenAnsi(path.c_str(), XFile::kRead, XFile::kOpenExisting, false, true)) return "<open failed>";
  ReportCapture capture;
  clRIFFHandler handler;
  if (!handler.Initialize(file.Fd, capture.Report())) return "<scan failed>";
  std::string layout;
  for (int64_t i = 0; i < handler.Chunks.Count(); ++i) {
    const STRIFFChunk* chunk = handler.Chunks.GetAt(i);
    if (i) layout += "|";
    layout += clRIFFHandler::FourCCToText(chunk->ID).GetUTF8();
    layout += ":" + std::to_string(chunk->Size);
  }
  if (!capture.Errors().empty()) layout += " errors: " + capture.Errors();
  return layout;
}

// Runs a shell command and returns its standard output; exit status in *status.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return output;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int rc = pclose(pipe);
  if (status) *status = rc;
  return output;
}

// A file that may not grow: every write past its length fails as on a full disk.
class GrowthRefused {
 public:
  explicit GrowthRefused(uint64_t length) {
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = static_cast<rlim_t>(length);
    ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~GrowthRefused() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  bool ok = false;

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

#include "decoders/OggStreamEnd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/NStdReport.h"
#include "foundation/files/XFile.h"

namespace {

constexpr size_t kHeaderBytes = 27;
constexpr uint8_t kEndOfStream = 0x04;

bool IsCapture(const uint8_t* p, size_t available) {
  return available >= 5 && std::memcmp(p, "OggS", 4) == 0 && p[4] == 0;
}

int64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = v << 8 | p[i];
  return static_cast<int64_t>(v);
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Walks the pages from bytes[at] to the end; false when it meets something that is no
// page before it has passed two whole pages (a capture pattern inside a packet passes for
// one page now and then, hardly ever for two in a row).
bool Walk(const uint8_t* bytes, size_t size, size_t at, OggStreamEnd::STResult& result) {
  OggStreamEnd::STResult r;
  bool lastEnds = false;
  int pages = 0;
  while (at < size) {
    const size_t left = size - at;
    if (left < 4 ? std::memcmp(bytes + at, "OggS", left) != 0 : !IsCapture(bytes + at, left)) {
      // Junk behind the pages (a tag some program appended): the pages before it count.
      if (pages < 2)
        return false;
      break;
    }
    if (left < kHeaderBytes || left < kHeaderBytes + bytes[at + 26]) {
      // A page header cut off by the end of the file.
      if (left >= 18 && pages > 0 && Le32(bytes + at + 14) == r.LastSerial)
        r.CutGranule = Le64(bytes + at + 6);
      lastEnds = false;
      r.Known = pages > 0;
      result = r;
      return pages > 0;
    }
    const uint8_t segments = bytes[at + 26];
    size_t length = kHeaderBytes + segments;
    for (uint8_t i = 0; i < segments; ++i)
      length += bytes[at + kHeaderBytes + i];
    if (length > left) {
      // The last page, cut off inside its body.
      if (pages > 0 && Le32(bytes + at + 14) == r.LastSerial)
        r.CutGranule = Le64(bytes + at + 6);
      r.Known = pages > 0;
      result = r;
      return pages > 0;
    }
    ++pages;
    r.LastGranule = Le64(bytes + at + 6);
    r.LastSerial = Le32(bytes + at + 14);
    lastEnds = (bytes[at + 5] & kEndOfStream) != 0;
    at += length;
  }
  r.Known = pages > 0;
  r.Complete = lastEnds;
  result = r;
  return pages > 0;
}

}  // namespace

OggStreamEnd::STResult OggStreamEnd::Scan(const uint8_t* bytes, size_t size) {
  STResult result;
  if (bytes == nullptr)
    return result;
  // The first page boundary of the tail starts a walk to the end. A capture pattern
  // inside a packet leads a walk into bytes that are no page, and the next one is tried.
  for (size_t at = 0; at + 4 <= size; ++at) {
    if (IsCapture(bytes + at, size - at) && Walk(bytes, size, at, result))
      return result;
  }
  return STResult();
}

OggStreamEnd::STResult OggStreamEnd::Read(XFile& file) {
  const int64_t restore = file.Tell();
  const int64_t size = file.GetSize();
  STResult result;
  if (size <= 0 || restore < 0)
    return result;
  const size_t count = static_cast<size_t>(std::min<int64_t>(size, static_cast<int64_t>(kTailBytes)));
  std::vector<uint8_t> tail(count);
  size_t got = 0;
  if (file.Seek(size - static_cast<int64_t>(count), XFile::kFromStart)) {
    while (got < count) {
      const int32_t n = file.Read(tail.data() + got, static_cast<uint32_t>(count - got), XFile::kFromCurrent);
      if (n <= 0)
        break;
      got += static_cast<size_t>(n);
    }
  }
  if (got == count)
    result = Scan(tail.data(), count);
  file.Seek(restore, XFile::kFromStart);
  return result;
}

void OggStreamEnd::ReportCutShort(const STResult& end, const STNStdReport& report, const wchar_t* functionName) {
  if (!end.Known || end.Complete)
    return;
  // An Ogg stream states no length of its own, and a page the end tears off names only
  // how far that one page went: how much of the stream is missing cannot be known.
  NStdReport::Information(L"Warning: The audio ends without the last page of its stream; the file is cut short.",
                          report, functionName);
}

// The text the codec self test reads from outside: a test vector's manifest fetched from
// the test-vector server, and the error stream of a module as the report reader splits
// it into lines. The first input byte picks the mode:
//  - 0: the rest is a manifest. Only its first 1023 bytes count, so anything behind
//    them changes nothing; the digest text never keeps blanks at either end;
//  - 1: the rest goes down a report reader's error pipe in up to three writes. What it
//    collects holds no CR, and there are no more lines than the input has CRs plus
//    three (a write may end inside a line).
#include <unistd.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/selftest/CStdReportGrabErrors.h"
#include "engine/selftest/SelfTest.h"
#include "foundation/text/XStr.h"

namespace {

bool Same(const SelfTest::Manifest& a, const SelfTest::Manifest& b) {
  return a.numSamples == b.numSamples && a.lenMS == b.lenMS && XStr::CompareStatic(a.md5.p, b.md5.p) == 0;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

void CheckManifest(const uint8_t* data, size_t size) {
  const SelfTest::Manifest m = SelfTest::ParseManifest(data, size);
  const size_t limit = static_cast<size_t>(SelfTest::kManifestBytes);
  if (size > limit) FUZZ_CHECK(Same(m, SelfTest::ParseManifest(data, limit)));
  std::string longer(reinterpret_cast<const char*>(data), size);
  longer.resize(limit, '\0');
  longer += "\nnumSamples: 99\nlenMS: 99\nmd5: 99\n";
  FUZZ_CHECK(Same(m, SelfTest::ParseManifest(longer.data(), longer.size())));
  if (!m.md5.IsEmpty()) {
    FUZZ_CHECK(!IsBlank(m.md5.p[0]));
    FUZZ_CHECK(!IsBlank(m.md5.p[m.md5.Length() - 1]));
  }
}

void CheckErrorLines(const uint8_t* data, size_t size) {
  // A pipe holds 64 KB: keep the writer from waiting on a slow reader for long.
  if (size > 16384) size = 16384;
  CStdReportGrabErrors reader;
  const int fd = static_cast<int>(reader.Report.hFileError);
  if (fd <= 0) return;
  const size_t cuts[3] = {size / 3, size / 3, size - 2 * (size / 3)};
  size_t done = 0;
  for (size_t part : cuts) {
    while (part > 0) {
      const ssize_t n = write(fd, data + done, part);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
      part -= static_cast<size_t>(n);
    }
  }
  reader.Stop();
  const XStrList lines = reader.GetErrors();
  size_t crs = 0;
  for (size_t i = 0; i < size; ++i) crs += data[i] == '\r';
  FUZZ_CHECK(static_cast<size_t>(lines.Count()) <= crs + 3);
  for (int64_t i = 0; i < lines.Count(); ++i) FUZZ_CHECK(lines.GetAt(i)->FindChar(L'\r') == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0)
    CheckManifest(data + 1, size - 1);
  else
    CheckErrorLines(data + 1, size - 1);
  return 0;
}

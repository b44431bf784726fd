// Machine-readable listing lines (MLSD and MLST facts).
//
// The input is split into lines as a listing arrives (LF ends a line, CR dropped). Every
// line parses or raises the library's input or overflow error, nothing else; a parsed
// line's name is exactly the text after the first blank that ends its facts; a fact time
// that reads, reads again the same; a parsed entry converts to file information or is
// refused, never with another error than the time's.
#include <cstdint>
#include <string>

#include "FtpListingLines.h"
#include "FuzzSupport.h"
#include "rq/exceptions.h"
#include "rq/ftpConnection.h"

namespace {

void CheckEntry(const std::string& line, const RQ::ftpFacts& facts) {
  FUZZ_CHECK(line.size() >= facts.name.size() + 1);
  FUZZ_CHECK(line.compare(line.size() - facts.name.size(), facts.name.size(), facts.name) == 0);
  FUZZ_CHECK(line[line.size() - facts.name.size() - 1] == ' ');
  FUZZ_CHECK(facts.linkTarget.empty());
  bool timeReads = false;
  uint64_t time = 0;
  if (!facts.modify.empty()) {
    try {
      time = RQ::ftpConnection::parseFactTime(facts.modify);
      timeReads = true;
    } catch (const RQ::invalid_input&) {
    }
    if (timeReads) FUZZ_CHECK(RQ::ftpConnection::parseFactTime(facts.modify) == time);
  }
  RQ::fileInfo info;
  try {
    const bool taken = RQ::ftpConnection::factsToInfo(facts, info);
    FUZZ_CHECK(taken == (facts.type == "file" || facts.type == "dir"));
    if (taken && !info.isDirectory) {
      FUZZ_CHECK(info.size == facts.size);
      if (timeReads) FUZZ_CHECK(info.writeTime == time);
    }
    if (taken && info.isDirectory) FUZZ_CHECK(info.size == 0 && info.writeTime == 0);
  } catch (const RQ::invalid_input&) {
    FUZZ_CHECK(facts.type == "file" && !facts.modify.empty() && !timeReads);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzListingLines<RQ::invalid_input, RQ::overflow>(data, size, RQ::ftpConnection::parseFactsLine, CheckEntry);
  return 0;
}

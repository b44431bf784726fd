// Long listing lines (LIST) in the Unix forms (with and without the group column, a
// time or a year, links) and the DOS form of IIS and Windows servers.
//
// Every line parses or raises one of the three errors a listing passes over (input,
// overflow, invalid server response); a parsed entry is a file, a folder or a link with
// a name that is a tail of the line, a link's target is cut off its name, and its fact
// time is empty or fourteen digits that read as a time without error.
#include <cstdint>
#include <string>

#include "FtpListingLines.h"
#include "FuzzSupport.h"
#include "rq/exceptions.h"
#include "rq/ftpConnection.h"

namespace {

void CheckEntry(const std::string& line, const RQ::ftpFacts& facts) {
  FUZZ_CHECK(facts.type == "file" || facts.type == "dir" || facts.type == "link");
  FUZZ_CHECK(!facts.name.empty() || facts.type == "link");
  FUZZ_CHECK(line.find(facts.name) != std::string::npos);
  if (facts.type != "link") {
    FUZZ_CHECK(facts.linkTarget.empty());
    FUZZ_CHECK(line.compare(line.size() - facts.name.size(), facts.name.size(), facts.name) == 0);
  } else {
    FUZZ_CHECK(line.compare(line.size() - facts.linkTarget.size(), facts.linkTarget.size(), facts.linkTarget) == 0);
  }
  FUZZ_CHECK(facts.modify.empty() || facts.modify.size() == 14);
  for (char c : facts.modify) FUZZ_CHECK(c >= '0' && c <= '9');
  RQ::fileInfo info;
  const bool taken = RQ::ftpConnection::factsToInfo(facts, info);
  FUZZ_CHECK(taken == (facts.type != "link"));
  if (taken && !info.isDirectory) FUZZ_CHECK(info.size == facts.size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzListingLines<RQ::invalid_input, RQ::overflow, RQ::ftp_error_invalid_server_response>(
      data, size, RQ::ftpConnection::parseListLine, CheckEntry);
  return 0;
}

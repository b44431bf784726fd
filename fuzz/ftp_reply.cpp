// The FTP client's reading of a server's replies: single and multi-line replies, list
// replies (FEAT), the login sequence, and the mapping of a reply to an exception.
//
// The first byte picks what runs: bits 0-1 reply after reply (0), list replies (1) or a
// whole login (2, 3: the feature cache is shared within one of eight server names),
// bit 2 the Windows-1252 character set. The rest is everything the server says, read
// through a socket pair. The reader raises only its own errors, never keeps a line longer
// than its cap or a reply of more lines than its cap, and ends at the end of the input.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ScriptedReplyFeed.h"
#include "rq/exceptions.h"
#include "rq/ftpConnection.h"
#include "rq/ftpLineChannel.h"

namespace {

bool IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Every mapped failure is one of the library's own exceptions.
void CheckMapping(const RQ::ftpReply& reply) {
  try {
    RQ::ftpConnection::throwReplyError(reply);
  } catch (const RQ::ftp_error& e) {
    FUZZ_CHECK(e.what()[0] != 0);
  } catch (const RQ::file_access_error&) {
  }
  RQ::ftpConnection::isPositiveReply(reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::AllocationCap cap(size + 65536);
  const uint8_t settings = data[0];
  fuzz::ScriptedReplyFeed feed(data + 1, size - 1);
  if (!feed.Ok()) return 0;
  RQ::ftpConnection connection;
  const int mode = settings & 3;
  try {
    feed.Attach(connection, "fuzz-" + std::to_string((settings >> 3) & 7), mode >= 2);
  } catch (const RQ::ftp_error&) {
    return 0;
  } catch (const RQ::file_access_error&) {
    return 0;
  } catch (const RQ::invalid_input&) {
    return 0;
  } catch (const RQ::network_error&) {
    return 0;
  }
  if (mode >= 2) {
    FUZZ_CHECK(connection.isConnected());
    return 0;
  }
  connection.lineChannel()->legacyCharset = (settings & 4) != 0;
  size_t replies = 0;
  try {
    for (;;) {
      if (mode == 0) {
        const RQ::ftpReply reply = connection.readReply();
        FUZZ_CHECK(IsDigits(reply.code));
        // A line holds at most 1024 bytes; Windows-1252 may take up to three per byte.
        FUZZ_CHECK(reply.code.size() + reply.text.size() <= 3 * RQ::ftpLineChannel::kMaxLineLength);
        CheckMapping(reply);
      } else {
        const std::vector<std::string> lines = connection.readListReply("FEAT", "211");
        FUZZ_CHECK(lines.size() < RQ::ftpConnection::kMaxReplyLines);
        for (const std::string& line : lines) FUZZ_CHECK(line.size() <= 3 * RQ::ftpLineChannel::kMaxLineLength);
      }
      FUZZ_CHECK(++replies <= size);
    }
  } catch (const RQ::invalid_input&) {
  } catch (const RQ::ftp_error&) {
  } catch (const RQ::file_access_error&) {
  }
  return 0;
}

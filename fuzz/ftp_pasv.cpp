// The FTP client's reading of PASV and EPSV answers, which decide where data connections
// go.
//
// The first byte picks the answer (bit 0: EPSV) and whether another data host is allowed
// (bit 1); the rest is the answer's text. Parsing either gives an address of four numbers
// of 0 to 255 and a port of 1 to 65535 that reads back the same when written out again,
// or raises the FTP error. Through a connection, a data host other than the control
// connection's own is never chosen unless allowed.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "ScriptedReplyFeed.h"
#include "rq/exceptions.h"
#include "rq/ftpConnection.h"
#include "rq/ftpPassiveReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  fuzz::AllocationCap cap(size + 65536);
  const uint8_t settings = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (settings & 1) {
    try {
      const RQ::ftpPassiveAddress address = RQ::parseEpsvReply(text);
      FUZZ_CHECK(address.host.empty());
      FUZZ_CHECK(address.port != 0);
      FUZZ_CHECK(RQ::parseEpsvReply("(|||" + std::to_string(address.port) + "|)").port == address.port);
    } catch (const RQ::ftp_error& e) {
      FUZZ_CHECK(std::string(e.what()) == "FTP: Invalid EPSV reply");
    }
    return 0;
  }
  try {
    const RQ::ftpPassiveAddress address = RQ::parsePasvReply(text);
    FUZZ_CHECK(address.port != 0);
    unsigned a[4];
    char end;
    FUZZ_CHECK(std::sscanf(address.host.c_str(), "%3u.%3u.%3u.%3u%c", &a[0], &a[1], &a[2], &a[3], &end) == 4);
    for (unsigned v : a) FUZZ_CHECK(v <= 255);
    std::string again = "(" + std::to_string(a[0]) + "," + std::to_string(a[1]) + "," + std::to_string(a[2]) + "," +
                        std::to_string(a[3]) + "," + std::to_string(address.port / 256) + "," +
                        std::to_string(address.port % 256) + ")";
    const RQ::ftpPassiveAddress back = RQ::parsePasvReply(again);
    FUZZ_CHECK(back.host == address.host && back.port == address.port);
  } catch (const RQ::ftp_error& e) {
    FUZZ_CHECK(std::string(e.what()) == "FTP: Invalid PASV reply");
  }

  // The same answer through a connection. Its control stream is a socket pair, which has
  // no address: the data host is then the server's name unless another host is allowed.
  if (text.find_first_of("\r\n") != std::string::npos) return 0;
  const std::string reply = "227 " + text + "\r\n";
  fuzz::ScriptedReplyFeed feed(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
  if (!feed.Ok()) return 0;
  RQ::ftpConnection connection;
  connection.setAllowForeignDataHost((settings & 2) != 0);
  feed.Attach(connection, "fuzz-pasv", false);
  try {
    const auto address = connection.passiveAddress();
    if (!(settings & 2)) FUZZ_CHECK(address.first == "fuzz.invalid");
    FUZZ_CHECK(!address.second.empty() && address.second != "0");
  } catch (const RQ::ftp_error&) {
  } catch (const RQ::invalid_input&) {
  }
  return 0;
}

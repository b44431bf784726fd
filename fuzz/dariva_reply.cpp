// What the dariva2000 app sends back over its command channel: a stream of replies, each
// a map of zero-ended texts ended by an empty key. They are read as the back end reads
// them, checked for "error", taken as a folder listing, and their values read as the
// numbers of the protocol. A reply that is read holds no more pairs or bytes than the
// limits allow, encodes back to bytes that read back to the same map, and a listing has
// no more entries than the reply has names.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "rq/exceptions.h"
#include "rq/streamInMemRef.h"
#include "sync/destinations/DarivaProtocol.h"
#include "sync/destinations/clRemotePath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  RQ::streamInMemRef in(bytes, size);
  DarivaProtocol::ReplyReader reader(in);
  // A few replies in a row, as a session delivers them.
  for (int reply = 0; reply < 4; ++reply) {
    DarivaProtocol::CommandMap map;
    try {
      map = reader.Next();
    } catch (const RQ::invalid_input&) {
      return 0;
    }
    FUZZ_CHECK(map.size() <= DarivaProtocol::kMaxReplyPairs);
    uint64_t total = 0;
    size_t names = 0;
    for (const auto& [key, value] : map) {
      FUZZ_CHECK(!key.empty());
      total += key.size() + value.size();
      if (key.size() > 5 && key.compare(key.size() - 5, 5, "-name") == 0) ++names;
      for (int bits : {32, 64}) {
        try {
          const uint64_t number = DarivaProtocol::ReadNumber(value, bits);
          FUZZ_CHECK(bits == 64 || number <= UINT32_MAX);
          FUZZ_CHECK(value.find_first_not_of("0123456789") == std::string::npos);
        } catch (const RQ::invalid_input&) {
          FUZZ_CHECK(value.find_first_not_of("0123456789") != std::string::npos);
        } catch (const RQ::overflow&) {
          FUZZ_CHECK(value.size() >= 10);
        }
      }
      const std::string joined = clRemotePath::Join(clRemotePath::Split(key));
      FUZZ_CHECK(!joined.empty() && joined[0] == '/');
    }
    FUZZ_CHECK(total <= DarivaProtocol::kMaxReplyBytes);

    const std::string again = DarivaProtocol::Encode(map);
    RQ::streamInMemRef back(again.data(), again.size());
    FUZZ_CHECK(DarivaProtocol::ReadReply(back) == map);

    try {
      DarivaProtocol::CheckReply(map);
      FUZZ_CHECK(map.count("error") == 0);
    } catch (const errorRemote&) {
      FUZZ_CHECK(map.count("error") == 1);
    }
    try {
      const DarivaProtocol::Listing listing = DarivaProtocol::ParseListing(map);
      FUZZ_CHECK(listing.size() <= names);
      for (const auto& [name, entry] : listing) FUZZ_CHECK(entry.Size >= 0 && entry.Created >= 0);
    } catch (const RQ::invalid_input&) {
    } catch (const RQ::overflow&) {
    }
  }
  return 0;
}

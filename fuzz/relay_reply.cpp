// What the relay sends back to a request: the header lines of its reply (up to the first
// blank line) and the body. "Validation", the Ping status and the reply body (its
// Content-CRC and its collection of items) are read as the relay client reads them.
// A body that is accepted holds at most the item limit, and writing its items out again
// gives a body that is accepted again with the same items; counts are never negative.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XStrList.h"
#include "sync/destinations/RemoteRelay.h"
#include "tags/NTag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > RemoteRelay::kMaxReplyBytes + 65536) return 0;
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  const size_t blank = input.find("\r\n\r\n");
  const std::string head = input.substr(0, blank);
  const std::string body = blank == std::string::npos ? std::string() : input.substr(blank + 4);

  XStrList headers;
  const XStr text = XStr::FromUTF8N(head.data(), head.size());
  headers.Split(text.p, L"\r\n");

  int64_t validation = 0;
  RemoteRelay::ReadValidation(headers, validation);

  for (bool wantName : {false, true}) {
    STRelayStatus status;
    status.WantName = wantName;
    XStr why;
    if (RemoteRelay::ReadStatus(headers, status, why)) {
      FUZZ_CHECK(status.CmdsInList >= 0 && status.SourcePickupResponse >= 0 && status.Paired >= 0 &&
                 status.CommandWaitingForDest >= 0);
      FUZZ_CHECK(why.IsEmpty());
      if (!wantName) FUZZ_CHECK(status.SyncName.IsEmpty());
      for (int i = 0; i < status.SyncName.Length(); ++i) FUZZ_CHECK(status.SyncName.p[i] >= 0x20);
    } else {
      FUZZ_CHECK(!why.IsEmpty());
    }
  }

  NTag reply;
  bool crcMatched = true;
  XStr why;
  const bool ok = RemoteRelay::ReadReplyBody(headers, reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                                             reply, crcMatched, why);
  FUZZ_CHECK(ok == why.IsEmpty());
  if (!crcMatched) FUZZ_CHECK(!ok);
  if (ok) {
    FUZZ_CHECK(reply.Count() <= RemoteRelay::kMaxReplyItems);
    XMemBuffer again;
    FUZZ_CHECK(reply.ToRawDataUTF8(again));
    NTag reread;
    XStr whyAgain;
    if (reply.Count() > 0) {
      FUZZ_CHECK(RemoteRelay::ParseMessage(again.data, again.used, reread, whyAgain));
      FUZZ_CHECK(reread.Count() == reply.Count());
      for (int64_t i = 0; i < reply.Count(); ++i) {
        FUZZ_CHECK(reread.GetAt(i)->Data.size == reply.GetAt(i)->Data.size);
        FUZZ_CHECK(reread.GetAt(i)->Name == reply.GetAt(i)->Name);
      }
    }
  }
  return 0;
}

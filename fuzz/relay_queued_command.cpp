// A reply the remote device left in the relay's queue for this computer: one collection
// of items in the UTF-8 raw form, read strictly, and then every reader of the remote
// destination and the relay client applied to it: the existence answers ("FI%d" and
// "FE%d" over a list of 40 checks), the free space, the stored file's name, and a
// block's file and block numbers. Only checks the answers name within the list are
// marked; a name taken for storing is short and free of control characters.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/containers/XList.h"
#include "sync/destinations/RemoteRelay.h"
#include "sync/destinations/STFileCheck.h"
#include "sync/destinations/clFileAccessRemote.h"
#include "tags/NTag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > RemoteRelay::kMaxReplyBytes) return 0;
  NTag reply;
  XStr why;
  const bool ok = RemoteRelay::ParseMessage(bytes, size, reply, why);
  FUZZ_CHECK(ok == why.IsEmpty());
  if (!ok) {
    // What could be read of a malformed reply is still bounded by its bytes.
    FUZZ_CHECK(static_cast<uint64_t>(reply.Count()) <= size / 4 + 1);
    return 0;
  }
  FUZZ_CHECK(reply.Count() <= RemoteRelay::kMaxReplyItems);

  std::vector<STFileCheck> checks(40);
  XList items;
  for (STFileCheck& c : checks) items.Add(&c);
  XStr whyNot;
  if (clFileAccessRemote::ApplyExistenceReply(reply, items, whyNot)) {
    FUZZ_CHECK(whyNot.IsEmpty());
  } else {
    FUZZ_CHECK(!whyNot.IsEmpty());
    for (const STFileCheck& c : checks) FUZZ_CHECK(!c.NeedsSync);
  }

  int64_t value = 0;
  if (RemoteRelay::ParseDecimal(reply.GetTag(L"DestFreeSpace"), value)) {
    const XStr again = XStr(static_cast<long long>(value));
    int64_t reread = 0;
    FUZZ_CHECK(RemoteRelay::ParseDecimal(again, reread) && reread == value);
  }
  for (const wchar_t* name : {L"UnqiueFileID", L"BlockID", L"CmdID"}) {
    int64_t number = 0;
    RemoteRelay::ParseDecimal(reply.GetTag(name), number);
  }
  const XStr stored = reply.GetTag(L"RetFileToNoDevicePath");
  if (clFileAccessRemote::UsableDeviceName(stored)) {
    FUZZ_CHECK(stored.Length() <= clFileAccessRemote::kMaxDeviceName);
    for (int i = 0; i < stored.Length(); ++i) FUZZ_CHECK(stored.p[i] >= 0x20 && stored.p[i] != 0x7f);
  }
  return 0;
}

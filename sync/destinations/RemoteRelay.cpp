#include "sync/destinations/RemoteRelay.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XFile.h"
#include "foundation/net/XHTTPRequest.h"
#include "foundation/os/XEvent.h"
#include "foundation/os/XSys.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XBase64.h"
#include "foundation/text/XStr2Number.h"
#include "rq/aborter.h"
#include "rq/randomBytes.h"
#include "sync/SyncLog.h"
#include "sync/destinations/XFileTransferThrottle.h"
#include "tags/NTag.h"
// zlib's CRC-32, opened on first use; after the other headers (it renames crc32).
#include "tags/processing/ZlibFunctions.h"

namespace {

// Where the program's own settings live (the engine makes this the default key).
constexpr const wchar_t* kSettingsHive = L"HKCU";
constexpr const wchar_t* kSettingsKey = L"Software\\Lindqvar\\Orbisync";

// Between two reads of the reply queue while a command waits for its reply.
constexpr uint32_t kCommandPollMs = 2000;
// Between two passes of an upload.
constexpr uint32_t kUploadPassMs = 500;
// A device's error text is written to the log as one line of at most this length.
constexpr int kMaxErrorText = 512;
// The error of an upload that a reply the relay keeps at the head of its queue stopped.
constexpr const wchar_t* kBlockedText = L"The relay keeps a reply it cannot take away at the head of its queue";
// A command id the relay can be asked to remove: printable and short.
constexpr int kMaxCommandIdLength = 64;
// A reply's id that is not one of ours is still sent back to drop the reply, up to this
// length.
constexpr int kMaxCarriedCommandIdLength = 256;

std::atomic<RemoteRelay::Clock*> g_clock{nullptr};

// The counters every sync of the process shares. Both start at a random number, drawn
// when first used: the relay's queues outlive a process, and another process (a restarted
// program, the driver beside the application) may speak for the same pairing, so numbers
// that restarted at the same place would let one process take another's replies for its
// own. The numbers stay positive 32-bit decimals, as the relay and the device read them;
// the start leaves 2^30 numbers before a counter comes round again.
std::mutex g_countersLock;
struct Counters {
  int32_t Command = 0;
  int32_t File = 0;
};

Counters& SeededCounters() {
  static Counters counters = [] {
    uint32_t start[2] = {0, 0};
    RQ::randomBytes(start, sizeof start);
    Counters seeded;
    seeded.Command = static_cast<int32_t>(start[0] & 0x3FFFFFFF) + 1;
    seeded.File = static_cast<int32_t>(start[1] & 0x3FFFFFFF) + 1;
    return seeded;
  }();
  return counters;
}

int32_t Next(int32_t& counter) {
  counter = counter == INT32_MAX ? 1 : counter + 1;
  return counter;
}

uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

XStr Decimal(int64_t value) { return XStr2Number::Int64_Str(value); }

void ClearTags(NTag& tags) { tags.Tags.DeleteAll(); }

// An event without descriptors, to copy from: a new event would make a pipe of its own.
const XEvent& ClosedEvent() {
  static const XEvent closed = [] {
    XEvent event;
    event.Close();
    return event;
  }();
  return closed;
}

// The watch of the calling thread's aborter that the socket waits take: a stop request
// ends an exchange at once.
class AbortWatch {
public:
  AbortWatch() {
    if (RQ::aborter* current = RQ::getCurrentAborter()) {
      event_.AttachDup(current->readFd, -1);
      if (event_.fd[0] >= 0) active_ = true;
    }
  }
  const XEvent* Event() const { return active_ ? &event_ : nullptr; }

private:
  XEvent event_{ClosedEvent()};
  bool active_ = false;
};

// A text from the device fit for one log line: control characters become blanks and it
// is cut to a sane length.
XStr OneLine(const XStr& text) {
  XStr line;
  for (int i = 0; i < text.Length() && i < kMaxErrorText; ++i) {
    const wchar_t c = text.p[i];
    line.AppendChar((c < 0x20 || c == 0x7f) ? L' ' : c);
  }
  return line;
}

// A command id that can stand in a header and be matched: printable ASCII, not empty.
bool UsableCommandId(const XStr& id) {
  if (id.IsEmpty() || id.Length() > kMaxCommandIdLength) return false;
  for (int i = 0; i < id.Length(); ++i)
    if (id.p[i] <= 0x20 || id.p[i] >= 0x7f) return false;
  return true;
}

// A command id as a key of the commands an upload sent.
std::wstring IdText(const XStr& id) { return std::wstring(id.p ? id.p : L"", static_cast<size_t>(id.Length())); }

// Whether a reply answers one of the block commands an upload sent (issued: command id ->
// block), and which block: it carries the id of such a command, and the file id and the
// block of that command; a block count it carries is the upload's. A reply of another
// upload (an earlier one, or another process's that counted its files alike) names
// another command, whatever file id it gives.
bool AnswersBlock(NTag& reply, const std::map<std::wstring, int64_t>& issued, const XStr& fileId, int64_t count,
                  int64_t& block) {
  const auto found = issued.find(IdText(reply.GetTag(L"CmdID")));
  if (found == issued.end() || !(reply.GetTag(L"UnqiueFileID") == fileId)) return false;
  int64_t number = -1;
  if (!RemoteRelay::ParseDecimal(reply.GetTag(L"BlockID"), number) || number != found->second) return false;
  if (reply.FindTag(L"BlockTotalCount")) {
    int64_t total = -1;
    if (!RemoteRelay::ParseDecimal(reply.GetTag(L"BlockTotalCount"), total) || total != count) return false;
  }
  block = number;
  return true;
}

// A command id that can go back to the relay in a header line as it stands, to take a
// reply away: no control characters, no blank at either end (a header value loses
// those), bounded. Empty is one: a reply without a "CmdID" is asked for with an empty one.
bool CarriableCommandId(const XStr& id) {
  if (id.Length() > kMaxCarriedCommandIdLength) return false;
  for (int i = 0; i < id.Length(); ++i)
    if (id.p[i] < 0x20 || id.p[i] == 0x7f) return false;
  if (id.Length() > 0 && (id.p[0] == L' ' || id.p[id.Length() - 1] == L' ')) return false;
  return true;
}

// The status fields of a Ping: counts that are no number or out of range are malformed.
bool ReadCount(const XStrList& headers, const wchar_t* name, int32_t& value, XStr& why) {
  const XStr text = XHTTPRequest::FindHeader(headers, name, L"");
  value = 0;
  if (text.IsEmpty()) return true;
  int64_t number = 0;
  if (!RemoteRelay::ParseDecimal(text, number) || number < 0 || number > INT32_MAX) {
    why = XStr::PrintFStatic(L"\"%s\" is not a count", name);
    return false;
  }
  value = static_cast<int32_t>(number);
  return true;
}

}  // namespace

// --- the clock ---

uint64_t RemoteRelay::Clock::NowMs() {
  // A steady clock: a wall clock set back would make an upload look stalled for hours.
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

bool RemoteRelay::Clock::SleepOrAbort(uint32_t ms) {
  // Without an aborter nothing can cancel the wait, and the library's pause would not
  // wait at all.
  if (!RQ::getCurrentAborter()) {
    XSys::SleepMs(ms);
    return false;
  }
  return RQ::sleepOrAbort(static_cast<double>(ms) / 1000.0);
}

void RemoteRelay::SetClock(Clock* clock) { g_clock = clock; }

RemoteRelay::Clock& RemoteRelay::CurrentClock() {
  static Clock real;
  Clock* clock = g_clock;
  return clock ? *clock : real;
}

// --- counters, CRC, numbers ---

int32_t RemoteRelay::NextCommandNumber() {
  std::lock_guard<std::mutex> guard(g_countersLock);
  return Next(SeededCounters().Command);
}

int32_t RemoteRelay::NextFileNumber() {
  std::lock_guard<std::mutex> guard(g_countersLock);
  return Next(SeededCounters().File);
}

uint32_t RemoteRelay::Crc32(const void* bytes, uint64_t length) {
  if (!ZlibFunctions::Load(nullptr)) return 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* p = static_cast<const Bytef*>(bytes);
  while (length > 0) {
    const uInt piece = length > (1u << 30) ? (1u << 30) : static_cast<uInt>(length);
    crc = crc32(crc, p, piece);
    p += piece;
    length -= piece;
  }
  return static_cast<uint32_t>(crc);
}

XStr RemoteRelay::CrcText(uint32_t crc) { return XStr2Number::NumToHexStrFixed(crc, 8).Upper(); }

bool RemoteRelay::ParseDecimal(const XStr& text, int64_t& value) {
  value = 0;
  int i = 0;
  const bool negative = text.Length() > 0 && text.p[0] == L'-';
  if (negative) ++i;
  if (i >= text.Length()) return false;
  uint64_t magnitude = 0;
  for (; i < text.Length(); ++i) {
    const wchar_t c = text.p[i];
    if (c < L'0' || c > L'9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - L'0');
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return false;
  }
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// --- settings ---

RemoteRelay::RemoteRelay(XFile* log) : log_(log), address_(kDefaultAddress) {}

XStr RemoteRelay::AddressSetting() {
  XStr address;
  bool missing = true;
  XRegistry::GetString(address, kAddressSetting, kSettingsHive, kSettingsKey, &missing);
  address.TrimLeft();
  address.TrimRight();
  if (missing || address.IsEmpty()) return XStr(kDefaultAddress);
  return address;
}

XStr RemoteRelay::AddressFor(uint32_t serverNumber) const {
  XStr address(address_);
  address.Replace(L"%d", XStr2Number::UInt_Str(serverNumber).p);
  return address;
}

void RemoteRelay::ReadAccessKeys(STRelayIdentity& identity, NTag& settings) {
  identity.SyncID = static_cast<uint32_t>(XStr2Number::Str_Int64(settings.GetTag(L"Remote_AccessSyncID")));
  identity.AccessIDHigh = XStr2Number::Str_Int64(settings.GetTag(L"Remote_AccessIDHigh"));
  identity.AccessIDLow = XStr2Number::Str_Int64(settings.GetTag(L"Remote_AccessIDLow"));
  identity.Unique = static_cast<uint32_t>(XStr2Number::Str_Int64(settings.GetTag(L"Remote_AccessSourceUnqiue")));
  identity.Type = 0;
}

void RemoteRelay::Log(const XStr& line) {
  if (!log_) return;
  if (line == lastLine_) return;
  lastLine_ = line;
  SyncLog::WriteLine(log_, line);
}

XStr RemoteRelay::FailureText(const XHTTPRequest& request, int error) {
  if (!request.GetTLSError().empty()) return XStr::FromUTF8(request.GetTLSError().c_str());
  if (request.Response.Code != 0 && (request.Response.Code < 200 || request.Response.Code > 299))
    return XStr::PrintFStatic(L"status %d", request.Response.Code);
  if (error == ETIMEDOUT) return XStr(L"no answer in time");
  if (error == 0) return XStr(L"the connection failed");
  char text[256];
  return XStr::FromUTF8(strerror_r(error, text, sizeof text));
}

// --- the request form ---

bool RemoteRelay::Get(XHTTPRequest& request, const wchar_t* action, const STRelayIdentity& identity, bool shared) {
  const XStr address = AddressFor(ServerNumber(identity));
  if (!request.SetURL(address.p)) {
    // Not the address itself: whatever a user typed into it stays out of the logs.
    Log(XStr::PrintFStatic(L"  The relay address (the setting \"%s\") cannot be used.", kAddressSetting));
    return false;
  }
  // The relay serves one resource: the request line carries an empty target.
  request.URL.Path = L"";
  request.Proxy.Enabled = false;
  request.SetHTTP10();
  request.UserAgent = L"WL Client";
  request.SetTimeout(kSocketTimeoutMs);
  request.Method = L"GET";
  request.Headers.RemoveAll();
  request.RequestBody.Free();
  request.KeepAlive = shared;
  // One byte more than any reply may hold, so that a larger one shows.
  request.MaxBodyLength = kMaxReplyBytes + 1;
  XHTTPRequest::AddHeaderLine(request.Headers, L"OBAction", action);
  XHTTPRequest::AddHeaderLine(request.Headers, L"CLIENT-VERSION", L"1.0.0.0");
  AddIdentity(identity, request);
  return true;
}

void RemoteRelay::Post(XHTTPRequest& request, const void* body, uint64_t length) {
  request.Method = L"POST";
  request.RequestBody.Set(body, length);
  XHTTPRequest::AddHeaderLine(request.Headers, L"Content-CRC", CrcText(Crc32(body, length)).p);
}

void RemoteRelay::AddIdentity(const STRelayIdentity& identity, XHTTPRequest& request) {
  XHTTPRequest::AddHeaderLine(request.Headers, L"SyncID", XStr2Number::UInt_Str(identity.SyncID).p);
  XHTTPRequest::AddHeaderLine(request.Headers, L"AccessIDHigh", Decimal(identity.AccessIDHigh).p);
  XHTTPRequest::AddHeaderLine(request.Headers, L"AccessIDLow", Decimal(identity.AccessIDLow).p);
  XHTTPRequest::AddHeaderLine(request.Headers, L"Unique", XStr2Number::UInt_Str(identity.Unique).p);
  XHTTPRequest::AddHeaderLine(request.Headers, L"Type", XStr2Number::UInt_Str(identity.Type).p);
}

bool RemoteRelay::Execute(XHTTPRequest& request) {
  const XStr action = XHTTPRequest::FindHeader(request.Headers, L"OBAction", L"");
  AbortWatch abort;
  request.Response = XHTTPRequest::ResponseStatus();
  const bool reused = request.IsConnected();
  bool ok = request.Execute(abort.Event());
  int error = errno;
  if (!ok && reused && !RQ::isAbortRequested()) {
    // The relay may close a kept connection while it is idle; that says nothing of the
    // relay, so the request goes once more on a new one.
    request.Disconnect();
    request.Response = XHTTPRequest::ResponseStatus();
    ok = request.Execute(abort.Event());
    error = errno;
  }
  if (RQ::isAbortRequested()) {
    request.Disconnect();
    return false;
  }
  if (ok && request.ResponseBody.used > kMaxReplyBytes) {
    request.Disconnect();
    Log(XStr::PrintFStatic(L"  The relay's reply to %s is malformed: it is larger than %d bytes.", action,
                           static_cast<int>(kMaxReplyBytes)));
    return false;
  }
  if (ok && request.Response.Code >= 200 && request.Response.Code <= 299) return true;
  Log(XStr::PrintFStatic(L"  The relay did not answer %s: %s.", action, FailureText(request, ok ? 0 : error)));
  return false;
}

XStr RemoteRelay::GetHeader(const XHTTPRequest& request, const wchar_t* name) {
  return XHTTPRequest::FindHeader(request.ResponseHeaders, name, L"");
}

// --- reading replies ---

bool RemoteRelay::ReadValidation(const XStrList& headers, int64_t& validation) {
  validation = -1;
  const XStr text = XHTTPRequest::FindHeader(headers, L"Validation", L"");
  return ParseDecimal(text, validation);
}

bool RemoteRelay::ReadStatus(const XStrList& headers, STRelayStatus& status, XStr& why) {
  why = XStr();
  if (!ReadCount(headers, L"Paired", status.Paired, why) ||
      !ReadCount(headers, L"CommandWaitingForDest", status.CommandWaitingForDest, why) ||
      !ReadCount(headers, L"SourcePickupResponse", status.SourcePickupResponse, why) ||
      !ReadCount(headers, L"CmdsInList", status.CmdsInList, why))
    return false;
  const XStr online = XHTTPRequest::FindHeader(headers, L"DestOnlineNow", L"");
  int64_t flag = 0;
  if (!online.IsEmpty() && !ParseDecimal(online, flag)) {
    why = L"\"DestOnlineNow\" is not a number";
    return false;
  }
  status.DestOnlineNow = flag != 0;
  status.SyncName = XStr();
  if (status.WantName) {
    const XStr encoded = XHTTPRequest::FindHeader(headers, L"SyncName", L"");
    if (!encoded.IsEmpty()) {
      for (int i = 0; i < encoded.Length(); ++i)
        if (XBase64::CharValue(encoded.p[i] < 0x80 ? static_cast<int>(encoded.p[i]) : -1) < 0 &&
            encoded.p[i] != L'=') {
          why = L"\"SyncName\" is not Base64";
          return false;
        }
      status.SyncName = OneLine(XBase64::DecodeStr(encoded.p, 2));
    }
  }
  return true;
}

bool RemoteRelay::ParseMessage(const uint8_t* bytes, uint64_t length, NTag& reply, XStr& why) {
  why = XStr();
  ClearTags(reply);
  if (!bytes || length < 4) {
    why = L"it is shorter than its item count";
    return false;
  }
  if (length > kMaxReplyBytes) {
    why = L"it is too large";
    return false;
  }
  // Whatever can be read is kept, so that a caller can still find its command id.
  reply.FromRawDataUTF8(bytes, static_cast<int64_t>(length));
  const int64_t count = static_cast<int32_t>(GetLE32(bytes));
  if (count < 0 || count > kMaxReplyItems) {
    why = XStr::PrintFStatic(L"it claims %d items", static_cast<long long>(count));
    return false;
  }
  uint64_t offset = 4;
  for (int64_t i = 0; i < count; ++i) {
    if (length - offset < 4) {
      why = XStr::PrintFStatic(L"it ends inside item %d", static_cast<long long>(i));
      return false;
    }
    const uint64_t size = GetLE32(bytes + offset);
    if (size < 4 || size > length - offset) {
      why = XStr::PrintFStatic(L"item %d has a size that does not fit", static_cast<long long>(i));
      return false;
    }
    // The name and the value each end with a zero byte inside the record; the rest is
    // the item's data.
    const uint8_t* body = bytes + offset + 4;
    const size_t bodyLength = static_cast<size_t>(size - 4);
    const void* nameEnd = bodyLength ? std::memchr(body, 0, bodyLength) : nullptr;
    const size_t afterName = nameEnd ? static_cast<size_t>(static_cast<const uint8_t*>(nameEnd) - body) + 1 : 0;
    if (!nameEnd || afterName >= bodyLength || !std::memchr(body + afterName, 0, bodyLength - afterName)) {
      why = XStr::PrintFStatic(L"item %d is cut off", static_cast<long long>(i));
      return false;
    }
    offset += size;
  }
  if (offset != length) {
    why = L"bytes follow its last item";
    return false;
  }
  if (reply.Count() != count) {
    why = L"an item could not be read";
    return false;
  }
  return true;
}

bool RemoteRelay::ReadReplyBody(const XStrList& headers, const uint8_t* body, uint64_t length, NTag& reply,
                                bool& crcMatched, XStr& why) {
  crcMatched = true;
  why = XStr();
  ClearTags(reply);
  if (length > kMaxReplyBytes) {
    why = L"it is too large";
    return false;
  }
  const XStr crcText = XHTTPRequest::FindHeader(headers, L"Content-CRC", L"");
  if (crcText.IsEmpty()) {
    // No reply waiting: an empty body needs no CRC.
    if (length == 0) return true;
    why = L"it has no Content-CRC";
    return false;
  }
  uint64_t crc = 0;
  bool hex = crcText.Length() <= 16;
  for (int i = 0; hex && i < crcText.Length(); ++i) {
    const wchar_t c = crcText.p[i];
    int digit = -1;
    if (c >= L'0' && c <= L'9') digit = c - L'0';
    if (c >= L'a' && c <= L'f') digit = c - L'a' + 10;
    if (c >= L'A' && c <= L'F') digit = c - L'A' + 10;
    if (digit < 0) hex = false;
    crc = crc << 4 | static_cast<uint64_t>(digit < 0 ? 0 : digit);
  }
  if (!hex) {
    why = L"its Content-CRC is not hexadecimal";
    return false;
  }
  // An empty body counts as CRC 0.
  const uint32_t actual = length == 0 ? 0 : Crc32(body, length);
  if (static_cast<uint32_t>(crc) != actual) {
    crcMatched = false;
    why = L"its CRC does not match";
    return false;
  }
  if (length == 0) return true;
  return ParseMessage(body, length, reply, why);
}

// --- the four requests ---

int RemoteRelay::Ping(const STRelayIdentity& identity, STRelayStatus& status, XHTTPRequest* shared) {
  std::unique_ptr<XHTTPRequest> own;
  if (!shared) own = std::make_unique<XHTTPRequest>(nullptr, kSocketTimeoutMs);
  XHTTPRequest& request = shared ? *shared : *own;
  if (!Get(request, L"Ping", identity, shared != nullptr)) return 2;
  if (status.WantName) XHTTPRequest::AddHeaderLine(request.Headers, L"NeedSyncName", L"1");
  if (!Execute(request)) return 2;
  int64_t validation = 0;
  if (!ReadValidation(request.ResponseHeaders, validation)) {
    Log(XStr(L"  The relay's reply to Ping is malformed: it has no \"Validation\"."));
    return 2;
  }
  if (validation == 0) {
    XStr why;
    if (!ReadStatus(request.ResponseHeaders, status, why)) {
      Log(XStr::PrintFStatic(L"  The relay's reply to Ping is malformed: %s.", why));
      return 2;
    }
    return 0;
  }
  if (validation == 1) return 1;
  Log(XStr::PrintFStatic(L"  The relay refused Ping (Validation %s).", Decimal(validation)));
  return 3;
}

int RemoteRelay::PingStatus(const STRelayIdentity& identity) {
  STRelayStatus status;
  const int result = Ping(identity, status, nullptr);
  if (result == 0) return status.DestOnlineNow ? kSuccess : kNotOnline;
  if (result == 1) return kNotPaired;
  return kNotOnline;
}

int RemoteRelay::IssueCmd(const STRelayIdentity& identity, NTag& command, XHTTPRequest* shared,
                          XNetThrottle* throttle) {
  if (command.GetTag(L"CmdID").IsEmpty()) command.SetTag(L"CmdID", Decimal(NextCommandNumber()).p);
  XMemBuffer blob;
  if (!command.ToRawDataUTF8(blob)) return kFailed;
  std::unique_ptr<XHTTPRequest> own;
  if (!shared) own = std::make_unique<XHTTPRequest>(nullptr, kSocketTimeoutMs);
  XHTTPRequest& request = shared ? *shared : *own;
  if (!Get(request, L"IssueCmd", identity, shared != nullptr)) return kFailed;
  Post(request, blob.data, blob.used);
  XNetThrottle* before = throttle ? request.SetThrottle(throttle) : nullptr;
  const bool ok = Execute(request);
  if (throttle) request.SetThrottle(before);
  request.RequestBody.Free();
  if (!ok) return kFailed;
  int64_t validation = 0;
  if (!ReadValidation(request.ResponseHeaders, validation)) {
    Log(XStr(L"  The relay's reply to IssueCmd is malformed: it has no \"Validation\"."));
    return kFailed;
  }
  if (validation == 0) return kSuccess;
  if (validation == 1) return kNotPaired;
  Log(XStr::PrintFStatic(L"  The relay refused IssueCmd (Validation %s).", Decimal(validation)));
  return kFailed;
}

int RemoteRelay::ReadWaitingCmd(const STRelayIdentity& identity, NTag& reply, XHTTPRequest* shared) {
  bool malformed = false;
  return ReadWaitingCmd(identity, reply, shared, malformed);
}

int RemoteRelay::ReadWaitingCmd(const STRelayIdentity& identity, NTag& reply, XHTTPRequest* shared,
                                bool& malformed) {
  malformed = false;
  ClearTags(reply);
  std::unique_ptr<XHTTPRequest> own;
  if (!shared) own = std::make_unique<XHTTPRequest>(nullptr, kSocketTimeoutMs);
  XHTTPRequest& request = shared ? *shared : *own;
  if (!Get(request, L"ReadWaitingCmd", identity, shared != nullptr)) return kFailed;
  if (!Execute(request)) return kFailed;
  int64_t validation = 0;
  if (!ReadValidation(request.ResponseHeaders, validation)) {
    Log(XStr(L"  The relay's reply to ReadWaitingCmd is malformed: it has no \"Validation\"."));
    return kFailed;
  }
  if (validation == 1) return kNotPaired;
  if (validation != 0) {
    Log(XStr::PrintFStatic(L"  The relay refused ReadWaitingCmd (Validation %s).", Decimal(validation)));
    return kFailed;
  }
  bool crcMatched = true;
  XStr why;
  const uint8_t* body = request.ResponseBody.data;
  const uint64_t length = body ? request.ResponseBody.used : 0;
  const bool readable = ReadReplyBody(request.ResponseHeaders, body, length, reply, crcMatched, why);
  if (!readable && !crcMatched) {
    // Damaged on the way: it stays in the queue and is read again.
    ClearTags(reply);
    Log(XStr(L"  A reply from the relay failed its CRC check; it is read again later."));
    return kFailed;
  }
  // An empty queue answers with an empty body. A reply that is there but carries no
  // usable "CmdID" can be matched to no command: it is malformed, and dropped.
  if (readable && length > 0 && !UsableCommandId(reply.GetTag(L"CmdID"))) why = L"it has no usable \"CmdID\"";
  if (NoteRead(body, length, why, readable, reply.GetTag(L"CmdID"))) {
    malformed = !why.IsEmpty();
    ClearTags(reply);
    return kFailed;
  }
  if (!why.IsEmpty()) {
    malformed = true;
    // One that names a command fails that command, which is said now; one that names
    // none is said when it is known whether it could be taken away.
    if (UsableCommandId(reply.GetTag(L"CmdID")))
      Log(XStr::PrintFStatic(L"  The relay's reply to ReadWaitingCmd is malformed: %s.", why));
    return kFailed;
  }
  return reply.GetTag(L"CmdID").IsEmpty() ? kFailed : kSuccess;
}

bool RemoteRelay::NoteRead(const uint8_t* body, uint64_t length, const XStr& why, bool readable, const XStr& id) {
  lastRead_ = ReadReply();
  if (length == 0) {
    sameAgain_ = 0;
    NoteRemovedGone();
    return false;
  }
  const uint32_t crc = Crc32(body, length);
  if (removed_.Valid && removed_.Crc == crc && removed_.Length == length) {
    // The same reply again after its removal: a command the relay queued twice (a request
    // sent again after its answer was lost) is answered twice alike, so it is taken away
    // once more. When it keeps coming back, the relay holds it before all others and every
    // further read would bring it again.
    if (++sameAgain_ < kMaxSameReply) {
      removed_ = ReadReply();
      lastRead_ = ReadReply{true, crc, length, why, readable, id};
      return false;
    }
    if (!blocked_)
      Log(removed_.Why.IsEmpty()
              ? XStr(L"  The relay keeps a reply at the head of its queue that it was asked to take away; no reply "
                     L"behind it can be read, so the run stops.")
              : XStr::PrintFStatic(L"  The relay keeps a reply at the head of its queue that it was asked to take "
                                   L"away (malformed: %s); no reply behind it can be read, so the run stops.",
                                   removed_.Why));
    blocked_ = true;
    return true;
  }
  sameAgain_ = 0;
  NoteRemovedGone();
  lastRead_ = ReadReply{true, crc, length, why, readable, id};
  return false;
}

void RemoteRelay::NoteRemovedGone() {
  const ReadReply gone = removed_;
  removed_ = ReadReply();
  // Only one that matched no command is news: the others were their commands' replies.
  if (!gone.Valid || gone.Why.IsEmpty() || UsableCommandId(gone.Id)) return;
  if (!gone.Readable)
    Log(XStr::PrintFStatic(L"  A reply that cannot be read (malformed: %s) matches no command; it was dropped.",
                           gone.Why));
  else if (gone.Id.IsEmpty())
    Log(XStr(L"  A reply without a \"CmdID\" matches no command; it was dropped."));
  else
    Log(XStr::PrintFStatic(L"  A reply that matches no command (\"CmdID\" \"%s\") was dropped.", OneLine(gone.Id)));
}

bool RemoteRelay::DropReply(const STRelayIdentity& identity, const NTag& reply, XHTTPRequest* shared) {
  const XStr id = const_cast<NTag&>(reply).GetTag(L"CmdID");
  if (!CarriableCommandId(id)) {
    Log(XStr(L"  A reply that matches no command cannot be dropped: its \"CmdID\" cannot be sent back to the relay."));
    return false;
  }
  // Whether it went shows at the next read: "dropped" is logged then.
  return SourceRemoveCmd(identity, id, shared) == kSuccess;
}

int RemoteRelay::SourceRemoveCmd(const STRelayIdentity& identity, const XStr& commandId, XHTTPRequest* shared) {
  if (!CarriableCommandId(commandId)) return kFailed;
  std::unique_ptr<XHTTPRequest> own;
  if (!shared) own = std::make_unique<XHTTPRequest>(nullptr, kSocketTimeoutMs);
  XHTTPRequest& request = shared ? *shared : *own;
  if (!Get(request, L"SourceRemoveCmd", identity, shared != nullptr)) return kFailed;
  XHTTPRequest::AddHeaderLine(request.Headers, L"CmdID", commandId.p);
  if (!Execute(request)) return kFailed;
  int64_t validation = 0;
  if (!ReadValidation(request.ResponseHeaders, validation)) {
    Log(XStr(L"  The relay's reply to SourceRemoveCmd is malformed: it has no \"Validation\"."));
    return kFailed;
  }
  if (validation == 0) {
    // The reply just read is the one asked for; the next read tells whether it went.
    removed_ = lastRead_;
    lastRead_ = ReadReply();
    return kSuccess;
  }
  if (validation == 1) return kNotPaired;
  Log(XStr::PrintFStatic(L"  The relay refused SourceRemoveCmd (Validation %s).", Decimal(validation)));
  return kFailed;
}

// --- built on them ---

int RemoteRelay::RunCommand(const STRelayIdentity& identity, uint32_t timeoutMs, NTag& command, NTag& reply) {
  ClearTags(reply);
  if (blocked_) return kFailed;
  const int issued = IssueCmd(identity, command, nullptr, nullptr);
  if (issued != kSuccess) return issued;
  const XStr id = command.GetTag(L"CmdID");
  Clock& clock = CurrentClock();
  const uint64_t start = clock.NowMs();
  int reads = 0;
  while (clock.NowMs() - start < timeoutMs && !RQ::isAbortRequested()) {
    // Every reply waiting is read at once; replies of other commands (of an earlier run
    // that ended before they came) are removed and dropped.
    for (;;) {
      if (++reads > kMaxReadsPerCommand) {
        Log(XStr::PrintFStatic(L"  The relay sent %d replies without the one to %s; giving up.", kMaxReadsPerCommand,
                               command.GetTag(L"CmdAction")));
        ClearTags(reply);
        return kFailed;
      }
      bool malformed = false;
      const int got = ReadWaitingCmd(identity, reply, nullptr, malformed);
      if (blocked_) {
        ClearTags(reply);
        return kFailed;
      }
      const XStr replyId = reply.GetTag(L"CmdID");
      if (got != kSuccess && !malformed) break;
      if (got != kSuccess && !UsableCommandId(replyId)) {
        // No command of ours can claim it: it leaves the queue, and the reading goes on.
        const bool dropped = DropReply(identity, reply, nullptr);
        ClearTags(reply);
        if (!dropped) break;
        continue;
      }
      const bool removed = SourceRemoveCmd(identity, replyId, nullptr) == kSuccess;
      if (replyId == id) {
        if (got == kSuccess) return kSuccess;
        // Its own reply, malformed: the command fails (the line is in the log).
        ClearTags(reply);
        return kFailed;
      }
      ClearTags(reply);
      if (!removed) break;
    }
    if (clock.SleepOrAbort(kCommandPollMs)) break;
  }
  ClearTags(reply);
  return kFailed;
}

int RemoteRelay::GetDestFreeSpace(const STRelayIdentity& identity, int64_t& space) {
  NTag command;
  command.AddTag(L"CmdAction", L"GetDestFreeSpace");
  NTag reply;
  const int result = RunCommand(identity, kFreeSpaceTimeoutMs, command, reply);
  if (result != kSuccess) return result;
  int64_t value = 0;
  if (!ParseDecimal(reply.GetTag(L"DestFreeSpace"), value) || value < -1) {
    Log(XStr(L"  The destination's reply to GetDestFreeSpace is malformed: \"DestFreeSpace\" is not a size."));
    return kFailed;
  }
  // -1: the device answered that it cannot tell.
  if (value == -1) {
    space = -1;
    return kFailed;
  }
  space = value;
  return kSuccess;
}

int RemoteRelay::SendFile(const STRelayIdentity& identity, const wchar_t* sourcePath, NTag& command, NTag& reply,
                          XStr& error, int32_t throttle) {
  ClearTags(reply);
  error = XStr();
  const XStr path(sourcePath ? sourcePath : L"");
  const XStr fileId = Decimal(NextFileNumber());

  XFile input;
  if (path.IsEmpty() || !input.Open(path.p, XFile::kRead, XFile::kOpenExisting, false, true)) {
    error = XStr::PrintFStatic(L"Unable to open %s", path);
    return kFailed;
  }
  bool sizeFailed = false;
  const int64_t size = input.GetSize(&sizeFailed);
  if (sizeFailed || size < 0) {
    error = XStr::PrintFStatic(L"Unable to read from %s", path);
    return kFailed;
  }
  const int64_t count = (size + kBlockSize - 1) / kBlockSize;
  if (count == 0) return kSuccess;
  if (blocked_) {
    error = kBlockedText;
    return kFailed;
  }

  std::deque<int64_t> pending;
  for (int64_t b = 0; b < count; ++b) pending.push_back(b);
  std::set<int64_t> awaiting;
  // The command number of every block command of this upload, with its block: a reply
  // counts for a block only when it answers one of them. The file id alone names no
  // upload for sure: the relay may still hold replies of another process's uploads.
  std::map<std::wstring, int64_t> issued;
  std::vector<uint8_t> sends(static_cast<size_t>(count), 0);
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlockSize]);
  if (!block) {
    error = L"Out of memory";
    return kFailed;
  }

  Clock& clock = CurrentClock();
  uint64_t lastActivity = clock.NowMs();
  XFileTransferThrottle limiter(throttle, clock.NowMs());
  XHTTPRequest shared(nullptr, kSocketTimeoutMs);
  NTag answer;
  bool fullLogged = false;
  int result = kSuccess;

  while (!pending.empty() || !awaiting.empty()) {
    if (RQ::isAbortRequested()) {
      result = kFailed;
      break;
    }
    if (clock.NowMs() - lastActivity > kStallMs) {
      result = kNotOnline;
      break;
    }

    STRelayStatus status;
    const int ping = Ping(identity, status, &shared);
    if (ping == 1) {
      result = kNotPaired;
      break;
    }
    if (ping == 0) {
      // Every command sent has left the relay and no reply waits: the relay lost what
      // is still awaited, which goes again. Replies that wait are read first, or blocks
      // the device has already answered would be sent twice.
      if (pending.empty() && !awaiting.empty() && status.CmdsInList == 0 && status.SourcePickupResponse == 0) {
        for (int64_t b : awaiting) {
          if (sends[static_cast<size_t>(b)] >= kMaxBlockSends) {
            error = XStr::PrintFStatic(L"The relay lost block %d of %s %d times", static_cast<long long>(b), path,
                                       kMaxBlockSends);
            result = kFailed;
            break;
          }
          pending.push_back(b);
        }
        if (result != kSuccess) break;
        Log(XStr::PrintFStatic(L"  The relay lost %d blocks of %s; sending them again.",
                               static_cast<long long>(awaiting.size()), path));
        awaiting.clear();
      }

      for (int reads = 0; status.SourcePickupResponse > 0 && reads < kMaxReadsPerPass && !RQ::isAbortRequested();
           ++reads) {
        bool malformed = false;
        const int got = ReadWaitingCmd(identity, answer, &shared, malformed);
        if (blocked_) {
          error = kBlockedText;
          result = kFailed;
          break;
        }
        if (got != kSuccess) {
          if (!malformed) break;
          // It is read and taken away, or it would block the queue for good; the replies
          // behind it are read on.
          const bool dropped = DropReply(identity, answer, &shared);
          // A block reply without a usable id acknowledges nothing: its block goes again
          // once the relay holds nothing more of this file.
          if (issued.count(IdText(answer.GetTag(L"CmdID")))) {
            error = L"The destination's reply to a block was malformed";
            result = kFailed;
            break;
          }
          if (!dropped) break;
          if (status.SourcePickupResponse > 0) --status.SourcePickupResponse;
          continue;
        }
        lastActivity = clock.NowMs();
        SourceRemoveCmd(identity, answer.GetTag(L"CmdID"), &shared);
        int64_t b = -1;
        if (AnswersBlock(answer, issued, fileId, count, b)) {
          // An error reported for another upload (an earlier one, or another process's)
          // is not this file's.
          const XStr deviceError = OneLine(answer.GetTag(L"Error"));
          if (!deviceError.IsEmpty()) error = deviceError;
          // A block whose command went out though its request failed on the way is
          // answered all the same.
          bool answered = awaiting.erase(b) > 0;
          for (auto it = pending.begin(); it != pending.end(); ++it)
            if (*it == b) {
              pending.erase(it);
              answered = true;
              break;
            }
          if (answered && pending.empty() && awaiting.empty()) {
            // The reply that completes the file: what the device says it stored.
            reply.CopyFrom(answer);
            const XStr finalError = OneLine(answer.GetTag(L"SendFileToDestError"));
            if (!finalError.IsEmpty()) error = finalError;
          }
        } else if (answer.GetTag(L"UnqiueFileID") == fileId) {
          // Another process's upload under the same file id, most likely.
          Log(XStr(L"  A reply that gives this upload's file id but answers none of its block commands was "
                   L"dropped."));
        }
        if (status.SourcePickupResponse > 0) --status.SourcePickupResponse;
        if (status.CmdsInList > 0) --status.CmdsInList;
        if (!error.IsEmpty()) {
          result = kFailed;
          break;
        }
      }
      if (result != kSuccess) break;

      while (status.CmdsInList < kMaxQueued && !pending.empty() && !RQ::isAbortRequested()) {
        const int64_t b = pending.front();
        NTag blockCommand(command);
        blockCommand.DeleteTag(L"CmdID");
        blockCommand.SetTag(L"UnqiueFileID", fileId.p);
        blockCommand.SetTag(L"BlockID", Decimal(b).p);
        blockCommand.SetTag(L"BlockTotalCount", Decimal(count).p);
        blockCommand.SetTag(L"CmdAction", L"File Transfer");
        const int64_t offset = b * static_cast<int64_t>(kBlockSize);
        const uint32_t want = static_cast<uint32_t>(size - offset < kBlockSize ? size - offset : kBlockSize);
        uint32_t got = 0;
        bool failed = !input.Seek(offset, 0);
        while (!failed && got < want) {
          const int32_t n = input.Read(block.get() + got, want - got, XFile::kFromCurrent, &failed);
          if (n <= 0) break;
          got += static_cast<uint32_t>(n);
        }
        if (failed || got != want) {
          error = XStr::PrintFStatic(L"Unable to read from %s", path);
          result = kFailed;
          break;
        }
        blockCommand.AddTagData(L"Block", block.get(), want);
        blockCommand.SetTag(L"CmdID", Decimal(NextCommandNumber()).p);
        issued[IdText(blockCommand.GetTag(L"CmdID"))] = b;
        if (IssueCmd(identity, blockCommand, &shared, &limiter) != kSuccess) break;
        pending.pop_front();
        awaiting.insert(b);
        ++sends[static_cast<size_t>(b)];
        ++status.CmdsInList;
      }
      if (result != kSuccess) break;
      if (!pending.empty() && status.CmdsInList >= kMaxQueued && !fullLogged) {
        fullLogged = true;
        Log(XStr::PrintFStatic(L"  The relay's queue for the destination is full (%d commands); waiting for the "
                               L"destination.",
                               kMaxQueued));
      }
    }

    if (!pending.empty() || !awaiting.empty()) {
      if (clock.SleepOrAbort(kUploadPassMs)) {
        result = kFailed;
        break;
      }
    }
  }
  shared.Disconnect();
  return result;
}

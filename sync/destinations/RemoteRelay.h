#pragma once

#include <cstdint>

#include "foundation/text/XStr.h"

class NTag;
class XFile;
class XHTTPRequest;
class XNetThrottle;
class XStrList;

// Who a relay request speaks for: the pairing of this computer with one remote device,
// as the sync's settings hold it. Sent as headers with every request; never written to
// any log.
struct STRelayIdentity {
  uint32_t SyncID = 0;        // "Remote_AccessSyncID"; also picks the relay server
  int64_t AccessIDHigh = 0;   // "Remote_AccessIDHigh"; 0 means not paired
  int64_t AccessIDLow = 0;    // "Remote_AccessIDLow"
  uint32_t Unique = 0;        // "Remote_AccessSourceUnqiue"
  uint32_t Type = 0;          // always 0: this side is the source
};

// What a Ping tells of the relay's queues for one pairing.
struct STRelayStatus {
  int32_t CommandWaitingForDest = 0;
  int32_t SourcePickupResponse = 0;  // replies waiting for this side
  int32_t CmdsInList = 0;            // commands queued for the device
  int32_t Paired = 0;
  bool DestOnlineNow = false;
  bool WantName = false;  // input: ask for the sync's name
  XStr SyncName;
};

// The source side of the relay service. A remote device cannot be reached directly:
// both sides talk to a relay over HTTP/1.0. This side leaves commands in the relay's
// queue for its pairing ("IssueCmd"), the device picks them up, executes them and leaves
// replies, which this side reads ("ReadWaitingCmd") and then removes
// ("SourceRemoveCmd"); "Ping" tells how full both queues are. Commands and replies are
// tag collections in their UTF-8 raw form. On top of that: one command with its reply
// (RunCommand) and a file upload in blocks of 1 MiB (SendFile).
//
// The relay is one of 16 servers, picked by the pairing's SyncID. Their address comes
// from the program setting "RemoteRelayAddress": a URL in which "%d" stands for the
// server number 1 to 16; with "https" the relay is reached over TLS and its certificate
// is verified against the system's CAs.
//
// Nothing the relay sends is trusted: reply bodies are capped, numbers are read
// strictly, a reply whose CRC does not match is read again later, and one that is
// malformed fails its command with a line in the detailed log. The access keys go
// nowhere but into the request headers.
//
// Result codes of the requests: 1 success, 2 not paired (any more), 4 failure, 5 the
// device is not online or the transfer timed out.
class RemoteRelay {
public:
  static constexpr int kSuccess = 1;
  static constexpr int kNotPaired = 2;
  static constexpr int kFailed = 4;
  static constexpr int kNotOnline = 5;

  // The relay's port, part of the default address.
  static constexpr int kPort = 42558;
  static constexpr const wchar_t* kAddressSetting = L"RemoteRelayAddress";
  static constexpr const wchar_t* kDefaultAddress = L"http://relay%d.orbisync.net:42558";
  // Every single wait of a request.
  static constexpr int kSocketTimeoutMs = 2500;
  // Uploads go in blocks of this size; the device puts them together again.
  static constexpr uint32_t kBlockSize = 1048576;
  // The relay holds at most this many commands per pairing: no block is sent while it
  // holds as many.
  static constexpr int32_t kMaxQueued = 20;
  // An upload ends when no reply came for this long.
  static constexpr uint64_t kStallMs = 600000;
  static constexpr uint32_t kFreeSpaceTimeoutMs = 60000;
  // A reply body larger than this is refused: replies hold names and numbers only.
  static constexpr uint64_t kMaxReplyBytes = 1048576;
  // Items a reply may hold (an existence check of 101 names answers with 203).
  static constexpr int64_t kMaxReplyItems = 1024;
  // Replies read in one pass of an upload, whatever the relay says is waiting.
  static constexpr int kMaxReadsPerPass = 64;
  // Replies read by one RunCommand: a relay that keeps answering with others' replies
  // cannot keep it reading for ever.
  static constexpr int kMaxReadsPerCommand = 4096;
  // Times a block is sent before the upload is given up: the relay lost it each time.
  static constexpr int kMaxBlockSends = 8;
  // Times the same reply may come back at the head of the queue after its removal before
  // the relay is taken to keep it: a command queued twice is answered twice alike.
  static constexpr int kMaxSameReply = 3;

  // The time base of the waits and time-outs, exchangeable so that tests need not wait
  // in real time.
  class Clock {
  public:
    virtual ~Clock() = default;
    virtual uint64_t NowMs();
    // Sleeps ms milliseconds unless the thread's run is cancelled; true when it is.
    virtual bool SleepOrAbort(uint32_t ms);
  };
  // Null restores the real clock. The clock must outlive its use.
  static void SetClock(Clock* clock);
  static Clock& CurrentClock();

  explicit RemoteRelay(XFile* log = nullptr);

  // Where the relay writes its own lines (failed and malformed exchanges); not owned.
  void SetLog(XFile* log) {
    log_ = log;
    lastLine_ = XStr();
  }
  // The address template; see the class comment.
  void SetAddress(const XStr& address) { address_ = address; }
  const XStr& Address() const { return address_; }
  // The program setting "RemoteRelayAddress", or the default when it is not set.
  static XStr AddressSetting();
  // The address of a server: the template with "%d" replaced by its number.
  XStr AddressFor(uint32_t serverNumber) const;

  static void ReadAccessKeys(STRelayIdentity& identity, NTag& settings);
  // 1 to 16.
  static uint32_t ServerNumber(const STRelayIdentity& identity) { return (identity.SyncID & 15) + 1; }

  // --- the request form ---
  // Prepares a GET of the action: the server's address with an empty target, HTTP/1.0,
  // "WL Client", the time-out, then the headers "OBAction", "CLIENT-VERSION" and the
  // identity. shared keeps the connection for the next request. False (with a log
  // line) when the address cannot be used.
  bool Get(XHTTPRequest& request, const wchar_t* action, const STRelayIdentity& identity, bool shared);
  // Turns the request into a POST of the body with its "Content-CRC".
  static void Post(XHTTPRequest& request, const void* body, uint64_t length);
  static void AddIdentity(const STRelayIdentity& identity, XHTTPRequest& request);
  // Sends the request and reads the reply: true for a status of 200 to 299. A kept
  // connection that the relay has closed meanwhile is made anew once.
  bool Execute(XHTTPRequest& request);
  static XStr GetHeader(const XHTTPRequest& request, const wchar_t* name);

  // --- the four requests ---
  // The raw result: the reply's "Validation" (0 accepted, 1 not paired), 2 when the
  // exchange failed.
  int Ping(const STRelayIdentity& identity, STRelayStatus& status, XHTTPRequest* shared);
  // 1 the device is online, 2 not paired, 5 otherwise.
  int PingStatus(const STRelayIdentity& identity);
  // Gives a command without "CmdID" the next command number.
  int IssueCmd(const STRelayIdentity& identity, NTag& command, XHTTPRequest* shared, XNetThrottle* throttle);
  int ReadWaitingCmd(const STRelayIdentity& identity, NTag& reply, XHTTPRequest* shared);
  // malformed tells a reply that came whole (its CRC matched) but cannot be read or
  // cannot be matched to a command (no usable "CmdID"); reply then holds what could be
  // read of it, its "CmdID" perhaps, so that it can be removed (DropReply).
  int ReadWaitingCmd(const STRelayIdentity& identity, NTag& reply, XHTTPRequest* shared, bool& malformed);
  // Takes a malformed reply out of the relay's queue by the "CmdID" it carries, as it
  // stands (empty when it has none), so that it does not stand before every later reply.
  // True when the relay took it away; the detailed log says what was dropped.
  bool DropReply(const STRelayIdentity& identity, const NTag& reply, XHTTPRequest* shared);
  int SourceRemoveCmd(const STRelayIdentity& identity, const XStr& commandId, XHTTPRequest* shared);
  // Whether the relay kept a reply it was asked to take away: the same reply stood at
  // the head of the queue again after kMaxSameReply removals. Nothing behind it can be read, so the
  // commands fail at once from then on (the detailed log says so once).
  bool QueueBlocked() const { return blocked_; }
  // A new run reads the queue afresh: the relay may have been mended meanwhile.
  void ForgetQueue() {
    blocked_ = false;
    sameAgain_ = 0;
    lastRead_ = ReadReply();
    removed_ = ReadReply();
  }

  // --- built on them ---
  // Issues the command and waits up to timeoutMs for the reply with its "CmdID",
  // dropping the replies of other commands on the way.
  int RunCommand(const STRelayIdentity& identity, uint32_t timeoutMs, NTag& command, NTag& reply);
  // The device's free space in bytes. When the device answers that it cannot tell, the
  // result is a failure with space set to -1; other failures leave space as it was.
  int GetDestFreeSpace(const STRelayIdentity& identity, int64_t& space);
  // Uploads the file in blocks of 1 MiB, each a copy of command with the block items
  // added; reply receives the device's last reply, error the device's or this side's
  // reason of a failure. throttle: bytes per millisecond, 0 unlimited. A reply counts for
  // a block only when it answers one of this upload's block commands (its "CmdID", with
  // their "UnqiueFileID" and "BlockID"): the relay may hold replies of another process's
  // uploads under the same file id.
  int SendFile(const STRelayIdentity& identity, const wchar_t* sourcePath, NTag& command, NTag& reply, XStr& error,
               int32_t throttle);

  // --- reading what the relay sends (no network; the fuzz targets call them) ---
  // The reply's "Validation": 0, 1 or another number; false when it is missing or no
  // number.
  static bool ReadValidation(const XStrList& headers, int64_t& validation);
  // The status of an accepted Ping; false (with the reason) when a field is malformed.
  static bool ReadStatus(const XStrList& headers, STRelayStatus& status, XStr& why);
  // Reads a reply body: its "Content-CRC" must match (crcMatched tells a mismatch from
  // other faults) and its bytes must be one well-formed collection. False with the
  // reason otherwise; reply then holds what could be read of it.
  static bool ReadReplyBody(const XStrList& headers, const uint8_t* body, uint64_t length, NTag& reply,
                            bool& crcMatched, XStr& why);
  // Whether the bytes are exactly one collection in the UTF-8 raw form, within the
  // item limit; on success reply holds it.
  static bool ParseMessage(const uint8_t* bytes, uint64_t length, NTag& reply, XStr& why);
  // Signed decimal digits only, within 64 bits.
  static bool ParseDecimal(const XStr& text, int64_t& value);

  // CRC-32 as zlib computes it, and its header form (8 upper-case hexadecimal digits).
  static uint32_t Crc32(const void* bytes, uint64_t length);
  static XStr CrcText(uint32_t crc);

  // The next values of the process-wide counters (tests look at them). Each starts at a
  // random positive number in every process and counts up by one.
  static int32_t NextCommandNumber();
  static int32_t NextFileNumber();

private:
  // One of this relay's lines in the detailed log; the same line twice in a row is
  // written once.
  void Log(const XStr& line);
  // The request's failure, in words, for the log.
  static XStr FailureText(const XHTTPRequest& request, int error);

  // A reply read from the queue, told by its bytes.
  struct ReadReply {
    bool Valid = false;
    uint32_t Crc = 0;
    uint64_t Length = 0;
    // Why it cannot be read or matched (empty for a sound one), and whether its items
    // could be read: a reply matched to no command is logged only once it is known
    // whether it went.
    XStr Why;
    bool Readable = true;
    XStr Id;
  };
  // Notes the reply just read; true when it is the one last taken away (it stayed).
  bool NoteRead(const uint8_t* body, uint64_t length, const XStr& why, bool readable, const XStr& id);
  // The reply last taken away left the queue: a malformed one is logged as dropped.
  void NoteRemovedGone();

  XFile* log_ = nullptr;
  XStr address_;
  XStr lastLine_;
  ReadReply lastRead_;
  ReadReply removed_;
  // Reads in a row that brought the reply taken away before.
  int sameAgain_ = 0;
  bool blocked_ = false;
};

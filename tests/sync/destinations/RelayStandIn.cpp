/*
 * Plays both far ends of a remote sync inside the test process: a relay listening on several
 * loopback addresses, and the device behind it, which keeps its files in a folder. Start opens the
 * listeners and two threads. AcceptLoop gives each connection a thread running Serve, which cuts
 * the byte stream into requests for Handle. Handle checks the request and queues its command by
 * SyncID, DeviceLoop has ExecuteCommand carry it out, and the reply waits in the same queue until
 * the client removes it. Both sides share their state under lock_ and signal progress through
 * changed_. Departures from the expected protocol are collected as problems for the test to read.
 */
#include "RelayStandIn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/net/XTCPSocket_SSL.h"
#include "foundation/text/XBase64.h"
#include "sync/destinations/RemoteRelay.h"
#include "tags/NTag.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxHead = 65536;
// Leaves room for a command that carries a 1 MiB block with its tags; a longer announced body ends
// the connection.
constexpr size_t kMaxBody = 4u << 20;
// A connection that says nothing for this long is closed, as a relay would.
constexpr int kIdleMs = 5000;
// Also the distance between blocks in the stored file: block 2 starts at byte 2097152.
constexpr uint64_t kBlock = 1048576;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// Names match without regard to case and the first match wins. A missing header and an empty one
// both give an empty string; HasHeader tells them apart.
std::string HeaderOf(const RelayStandIn::Request& r, const std::string& name) {
  for (const auto& [n, v] : r.Headers)
    if (Lower(n) == Lower(name)) return v;
  return std::string();
}

bool HasHeader(const RelayStandIn::Request& r, const std::string& name) {
  for (const auto& header : r.Headers)
    if (Lower(header.first) == Lower(name)) return true;
  return false;
}

// Takes an optional minus and digits only, so the spaces and the plus sign that stoll would accept
// are refused. On failure value keeps what it held.
bool Decimal(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  // stoll throws when the digits do not fit, as for 9223372036854775808; that counts as not a
  // number.
  try {
    value = std::stoll(text);
  } catch (...) {
    return false;
  }
  return true;
}

std::string Utf8(const XStr& text) {
  XStr copy(text.p);
  return copy.GetUTF8();
}

std::string Tag(NTag& tags, const char* name) { return Utf8(tags.GetTag(XStr::FromUTF8(name).p)); }

void SetTag(NTag& tags, const std::string& name, const std::string& value) {
  tags.AddTag(XStr::FromUTF8(name.c_str()).p, XStr::FromUTF8(value.c_str()).p);
}

std::string Serialise(NTag& tags) {
  XMemBuffer blob;
  tags.ToRawDataUTF8(blob);
  return std::string(reinterpret_cast<const char*>(blob.data), blob.data ? blob.used : 0);
}

// Uses RemoteRelay's own checksum and text form, so a mismatch in Handle does not come from two
// ways of writing the same number.
std::string CrcText(const std::string& body) {
  return Utf8(RemoteRelay::CrcText(RemoteRelay::Crc32(body.data(), body.size())));
}

}  // namespace

// The value -1 marks a listener that is not open, which is how Start and Stop know what to close.
// The folder must exist early because partial uploads are written directly into it.
RelayStandIn::RelayStandIn(std::string deviceFolder) : folder_(std::move(deviceFolder)) {
  for (int& l : listeners_) l = -1;
  fs::create_directories(folder_);
}

RelayStandIn::~RelayStandIn() { Stop(); }

// An empty certificate name selects plain HTTP. All listeners must share one port, since the
// address template varies only in its last address number. Returns false when no attempt finds
// such a port.
bool RelayStandIn::Start(const std::string& certificateFile, const std::string& keyFile) {
  tls_ = !certificateFile.empty();
  certificate_ = certificateFile;
  key_ = keyFile;
  // The relay's own port first; when another test holds it, one port that is free on
  // all sixteen addresses.
  for (int attempt = 0; attempt < 64 && port_ == 0; ++attempt) {
    // The process id spreads test processes that run at the same time over ports 20000 to 59999.
    // Process 1000 at attempt 1 gets 20000 + (13000 + 977) % 40000 = 33977.
    const int port = attempt == 0 ? kRelayPort : 20000 + (getpid() * 13 + attempt * 977) % 40000;
    bool all = true;
    for (int s = 0; s < kServers && all; ++s) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      // Lets a new test bind the port while closed connections of an earlier one still linger in
      // the system.
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(s + 1));
      if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        if (fd >= 0) close(fd);
        all = false;
        break;
      }
      listeners_[s] = fd;
    }
    if (all) {
      port_ = port;
    } else {
      // One address was refused, so the listeners already opened on this port are given up and the
      // next attempt starts from none.
      for (int& l : listeners_) {
        if (l >= 0) close(l);
        l = -1;
      }
    }
  }
  if (port_ == 0) return false;
  // Must be set before the threads start, or their loops would end at once.
  running_ = true;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  deviceThread_ = std::thread([this] { DeviceLoop(); });
  return true;
}

// The order matters. The flag and both wake-ups come first so that no thread sleeps on; the accept
// thread is joined before the connection list is taken, so no connection can be added afterwards;
// the listeners close last, when nothing polls them any more.
void RelayStandIn::Stop() {
  if (!running_.exchange(false)) return;
  stop_.Set();
  changed_.notify_all();
  if (acceptThread_.joinable()) acceptThread_.join();
  if (deviceThread_.joinable()) deviceThread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> guard(threadsLock_);
    // Taken out under the lock but joined without it, so the lock is not held while connections
    // finish.
    connections.swap(connections_);
  }
  for (std::thread& t : connections) t.join();
  for (int& l : listeners_) {
    if (l >= 0) close(l);
    l = -1;
  }
}

// The %d stays in the text for the caller to fill with the server number. The port is known only
// after Start has succeeded.
std::wstring RelayStandIn::AddressTemplate() const {
  return std::wstring(tls_ ? L"https" : L"http") + L"://127.0.0.%d:" + std::to_wstring(port_);
}

void RelayStandIn::Pair(const Pairing& pairing) {
  std::lock_guard<std::mutex> guard(lock_);
  pairings_[pairing.SyncID] = pairing;
}

// Only the pairing goes: later requests get Validation 1, while commands already queued are still
// executed.
void RelayStandIn::Unpair(uint32_t syncId) {
  std::lock_guard<std::mutex> guard(lock_);
  pairings_.erase(syncId);
}

void RelayStandIn::SetSyncName(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  syncName_ = name;
}

// The next n requests with this action, or with any action when it is empty, get no answer. With
// afterQueuing an IssueCmd is still processed first, so the client sees a failure although its
// command may be in the queue; other actions are dropped unprocessed.
void RelayStandIn::DropRequests(int n, const std::string& action, bool afterQueuing) {
  std::lock_guard<std::mutex> guard(lock_);
  dropCount_ = n;
  dropAction_ = action;
  dropAfterQueuing_ = afterQueuing;
}

// Holds for one block: the next one executed gets this text as its Error, is not written, and
// clears the setting. An empty text disarms it.
void RelayStandIn::FailNextBlock(const std::string& error) {
  std::lock_guard<std::mutex> guard(lock_);
  failBlock_ = error;
}

// Puts a reply in the queue without any command. The id given here is the one SourceRemoveCmd must
// name, whatever the body says.
void RelayStandIn::QueueRawReply(uint32_t syncId, const std::string& cmdId, const std::string& body) {
  std::lock_guard<std::mutex> guard(lock_);
  queues_[syncId].Replies.push_back({cmdId, body});
}

std::vector<RelayStandIn::Request> RelayStandIn::Requests() {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

// Dropped and refused requests count too, because Handle records a request before it judges it.
size_t RelayStandIn::RequestCount(const std::string& action) {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.Action == action; }));
}

// Clears the records only. Problems, pairings, queues with their MaxQueued, and armed failures
// stay.
void RelayStandIn::ClearRequests() {
  std::lock_guard<std::mutex> guard(lock_);
  requests_.clear();
  executed_.clear();
  checked_.clear();
  deleted_.clear();
  existenceBatches_.clear();
  deleteBatches_.clear();
  blockSizes_.clear();
}

size_t RelayStandIn::MaxQueued(uint32_t syncId) {
  std::lock_guard<std::mutex> guard(lock_);
  return queues_[syncId].MaxQueued;
}

// Includes the command the device is working on, which leaves the list only when its reply is
// ready.
size_t RelayStandIn::Queued(uint32_t syncId) {
  std::lock_guard<std::mutex> guard(lock_);
  return queues_[syncId].Commands.size();
}

size_t RelayStandIn::RepliesWaiting(uint32_t syncId) {
  std::lock_guard<std::mutex> guard(lock_);
  return queues_[syncId].Replies.size();
}

std::vector<std::string> RelayStandIn::QueuedIds(uint32_t syncId) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> ids;
  for (const Command& command : queues_[syncId].Commands) ids.push_back(command.Id);
  return ids;
}

int RelayStandIn::Executed(const std::string& action) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = executed_.find(action);
  return found == executed_.end() ? 0 : found->second;
}

std::vector<std::string> RelayStandIn::CheckedNames() {
  std::lock_guard<std::mutex> guard(lock_);
  return checked_;
}

std::vector<std::string> RelayStandIn::DeletedNames() {
  std::lock_guard<std::mutex> guard(lock_);
  return deleted_;
}

std::vector<int> RelayStandIn::ExistenceBatches() {
  std::lock_guard<std::mutex> guard(lock_);
  return existenceBatches_;
}

std::vector<int> RelayStandIn::DeleteBatches() {
  std::lock_guard<std::mutex> guard(lock_);
  return deleteBatches_;
}

std::vector<size_t> RelayStandIn::BlockSizes() {
  std::lock_guard<std::mutex> guard(lock_);
  return blockSizes_;
}

std::vector<std::string> RelayStandIn::Problems() {
  std::lock_guard<std::mutex> guard(lock_);
  return problems_;
}

// Takes no lock itself: the caller must hold lock_, as Handle and ExecuteCommand do.
void RelayStandIn::Problem(const std::string& text) { problems_.push_back(text); }

// A command is removed and its reply added under one lock, so true also means that the replies
// have been queued. False means the limit passed first.
bool RelayStandIn::WaitUntilDrained(uint32_t syncId, int limitMs) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(limitMs),
                           [&] { return queues_[syncId].Commands.empty(); });
}

// --- the network side ---

void RelayStandIn::AcceptLoop() {
  std::vector<pollfd> fds;
  for (int s = 0; s < kServers; ++s) fds.push_back({listeners_[s], POLLIN, 0});
  // The stop signal sits behind the listeners, so the indexes below match the server numbers less
  // one.
  fds.push_back({stop_.fd[0], POLLIN, 0});
  while (running_) {
    for (auto& p : fds) p.revents = 0;
    // The timeout makes the loop look at running_ again even when nothing arrives.
    if (poll(fds.data(), fds.size(), 200) <= 0) continue;
    if (fds.back().revents) break;
    for (int s = 0; s < kServers; ++s) {
      if (!(fds[static_cast<size_t>(s)].revents & POLLIN)) continue;
      const int fd = accept4(listeners_[s], nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> guard(threadsLock_);
      connections_.emplace_back([this, fd, s] { Serve(fd, s + 1); });
    }
  }
}

// Serves one connection until it fails, falls silent or has no further request. Bytes read past
// the end of one request stay in buffer and begin the next.
void RelayStandIn::Serve(int fd, int server) {
  XTCPSocket_SSL socket(kIdleMs);
  if (tls_) {
    socket.SetUseTLS(true);
    socket.SetServerCertificate(certificate_.c_str(), key_.c_str());
  }
  const std::string host = "127.0.0." + std::to_string(server);
  if (!socket.Attach(fd, host.c_str())) return;  // Attach closes it on failure
  std::string buffer;
  char piece[65536];
  auto fill = [&]() {
    const int got = socket.Recv(piece, sizeof piece, &stop_);
    if (got <= 0) return false;
    buffer.append(piece, static_cast<size_t>(got));
    return true;
  };
  while (running_) {
    size_t end;
    // The head may come in several pieces, or together with part of the body, so reading goes on
    // until the blank line is found.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHead || !fill()) return;
    }
    const std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    Request request;
    request.Server = server;
    size_t lineEnd = head.find("\r\n");
    request.Line = head.substr(0, lineEnd);
    // A request without headers has no line end in its head; the loop below then has nothing to
    // read.
    size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
      size_t next = head.find("\r\n", at);
      if (next == std::string::npos) next = head.size();
      const std::string line = head.substr(at, next - at);
      const size_t colon = line.find(':');
      // A line without a colon is skipped.
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value[0] == ' ') value.erase(0, 1);
        request.Headers.emplace_back(line.substr(0, colon), value);
      }
      at = next + 2;
    }
    int64_t length = 0;
    const std::string lengthText = HeaderOf(request, "Content-Length");
    // No Content-Length means no body. A value that is not a number, is negative or exceeds
    // kMaxBody closes the connection without an answer.
    if (!lengthText.empty() && (!Decimal(lengthText, length) || length < 0 || static_cast<size_t>(length) > kMaxBody))
      return;
    while (buffer.size() < static_cast<size_t>(length))
      if (!fill()) return;
    const std::string body = buffer.substr(0, static_cast<size_t>(length));
    buffer.erase(0, static_cast<size_t>(length));
    request.BodyBytes = body.size();
    request.Action = HeaderOf(request, "OBAction");

    bool queued = false;
    const std::string answer = Handle(request, body, queued);
    if (answer.empty()) return;  // dropped: the connection closes without an answer
    if (!socket.Send(answer.data(), answer.size(), &stop_)) return;
    // One request per connection is the rule of HTTP/1.0 unless the client asks to keep it open.
    if (Lower(HeaderOf(request, "Connection")) != "keep-alive") return;
  }
}

// Runs wholly under lock_, so requests are handled one at a time. An empty result tells Serve to
// close without answering. Otherwise the HTTP status is 200 and the verdict is in Validation: 0
// accepted, 1 for an unknown or different pairing, 2 for a malformed request or the wrong server.
std::string RelayStandIn::Handle(Request& request, const std::string& body, bool& queued) {
  std::unique_lock<std::mutex> guard(lock_);
  // Stays valid to the end because the lock is held throughout; the verdict is written back
  // through it.
  const size_t index = requests_.size();
  requests_.push_back(request);

  // The request form of the relay protocol: an empty target, HTTP/1.0, and the
  // identity headers first, in their order.
  const bool post = request.Line == "POST  HTTP/1.0";
  // A wrong form is only noted for the test; it does not change the verdict.
  if (request.Line != "GET  HTTP/1.0" && !post) Problem("request line \"" + request.Line + "\"");
  static const char* const kOrder[] = {"OBAction", "CLIENT-VERSION", "SyncID", "AccessIDHigh",
                                       "AccessIDLow", "Unique", "Type"};
  size_t first = post ? 1 : 0;  // the client puts Content-Length first
  // Names are compared exactly here, case included. In a POST the first header is passed over, so
  // OBAction must be the second.
  for (size_t i = 0; i < 7; ++i)
    if (first + i >= request.Headers.size() || request.Headers[first + i].first != kOrder[i])
      Problem("header " + std::string(kOrder[i]) + " out of place in " + request.Action);
  if (HeaderOf(request, "User-Agent") != "WL Client") Problem("user agent of " + request.Action);
  if (HeaderOf(request, "CLIENT-VERSION") != "1.0.0.0") Problem("client version of " + request.Action);

  if (dropCount_ > 0 && (dropAction_.empty() || dropAction_ == request.Action)) {
    --dropCount_;
    // Dropped before any processing. The other case goes on as usual and loses its answer at the
    // end.
    if (!(dropAfterQueuing_ && request.Action == "IssueCmd")) return std::string();
    queued = true;
  }

  int64_t syncId = 0, high = 0, low = 0, unique = 0, type = -1;
  const bool numbers = Decimal(HeaderOf(request, "SyncID"), syncId) &&
                       Decimal(HeaderOf(request, "AccessIDHigh"), high) &&
                       Decimal(HeaderOf(request, "AccessIDLow"), low) && Decimal(HeaderOf(request, "Unique"), unique) &&
                       Decimal(HeaderOf(request, "Type"), type);
  int validation = 0;
  std::string headers;
  std::string replyBody;
  auto found = pairings_.find(static_cast<uint32_t>(syncId));
  if (!numbers || type != 0) {
    Problem("identity headers of " + request.Action);
    validation = 2;
  } else if (found == pairings_.end() || found->second.High != high || found->second.Low != low ||
             found->second.Unique != static_cast<uint32_t>(unique)) {
    validation = 1;
  } else if (static_cast<int>((syncId & 15) + 1) != request.Server) {
    // The low four bits of the SyncID choose the server: 777 & 15 is 9, so that sync belongs to
    // server 10 at 127.0.0.10.
    Problem("SyncID " + std::to_string(syncId) + " reached server " + std::to_string(request.Server));
    validation = 2;
  }
  Queue& queue = queues_[static_cast<uint32_t>(syncId)];

  if (validation == 0 && post) {
    const std::string crc = HeaderOf(request, "Content-CRC");
    if (crc != CrcText(body)) {
      Problem("Content-CRC " + crc + " of " + request.Action);
      validation = 2;
    }
  }

  if (validation == 0) {
    if (request.Action == "Ping") {
      size_t replies = queue.Replies.size();
      headers += "Paired: 1\r\n";
      headers += "CommandWaitingForDest: " + std::to_string(queue.Commands.size()) + "\r\n";
      headers += "SourcePickupResponse: " + std::to_string(replies) + "\r\n";
      headers += "CmdsInList: " + std::to_string(queue.Commands.size()) + "\r\n";
      headers += std::string("DestOnlineNow: ") + (online_ ? "1" : "0") + "\r\n";
      if (HeaderOf(request, "NeedSyncName") == "1") {
        // Encoded without line breaks, since one would end the header line.
        const std::string base64 =
            Utf8(XBase64::EncodeToStr(syncName_.data(), syncName_.size(), XBase64::NoLineBreaks));
        headers += "SyncName: " + base64 + "\r\n";
      }
    } else if (request.Action == "IssueCmd") {
      // Only the id is read here; the body is queued as it came and the device parses it again.
      NTag command;
      command.FromRawDataUTF8(body.data(), static_cast<int64_t>(body.size()));
      const std::string id = Tag(command, "CmdID");
      if (id.empty()) {
        Problem("IssueCmd without CmdID");
        validation = 2;
      } else if (loseCommands_ > 0) {
        // The client is told that the command was accepted, but it never reaches the queue.
        --loseCommands_;
      } else {
        queue.Commands.push_back({id, body, false});
        queue.MaxQueued = std::max(queue.MaxQueued, queue.Commands.size());
        changed_.notify_all();
      }
    } else if (request.Action == "ReadWaitingCmd") {
      if (!queue.Replies.empty()) {
        // Reading does not remove the reply, so a client that lost the answer can ask again.
        // SourceRemoveCmd takes it away.
        replyBody = queue.Replies.front().Body;
        std::string crc = CrcText(replyBody);
        if (corruptCrcs_ > 0) {
          --corruptCrcs_;
          // Chosen to differ from the true checksum in every case, even when that is all zeros.
          crc = crc == "00000000" ? "00000001" : "00000000";
        }
        headers += "Content-CRC: " + crc + "\r\n";
      } else {
        headers += "Content-CRC: 00000000\r\n";
      }
    } else if (request.Action == "SourceRemoveCmd") {
      // The relay takes a reply away by the id it was queued under, the empty one too (a
      // device's reply that carried none).
      const std::string id = HeaderOf(request, "CmdID");
      if (!HasHeader(request, "CmdID")) {
        Problem("SourceRemoveCmd without CmdID");
        validation = 2;
      } else {
        // Removes the first reply with this id only. An id that is not waiting is no error, so a
        // repeated removal is accepted.
        for (auto it = queue.Replies.begin(); it != queue.Replies.end(); ++it)
          if (it->Id == id) {
            queue.Replies.erase(it);
            break;
          }
      }
    } else {
      Problem("unknown action \"" + request.Action + "\"");
      validation = 2;
    }
  }
  requests_[index].Validation = validation;
  if (queued) return std::string();
  std::string answer = "HTTP/1.0 200 OK\r\nValidation: " + std::to_string(validation) + "\r\n" + headers +
                       "Content-Length: " + std::to_string(replyBody.size()) + "\r\n";
  if (Lower(HeaderOf(request, "Connection")) == "keep-alive") answer += "Connection: keep-alive\r\n";
  answer += "\r\n" + replyBody;
  return answer;
}

// --- the device ---

void RelayStandIn::DeviceLoop() {
  // One thread executes the commands of all syncs, one at a time. Only the front of each queue is
  // considered, which keeps the order within a sync.
  while (running_) {
    uint32_t syncId = 0;
    std::string body;
    {
      std::unique_lock<std::mutex> guard(lock_);
      bool found = false;
      if (online_ && !paused_) {
        for (auto& [id, queue] : queues_) {
          if (!queue.Commands.empty() && !queue.Commands.front().Taken) {
            if (pausedTransfers_) {
              NTag head;
              head.FromRawDataUTF8(queue.Commands.front().Body.data(),
                                   static_cast<int64_t>(queue.Commands.front().Body.size()));
              // A held transfer also holds back what is queued behind it, but the loop goes on to
              // the other syncs.
              if (Tag(head, "CmdAction") == "File Transfer") continue;
            }
            queue.Commands.front().Taken = true;
            syncId = id;
            body = queue.Commands.front().Body;
            found = true;
            break;
          }
        }
      }
      if (!found) {
        // The short limit lets a change of online_ or paused_ take effect without a signal.
        changed_.wait_for(guard, std::chrono::milliseconds(2));
        continue;
      }
    }
    // Called without lock_, which ExecuteCommand takes itself.
    const std::string reply = ExecuteCommand(syncId, body);
    std::lock_guard<std::mutex> guard(lock_);
    Queue& queue = queues_[syncId];
    NTag parsed;
    parsed.FromRawDataUTF8(reply.data(), static_cast<int64_t>(reply.size()));
    // Answered: the command leaves the list as its reply arrives.
    if (!queue.Commands.empty()) queue.Commands.pop_front();
    // Filed under the id that ExecuteCommand copied from the command, so the client can remove it
    // by the id it issued.
    queue.Replies.push_back({Tag(parsed, "CmdID"), reply});
    changed_.notify_all();
  }
}

// Judges the text of a name before it is joined to folder_. Empty and absolute names are refused,
// and so is one with a part that is exactly a dot or two dots: a/../b fails, a..b/c passes.
bool RelayStandIn::SafeName(const std::string& name) const {
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
  for (const auto& part : fs::path(name))
    if (part == ".." || part == ".") return false;
  return true;
}

// Always gives a reply that carries the command's id; failures are told in its tags.
std::string RelayStandIn::ExecuteCommand(uint32_t syncId, const std::string& body) {
  NTag command;
  command.FromRawDataUTF8(body.data(), static_cast<int64_t>(body.size()));
  const std::string action = Tag(command, "CmdAction");
  NTag reply;
  SetTag(reply, "CmdID", Tag(command, "CmdID"));
  {
    // Held for the counter only, because the branches below lock again.
    std::lock_guard<std::mutex> guard(lock_);
    ++executed_[action];
  }

  if (action == "File Transfer") {
    const std::string file = Tag(command, "UnqiueFileID");
    const std::string block = Tag(command, "BlockID");
    // Id and block number go back in every reply to a block, failed ones included.
    SetTag(reply, "UnqiueFileID", file);
    SetTag(reply, "BlockID", block);
    int64_t b = -1, total = 0;
    STInternalTag* data = command.FindTag(L"Block");
    const std::string name = Tag(command, "FileToNoDevicePath");
    std::lock_guard<std::mutex> guard(lock_);
    // Comes before the block is looked at: it is neither written nor counted, so the upload stays
    // incomplete until the block is sent again.
    if (!failBlock_.empty()) {
      SetTag(reply, "Error", failBlock_);
      failBlock_.clear();
      return Serialise(reply);
    }
    if (!Decimal(block, b) || !Decimal(Tag(command, "BlockTotalCount"), total) || total < 1 || b < 0 || b >= total ||
        !data || Tag(command, "CmdSubAction") != "StoreRemoteFile") {
      Problem("a malformed block command");
      SetTag(reply, "Error", "malformed block command");
      return Serialise(reply);
    }
    const uint64_t size = data->Data.size;
    // A file of 2500000 bytes comes as 1048576, 1048576 and 402848. A wrong size is noted as a
    // problem, but the block is still written.
    blockSizes_.push_back(size);
    // Every block but the last is exactly 1 MiB.
    if ((b + 1 < total && size != kBlock) || size == 0 || size > kBlock) Problem("block of " + std::to_string(size));
    // A file id tells the uploads of one source process apart, nothing more: every
    // process counts its files from the start again. So an upload is forgotten once it
    // is complete, and blocks of another name or count under an id are another upload.
    const std::string key = std::to_string(syncId) + "/" + file;
    // Lies in the device folder itself, so that a finished upload needs a rename and not a copy.
    // The SyncID keeps equal file ids of two syncs apart.
    const std::string partial = folder_ + "/.partial-" + std::to_string(syncId) + "-" + file;
    Upload& upload = uploads_[key];
    if (upload.Total != 0 && (upload.Total != total || upload.Name != name)) {
      upload = Upload();
      // Otherwise bytes of a longer earlier upload could remain behind the end of the new one.
      fs::remove(partial);
    }
    upload.Total = total;
    upload.Name = name;
    {
      const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      // Each block is written at its own offset and the file is not truncated on opening, so
      // blocks may arrive in any order.
      if (fd < 0 || pwrite(fd, data->Data.data, size, static_cast<off_t>(b * kBlock)) != static_cast<ssize_t>(size)) {
        SetTag(reply, "Error", "cannot write");
        if (fd >= 0) close(fd);
        return Serialise(reply);
      }
      close(fd);
      upload.Received.insert(b);
    }
    // Completion goes by how many blocks have arrived, not by seeing the last number.
    if (static_cast<int64_t>(upload.Received.size()) == total) {
      // The reference upload is dead from here on; name is a copy and can still be used.
      uploads_.erase(key);
      if (!SafeName(name)) {
        SetTag(reply, "SendFileToDestError", "the name is not allowed");
        fs::remove(partial);
        return Serialise(reply);
      }
      const std::string target = folder_ + "/" + name;
      std::error_code ec;
      fs::create_directories(fs::path(target).parent_path(), ec);
      // Replaces a file already at the target. It also overwrites the result of
      // create_directories: a folder that could not be made shows up as a failed rename.
      fs::rename(partial, target, ec);
      if (ec) {
        SetTag(reply, "SendFileToDestError", "cannot store " + name);
        return Serialise(reply);
      }
      if (omitName_ > 0) {
        // The file has been stored, but the reply does not say under which name.
        --omitName_;
        return Serialise(reply);
      }
      // Only the block that completes the file gets this tag.
      SetTag(reply, "RetFileToNoDevicePath", name);
    }
    return Serialise(reply);
  }

  if (action == "ProcessCheckFileExists") {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    // Names are numbered from F0 and the first gap ends the list: with F0, F1 and F3 only two are
    // checked.
    for (;; ++n) {
      STInternalTag* f = command.FindTag(XStr::PrintFStatic(L"F%d", n).p);
      if (!f) break;
      const std::string name = Utf8(f->Value);
      checked_.push_back(name);
      std::string index = Tag(command, ("FI" + std::to_string(n)).c_str());
      if (n == 0 && replaceIndex_ >= 0) {
        // Applies to one answer: the first of the batch carries this index instead of its own,
        // then -1 switches it off.
        index = std::to_string(replaceIndex_.load());
        replaceIndex_ = -1;
      }
      SetTag(reply, "FI" + std::to_string(n), index);
      // A refused name and a folder are both reported as not existing.
      SetTag(reply, "FE" + std::to_string(n), SafeName(name) && fs::is_regular_file(folder_ + "/" + name) ? "1" : "0");
    }
    existenceBatches_.push_back(n);
    return Serialise(reply);
  }

  if (action == "BatchDeleteRemote") {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (;; ++n) {
      STInternalTag* f = command.FindTag(XStr::PrintFStatic(L"F%d", n).p);
      if (!f) break;
      const std::string name = Utf8(f->Value);
      deleted_.push_back(name);
      std::error_code ec;
      // A refused name is left alone without a word in the reply, yet it is in the recorded list.
      // The outcome of a removal is not reported either.
      if (SafeName(name)) fs::remove(folder_ + "/" + name, ec);
    }
    deleteBatches_.push_back(n);
    return Serialise(reply);
  }

  if (action == "GetDestFreeSpace") {
    SetTag(reply, "DestFreeSpace", std::to_string(freeSpace_.load()));
    return Serialise(reply);
  }

  // An unknown action is answered too, so its command leaves the queue and does not block those
  // behind it.
  SetTag(reply, "Error", "unknown command");
  return Serialise(reply);
}

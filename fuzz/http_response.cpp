// The HTTP client's reading of a server's answer: status line, header lines, bodies by
// length, by chunks or to the close.
//
// The first byte picks the client's settings (body limit, method, HTTP version and
// keep-alive, range offset) and which readers run; the other bytes are the server's whole
// answer, after which the server closes. The answer is read from one end of a socket pair
// as one or more responses on one connection, and from a server on the loopback address
// as a stream and whole, as the decoders' URL source, as the one-call client, or as a
// proxy's reply to an https tunnel (the loopback server is the proxy of every request
// for another host, redirects included). Nothing is ever sent anywhere else, every wait
// is bounded, and the readers never crash, never hang and never keep more than they were
// sent.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XStrList.h"
#include "foundation/net/XFileHTTP.h"
#include "foundation/net/XHTTPClient.h"
#include "foundation/net/XHTTPRequest.h"
#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"

namespace {

constexpr int kTimeoutMs = 2000;

void SendAllAndClose(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the client stopped reading and closed
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
}

// Whatever the client sends is read and dropped until it closes (or a time-out), so that
// its request never blocks on a full buffer.
void Drain(int fd) {
  timeval limit{kTimeoutMs / 1000 + 1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buffer[4096];
  while (recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
}

// A server on 127.0.0.1 that answers every connection with the current answer, then
// closes its sending side.
class LoopbackServer {
 public:
  LoopbackServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(listener_ >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    FUZZ_CHECK(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    FUZZ_CHECK(listen(listener_, 4) == 0);
    socklen_t length = sizeof address;
    FUZZ_CHECK(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    port_ = ntohs(address.sin_port);
    std::thread([this] { Serve(); }).detach();
  }

  int Port() const { return port_; }

  void SetAnswer(const std::string& answer) {
    std::lock_guard<std::mutex> hold(mutex_);
    answer_ = answer;
  }

 private:
  void Serve() {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        // Sent from the shared copy: a copy of its own, freed only once the client has
        // gone, would be freed after the input ended and set off the leak check.
        std::lock_guard<std::mutex> hold(mutex_);
        SendAllAndClose(fd, answer_);
      }
      Drain(fd);
      close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

LoopbackServer& Server() {
  static LoopbackServer* server = new LoopbackServer();
  return *server;
}

// The server side of a socket pair, on a thread that lives as long as the process: a new
// thread per input would make the leak check run after every input.
class PairWriter {
 public:
  PairWriter() { std::thread([this] { Run(); }).detach(); }

  // Starts sending the answer into fd, then closing its sending side.
  void Start(int fd, const std::string* answer) {
    std::lock_guard<std::mutex> hold(mutex_);
    fd_ = fd;
    answer_ = answer;
    done_ = false;
    wake_.notify_all();
  }

  void Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    wake_.wait(hold, [this] { return done_; });
  }

 private:
  void Run() {
    for (;;) {
      int fd;
      const std::string* answer;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        wake_.wait(hold, [this] { return fd_ >= 0; });
        fd = fd_;
        answer = answer_;
      }
      SendAllAndClose(fd, *answer);
      std::lock_guard<std::mutex> hold(mutex_);
      fd_ = -1;
      done_ = true;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  int fd_ = -1;
  const std::string* answer_ = nullptr;
  bool done_ = true;
};

PairWriter& Writer() {
  static PairWriter* writer = new PairWriter();
  return *writer;
}

// Where the header block ends as the reader looks for it: the first blank line that ends
// at least eight bytes in; npos when there is none.
size_t HeaderEnd(const std::string& answer) {
  for (size_t end = 8; end <= answer.size() && end <= XHTTPRequest::kMaxHeaderBlock; ++end)
    if (answer.compare(end - 4, 4, "\r\n\r\n") == 0) return end;
  return std::string::npos;
}

bool StatusWithoutBody(const XStr& statusLine) {
  const int blank = statusLine.FindChar(L' ');
  if (!blank) return false;
  const XStr code = statusLine.Mid(blank + 1, blank + 3);
  if (code.Length() != 3) return false;
  for (int i = 0; i < 3; ++i)
    if (code.p[i] < L'0' || code.p[i] > L'9') return false;
  const int64_t value = XStr2Number::Str_Int64(code);
  return (value >= 100 && value < 200) || value == 204 || value == 304;
}

// The helpers that judge header lines, on whatever lines came in.
void LookAtHeaders(const XStrList& headers, const XStr& statusLine) {
  XHTTPRequest::ResponseStatus status;
  if (XHTTPRequest::ParseStatusLine(status, statusLine.p)) FUZZ_CHECK(status.Code >= 0 && status.Code <= 999);
  bool malformed = false;
  const int64_t length = XHTTPRequest::GetContentLength(headers, &malformed);
  FUZZ_CHECK(!malformed || length == -1);
  XHTTPRequest::IsChunked(headers);
  XHTTPRequest::KeepAliveAllowed(headers, true);
  XHTTPRequest::FindHeader(headers, L"Content-Type", L"");

  XHTTPRequest request(nullptr, kTimeoutMs);
  FUZZ_CHECK(request.SetURL(L"http://127.0.0.1:8080/folder/file.mp3"));
  request.Response = status;
  request.ResponseHeaders = headers;
  const XStr location = request.GetRedirectLocation();
  FUZZ_CHECK(location.IsEmpty() || request.IsRedirectStatus());
  request.GetFileName();
}

uint64_t BodyLimit(uint8_t settings) {
  switch (settings & 3) {
    case 0: return XHTTPRequest::kNoBodyLimit;
    case 1: return 0;
    case 2: return 16;
    default: return 4096;
  }
}

// Responses one after another on one connection, as keep-alive reads them.
void ReadFromSocketPair(uint8_t settings, const std::string& answer) {
  int pair[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
  Writer().Start(pair[1], &answer);
  {
    XHTTPRequest request(nullptr, kTimeoutMs);
    FUZZ_CHECK(request.Attach(pair[0], "127.0.0.1"));
    const uint64_t limit = BodyLimit(settings);
    const size_t headerEnd = HeaderEnd(answer);
    for (int response = 0; response < 4; ++response) {
      XStr statusLine;
      XStrList headers;
      XMemBuffer body;
      bool mustClose = false;
      const bool ok = request.ReadResponse(statusLine, headers, limit ? &body : nullptr, limit, nullptr, mustClose);
      if (!ok) break;
      FUZZ_CHECK(headers.Count() <= static_cast<int64_t>(answer.size()));
      FUZZ_CHECK(body.used <= answer.size());
      if (limit != XHTTPRequest::kNoBodyLimit) FUZZ_CHECK(body.used <= limit);
      if (response == 0) {
        FUZZ_CHECK(headerEnd != std::string::npos);
        FUZZ_CHECK(body.used <= answer.size() - headerEnd);
        if (!XHTTPRequest::IsChunked(headers)) {
          // A body by length or to the close is the bytes right after the header block.
          FUZZ_CHECK(body.used == 0 || std::memcmp(body.data, answer.data() + headerEnd, body.used) == 0);
          bool malformed = false;
          const int64_t length = XHTTPRequest::GetContentLength(headers, &malformed);
          if (length >= 0 && limit > 0 && !StatusWithoutBody(statusLine))
            FUZZ_CHECK(body.used == std::min<uint64_t>(static_cast<uint64_t>(length), limit));
        }
      }
      LookAtHeaders(headers, statusLine);
      if (mustClose) break;
    }
    request.Close();
  }
  Writer().Wait();
  close(pair[1]);
}

XStr LoopbackURL() {
  return XStr(L"http://127.0.0.1:") + XStr2Number::Int_Str(Server().Port()) + L"/music/file.flac";
}

void Configure(XHTTPRequest& request, uint8_t settings) {
  if (settings & 8) {
    request.SetHTTP11();
    request.KeepAlive = true;
  }
  FUZZ_CHECK(request.SetURL(LoopbackURL().p));
}

// The answer as a stream, read in small and large pieces.
void StreamFromLoopback(uint8_t settings, const std::string& answer) {
  Server().SetAnswer(answer);
  XHTTPRequest request((settings & 4) ? L"HEAD" : L"GET", kTimeoutMs);
  Configure(request, settings);
  if (!request.BeginStream(nullptr)) return;
  uint64_t total = 0;
  char buffer[4096];
  for (int round = 0; round < 100000; ++round) {
    const int want = (round % 2) ? static_cast<int>(sizeof buffer) : 7;
    const int got = request.ReadStream(buffer, want, nullptr);
    FUZZ_CHECK(got >= 0 && got <= want);
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    FUZZ_CHECK(total <= answer.size());
  }
  FUZZ_CHECK(request.IsStreamEnded());
  FUZZ_CHECK(request.GetStreamDelivered() == total);
  const int64_t length = request.GetStreamContentLength();
  if (!request.StreamFailed() && length >= 0) FUZZ_CHECK(total == static_cast<uint64_t>(length));
  LookAtHeaders(request.ResponseHeaders, request.Response.Line);
}

// The answer read whole, as the client's GET reads it.
void ExecuteOnLoopback(uint8_t settings, const std::string& answer) {
  Server().SetAnswer(answer);
  XHTTPRequest request((settings & 4) ? L"HEAD" : L"GET", kTimeoutMs);
  Configure(request, settings);
  request.MaxBodyLength = BodyLimit(settings);
  if (!request.Execute(nullptr)) return;
  FUZZ_CHECK(request.ResponseBody.used <= answer.size());
  if (request.MaxBodyLength != XHTTPRequest::kNoBodyLimit) FUZZ_CHECK(request.ResponseBody.used <= request.MaxBodyLength);
  LookAtHeaders(request.ResponseHeaders, request.Response.Line);
}

// Requests for other hosts go through the loopback server as their proxy: redirects
// named by the answer, https tunnels and all, nothing leaves this machine.
constexpr const wchar_t* kRemoteURL = L"http://media.invalid/music/track.flac";

void UseLoopbackProxy(STProxySettings& proxy) {
  proxy.Enabled = true;
  proxy.Host = L"127.0.0.1";
  proxy.Port = Server().Port();
}

// The answer as the decoders' source object reads a URL, from the start or from an
// offset, following redirects.
void ReadAsSource(uint8_t settings, const std::string& answer) {
  Server().SetAnswer(answer);
  XFileHTTP file;
  file.SetTimeout(kTimeoutMs);
  file.SetProxy(L"127.0.0.1", Server().Port(), nullptr, nullptr);
  const uint64_t offset = (settings & 0x40) ? 5 : 0;
  if (!file.Open(kRemoteURL, offset)) return;
  FUZZ_CHECK(file.IsURLSource && !file.Seekable);
  bool sizeFailed = false;
  const int64_t size = file.GetSize(&sizeFailed);
  bool failed = false;
  uint64_t total = 0;
  char buffer[1000];
  for (int round = 0; round < 100000; ++round) {
    bool readFailed = false;
    const int32_t got = file.Read(buffer, (round % 2) ? sizeof buffer : 3, XFile::kFromCurrent, &readFailed);
    FUZZ_CHECK(got >= 0 && got <= static_cast<int32_t>(sizeof buffer));
    failed = failed || readFailed;
    total += static_cast<uint64_t>(got);
    FUZZ_CHECK(total <= answer.size());
    if (got == 0 || readFailed) break;
  }
  FUZZ_CHECK(file.Tell() >= 0 && static_cast<uint64_t>(file.Tell()) <= file.RangeStart + answer.size());
  // A body read to its stated end leaves the position at the stated size.
  if (!failed && !sizeFailed && file.IsEOF()) FUZZ_CHECK(file.Tell() == size);
  FUZZ_CHECK(!file.Seek(0, XFile::kFromStart));
}

// The answer as the one-call client reads it, redirects followed.
void ReadWithClient(uint8_t settings, const std::string& answer) {
  Server().SetAnswer(answer);
  XHTTPClient client;
  client.TimeoutMs = kTimeoutMs;
  client.ProxyEnabled = true;
  client.ProxyHost = L"127.0.0.1";
  client.ProxyPort = Server().Port();
  XMemBuffer output;
  if (settings & 0x40) {
    const char body[] = "name=value&other=1";
    if (client.Post(kRemoteURL, body, sizeof body - 1, &output)) FUZZ_CHECK(output.used <= answer.size());
  } else if (client.Get(kRemoteURL, output)) {
    FUZZ_CHECK(output.used <= answer.size());
  }
  XStr contentType;
  if (client.GetWithContentType(kRemoteURL, contentType)) FUZZ_CHECK(!contentType.IsEmpty());
}

// An https request through the proxy: the answer is the proxy's reply to the tunnel
// request, and whatever follows it stands where the origin's TLS would.
void TunnelThroughProxy(const std::string& answer) {
  Server().SetAnswer(answer);
  XHTTPRequest request(nullptr, kTimeoutMs);
  UseLoopbackProxy(request.Proxy);
  FUZZ_CHECK(request.SetURL(L"https://media.invalid/music/track.flac"));
  request.MaxBodyLength = 4096;
  if (request.Execute(nullptr)) FUZZ_CHECK(request.ResponseBody.used <= answer.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Server();
  Writer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 131072) return 0;
  const uint8_t settings = data[0];
  const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
  ReadFromSocketPair(settings, answer);
  switch ((settings >> 4) & 3) {
    case 0:
      StreamFromLoopback(settings, answer);
      ExecuteOnLoopback(settings, answer);
      break;
    case 1: ReadAsSource(settings, answer); break;
    case 2: ReadWithClient(settings, answer); break;
    default: TunnelThroughProxy(answer); break;
  }
  return 0;
}

/*
 * Carries out one HTTP exchange at a time over a buffered socket, with TLS for https and
 * optionally through a proxy. SetURL fills the target; after that there are two ways to an answer:
 * Execute collects the body in ResponseBody, while BeginStream stops after the header lines and
 * ReadStream then delivers the body piece by piece. Both go through Connect, which reuses a
 * matching open connection, then SendRequest and ReadHeaderBlock. The network methods report
 * failure by their result and leave the reason in errno, which is why errno is saved around
 * clean-up calls. KeepAlive decides whether Execute leaves the connection open for the next
 * request.
 */
#include "foundation/net/XHTTPRequest.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwchar>
#include <string>

#include "foundation/os/XEvent.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/os/XSys.h"

namespace {

// Body buffers start at most this large and double as the data arrives.
constexpr uint64_t kInitialBodyBuffer = 524288;
// Between two connect attempts.
constexpr int kConnectRetryDelayMs = 5000;
// One receive of a body asks for at most this much.
constexpr uint64_t kBodyPiece = 1u << 20;

// Returns a string that owns its bytes, so the result outlives the local copy it was converted
// from.
std::string Utf8(const XStr& text) {
  XStr copy(text);
  return copy.GetUTF8();
}

bool HasLineBreak(const wchar_t* text) {
  for (const wchar_t* p = text; p && *p; ++p)
    if (*p == L'\r' || *p == L'\n') return true;
  return false;
}

wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c + 32 : c; }

// A text shorter than the prefix fails at its terminator, so nothing is read past its end.
bool StartsWithAsciiNoCase(const wchar_t* text, const wchar_t* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (!*text || AsciiLower(*text) != AsciiLower(*prefix)) return false;
  return true;
}

// The index into a stays within it, because the prefix test has already shown that a has at least
// as many characters as b.
bool EqualsAsciiNoCase(const wchar_t* a, const wchar_t* b) {
  return StartsWithAsciiNoCase(a, b) && a[wcslen(b)] == 0;
}

// The line "name: value" carries the header name (any ASCII case).
bool IsHeaderLine(const XStr& line, const wchar_t* name) {
  // The length test comes first so that the index of the colon lies inside the line. The colon
  // must follow the name directly: for "Host" the line "Host: a" matches and "Hostname: a" does
  // not.
  const size_t length = wcslen(name);
  return static_cast<size_t>(line.Length()) > length && line.p[length] == L':' && StartsWithAsciiNoCase(line.p, name);
}

// Positions in XStr count from 1 and Mid takes both ends inclusive. For " 12 " from moves to 2 and
// to moves to 3, which leaves "12".
XStr TrimBlanks(const XStr& text) {
  int from = 1;
  int to = text.Length();
  while (from <= to && (text.p[from - 1] == L' ' || text.p[from - 1] == L'\t')) ++from;
  while (to >= from && (text.p[to - 1] == L' ' || text.p[to - 1] == L'\t')) --to;
  return text.Mid(from, to);
}

// Leading hexadecimal digits of a chunk-size line; -1 when there are none or the
// value passes limit.
int64_t ParseChunkSize(const std::string& line, uint64_t limit) {
  uint64_t value = 0;
  size_t digits = 0;
  for (char c : line) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    // For "1a;x" the value goes from 1 to 1 * 16 + 10 = 26; the semicolon then ends the loop, so
    // whatever follows the digits is ignored.
    value = value * 16 + static_cast<uint64_t>(d);
    ++digits;
    if (value > limit) return -1;
  }
  return digits ? static_cast<int64_t>(value) : -1;
}

// Plain decimal digits only, at most 2^63 - 1; -1 otherwise.
int64_t ParseDecimal(const XStr& text) {
  if (text.IsEmpty()) return -1;
  uint64_t value = 0;
  for (const wchar_t* p = text.p; *p; ++p) {
    if (*p < L'0' || *p > L'9') return -1;
    value = value * 10 + static_cast<uint64_t>(*p - L'0');
    if (value > static_cast<uint64_t>(INT64_MAX)) return -1;
  }
  return static_cast<int64_t>(value);
}

// Answers that never carry a body, whatever their header lines say.
bool StatusHasNoBody(int code) { return (code >= 100 && code < 200) || code == 204 || code == 304; }

}  // namespace

// Starts as HTTP/1.0, under which a connection closes unless both sides ask to keep it;
// SendRequest adds the matching Connection line. The path "/" keeps the request line complete
// before SetURL is called.
XHTTPRequest::XHTTPRequest(const wchar_t* method, int timeoutMs)
    : XTCPSocketBuffered<XTCPSocket_SSL>(timeoutMs), Method(method ? method : L"GET"), Version(L"HTTP/1.0") {
  URL.Path = L"/";
}

XHTTPRequest::~XHTTPRequest() { Disconnect(); }

// Splits a URL into host, port, path and scheme. The parts are stored only after every check has
// passed, so a refused URL leaves the former target in place. Text without "://" is taken as http.
bool XHTTPRequest::SetURL(const wchar_t* url) {
  if (!url) return false;
  const XStr text(url);
  // Control characters (CR and LF above all) would write lines of their own into the
  // request.
  for (const wchar_t* p = text.p; *p; ++p)
    if (*p < 0x20 || *p == 0x7f) return false;
  bool https = false;
  XStr rest = text;
  if (text.Find(L"://")) {
    if (StartsWithAsciiNoCase(text.p, L"http://")) {
      rest = text.Mid(8);
    } else if (StartsWithAsciiNoCase(text.p, L"https://")) {
      rest = text.Mid(9);
      https = true;
    } else {
      return false;
    }
  }
  // Find results count from 1, and 0 means not found. For "example.org:8080/a" the slash is at 17,
  // so Left(16) gives host and port and Mid(17) gives "/a"; the colon at 12 then splits off "8080"
  // and leaves "example.org".
  const int slash = rest.FindChar(L'/');
  // A slash or colon in first place means there is no host name in front of it.
  if (slash == 1) return false;
  const XStr hostPort = slash ? rest.Left(slash - 1) : rest;
  const XStr path = slash ? rest.Mid(slash) : XStr(L"/");
  XStr host = hostPort;
  int port = https ? 443 : 80;
  const int colon = hostPort.FindCharReverse(L':');
  if (colon == 1) return false;
  if (colon) {
    const int64_t value = ParseDecimal(hostPort.Mid(colon + 1));
    if (value < 1 || value > 65535) return false;
    port = static_cast<int>(value);
    host = hostPort.Left(colon - 1);
  }
  if (host.IsEmpty()) return false;
  URL.Host = host;
  URL.Port = port;
  URL.Path = path;
  URL.Https = https;
  return true;
}

bool XHTTPRequest::IsDefaultPort() const { return URL.Port == (URL.Https ? 443 : 80); }

// Builds a full URL on the current scheme, host and port. A path with a leading slash replaces the
// current path; another one replaces what follows its last slash: with the current path
// "/a/b.htm", "c.htm" gives "/a/c.htm". SendRequest uses this for requests through a proxy and
// GetRedirectLocation for relative targets.
XStr XHTTPRequest::AbsoluteURL(const wchar_t* path) const {
  XStr result(URL.Https ? L"https://" : L"http://");
  result += URL.Host;
  if (!IsDefaultPort()) result += XStr(L":") + XStr2Number::Int_Str(URL.Port);
  const XStr relative(path ? path : L"");
  if (relative.p[0] == L'/') {
    result += relative;
  } else {
    const int last = URL.Path.FindCharReverse(L'/');
    if (last)
      result += URL.Path.Left(last);
    else
      result += L"/";
    result += relative;
  }
  return result;
}

XStr XHTTPRequest::GetFileName() const {
  const int last = URL.Path.FindCharReverse(L'/');
  // The temporary string from Mid lives until the whole expression is done, so its pointer stays
  // valid during URLDecode.
  return URLDecode(last ? URL.Path.Mid(last + 1).p : URL.Path.p);
}

// Collects bytes first and converts them from UTF-8 only at the end, because one character can be
// spread over several escapes: "%C3%A9" becomes the single letter é. A percent sign without two
// hex digits after it is kept as it stands.
XStr XHTTPRequest::URLDecode(const wchar_t* text) {
  auto hexValue = [](wchar_t c) -> int {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
  };
  std::string bytes;
  for (const wchar_t* p = text ? text : L""; *p; ++p) {
    // Testing p[1] before p[2] keeps the look-ahead from passing the terminator when the text ends
    // in "%" or "%4".
    if (*p == L'%' && p[1] && p[2] && hexValue(p[1]) >= 0 && hexValue(p[2]) >= 0) {
      bytes += static_cast<char>(hexValue(p[1]) * 16 + hexValue(p[2]));
      p += 2;
    } else if (*p == L'+') {
      bytes += ' ';
    } else if (*p < 0x80) {
      bytes += static_cast<char>(*p);
    } else {
      XStr one;
      one.AppendChar(*p);
      bytes += one.GetUTF8();
    }
  }
  return XStr::FromUTF8N(bytes.data(), bytes.size());
}

XStr XHTTPRequest::HostHeaderValue() const {
  // A port other than the scheme's own belongs in the Host line: servers build their
  // own links and redirects from it.
  if (IsDefaultPort()) return URL.Host;
  return URL.Host + L":" + XStr2Number::Int_Str(URL.Port);
}

// Makes sure a connection to the right endpoint is open: the proxy when one is enabled, otherwise
// the origin server. A connection that already fits is reused; otherwise the old one is dropped
// and a new one tried, with pauses between the attempts.
bool XHTTPRequest::Connect(const XEvent* abortEvent) {
  const bool viaProxy = Proxy.Enabled;
  // https through a proxy: the proxy only relays bytes, TLS runs with the origin.
  const bool tunnel = viaProxy && URL.Https;
  const XStr host = viaProxy ? Proxy.Host : URL.Host;
  const int port = viaProxy ? Proxy.Port : URL.Port;
  const bool tlsToEndpoint = viaProxy ? false : URL.Https;
  const XStr tunnelTarget = tunnel ? URL.Host + L":" + XStr2Number::Int_Str(URL.Port) : XStr();

  // All four values must agree. Plain requests through one proxy can share a connection whatever
  // their origin, because the endpoint is the proxy; a tunnel leads to a single origin, so another
  // host or port behind it needs a new connection.
  if (IsConnected() && m_connectedHost == host && m_connectedPort == port &&
      m_connectedTLS == (tlsToEndpoint || tunnel) && m_connectedTunnel == tunnelTarget)
    return true;
  Disconnect();
  if (host.IsEmpty()) {
    errno = EINVAL;
    return false;
  }
  for (int attempt = 0;; ++attempt) {
    SetUseTLS(tlsToEndpoint);
    std::string hostBytes = Utf8(host);
    bool connected = XTCPSocketStd::Connect(hostBytes.c_str(), port, false, abortEvent);
    // The tunnel is part of the attempt: if the proxy refuses it, the socket is closed and the
    // whole connect is tried again.
    if (connected && tunnel) connected = OpenTunnel(abortEvent);
    if (connected) {
      // Recorded only once the tunnel stands too, so a half-finished connection is never described
      // as reusable.
      m_connectedHost = host;
      m_connectedPort = port;
      m_connectedTLS = tlsToEndpoint || tunnel;
      m_connectedTunnel = tunnelTarget;
      return true;
    }
    // Saved before Close, which could replace the reason the caller is to see.
    const int error = errno;
    Close();
    // ConnectRetries counts the attempts after the first: a value of 2 allows three attempts with
    // two pauses of 5000 ms.
    if (attempt >= ConnectRetries || (abortEvent && abortEvent->IsSet())) {
      errno = error;
      return false;
    }
    if (abortEvent) {
      // Waiting on the event instead of sleeping lets a cancel end the pause at once.
      if (abortEvent->Wait(kConnectRetryDelayMs)) {
        errno = ECONNABORTED;
        return false;
      }
    } else {
      XSys::SleepMs(kConnectRetryDelayMs);
    }
  }
}

// Asks the proxy for a byte relay to the origin server and then starts TLS through it. Runs on a
// socket just connected to the proxy, before the real request is sent.
bool XHTTPRequest::OpenTunnel(const XEvent* abortEvent) {
  const XStr authority = URL.Host + L":" + XStr2Number::Int_Str(URL.Port);
  // This request is put together here and not by SendRaw, so it needs its own test for line
  // breaks, which would add header lines.
  if (HasLineBreak(authority.p) || HasLineBreak(UserAgent.p)) {
    errno = EINVAL;
    return false;
  }
  XStr request = XStr(L"CONNECT ") + authority + L" HTTP/1.1\r\nHost: " + authority + L"\r\n";
  if (!UserAgent.IsEmpty()) request += XStr(L"User-Agent: ") + UserAgent + L"\r\n";
  request += L"\r\n";
  const std::string bytes = Utf8(request);
  if (!Send(bytes.data(), bytes.size(), abortEvent)) return false;
  XStr statusLine;
  XStrList lines;
  if (!ReadHeaderBlock(abortEvent, statusLine, lines)) return false;
  // A local status, so that the proxy's answer does not end up in Response, which belongs to the
  // origin server.
  ResponseStatus status;
  if (!ParseStatusLine(status, statusLine.p) || status.Code < 200 || status.Code > 299) {
    errno = ECONNREFUSED;
    return false;
  }
  // The origin server speaks only after our TLS hello: anything already here came
  // from the proxy and would be taken for TLS records.
  if (BufferedCount() != 0) {
    errno = EPROTO;
    return false;
  }
  // TLS gets the origin's name, not that of the proxy the socket is connected to, since the origin
  // is the other end of the TLS session.
  const std::string origin = Utf8(URL.Host);
  return StartTLS(false, origin.c_str(), abortEvent);
}

// Closes the socket and forgets what it was connected to, so that Connect has no old endpoint to
// compare with.
void XHTTPRequest::Disconnect() {
  Close();
  m_connectedHost = L"";
  m_connectedPort = 0;
  m_connectedTLS = false;
  m_connectedTunnel = L"";
}

// Runs a whole exchange and collects the body. After a failure the connection is dropped even with
// KeepAlive set, because unread bytes of this answer could be taken for the start of the next one.
bool XHTTPRequest::Execute(const XEvent* abortEvent) {
  ResponseBody.Free();
  ResponseHeaders.RemoveAll();
  if (!Connect(abortEvent)) return false;
  const bool ok = Transact(abortEvent);
  if (!ok || !KeepAlive) {
    const int error = errno;
    Disconnect();
    errno = error;
  }
  return ok;
}

bool XHTTPRequest::Transact(const XEvent* abortEvent) {
  if (!SendRequest(abortEvent)) return false;
  // A HEAD answer may state a length although no body follows; with a maximum of 0 no body bytes
  // are awaited.
  const uint64_t maximum = EqualsAsciiNoCase(Method.p, L"HEAD") ? 0 : MaxBodyLength;
  XStr statusLine;
  bool mustClose = false;
  if (!ReadResponse(statusLine, ResponseHeaders, maximum > 0 ? &ResponseBody : nullptr, maximum, abortEvent,
                    mustClose))
    return false;
  if (!ParseStatusLine(Response, statusLine.p)) {
    errno = EPROTO;
    return false;
  }
  // An answer can switch KeepAlive off but not on. Without a Connection line, HTTP/1.1 keeps the
  // connection and older versions close it.
  if (mustClose)
    KeepAlive = false;
  else if (KeepAlive)
    KeepAlive = KeepAliveAllowed(ResponseHeaders, Response.Version == L"HTTP/1.1");
  return true;
}

// Completes the header lines and sends the request on the connection Connect has prepared. It may
// clear KeepAlive.
bool XHTTPRequest::SendRequest(const XEvent* abortEvent) {
  if (abortEvent && abortEvent->IsSet()) {
    errno = ECONNABORTED;
    return false;
  }
  // A plain request through a proxy names the whole URL; inside a tunnel the origin
  // server gets the path as usual.
  const XStr target = (Proxy.Enabled && !URL.Https) ? AbsoluteURL(URL.Path.p) : URL.Path;
  // Works on a copy, so the lines added here do not pile up in Headers from one request to the
  // next. A User-Agent or Host line set by the caller takes precedence.
  XStrList lines(Headers);
  if (!UserAgent.IsEmpty() && !HasHeader(lines, L"User-Agent")) AddHeaderLine(lines, L"User-Agent", UserAgent.p);
  if (!HasHeader(lines, L"Host")) AddHeaderLine(lines, L"Host", HostHeaderValue().p);
  const bool http11 = Version == L"HTTP/1.1";
  // A Connection line is sent only where the wish differs from the version's default: HTTP/1.0
  // closes, HTTP/1.1 stays open.
  if (KeepAlive && !http11) AddHeaderLine(lines, L"Connection", L"keep-alive");
  if (!KeepAlive && http11) AddHeaderLine(lines, L"Connection", L"close");
  const XStr line = Method + L" " + target + L" " + Version;
  bool early = false;
  if (!SendRaw(*this, line.p, lines, RequestBody.data, RequestBody.data ? RequestBody.used : 0, kStopOnReply, &early,
               abortEvent))
    return false;
  // The server answered before the body was fully sent. It may still expect the rest of it, so
  // another request cannot follow on this connection.
  if (early) KeepAlive = false;
  return true;
}

// Writes the request line, the header lines and, unless flags hold kNoBody, the body. With kNoBody
// the length line still states bodyLength, although no body byte is sent here. With kStopOnReply,
// sending ends as soon as the server answers, and earlyReply reports that.
bool XHTTPRequest::SendRaw(XTCPSocket_SSL& socket, const wchar_t* requestLine, const XStrList& headerLines,
                           const void* body, size_t bodyLength, int flags, bool* earlyReply,
                           const XEvent* abortEvent) {
  if (earlyReply) *earlyReply = false;
  if (!requestLine || HasLineBreak(requestLine)) {
    errno = EINVAL;
    return false;
  }
  XStr text(requestLine);
  text += L"\r\n";
  // GET and HEAD carry no body, so no length either (the words in exact case).
  if (XStr::CompareStatic(requestLine, L"GET ", -1) != 0 && XStr::CompareStatic(requestLine, L"HEAD ", -1) != 0)
    text += XStr(L"Content-Length: ") + XStr2Number::UInt64_Str(bodyLength) + L"\r\n";
  for (int64_t i = 0; i < headerLines.Count(); ++i) {
    const wchar_t* line = headerLines.GetText(i);
    if (HasLineBreak(line)) {
      errno = EINVAL;
      return false;
    }
    // An empty line would end the header block early and turn the remaining lines into body, so it
    // is left out.
    if (*line) {
      text += line;
      text += L"\r\n";
    }
  }
  text += L"\r\n";
  const std::string head = Utf8(text);
  if (!socket.Send(head.data(), head.size(), abortEvent)) return false;
  if (!body || bodyLength == 0 || (flags & kNoBody)) return true;
  if (!(flags & kStopOnReply)) return socket.Send(body, bodyLength, abortEvent);
  socket.SetStopOnReply(true);
  const bool sent = socket.Send(body, bodyLength, abortEvent);
  // Kept before the socket is switched back, since the test below depends on why the send stopped.
  const int error = errno;
  socket.SetStopOnReply(false);
  if (sent) return true;
  // The same error code stands for a cancel and for a stop on reply. Only when the abort event is
  // not set and there is something to read is it the server's early answer, for example a refusal
  // of a large upload; that counts as success so the caller goes on to read it.
  if (error == ECONNABORTED && !(abortEvent && abortEvent->IsSet()) && socket.IsReadable()) {
    if (earlyReply) *earlyReply = true;
    return true;
  }
  errno = error;
  return false;
}

bool XHTTPRequest::PostText(XTCPSocket_SSL& socket, const wchar_t* requestLine, const XStrList& headerLines,
                            const wchar_t* text, int flags, bool* earlyReply, const XEvent* abortEvent) {
  XStrList lines(headerLines);
  if (!HasHeader(lines, L"Content-Type")) AddHeaderLine(lines, L"Content-Type", L"text/plain");
  // Converted before sending because the stated length counts bytes, not characters: "é" has a
  // length of 2.
  const std::string body = Utf8(XStr(text ? text : L""));
  return SendRaw(socket, requestLine, lines, body.data(), body.size(), flags, earlyReply, abortEvent);
}

// Reads up to the blank line after the header lines, one byte at a time, so that nothing of the
// body is consumed; it stays in the socket's buffer for the body readers. The first line becomes
// statusLine and the others remain in headerLines.
bool XHTTPRequest::ReadHeaderBlock(const XEvent* abortEvent, XStr& statusLine, XStrList& headerLines) {
  std::string block;
  block.reserve(16384);
  for (;;) {
    if (block.size() >= kMaxHeaderBlock) {
      errno = EMSGSIZE;
      return false;
    }
    char c;
    const int got = Recv(&c, 1, abortEvent);
    if (got != 1) {
      // Zero means the other side closed the connection, which is not an error of its own for the
      // socket; errno is set so that the caller gets a reason.
      if (got == 0) errno = ECONNRESET;
      return false;
    }
    block += c;
    if (block.size() >= 8 && block.compare(block.size() - 4, 4, "\r\n\r\n") == 0) break;
  }
  // Removes both line ends, the last header line's and the blank line's, so the split yields no
  // empty lines at the end.
  block.resize(block.size() - 4);
  const XStr text = XStr::FromUTF8N(block.data(), block.size());
  headerLines.Split(text.p, L"\r\n");
  statusLine = headerLines.GetText(0);
  headerLines.Delete(0);
  return true;
}

bool XHTTPRequest::ReadExactly(void* destination, size_t length, const XEvent* abortEvent) {
  char* next = static_cast<char*>(destination);
  while (length > 0) {
    // The cap per receive also keeps the length within int, which Recv takes.
    const int got = Recv(next, static_cast<int>(std::min<size_t>(length, kBodyPiece)), abortEvent);
    if (got <= 0) {
      if (got == 0) errno = ECONNRESET;
      return false;
    }
    next += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

// Reads one line and removes its CR LF. maxLength includes these two bytes: with a maximum of 2
// only an empty line succeeds, which is how the chunk readers check the end of a chunk.
bool XHTTPRequest::ReadLine(std::string& line, size_t maxLength, const XEvent* abortEvent) {
  line.clear();
  while (line.size() < maxLength) {
    char c;
    const int got = Recv(&c, 1, abortEvent);
    if (got != 1) {
      if (got == 0) errno = ECONNRESET;
      return false;
    }
    line += c;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
      line.resize(line.size() - 2);
      return true;
    }
  }
  errno = EPROTO;
  return false;
}

// For "HTTP/1.1 404 Not Found" the first blank is at 9, which gives the version "HTTP/1.1"; in the
// rest the blank at 4 separates "404" from "Not Found". When this fails, Code keeps its former
// value, so the result must be checked before Code is used.
bool XHTTPRequest::ParseStatusLine(ResponseStatus& status, const wchar_t* line) {
  const XStr text(line ? line : L"");
  status.Line = text;
  const int blank = text.FindChar(L' ');
  if (!blank || !StartsWithAsciiNoCase(text.p, L"HTTP/")) return false;
  status.Version = text.Left(blank - 1);
  const XStr rest = text.Mid(blank + 1);
  const int second = rest.FindChar(L' ');
  const XStr code = second ? rest.Left(second - 1) : rest;
  status.Reason = second ? rest.Mid(second + 1) : XStr();
  const int64_t value = ParseDecimal(code);
  if (value < 0 || value > 999) return false;
  status.Code = static_cast<int>(value);
  return true;
}

// Reads the header block and then as much of the body as the caller wants. mustClose tells the
// caller that the connection cannot carry another answer, because body bytes were left unread or
// only the close ends the body.
bool XHTTPRequest::ReadResponse(XStr& statusLine, XStrList& headerLines, XMemBuffer* body, uint64_t maxBodyLength,
                                const XEvent* abortEvent, bool& mustClose) {
  mustClose = false;
  if (!ReadHeaderBlock(abortEvent, statusLine, headerLines)) return false;
  if (body) body->used = 0;
  const int blank = statusLine.FindChar(L' ');
  if (blank) {
    // Takes the three characters after the blank: in "HTTP/1.1 204 No Content" the blank is at 9
    // and positions 10 to 12 give 204.
    const int64_t code = ParseDecimal(statusLine.Mid(blank + 1, blank + 3));
    if (code >= 0 && StatusHasNoBody(static_cast<int>(code))) return true;
  }

  const bool noLimit = maxBodyLength == kNoBodyLimit;
  // The two kinds of limit end differently: passing the in-memory maximum is an error, while
  // passing the caller's own maximum cuts the body short and succeeds.
  const uint64_t limit = noLimit ? kMaxBodyInMemory : maxBodyLength;

  // Tested before the length, so a Content-Length line next to chunked coding has no effect.
  if (IsChunked(headerLines)) {
    if (!body) {
      mustClose = true;
      return true;
    }
    return ReadChunkedBody(*body, maxBodyLength, abortEvent, mustClose);
  }

  bool malformed = false;
  int64_t length = GetContentLength(headerLines, &malformed);
  if (malformed) {
    errno = EPROTO;
    return false;
  }
  // Without a length or chunks the server's close is the only end a body can have, in
  // either version and whatever the Connection line says: taking such a body as empty
  // would report a truncated answer as a good one.
  const bool unbounded = length < 0;
  uint64_t toRead = unbounded ? limit : static_cast<uint64_t>(length);
  if (unbounded) mustClose = true;
  if (!unbounded && toRead > limit) {
    if (noLimit) {
      errno = EFBIG;
      return false;
    }
    // The caller asked for at most this much: keep that, leave the rest unread.
    mustClose = true;
    toRead = limit;
  }
  if (toRead == 0) return true;
  if (!body) {
    mustClose = true;
    return true;
  }
  if (!body->Alloc(std::min(toRead, kInitialBodyBuffer))) {
    errno = ENOMEM;
    return false;
  }
  body->used = 0;
  while (body->used < toRead) {
    if (body->used == body->size) {
      // The buffer is full but more is due, so it doubles, up to what is still expected: a body of
      // 2000000 bytes uses sizes 524288, 1048576 and 2000000. A large stated length alone thus
      // does not reserve its full amount.
      const uint64_t grown = std::min(toRead, body->size * 2);
      if (!body->Alloc(grown, true)) {
        errno = ENOMEM;
        return false;
      }
    }
    const uint64_t room = std::min(body->size - body->used, kBodyPiece);
    const int got = Recv(body->data + body->used, static_cast<int>(room), abortEvent);
    if (got < 0) return false;
    if (got == 0) {
      if (unbounded) return true;  // the server's close is the end of such a body
      // Fewer bytes than the stated length: the body was cut off.
      errno = ECONNRESET;
      return false;
    }
    body->used += static_cast<uint64_t>(got);
  }
  if (unbounded && noLimit) {
    // Reached the in-memory limit with the server still sending.
    errno = EFBIG;
    return false;
  }
  return true;
}

// Joins the chunks into one body. Each round reads a size line, the data and the line end after
// it; a size of 0 ends the body.
bool XHTTPRequest::ReadChunkedBody(XMemBuffer& body, uint64_t maxBodyLength, const XEvent* abortEvent,
                                   bool& mustClose) {
  const bool noLimit = maxBodyLength == kNoBodyLimit;
  const uint64_t limit = noLimit ? kMaxBodyInMemory : maxBodyLength;
  body.used = 0;
  for (;;) {
    std::string line;
    if (!ReadLine(line, kMaxChunkLine, abortEvent)) return false;
    const int64_t size = ParseChunkSize(line, kMaxChunkSize);
    if (size < 0) {
      errno = EPROTO;
      return false;
    }
    if (size == 0) {
      // No trailer fields: the blank line must follow at once.
      std::string end;
      if (!ReadLine(end, kMaxChunkLine, abortEvent)) return false;
      if (!end.empty()) {
        errno = EPROTO;
        return false;
      }
      return true;
    }
    uint64_t take = static_cast<uint64_t>(size);
    bool stopAfter = false;
    if (body.used + take > limit) {
      if (noLimit) {
        errno = EFBIG;
        return false;
      }
      // With a maximum of 1000, 900 bytes held and a chunk of 300, only 100 are taken. If the
      // maximum is already filled, take becomes 0.
      take = limit - body.used;
      stopAfter = true;
    }
    if (body.used + take > body.size) {
      uint64_t grown = std::min(limit, std::max(kInitialBodyBuffer, body.size * 2));
      // A chunk can be larger than the doubled buffer: a first chunk of 600000 bytes raises 524288
      // to 600000. The result stays within limit because take has been cut to fit.
      grown = std::max(grown, body.used + take);
      // Saved and put back, so the number of bytes held does not depend on what Alloc does to it.
      const uint64_t used = body.used;
      if (!body.Alloc(grown, true)) {
        errno = ENOMEM;
        return false;
      }
      body.used = used;
    }
    if (take > 0 && !ReadExactly(body.data + body.used, take, abortEvent)) return false;
    body.used += take;
    if (stopAfter) {
      // The caller's maximum is reached inside a chunk; the rest stays unread.
      mustClose = true;
      return true;
    }
    std::string crlf;
    if (!ReadLine(crlf, 2, abortEvent) || !crlf.empty()) {
      errno = EPROTO;
      return false;
    }
  }
}

bool XHTTPRequest::KeepAliveAllowed(const XStrList& headerLines, bool defaultValue) {
  const XStr value = FindHeader(headerLines, L"Connection", L"");
  if (EqualsAsciiNoCase(value.p, L"close")) return false;
  if (EqualsAsciiNoCase(value.p, L"keep-alive")) return true;
  return defaultValue;
}

XStr XHTTPRequest::FindHeader(const XStrList& headerLines, const wchar_t* name, const wchar_t* defaultValue) {
  for (int64_t i = 0; i < headerLines.Count(); ++i) {
    const XStr* line = headerLines.GetAt(i);
    // Skips the name and the colon, counting from 1: for "Host: a" that is position 6, and
    // trimming leaves "a". The first matching line wins.
    if (line && IsHeaderLine(*line, name)) return TrimBlanks(line->Mid(static_cast<int>(wcslen(name)) + 2));
  }
  return XStr(defaultValue ? defaultValue : L"");
}

bool XHTTPRequest::HasHeader(const XStrList& headerLines, const wchar_t* name) {
  for (int64_t i = 0; i < headerLines.Count(); ++i) {
    const XStr* line = headerLines.GetAt(i);
    if (line && IsHeaderLine(*line, name)) return true;
  }
  return false;
}

bool XHTTPRequest::RemoveHeader(XStrList& headerLines, const wchar_t* name) {
  bool removed = false;
  // Goes backwards because a deletion moves the later lines down; going forwards, the line after a
  // removed one would be skipped.
  for (int64_t i = headerLines.Count() - 1; i >= 0; --i) {
    const XStr* line = headerLines.GetAt(i);
    if (line && IsHeaderLine(*line, name)) {
      headerLines.Delete(i);
      removed = true;
    }
  }
  return removed;
}

void XHTTPRequest::AddHeaderLine(XStrList& headerLines, const wchar_t* name, const wchar_t* value) {
  headerLines.Add(XStr(name ? name : L"") + L": " + (value ? value : L""));
}

XStr XHTTPRequest::JoinHeaderLines(const XStrList& headerLines) {
  XStr text;
  for (int64_t i = 0; i < headerLines.Count(); ++i) {
    text += headerLines.GetText(i);
    text += L"\r\n";
  }
  return text;
}

// Gives -1 both when there is no length line and when it is unusable; only malformed tells the two
// apart. Repeated lines are accepted if they agree: 10 and 10 give 10, while 10 and 12 are
// malformed.
int64_t XHTTPRequest::GetContentLength(const XStrList& headerLines, bool* malformed) {
  if (malformed) *malformed = false;
  int64_t result = -1;
  for (int64_t i = 0; i < headerLines.Count(); ++i) {
    const XStr* line = headerLines.GetAt(i);
    if (!line || !IsHeaderLine(*line, L"Content-Length")) continue;
    const int64_t value = ParseDecimal(TrimBlanks(line->Mid(static_cast<int>(wcslen(L"Content-Length")) + 2)));
    // A length that is no number, or two that disagree, leave the body's end unknown.
    if (value < 0 || (result >= 0 && value != result)) {
      if (malformed) *malformed = true;
      return -1;
    }
    result = value;
  }
  return result;
}

bool XHTTPRequest::IsChunked(const XStrList& headerLines) {
  return EqualsAsciiNoCase(FindHeader(headerLines, L"Transfer-Encoding", L"").p, L"chunked");
}

bool XHTTPRequest::IsRedirectStatus() const {
  const int code = Response.Code;
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Gives the full URL to request next. Empty means there is nothing to follow, either because the
// status is no redirect or because it names no location.
XStr XHTTPRequest::GetRedirectLocation() {
  if (!IsRedirectStatus()) return XStr();
  const XStr location = FindHeader(ResponseHeaders, L"location", L"");
  if (location.IsEmpty()) return XStr();
  if (location.Find(L"://")) return location;
  return AbsoluteURL(location.p);
}

void XHTTPRequest::ResetStream() { m_stream = StreamState(); }

// Failed is only ever set here, not cleared, so a later normal end cannot hide an earlier failure.
void XHTTPRequest::EndStream(bool failed) {
  m_stream.Ended = true;
  if (failed) m_stream.Failed = true;
}

// Sends the request and reads the header lines, leaving the body for ReadStream. It succeeds with
// any status, so the caller must look at Response.Code. ResponseBody and MaxBodyLength play no
// part in this way of reading.
bool XHTTPRequest::BeginStream(const XEvent* abortEvent) {
  ResetStream();
  ResponseHeaders.RemoveAll();
  if (!Connect(abortEvent)) return false;
  XStr statusLine;
  if (!SendRequest(abortEvent) || !ReadHeaderBlock(abortEvent, statusLine, ResponseHeaders) ||
      !ParseStatusLine(Response, statusLine.p)) {
    const int error = errno;
    Disconnect();
    errno = error;
    return false;
  }
  const bool chunked = IsChunked(ResponseHeaders);
  bool malformed = false;
  int64_t length = GetContentLength(ResponseHeaders, &malformed);
  if (malformed && !chunked) {
    Disconnect();
    errno = EPROTO;
    return false;
  }
  // These answers have no body whatever their lines say; a length of 0 also switches chunked
  // reading off below and ends the stream at once.
  if (EqualsAsciiNoCase(Method.p, L"HEAD") || StatusHasNoBody(Response.Code)) length = 0;
  m_stream.Ended = false;
  m_stream.Chunked = chunked && length != 0;
  // Equal values mean that a size line is due, so the first ReadStream call begins by reading one.
  m_stream.ChunkSize = -1;
  m_stream.ChunkPosition = -1;
  // A chunked body's own framing overrides any length line.
  m_stream.ContentLength = m_stream.Chunked ? -1 : length;
  m_stream.Delivered = 0;
  m_stream.Active = true;
  m_stream.Failed = false;
  if (m_stream.ContentLength == 0) m_stream.Ended = true;
  return true;
}

// Delivers at most length bytes of the body and often fewer, so callers must loop. It returns 0
// both at the end and after a failure; the stream's Failed flag tells them apart.
int XHTTPRequest::ReadStream(void* destination, int length, const XEvent* abortEvent) {
  if (!m_stream.Active || m_stream.Ended || !destination || length <= 0) return 0;
  if (m_stream.Chunked) {
    if (m_stream.ChunkPosition == m_stream.ChunkSize) {
      std::string line;
      if (!ReadLine(line, kMaxChunkLine, abortEvent)) {
        EndStream(true);
        return 0;
      }
      const int64_t size = ParseChunkSize(line, kMaxChunkSize);
      if (size < 0) {
        EndStream(true);
        return 0;
      }
      if (size == 0) {
        std::string end;
        // The last chunk must be followed by an empty line; anything else there, or a broken
        // connection, marks the stream as failed.
        EndStream(!ReadLine(end, kMaxChunkLine, abortEvent) || !end.empty());
        return 0;
      }
      m_stream.ChunkSize = size;
      m_stream.ChunkPosition = 0;
    }
    // Stays inside the current chunk: with a chunk of 5 and a length of 3, one call asks for 3
    // bytes and the next for 2.
    const int want = static_cast<int>(std::min<int64_t>(m_stream.ChunkSize - m_stream.ChunkPosition, length));
    const int got = Recv(destination, want, abortEvent);
    if (got <= 0) {
      EndStream(true);
      return 0;
    }
    m_stream.ChunkPosition += got;
    m_stream.Delivered += static_cast<uint64_t>(got);
    if (m_stream.ChunkPosition == m_stream.ChunkSize) {
      std::string crlf;
      // The line end is read together with the chunk's last byte, so the next call starts at a
      // size line. If it is wrong, the bytes received are still returned and the failure shows on
      // the next call.
      if (!ReadLine(crlf, 2, abortEvent) || !crlf.empty()) EndStream(true);
    }
    return got;
  }
  int want = length;
  if (m_stream.ContentLength >= 0) {
    // With 10 bytes stated and 8 delivered only 2 more are asked for, so bytes that belong to a
    // following answer are not taken.
    const int64_t left = m_stream.ContentLength - static_cast<int64_t>(m_stream.Delivered);
    if (left <= 0) {
      EndStream(false);
      return 0;
    }
    want = static_cast<int>(std::min<int64_t>(want, left));
  }
  const int got = Recv(destination, want, abortEvent);
  if (got < 0) {
    EndStream(true);
    return 0;
  }
  if (got == 0) {
    // Without a stated length the server's close is the end; with one it is a cut.
    EndStream(m_stream.ContentLength >= 0);
    return 0;
  }
  m_stream.Delivered += static_cast<uint64_t>(got);
  // Ends the stream with its last byte, so the end is known without another call that would return
  // 0.
  if (m_stream.ContentLength >= 0 && static_cast<int64_t>(m_stream.Delivered) == m_stream.ContentLength)
    m_stream.Ended = true;
  return got;
}

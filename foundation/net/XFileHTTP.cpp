#include "foundation/net/XFileHTTP.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>

#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"

namespace {

// "bytes <first>-<last>/<total or *>": the first byte position, or -1 when the text
// does not have that form.
int64_t ContentRangeStart(const XStr& value) {
  XStr copy(value);
  const std::string text = copy.GetUTF8();
  size_t at = 0;
  if (text.compare(0, 6, "bytes ") != 0) return -1;
  at = 6;
  while (at < text.size() && text[at] == ' ') ++at;
  uint64_t first = 0;
  size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
    if (first > (static_cast<uint64_t>(INT64_MAX) - 9) / 10) return -1;
    first = first * 10 + static_cast<uint64_t>(text[at] - '0');
  }
  if (digits == 0 || at >= text.size() || text[at] != '-') return -1;
  return static_cast<int64_t>(first);
}

}  // namespace

XFileHTTP::XFileHTTP() : UserAgent(kUserAgent), m_request(L"GET", kDefaultTimeoutMs) {}

XFileHTTP::XFileHTTP(const wchar_t* name) : XFileHTTP() { Open(name, 0); }

XFileHTTP::~XFileHTTP() { Close(); }

namespace {

// How long, and how often, an open of a local file is tried again while the file is busy
// (another program holds a lease on it) or its network volume times out.
constexpr uint64_t kBusyRetryMs = 60000;
constexpr unsigned kBusyRetrySleepMs = 100;

uint64_t MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// The descriptor of name opened for reading, or -1 with errno set. A FIFO opens without
// waiting for a writer and a terminal never becomes the process's own: the caller looks
// at what it opened before it reads. A regular file reads as without these flags.
int OpenNoWait(const wchar_t* name) {
  const std::string native = XNativePath::Encode(name);
  uint64_t start = 0;
  for (;;) {
    const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != ETIMEDOUT) return -1;
    const uint64_t now = MonotonicMs();
    if (start == 0) {
      start = now;
    } else if (now - start > kBusyRetryMs) {
      errno = error;
      return -1;
    }
    usleep(kBusyRetrySleepMs * 1000);
  }
}

}  // namespace

bool XFileHTTP::IsURL(const wchar_t* name) {
  if (!name) return false;
  const XStr lower = XStr(name).Lower();
  return XStr::CompareStatic(lower.p, L"http://", -1) == 0 || XStr::CompareStatic(lower.p, L"https://", -1) == 0;
}

void XFileHTTP::CloseAll() {
  XFile::Close();
  m_request.Disconnect();
  m_request.ResetStream();
  IsURLSource = false;
  Seekable = false;
  OpenedSize = -1;
}

void XFileHTTP::Close() { CloseAll(); }

bool XFileHTTP::Open(const wchar_t* name, uint64_t startOffset) {
  CloseAll();
  Name = name ? name : L"";
  if (IsURL(Name.p)) {
    IsURLSource = true;
    return RequestFrom(startOffset);
  }
  Seekable = true;
  if (!name) return false;
  // Decoders read their source to the end and seek in it. A folder or a device holds no
  // audio file; a FIFO opens without waiting for a writer (a plain open would block until
  // some other program writes to it) and is refused like them. What is looked at is what
  // was opened, so nothing put under the name in between gets read.
  const int fd = OpenNoWait(name);
  if (fd < 0) {
    // What cannot even be opened (a socket, a device this process may not read) is told
    // apart from a file that cannot, as when it opens: by what lies under the name.
    const int error = errno;
    struct stat named;
    const bool special = stat(XNativePath::Encode(name).c_str(), &named) == 0 && !S_ISREG(named.st_mode);
    errno = !special ? error : S_ISDIR(named.st_mode) ? EISDIR : ESPIPE;
    return false;
  }
  XFile::Attach(fd);
  OwnsFd = true;
  Path = name;
  struct stat info;
  const bool measured = fstat(Fd, &info) == 0;
  if (!measured || !S_ISREG(info.st_mode)) {
    const int error = !measured ? errno : S_ISDIR(info.st_mode) ? EISDIR : ESPIPE;
    CloseAll();
    errno = error;
    return false;
  }
  OpenedSize = info.st_size;
  if (startOffset > 0) XFile::Seek(static_cast<int64_t>(startOffset), 0);
  return true;
}

bool XFileHTTP::Skip(uint64_t count) {
  char scratch[16384];
  while (count > 0) {
    const int want = static_cast<int>(std::min<uint64_t>(count, sizeof scratch));
    const int got = m_request.ReadStream(scratch, want, m_abortEvent);
    if (got <= 0) return false;
    count -= static_cast<uint64_t>(got);
  }
  return true;
}

bool XFileHTTP::RequestFrom(uint64_t startOffset) {
  for (int redirects = 0;;) {
    m_request.Disconnect();
    m_request.ResetStream();
    // A name that cannot be requested must not leave the previous URL in place: that
    // would read some other file's data.
    if (!m_request.SetURL(Name.p)) {
      CloseAll();
      errno = EINVAL;
      return false;
    }
    m_request.Method = L"GET";
    m_request.Headers.RemoveAll();
    XHTTPRequest::AddHeaderLine(m_request.Headers, L"user-agent", UserAgent.p);
    if (startOffset != 0) {
      const XStr range = XStr(L"bytes=") + XStr2Number::UInt64_Str(startOffset) + L"-";
      XHTTPRequest::AddHeaderLine(m_request.Headers, L"range", range.p);
    }
    m_request.Proxy = Proxy;
    if (!m_request.BeginStream(m_abortEvent)) {
      const int error = errno;
      CloseAll();
      errno = error;
      return false;
    }
    const XStr location = m_request.GetRedirectLocation();
    if (!location.IsEmpty()) {
      if (redirects >= kMaxRedirects) {
        CloseAll();
        errno = ELOOP;
        return false;
      }
      ++redirects;
      Name = location;
      continue;
    }
    const int code = m_request.Response.Code;
    if (code < 200 || code > 299) {
      CloseAll();
      errno = ENOENT;
      return false;
    }
    IsURLSource = true;
    ContentType = XHTTPRequest::FindHeader(m_request.ResponseHeaders, L"content-type", L"");
    RangeStart = startOffset;
    if (code == 206) {
      // Only a part that starts where we asked belongs at that position.
      const XStr range = XHTTPRequest::FindHeader(m_request.ResponseHeaders, L"content-range", L"");
      if (ContentRangeStart(range) != static_cast<int64_t>(startOffset)) {
        CloseAll();
        errno = EPROTO;
        return false;
      }
    } else if (startOffset > 0) {
      // The server ignored the range and sends the file from its start: drop what lies
      // before the offset, so the first byte handed on is the one asked for.
      RangeStart = 0;
      if (!Skip(startOffset)) {
        CloseAll();
        errno = EPROTO;
        return false;
      }
    }
    return true;
  }
}

int32_t XFileHTTP::Read(void* buffer, uint32_t size, int from, bool* failed) {
  if (!IsURLSource) return XFile::Read(buffer, size, from, failed);
  if (failed) *failed = false;
  if (!m_request.IsStreamActive()) {
    if (failed) *failed = true;
    return 0;
  }
  if (from != kFromCurrent && !Seek(0, from)) {
    if (failed) *failed = true;
    return 0;
  }
  uint32_t total = 0;
  char* next = static_cast<char*>(buffer);
  while (total < size) {
    const int want = static_cast<int>(std::min<uint32_t>(size - total, 1u << 30));
    const int got = m_request.ReadStream(next + total, want, m_abortEvent);
    if (got <= 0) break;
    total += static_cast<uint32_t>(got);
  }
  if (m_request.StreamFailed() && failed) *failed = true;
  return static_cast<int32_t>(total);
}

bool XFileHTTP::Seek(int64_t offset, int origin) {
  if (IsURLSource || Fd < 0) return false;
  return XFile::Seek(offset, origin);
}

int64_t XFileHTTP::Tell() {
  if (IsURLSource) return static_cast<int64_t>(RangeStart + m_request.GetStreamDelivered());
  return XFile::Tell();
}

int64_t XFileHTTP::GetSize(bool* failed) {
  if (!IsURLSource) return XFile::GetSize(failed);
  const int64_t length = m_request.GetStreamContentLength();
  if (length < 0) {
    if (failed) *failed = true;
    return 0;
  }
  if (failed) *failed = false;
  return static_cast<int64_t>(RangeStart) + length;
}

bool XFileHTTP::IsOpen() const {
  if (IsURLSource) return m_request.IsStreamActive();
  return Fd != -1;
}

bool XFileHTTP::IsEOF() {
  if (IsURLSource) return !m_request.IsStreamActive() || m_request.IsStreamEnded();
  if (Fd == -1) return true;
  bool failed = false;
  const int64_t size = XFile::GetSize(&failed);
  return !failed && XFile::Tell() == size;
}

void XFileHTTP::SetProxy(const STProxySettings* proxy) {
  if (!proxy) {
    Proxy.Clear();
    return;
  }
  Proxy = *proxy;
}

void XFileHTTP::SetProxy(const wchar_t* host, int port, const wchar_t* user, const wchar_t* password) {
  Proxy.Enabled = true;
  Proxy.Host = host ? host : L"";
  Proxy.Port = port;
  Proxy.User = user ? user : L"";
  Proxy.Password = password ? password : L"";
}

void XFileHTTP::SetTimeout(int ms) { m_request.SetTimeout(ms); }

XStr XFileHTTP::ReadContentType(const wchar_t* url, const STProxySettings* proxy) {
  XFileHTTP file;
  file.SetProxy(proxy);
  if (!file.Open(url, 0) || !file.IsURLSource) return XStr();
  return file.ContentType;
}

#pragma once

#include <cstdint>

#include "foundation/files/XFile.h"
#include "foundation/text/XStr.h"
#include "foundation/net/STProxySettings.h"
#include "foundation/net/XHTTPRequest.h"

class XEvent;

// The source object of the decoders: a local file, or an http:// or https:// URL read
// forward only, behind the same Read, Seek, Tell, size and end-of-file operations. A
// URL source can start at a byte offset (a range request) but cannot seek afterwards:
// readers test Seekable and treat a source without it as a stream.
//
// Data is never misplaced: a ranged open accepts a partial answer only when it starts
// at the offset asked for, and skips the offset itself when the server sends the whole
// file; a body that ends before its stated length makes Read report an error.
class XFileHTTP : public XFile {
 public:
  // Requests give up after this much silence on the socket.
  static constexpr int kDefaultTimeoutMs = 20000;
  // Most redirects followed for one open.
  static constexpr int kMaxRedirects = 3;
  // The conversion engine's product name, which servers see as the user agent of
  // every source read from them.
  static constexpr const wchar_t* kUserAgent = L"Kavora";

  XFileHTTP();
  explicit XFileHTTP(const wchar_t* name);
  ~XFileHTTP();

  // The name begins with "http://" or "https://" (any case).
  static bool IsURL(const wchar_t* name);

  bool Open(const wchar_t* name, uint64_t startOffset = 0);
  void Close();
  // A new request for the current name from startOffset, following redirects.
  bool RequestFrom(uint64_t startOffset);

  // from: 0 from the start, 1 from the end, 2 the current position. A URL source reads
  // only at its current position; anything else fails with failed set.
  int32_t Read(void* buffer, uint32_t size, int from = kFromCurrent, bool* failed = nullptr);
  // Local files only; a URL source or a closed object answers false.
  bool Seek(int64_t offset, int origin);
  int64_t Tell();
  // A URL source without a stated length has no size: 0 with failed set.
  int64_t GetSize(bool* failed = nullptr);
  bool IsOpen() const;
  bool IsEOF();

  // Null disables the proxy.
  void SetProxy(const STProxySettings* proxy);
  void SetProxy(const wchar_t* host, int port, const wchar_t* user, const wchar_t* password);
  void SetTimeout(int ms);
  // The event that cancels the opening and the reads of a URL source (a thread's stop
  // event); null = none.
  void SetAbortEvent(const XEvent* abortEvent) { m_abortEvent = abortEvent; }
  // The request behind a URL source, for settings such as an extra trusted CA.
  XHTTPRequest& GetRequest() { return m_request; }

  // The content type the server states for url; empty when it does not open as a URL.
  static XStr ReadContentType(const wchar_t* url, const STProxySettings* proxy);

  XStr Name;                 // the name or URL last opened (after redirects, the final URL)
  bool IsURLSource = false;  // the open source is a URL
  bool Seekable = false;     // true while a local file is open
  int64_t OpenedSize = -1;   // a local file's size when it was opened; -1 for a URL
  XStr UserAgent;            // sent with every request
  XStr ContentType;          // of the last successful answer
  STProxySettings Proxy;
  uint64_t RangeStart = 0;   // the source position of the first byte of the current answer

 private:
  void CloseAll();
  // Reads and drops count bytes of the current answer.
  bool Skip(uint64_t count);

  XHTTPRequest m_request;
  const XEvent* m_abortEvent = nullptr;
};

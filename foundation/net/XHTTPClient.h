#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"

class XEvent;
class XHTTPRequest;
class XMemBuffer;

// GET and POST with redirects followed, on top of XHTTPRequest: one call, one answer.
class XHTTPClient {
 public:
  XHTTPClient();

  // Copies the user agent, the proxy, the extra header lines and (unless -1) the
  // maximum body length into request.
  void ApplySettings(XHTTPRequest& request) const;

  // The body of the 200 answer at the end of the redirects.
  bool Get(const wchar_t* url, XMemBuffer& output);
  // The content type of the 200 answer (no body is read); true when there is one.
  bool GetWithContentType(const wchar_t* url, XStr& contentType);
  // The same; empty on failure.
  XStr GetWithContentType(const wchar_t* url);
  // Posts body to url and to every redirect target after it; true on a 200 answer,
  // whose body goes into output when one is given.
  bool Post(const wchar_t* url, const void* body, size_t bodyLength, XMemBuffer* output);

  // UTF-8 bytes; letters, digits, "-", "." and "_" kept, blank as "+", every other byte
  // as "%" and two upper-case hex digits.
  static XStr URLEncode(const wchar_t* text);

  XStr UserAgent;
  bool ProxyEnabled = false;
  XStr ProxyHost;
  int ProxyPort = 0;
  XStr ProxyUser;
  XStr ProxyPassword;
  int TimeoutMs = 30000;
  // Most requests per call, redirects included.
  int AttemptLimit = 5;
  int64_t MaxBodyLength = -1;
  const XEvent* AbortEvent = nullptr;
  XStrList Headers;

 private:
  bool Run(const wchar_t* method, const wchar_t* url, const void* body, size_t bodyLength, uint64_t maxBodyLength,
           XMemBuffer* output, XStr* contentType);
};

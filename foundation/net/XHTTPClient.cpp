/*
 * Sends a GET or POST and follows redirects until a 200 answer comes, then hands back its body or
 * its content type. The GET and POST calls differ only in what they pass to Run, which builds a
 * new XHTTPRequest for each attempt, copies the client's settings into it and executes it. A
 * status that is neither 200 nor a redirect with a location ends the call with false.
 */
#include "foundation/net/XHTTPClient.h"

#include <string>

#include "foundation/os/XEvent.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/net/XHTTPRequest.h"

XHTTPClient::XHTTPClient() = default;

void XHTTPClient::ApplySettings(XHTTPRequest& request) const {
  request.UserAgent = UserAgent;
  request.Proxy.Enabled = ProxyEnabled;
  request.Proxy.Host = ProxyHost;
  request.Proxy.Port = ProxyPort;
  request.Proxy.User = ProxyUser;
  request.Proxy.Password = ProxyPassword;
  request.Headers.Copy(Headers);
  // Replaces the limit Run has set just before, so a configured maximum wins over the one the
  // calling method chose.
  if (MaxBodyLength != -1) request.MaxBodyLength = static_cast<uint64_t>(MaxBodyLength);
}

bool XHTTPClient::Run(const wchar_t* method, const wchar_t* url, const void* body, size_t bodyLength,
                      uint64_t maxBodyLength, XMemBuffer* output, XStr* contentType) {
  if (AttemptLimit < 1) return false;
  XStr next(url ? url : L"");
  // With a limit of 5 the first request and four redirects fit; if the fifth answer is again a
  // redirect, the loop ends and the call fails.
  for (int attempt = 0; attempt < AttemptLimit; ++attempt) {
    if (AbortEvent && AbortEvent->IsSet()) return false;
    XHTTPRequest request(method, TimeoutMs);
    request.MaxBodyLength = maxBodyLength;
    ApplySettings(request);
    // Must come after ApplySettings, or a configured MaxBodyLength would bring back a body that
    // nobody reads here.
    if (contentType) request.MaxBodyLength = 0;
    if (body && bodyLength > 0 && !request.RequestBody.Set(body, bodyLength)) return false;
    if (!request.SetURL(next.p)) return false;
    if (!request.Execute(AbortEvent)) return false;
    if (request.Response.Code == 200) {
      if (contentType) {
        *contentType = XHTTPRequest::FindHeader(request.ResponseHeaders, L"content-type", L"");
        return !contentType->IsEmpty();
      }
      if (output) {
        if (request.ResponseBody.used == 0) {
          // An empty answer clears output, so the caller's former contents cannot pass for this
          // body.
          output->Free();
        } else if (!output->Set(request.ResponseBody.data, request.ResponseBody.used)) {
          return false;
        }
      }
      return true;
    }
    next = request.GetRedirectLocation();
    if (next.IsEmpty()) return false;
  }
  return false;
}

bool XHTTPClient::Get(const wchar_t* url, XMemBuffer& output) {
  return Run(L"GET", url, nullptr, 0, XHTTPRequest::kNoBodyLimit, &output, nullptr);
}

bool XHTTPClient::GetWithContentType(const wchar_t* url, XStr& contentType) {
  contentType = L"";
  return Run(L"GET", url, nullptr, 0, 0, nullptr, &contentType);
}

XStr XHTTPClient::GetWithContentType(const wchar_t* url) {
  XStr contentType;
  if (!GetWithContentType(url, contentType)) return XStr();
  return contentType;
}

bool XHTTPClient::Post(const wchar_t* url, const void* body, size_t bodyLength, XMemBuffer* output) {
  return Run(L"POST", url, body, bodyLength, output ? XHTTPRequest::kNoBodyLimit : 0, output, nullptr);
}

XStr XHTTPClient::URLEncode(const wchar_t* text) {
  XStr copy(text ? text : L"");
  const char* bytes = copy.GetUTF8();
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char* p = bytes; *p; ++p) {
    // Unsigned, because a negative char would give a negative index into kHex. The letter é is the
    // bytes C3 A9 in UTF-8 and comes out as "%C3%A9".
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
        c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return XStr::FromASCII(out.c_str());
}

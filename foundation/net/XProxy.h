#pragma once

struct STProxySettings;

// The system's proxy settings. On this platform they are the environment variables
// http_proxy, https_proxy and no_proxy (the lower-case name first, then the upper-case
// one), each proxy written as [http://][user[:password]@]host[:port][/]; a proxy
// without a port listens on 80.
class XProxy {
 public:
  // The HTTP proxy (http_proxy); disabled when none is set or it cannot be read.
  static void ReadSystemProxy(STProxySettings& proxy);
  // The proxy for one URL: https_proxy for an https URL, http_proxy otherwise; disabled
  // when no_proxy names the URL's host.
  static void ReadSystemProxyFor(STProxySettings& proxy, const wchar_t* url);

  // Reads one proxy text; false (and disabled) for another scheme than http or a text
  // without a host.
  static bool ParseProxyText(const char* text, STProxySettings& proxy);
  // True when the no_proxy list (comma or blank separated; "*" for every host; a
  // leading "." optional) names host or a domain it belongs to.
  static bool IsExcluded(const char* noProxyList, const wchar_t* host);
};

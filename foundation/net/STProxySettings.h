#pragma once

#include "foundation/text/XStr.h"

// An HTTP proxy as the settings code fills it in and hands it to sockets and requests.
struct STProxySettings {
  bool Enabled = false;
  XStr Host;
  int Port = 0;
  XStr User;
  XStr Password;

  // Disabled, no host, port 0, no credentials.
  void Clear() {
    Enabled = false;
    Host = L"";
    Port = 0;
    User = L"";
    Password = L"";
  }
};

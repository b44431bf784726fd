#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/net/XTCPServerSocket.h"

class XEvent;

// One accepted connection as a test script sees it: blocking reads and writes that
// also end when the server stops, so no script can hang a test.
class LoopbackConnection {
 public:
  LoopbackConnection(int fd, XEvent* stopEvent) : m_fd(fd), m_stop(stopEvent) {}

  // The request head up to and including its blank line; empty when the peer closed
  // or nothing came within the limit.
  std::string ReadHead();
  // Exactly count bytes (fewer when the peer closed).
  std::string ReadBytes(size_t count);
  // Everything up to the peer's close.
  std::string ReadToClose();
  bool Send(std::string_view bytes);
  // Blocks until the peer closes the connection or the server stops.
  void WaitForCloseOrStop();
  // Blocks until the server stops, reading nothing (a server that stalls).
  void WaitForStop();
  int Fd() const { return m_fd; }
  XEvent* StopEvent() const { return m_stop; }

 private:
  // 1 readable, 0 nothing within the limit or stopped.
  bool WaitReadable();

  int m_fd;
  XEvent* m_stop;
};

// A small server on a loopback address, built on the library's own server socket:
// every connection runs the script on a worker thread; the server records every
// request head the script reads and closes the connection when the script returns.
class LoopbackHttpServer : public XTCPServerSocket {
 public:
  using Script = std::function<void(LoopbackConnection&, LoopbackHttpServer&)>;

  explicit LoopbackHttpServer(Script script, const char* bindAddress = "127.0.0.1", int workers = 4);
  ~LoopbackHttpServer() override;

  int Port() const { return GetPort(); }
  // "http://127.0.0.1:<port>" (or the bind address given).
  std::wstring BaseURL() const;
  std::vector<std::string> Heads();
  int Connections();
  void RecordHead(const std::string& head);

  // The target of a request line ("GET /a HTTP/1.0" gives "/a").
  static std::string Target(const std::string& head);
  // The value of a header line of the head (name compared without case); empty when
  // absent.
  static std::string Header(const std::string& head, const std::string& name);

 protected:
  void OnConnection(int socket, const sockaddr_in& client, XEvent* stopEvent) override;

 private:
  Script m_script;
  std::string m_bindAddress;
  std::mutex m_lock;
  std::vector<std::string> m_heads;
  int m_connections = 0;
};

// Moves bytes both ways between two connected sockets until either side closes or
// the stop event is set.
void RelayBetween(int a, int b, XEvent* stopEvent);
// A blocking connection to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(int port);

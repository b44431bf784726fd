#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "foundation/os/XEvent.h"
#include "foundation/os/XMutex.h"
#include "foundation/text/XStr.h"
#include "foundation/os/XThread.h"

// An IPv4 listening socket with an accept thread, a dispatcher thread and a fixed pool
// of worker threads, one connection per worker. Connections wait in a queue while
// every worker is busy; a per-client-address limit refuses a client's surplus
// connections, and an idle time-out ends connections that stay silent.
//
// A subclass must call Stop in its own destructor: workers call OnConnection until
// Stop has joined them, and that must not happen while the subclass is half gone.
class XTCPServerSocket {
 public:
  XTCPServerSocket();
  virtual ~XTCPServerSocket();
  XTCPServerSocket(const XTCPServerSocket&) = delete;
  XTCPServerSocket& operator=(const XTCPServerSocket&) = delete;

  // Runs on a worker thread, without the server's lock, and owns socket: it must close
  // it (CloseSocket or close). The server holds the connection open on a descriptor of
  // its own until this returns, so the peer sees the end once both have happened. It
  // should return soon after stopEvent is set.
  virtual void OnConnection(int socket, const sockaddr_in& client, XEvent* stopEvent) = 0;
  // Called, under the server's lock, before a connection over the per-address limit
  // is reset.
  virtual void OnRefused(int socket, const sockaddr_in& client);
  // Called, under the server's lock, before an idle connection is reset. The worker
  // still owns the socket: it sees the connection end and closes it itself.
  virtual void OnIdleClose(int socket, const sockaddr_in& client);

  // Binds to port (0: the system picks one, see GetPort) on bindAddress (dotted IPv4;
  // null or empty = every address) and starts listening. idleTimeoutMs 0 = no idle
  // limit; perAddressLimit 0 = no limit. With restart, a listening socket that fails
  // is made anew every 100 ms until that works or the server stops. False when the
  // socket cannot be made or bound.
  bool Start(int port, int workerCount, int idleTimeoutMs, int perAddressLimit, const char* bindAddress,
             bool restart);
  // Stops and joins every thread, resets connections still waiting for a worker and
  // closes the listening socket.
  void Stop();
  // Lets the connection idle for at most ms from now (never longer than the idle
  // time-out); exempt keeps it from ever being swept.
  void SetIdleDeadline(int socket, int ms, bool exempt);
  // Resets a connection: SO_LINGER with 0 seconds, then close.
  static void CloseSocket(int socket);

  // The bound port (the system's choice when Start was given 0).
  int GetPort() const { return m_port; }
  bool IsListening() const { return m_listening.load(); }

 private:
  struct Worker {
    XThread Thread;
    int Index = 0;
    XEvent WorkEvent;
    int64_t LastActivity = 0;  // 0 = exempt from the idle time-out
    int Socket = -1;           // the connection the idle sweep and the address limit see; -1 = none
    int Assigned = -1;         // the connection handed to the worker, until it has served it
    // The server's own descriptor of the connection, held until the worker has served
    // it: the sweep shuts the connection down through it, never through the worker's
    // number, which the handler may already have closed and the system given to a new
    // connection. -1 = none.
    int Guard = -1;
    sockaddr_in Client{};
    XTCPServerSocket* Server = nullptr;
  };
  struct Pending {
    int Socket;
    sockaddr_in Client;
  };

  static void AcceptEntry(XEvent* stopEvent, void* server);
  static void DispatchEntry(XEvent* stopEvent, void* server);
  static void WorkerEntry(XEvent* stopEvent, void* worker);
  void AcceptLoop(XEvent* stopEvent);
  void DispatchLoop(XEvent* stopEvent);
  void WorkerLoop(Worker& worker, XEvent* stopEvent);
  bool OpenListeningSocket();
  void HandOut(Worker& worker, int socket, const sockaddr_in& client);
  void SweepIdle();

  int m_listenSocket = -1;
  XThread m_acceptThread;
  XThread m_dispatchThread;
  std::atomic<bool> m_acceptStarted{false};
  std::atomic<bool> m_dispatchStarted{false};
  std::atomic<bool> m_listening{false};
  bool m_restart = false;
  XStr m_bindAddress;
  int m_port = 0;
  int m_workerCount = 0;
  int m_idleTimeoutMs = 0;
  int m_perAddressLimit = 0;
  std::vector<std::unique_ptr<Worker>> m_workers;
  std::vector<int> m_freeWorkers;  // a stack: the worker freed last is used first
  XEvent m_workerFreed;
  XMutex m_mutex;
  XEvent m_pendingEvent;
  std::deque<Pending> m_pending;
};

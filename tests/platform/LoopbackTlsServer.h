#pragma once

#include <functional>
#include <string>
#include <thread>

#include "platform/TlsSession.h"

// A socket descriptor closed on destruction.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : m_fd(fd) {}
  ~ScopedFd() { Reset(); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int Get() const { return m_fd; }
  void Reset(int fd = -1);

 private:
  int m_fd;
};

// A self-pipe whose read end becomes readable once Signal was called: the
// stop event a caller hands to a TLS session.
class StopPipe {
 public:
  StopPipe();
  ~StopPipe();
  StopPipe(const StopPipe&) = delete;
  StopPipe& operator=(const StopPipe&) = delete;
  int ReadFd() const { return m_fds[0]; }
  void Signal();

 private:
  int m_fds[2] = {-1, -1};
};

// A TCP socket listening on 127.0.0.1 at a port the kernel picked. Nothing
// accepts on it unless the caller does: connects still succeed (the kernel
// completes them into the backlog), but no byte is ever answered.
int ListenOnLoopback(int* port);

// A blocking TCP connection to 127.0.0.1 at the port; -1 on failure.
int ConnectToLoopback(int port);

// The server side of one TLS connection, run in its own thread: it accepts one
// connection on 127.0.0.1, runs the handshake with the given certificate and
// key, and on success hands the session to the behaviour. Its own stop pipe,
// signalled on destruction, ends every wait of the thread.
class LoopbackTlsServer {
 public:
  using Behaviour = std::function<void(TlsSession& session, int socket, int stopFd)>;

  LoopbackTlsServer(std::string certificateFile, std::string keyFile, Behaviour behaviour);
  ~LoopbackTlsServer();
  LoopbackTlsServer(const LoopbackTlsServer&) = delete;
  LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

  int Port() const { return m_port; }
  // Waits for the thread to finish its behaviour.
  void Join();
  // The handshake's outcome as the server saw it (valid after Join).
  bool HandshakeSucceeded() const { return m_handshakeOk; }
  const std::string& HandshakeError() const { return m_handshakeError; }

 private:
  void Run(std::string certificateFile, std::string keyFile, Behaviour behaviour);

  ScopedFd m_listener;
  int m_port = 0;
  StopPipe m_stop;
  bool m_handshakeOk = false;
  std::string m_handshakeError;
  std::thread m_thread;
};

#include "platform/LoopbackTlsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

void ScopedFd::Reset(int fd) {
  if (m_fd >= 0) close(m_fd);
  m_fd = fd;
}

StopPipe::StopPipe() {
  if (pipe2(m_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

StopPipe::~StopPipe() {
  close(m_fds[0]);
  close(m_fds[1]);
}

void StopPipe::Signal() {
  const char one = 1;
  if (write(m_fds[1], &one, 1) != 1) throw std::runtime_error("cannot signal the stop pipe");
}

int ListenOnLoopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

int ConnectToLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

LoopbackTlsServer::LoopbackTlsServer(std::string certificateFile, std::string keyFile, Behaviour behaviour) {
  m_listener.Reset(ListenOnLoopback(&m_port));
  if (m_listener.Get() < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  m_thread = std::thread(&LoopbackTlsServer::Run, this, std::move(certificateFile), std::move(keyFile),
                         std::move(behaviour));
}

LoopbackTlsServer::~LoopbackTlsServer() {
  if (m_thread.joinable()) {
    m_stop.Signal();
    m_thread.join();
  }
}

void LoopbackTlsServer::Join() {
  if (m_thread.joinable()) m_thread.join();
}

void LoopbackTlsServer::Run(std::string certificateFile, std::string keyFile, Behaviour behaviour) {
  pollfd fds[2] = {{m_listener.Get(), POLLIN, 0}, {m_stop.ReadFd(), POLLIN, 0}};
  if (poll(fds, 2, -1) != 1 || !(fds[0].revents & POLLIN)) {
    m_handshakeError = "stopped before a client came";
    return;
  }
  ScopedFd connection(accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (connection.Get() < 0) {
    m_handshakeError = "accept failed";
    return;
  }
  TlsOptions options;
  options.role = TlsOptions::Role::Server;
  options.certificateFile = std::move(certificateFile);
  options.privateKeyFile = std::move(keyFile);
  options.stopFd = m_stop.ReadFd();
  TlsSession session(connection.Get(), std::move(options));
  m_handshakeOk = session.Handshake();
  m_handshakeError = session.LastError();
  if (m_handshakeOk && behaviour) behaviour(session, connection.Get(), m_stop.ReadFd());
}

/*
 * Serves TCP connections with a fixed set of worker threads. The accept thread gives a new
 * connection to a free worker or, when all are busy, queues it for the dispatch thread, which
 * waits for a worker to come free and also ends idle connections. A worker runs OnConnection for
 * one connection at a time and then puts itself back on the free list. m_mutex guards the handing
 * out, the free list and the queue; the events only wake threads, which then look at that state
 * under the mutex. Start begins with Stop, so it can be called on a running server.
 */
#include "foundation/net/XTCPServerSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "foundation/os/XLockGuard.h"
#include "foundation/os/XSys.h"

namespace {

constexpr int kListenBacklog = 128;
constexpr int kRestartDelayMs = 100;
// The dispatcher wakes at least this often, and sweeps idle connections no more often.
constexpr int kSweepIntervalMs = 5000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Listen failures that still leave the socket accepting.
bool ListenWorked(int result) { return result == 0 || errno == EMFILE || errno == ENOBUFS || errno == EISCONN; }

}  // namespace

XTCPServerSocket::XTCPServerSocket() = default;

XTCPServerSocket::~XTCPServerSocket() { Stop(); }

void XTCPServerSocket::OnRefused(int, const sockaddr_in&) {}

void XTCPServerSocket::OnIdleClose(int, const sockaddr_in&) {}

void XTCPServerSocket::CloseSocket(int socket) {
  if (socket < 0) return;
  // Lingering for zero seconds makes close drop unsent data and send a reset instead of the normal
  // goodbye.
  const linger reset = {1, 0};
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(socket);
}

bool XTCPServerSocket::OpenListeningSocket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd == -1) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(m_port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!m_bindAddress.IsEmpty()) {
    XStr text(m_bindAddress);
    if (inet_pton(AF_INET, text.GetAnsi(), &address.sin_addr) != 1) {
      close(fd);
      errno = EINVAL;
      return false;
    }
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved because close may overwrite errno, and the reason bind gave must reach the caller.
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  if (m_port == 0) {
    // Keep the system's choice, so that a restart listens on the same port.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) m_port = ntohs(bound.sin_port);
  }
  m_listenSocket = fd;
  return true;
}

bool XTCPServerSocket::Start(int port, int workerCount, int idleTimeoutMs, int perAddressLimit,
                             const char* bindAddress, bool restart) {
  Stop();
  m_perAddressLimit = perAddressLimit;
  m_idleTimeoutMs = idleTimeoutMs;
  m_workerCount = workerCount;
  m_restart = restart;
  m_port = port;
  m_bindAddress = bindAddress ? XStr::FromAnsi(bindAddress) : XStr();
  if (m_workers.empty()) {
    XLockGuard guard(m_mutex);
    for (int i = 0; i < workerCount; ++i) {
      auto worker = std::make_unique<Worker>();
      worker->Index = i;
      worker->Server = this;
      Worker* record = worker.get();
      // record stays valid after the move: the vector owns the Worker through a pointer, so its
      // growth does not move the object the thread uses.
      m_workers.push_back(std::move(worker));
      m_freeWorkers.push_back(i);
      record->Thread.Start(WorkerEntry, record);
    }
  }
  if (!OpenListeningSocket()) return false;
  // Cleared before the threads start, or the wait below could see a flag left from an earlier run.
  m_acceptStarted = false;
  m_dispatchStarted = false;
  const bool accepting = m_acceptThread.Start(AcceptEntry, this);
  m_dispatchThread.Start(DispatchEntry, this);
  // The accept thread reports once it listens: a client that connects as soon as
  // Start returns must find the port open.
  while (accepting && !m_acceptStarted.load()) XSys::SleepMs(1);
  return true;
}

void XTCPServerSocket::Stop() {
  // The accept and dispatch threads end first, so no connection is handed out while the workers
  // wind down.
  m_acceptThread.Join();
  m_dispatchThread.Join();
  {
    XLockGuard guard(m_mutex);
    // All workers are told before any is joined, so they finish side by side. The joins run
    // outside the mutex, which a worker needs to put itself on the free list.
    for (auto& worker : m_workers) worker->Thread.RequestStop(false);
  }
  for (auto& worker : m_workers) worker->Thread.Join();
  {
    XLockGuard guard(m_mutex);
    // Connections no worker got to: the peers learn at once that nobody will answer.
    for (auto& worker : m_workers) {
      if (worker->Assigned != -1) CloseSocket(worker->Assigned);
      if (worker->Guard != -1) close(worker->Guard);
    }
    m_workers.clear();
    m_freeWorkers.clear();
    for (const Pending& pending : m_pending) CloseSocket(pending.Socket);
    m_pending.clear();
    m_pendingEvent.Drain();
    m_workerFreed.Drain();
  }
  if (m_listenSocket != -1) {
    close(m_listenSocket);
    m_listenSocket = -1;
  }
  m_listening = false;
}

void XTCPServerSocket::SetIdleDeadline(int socket, int ms, bool exempt) {
  if (m_idleTimeoutMs == 0) return;
  XLockGuard guard(m_mutex);
  for (auto& worker : m_workers) {
    if (worker->Socket != socket) continue;
    if (exempt) {
      worker->LastActivity = 0;
    } else {
      // LastActivity is set back so that the sweep's usual test fires after the allowed time: with
      // a timeout of 30000 and ms of 5000 it becomes now - 25000, and the limit is passed 5000 ms
      // later. Longer requests are capped at 10 ms below the timeout.
      const int allowed = ms < m_idleTimeoutMs - 10 ? ms : m_idleTimeoutMs - 10;
      worker->LastActivity = NowMs() - m_idleTimeoutMs + allowed;
    }
    return;
  }
}

// The caller holds m_mutex. Socket and Assigned start equal but part when the sweep clears Socket:
// Assigned keeps the descriptor for the worker, which may not have picked it up yet.
void XTCPServerSocket::HandOut(Worker& worker, int socket, const sockaddr_in& client) {
  worker.Socket = socket;
  worker.Assigned = socket;
  // Without a descriptor to spare the connection is served all the same, but the idle
  // sweep cannot end it.
  worker.Guard = fcntl(socket, F_DUPFD_CLOEXEC, 3);
  worker.Client = client;
  const int64_t now = NowMs();
  // 0 stands for exempt from the sweep, so a clock reading of 0 is moved to 1.
  worker.LastActivity = now != 0 ? now : 1;
  worker.WorkEvent.Set();
}

void XTCPServerSocket::AcceptEntry(XEvent* stopEvent, void* server) {
  static_cast<XTCPServerSocket*>(server)->AcceptLoop(stopEvent);
}

void XTCPServerSocket::DispatchEntry(XEvent* stopEvent, void* server) {
  static_cast<XTCPServerSocket*>(server)->DispatchLoop(stopEvent);
}

void XTCPServerSocket::WorkerEntry(XEvent* stopEvent, void* worker) {
  Worker* record = static_cast<Worker*>(worker);
  record->Server->WorkerLoop(*record, stopEvent);
}

void XTCPServerSocket::AcceptLoop(XEvent* stopEvent) {
  bool listening = ListenWorked(listen(m_listenSocket, kListenBacklog));
  m_listening = listening;
  // Set whether or not listen worked, as Start waits for it; m_listening tells the outcome.
  m_acceptStarted = true;
  while (!listening) {
    // With restart on, the socket is opened anew every 100 ms until it listens or a stop is asked
    // for.
    if (!m_restart || stopEvent->Wait(kRestartDelayMs)) return;
    close(m_listenSocket);
    m_listenSocket = -1;
    listening = OpenListeningSocket() && ListenWorked(listen(m_listenSocket, kListenBacklog));
    m_listening = listening;
  }
  if (m_workerCount <= 0) return;
  for (;;) {
    // accept blocks; polling together with the stop event lets Stop end the thread
    // without waiting for the next client.
    pollfd fds[2] = {{m_listenSocket, POLLIN, 0}, {stopEvent->fd[0], POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno != EINTR) stopEvent->Wait(10);
      continue;
    }
    if (fds[1].revents & POLLIN) return;
    if (!(fds[0].revents & POLLIN)) {
      if (fds[0].revents & (POLLERR | POLLNVAL)) stopEvent->Wait(10);
      continue;
    }
    sockaddr_in client{};
    socklen_t length = sizeof client;
    const int socket = accept4(m_listenSocket, reinterpret_cast<sockaddr*>(&client), &length, SOCK_CLOEXEC);
    if (socket < 0) {
      // Out of descriptors or memory: the listening socket stays readable, so wait a
      // little instead of spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) stopEvent->Wait(10);
      continue;
    }
    XLockGuard guard(m_mutex);
    if (m_perAddressLimit > 0) {
      // Counts the connections that workers are serving from this address. OnRefused runs with the
      // mutex held, so a slow override holds up all handing out.
      int fromClient = 0;
      for (const auto& worker : m_workers)
        if (worker->Socket != -1 && worker->Client.sin_addr.s_addr == client.sin_addr.s_addr) ++fromClient;
      if (fromClient >= m_perAddressLimit) {
        OnRefused(socket, client);
        CloseSocket(socket);
        continue;
      }
    }
    if (!m_freeWorkers.empty()) {
      const int index = m_freeWorkers.back();
      m_freeWorkers.pop_back();
      HandOut(*m_workers[static_cast<size_t>(index)], socket, client);
    } else {
      m_pending.push_back({socket, client});
      m_pendingEvent.Set();
    }
  }
}

void XTCPServerSocket::DispatchLoop(XEvent* stopEvent) {
  m_dispatchStarted = true;
  int64_t lastSweep = NowMs();
  for (;;) {
    // 1 is the stop event, 2 the queue event; a timeout gives neither and goes on to the sweep
    // check.
    const int woke = stopEvent->WaitEither(m_pendingEvent, kSweepIntervalMs);
    if (woke == 1 || woke < 0) return;
    if (woke == 2) {
      for (;;) {
        XLockGuard guard(m_mutex);
        // The event is drained under the mutex and only with the queue empty, so a Set by the
        // accept thread afterwards belongs to a new entry and is not lost.
        if (m_pending.empty()) {
          m_pendingEvent.Drain();
          break;
        }
        if (!m_freeWorkers.empty()) {
          const int index = m_freeWorkers.back();
          m_freeWorkers.pop_back();
          const Pending next = m_pending.front();
          m_pending.pop_front();
          HandOut(*m_workers[static_cast<size_t>(index)], next.Socket, next.Client);
          if (m_pending.empty()) {
            m_pendingEvent.Drain();
            break;
          }
          continue;
        }
        // A worker needs the mutex to come free, so waiting with it held would never end.
        guard.Unlock();
        if (stopEvent->WaitEither(m_workerFreed, -1) != 2) return;
        m_workerFreed.Drain();
      }
    }
    if (m_idleTimeoutMs != 0 && NowMs() - lastSweep > kSweepIntervalMs) {
      SweepIdle();
      lastSweep = NowMs();
    }
  }
}

void XTCPServerSocket::SweepIdle() {
  XLockGuard guard(m_mutex);
  const int64_t now = NowMs();
  for (auto& worker : m_workers) {
    if (worker->Socket == -1 || worker->LastActivity == 0 || now - worker->LastActivity <= m_idleTimeoutMs) continue;
    OnIdleClose(worker->Socket, worker->Client);
    // The worker thread still holds its descriptor: shut the connection down through
    // the server's own one and let the worker close it (closing it here would free its
    // number for reuse while the worker still reads from it). The linger setting makes
    // the last close a reset.
    if (worker->Guard != -1) {
      const linger reset = {1, 0};
      setsockopt(worker->Guard, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      shutdown(worker->Guard, SHUT_RDWR);
    }
    // Keeps the next sweep from ending the connection twice and takes it out of the per-address
    // count.
    worker->Socket = -1;
  }
}

void XTCPServerSocket::WorkerLoop(Worker& worker, XEvent* stopEvent) {
  for (;;) {
    if (stopEvent->WaitEither(worker.WorkEvent, -1) != 2) return;
    int socket;
    sockaddr_in client;
    {
      XLockGuard guard(m_mutex);
      socket = worker.Assigned;
      client = worker.Client;
    }
    // OnConnection must close socket itself: afterwards the loop closes only Guard, the server's
    // duplicate.
    if (socket != -1) OnConnection(socket, client, stopEvent);
    {
      XLockGuard guard(m_mutex);
      // Drained before the worker is back on the free list, since a later drain could swallow the
      // signal of its next connection.
      worker.WorkEvent.Drain();
      if (worker.Guard != -1) close(worker.Guard);
      worker.Guard = -1;
      worker.Socket = -1;
      worker.Assigned = -1;
      m_freeWorkers.push_back(worker.Index);
      m_workerFreed.Set();
    }
  }
}

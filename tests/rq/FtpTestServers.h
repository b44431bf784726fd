#pragma once

// The servers of the FTP client tests, all on 127.0.0.1 at ports the kernel picks:
// - FakeFtpServer: a scripted control connection. A responder function gets every
//   command line exactly as it arrived and answers with the raw bytes to send back, so
//   a test can send malformed, hostile or endless replies.
// - FakeDataListener: one passive data connection that sends given bytes (or collects
//   what arrives).
// - PyFtpServer: FtpTestServer.py (pyftpdlib), a real server with user "u", password
//   "p", optionally with AUTH TLS.
// - VsftpdServer: vsftpd from a generated configuration, TLS required on control and data
//   connections and require_ssl_reuse=YES, for a local test user with a password made
//   for the run. It needs root (to log a local user in); Unavailable() says why not.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpRequestTestServer.h"
#include "fixtures/ScratchFolder.h"

namespace ftptest {

// A socket listening on 127.0.0.1 at a free port; -1 when that failed.
inline int ListenLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Waits up to timeoutMs for a connection; -1 when none came or stop became readable.
inline int AcceptWithin(int listener, int stop, int timeoutMs) {
  pollfd fds[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
  if (poll(fds, 2, timeoutMs) <= 0 || fds[1].revents) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

inline bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

class FakeFtpServer {
 public:
  // May call SendNow on the server for bytes that must go out before it returns.
  using Responder = std::function<std::string(const std::string& command, FakeFtpServer& server)>;

  // Serves up to `connections` control connections one after the other: the greeting
  // (raw bytes) first, then the responder's answer to each command line.
  FakeFtpServer(std::string greeting, Responder responder, int connections = 1)
      : greeting_(std::move(greeting)), responder_(std::move(responder)) {
    if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    listener_ = ListenLoopback(port_);
    if (listener_ < 0) throw std::runtime_error("cannot listen");
    thread_ = std::thread([this, connections] { Run(connections); });
  }
  ~FakeFtpServer() {
    char byte = 1;
    (void)!write(stop_[1], &byte, 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A send blocked on a client that stopped reading ends here.
      if (connection_ >= 0) shutdown(connection_, SHUT_RDWR);
    }
    thread_.join();
    close(listener_);
    close(stop_[0]);
    close(stop_[1]);
  }
  FakeFtpServer(const FakeFtpServer&) = delete;
  FakeFtpServer& operator=(const FakeFtpServer&) = delete;

  int Port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }
  // Every command line received so far, without its CR LF.
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  // Whether a command line beginning with the prefix arrived.
  bool Received(const std::string& prefix) {
    for (const std::string& c : Commands())
      if (c.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  int Connections() const { return accepted_; }
  // Sends bytes on the current connection at once (from inside a responder); false when
  // the client is gone.
  bool SendNow(const std::string& bytes) { return SendAll(current_, bytes); }

 private:
  void Run(int connections) {
    for (int n = 0; n < connections; ++n) {
      const int fd = AcceptWithin(listener_, stop_[0], 30000);
      if (fd < 0) return;
      ++accepted_;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        connection_ = fd;
      }
      Serve(fd);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        connection_ = -1;
      }
      close(fd);
    }
  }

  void Serve(int fd) {
    current_ = fd;
    if (!SendAll(fd, greeting_)) return;
    std::string line;
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, 30000) <= 0 || fds[1].revents) return;
      char c;
      if (recv(fd, &c, 1, 0) != 1) return;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(line);
      }
      const std::string answer = responder_(line, *this);
      line.clear();
      if (!answer.empty() && !SendAll(fd, answer)) return;
    }
  }

  std::string greeting_;
  Responder responder_;
  int stop_[2] = {-1, -1};
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  int connection_ = -1;
  int current_ = -1;
  std::vector<std::string> commands_;
  std::thread thread_;
};

// A login that a FakeFtpServer's responder can start from: answers USER, PASS, FEAT
// (with the given feature lines), OPTS, TYPE, and hands everything else to `more`.
inline FakeFtpServer::Responder PlainLogin(std::vector<std::string> features, FakeFtpServer::Responder more) {
  return [features = std::move(features), more = std::move(more)](const std::string& command,
                                                                   FakeFtpServer& server) -> std::string {
    if (command.rfind("USER ", 0) == 0) return "331 Password required\r\n";
    if (command.rfind("PASS", 0) == 0) return "230 Logged in\r\n";
    if (command == "FEAT") {
      std::string reply = "211-Features:\r\n";
      for (const std::string& f : features) reply += " " + f + "\r\n";
      return reply + "211 End\r\n";
    }
    if (command == "OPTS UTF8 ON") return "200 UTF8 set to on\r\n";
    if (command == "TYPE I") return "200 Type set to I\r\n";
    if (command == "EPSV") return "502 EPSV not implemented\r\n";
    if (command == "NOOP") return "200 NOOP ok\r\n";
    return more ? more(command, server) : "502 Not implemented\r\n";
  };
}

// One data connection on 127.0.0.1: sends `content` to whoever connects first and closes,
// or, when collecting, keeps what arrives until the peer closes.
class FakeDataListener {
 public:
  explicit FakeDataListener(std::string content, bool collect = false) : content_(std::move(content)) {
    if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    listener_ = ListenLoopback(port_);
    if (listener_ < 0) throw std::runtime_error("cannot listen");
    thread_ = std::thread([this, collect] {
      const int fd = AcceptWithin(listener_, stop_[0], 30000);
      if (fd < 0) return;
      connected_ = true;
      if (collect) {
        char buffer[4096];
        for (;;) {
          pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
          if (poll(fds, 2, 30000) <= 0 || fds[1].revents) break;
          const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          std::lock_guard<std::mutex> lock(mutex_);
          received_.append(buffer, static_cast<size_t>(n));
        }
      } else {
        SendAll(fd, content_);
      }
      close(fd);
    });
  }
  ~FakeDataListener() {
    char byte = 1;
    (void)!write(stop_[1], &byte, 1);
    thread_.join();
    close(listener_);
    close(stop_[0]);
    close(stop_[1]);
  }
  FakeDataListener(const FakeDataListener&) = delete;
  FakeDataListener& operator=(const FakeDataListener&) = delete;

  int Port() const { return port_; }
  bool Connected() const { return connected_; }
  // The port as the two numbers of a PASV answer.
  std::string PasvPort() const { return std::to_string(port_ / 256) + "," + std::to_string(port_ % 256); }
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  std::string content_;
  int stop_[2] = {-1, -1};
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> connected_{false};
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

// FtpTestServer.py over a scratch folder that is the FTP root, or over a folder the test
// keeps (so that a server can be stopped and another started over the same files, with
// the option "--port" at the same port).
class PyFtpServer {
 public:
  explicit PyFtpServer(std::vector<std::string> options = {}, const std::string& root = {})
      : rootPath_(root.empty() ? root_.Path() : root),
        log_(logFolder_.File("commands.log")),
        server_(Args(rootPath_, log_, std::move(options)), "PORT ") {}

  int Port() const { return server_.Port(); }
  std::string PortText() const { return server_.PortText(); }
  // The folder the server shows as "/".
  const std::string& Root() const { return rootPath_; }
  // The command lines received so far (PASS shown as "PASS *").
  std::vector<std::string> Commands() const {
    std::ifstream in(log_, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& c : Commands())
      if (c.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }

 private:
  static std::vector<std::string> Args(const std::string& root, const std::string& log,
                                       std::vector<std::string> options) {
    std::vector<std::string> args = {"/usr/bin/python3", std::string(ORBISYNC_SOURCE_DIR) + "/tests/rq/FtpTestServer.py",
                                     root, log};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  ScratchFolder root_;
  std::string rootPath_;
  ScratchFolder logFolder_;
  std::string log_;
  httptest::SpawnedServer server_;
};

// Runs a shell command line; true when it exited with 0.
inline bool RunQuietly(const std::string& command) {
  const std::string line = command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

class VsftpdServer {
 public:
  static constexpr const char* kUser = "orbisyncftp";

  // implicitTls: TLS from the first byte ("ftps"); otherwise AUTH TLS ("ftpes").
  VsftpdServer(const std::string& certificate, const std::string& key, bool implicitTls = false) {
    if (!Unavailable().empty()) return;
    // Every server logs the one test user in, with a password of its own: tests running
    // side by side take turns, or one would change the password under the other.
    userLock_ = open("/tmp/orbisync-vsftpd-user.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (userLock_ < 0 || flock(userLock_, LOCK_EX) != 0) throw std::runtime_error("cannot take the test user's lock");
    password_ = MakePassword();
    if (!RunQuietly("id -u " + std::string(kUser)) &&
        !RunQuietly("useradd -M -d / -s /bin/sh " + std::string(kUser)))
      throw std::runtime_error("cannot add the test user");
    if (!RunQuietly("echo '" + std::string(kUser) + ":" + password_ + "' | chpasswd"))
      throw std::runtime_error("cannot set the test user's password");
    if (chown(root_.Path().c_str(), UserId(), static_cast<gid_t>(-1)) != 0)
      throw std::runtime_error("cannot hand the root folder to the test user");
    // The user must be able to reach the root: a test that keeps its temporary files in a
    // private scratch folder of its own (mode 0700) opens the way through it, and no more;
    // folders that are not the tests' own stay as they are.
    for (std::string folder = root_.Path(); folder.rfind('/') > 0;) {
      folder.erase(folder.rfind('/'));
      if (folder.compare(folder.rfind('/') + 1, 14, "orbisync-test-") != 0) continue;
      struct stat st {};
      if (stat(folder.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) chmod(folder.c_str(), (st.st_mode & 07777) | S_IXOTH);
    }
    mkdir("/var/run/vsftpd", 0755);
    mkdir("/var/run/vsftpd/empty", 0755);
    int probe = ListenLoopback(port_);
    close(probe);
    const std::string config = configFolder_.File("vsftpd.conf");
    std::ofstream(config) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port_
                          << "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\n"
                             "local_umask=022\nlocal_root="
                          << root_.Path()
                          << "\nchroot_local_user=YES\nallow_writeable_chroot=YES\npam_service_name=vsftpd\n"
                             "secure_chroot_dir=/var/run/vsftpd/empty\n"
                             "seccomp_sandbox=NO\nssl_enable=YES\nrsa_cert_file="
                          << certificate << "\nrsa_private_key_file=" << key
                          << "\nrequire_ssl_reuse=YES\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\n"
                             "implicit_ssl="
                          << (implicitTls ? "YES" : "NO")
                          << "\npasv_enable=YES\nxferlog_enable=NO\nlog_ftp_protocol=YES\nvsftpd_log_file="
                          << configFolder_.File("vsftpd.log") << "\n";
    std::vector<std::string> args = {"/usr/sbin/vsftpd", config};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start vsftpd");
    }
    // Ready once it accepts connections.
    for (int i = 0; i < 200; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(port_));
      const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(fd);
      if (up) return;
      usleep(50000);
    }
    Stop();
    throw std::runtime_error("vsftpd did not start");
  }
  ~VsftpdServer() {
    Stop();
    // The account keeps no usable password between runs.
    if (!password_.empty()) RunQuietly("passwd -l " + std::string(kUser));
    if (userLock_ >= 0) close(userLock_);
  }
  VsftpdServer(const VsftpdServer&) = delete;
  VsftpdServer& operator=(const VsftpdServer&) = delete;

  // Empty when vsftpd can run here; otherwise the reason. A missing vsftpd is no reason:
  // scripts/test installs it, so its absence fails the tests that need it.
  static std::string Unavailable() {
    if (geteuid() != 0) return "vsftpd logs local users in only when started as root";
    return {};
  }
  int Port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }
  const std::string& Root() const { return root_.Path(); }
  const std::string& Password() const { return password_; }
  std::string Log() const {
    std::ifstream in(configFolder_.File("vsftpd.log"), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  static std::string MakePassword() {
    std::random_device device;
    std::string text = "T";
    for (int i = 0; i < 20; ++i) text += "abcdefghijkmnpqrstuvwxyz23456789"[device() % 32];
    return text;
  }
  static uid_t UserId() {
    FILE* pipe = popen(("id -u " + std::string(kUser)).c_str(), "r");
    unsigned id = 0;
    if (pipe) {
      if (std::fscanf(pipe, "%u", &id) != 1) id = 0;
      pclose(pipe);
    }
    return static_cast<uid_t>(id);
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  ScratchFolder root_;
  ScratchFolder configFolder_;
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
  int userLock_ = -1;
};

}  // namespace ftptest

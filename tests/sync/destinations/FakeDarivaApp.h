#pragma once

// A stand-in for the dariva2000 app's command channel: it reads the computer's command
// maps from a connected socket and answers them over a folder of the test, which plays
// the app's library. Uploads are fetched as the app fetches them: "store" reads the raw
// bytes from the given port, "store-http" makes three ranged GETs at once. Faults are
// queued per command and happen once each. Every wait is bounded: reads give up after a
// few seconds of silence, a connection serves a bounded number of commands.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dariva_test {

namespace fs = std::filesystem;
using Map = std::map<std::string, std::string>;

// Waits for a descriptor to become readable for at most the given milliseconds.
inline bool Readable(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, milliseconds) > 0;
}

inline bool SendBytes(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    at += static_cast<size_t>(sent);
  }
  return true;
}

inline std::string Encode(const Map& map) {
  std::string bytes;
  for (const auto& [key, value] : map) {
    bytes += key;
    bytes.push_back('\0');
    bytes += value;
    bytes.push_back('\0');
  }
  bytes.push_back('\0');
  return bytes;
}

// One command map; false when the connection ended or stayed silent too long.
inline bool ReadMap(int fd, Map& map, const std::atomic<bool>& stop, int silenceMs = 20000) {
  map.clear();
  std::string key;
  std::string text;
  bool inValue = false;
  int silent = 0;
  for (;;) {
    if (stop) return false;
    if (!Readable(fd, 50)) {
      silent += 50;
      if (silent > silenceMs) return false;
      continue;
    }
    silent = 0;
    char c;
    if (::recv(fd, &c, 1, 0) != 1) return false;
    if (c != '\0') {
      if (text.size() > 65536) return false;
      text.push_back(c);
      continue;
    }
    if (!inValue) {
      if (text.empty()) return true;
      key = text;
      inValue = true;
    } else {
      map[key] = text;
      inValue = false;
    }
    text.clear();
  }
}

// A TCP connection from the source address to host:port; -1 when it fails.
using Connector = std::function<int(const std::string& source, const std::string& host, uint16_t port)>;

inline int ConnectFrom(const std::string& source, const std::string& host, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes (or 64 MiB, or five seconds of silence).
inline std::string ReadToEnd(int fd) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < (64u << 20)) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

struct Fault {
  enum Kind {
    kError,           // answer with "error" = text
    kBadFraming,      // half a reply, then the connection closes
    kHugeString,      // a value of 16 MiB + 1 bytes
    kShortTransfer,   // "transferred" one byte short
    kNoConnect,       // never fetch, answer nothing, stay connected
    kForeignAddress,  // fetch from another address of the phone's network
    kDropMidFile,     // fetch half, then close the session connection
    kIdle,            // idle: hold the reply for a while (seconds in text)
  };
  Kind kind;
  std::string text;
};

class FakeDarivaApp {
public:
  FakeDarivaApp(std::string root, std::string phoneIP, std::string foreignIP, Connector connect)
      : root_(std::move(root)),
        phone_(std::move(phoneIP)),
        foreign_(std::move(foreignIP)),
        connect_(std::move(connect)) {
    fs::create_directories(root_);
  }
  ~FakeDarivaApp() { StopAll(); }

  // "" leaves the key out of the "system" answer.
  void SetProtocol(const std::string& version) {
    std::lock_guard<std::mutex> hold(lock_);
    protocol_ = version;
  }
  void SetFreeSpace(const std::string& space) {
    std::lock_guard<std::mutex> hold(lock_);
    freeSpace_ = space;
  }
  // An entry the listing of the folder shows beside its real ones (a name the app should
  // never send, such as "." or "..").
  void AddListedEntry(const std::string& folder, const std::string& name, bool isFolder) {
    std::lock_guard<std::mutex> hold(lock_);
    listed_[folder].emplace_back(name, isFolder);
  }
  void AddFault(const std::string& command, Fault fault) {
    std::lock_guard<std::mutex> hold(lock_);
    faults_[command].push_back(std::move(fault));
  }

  // Serves a connected session socket on a thread of its own until it closes; the app
  // then calls reconnect (when given) for a new one, at most ten times.
  void Serve(int fd, std::function<int()> reconnect = nullptr) {
    std::lock_guard<std::mutex> hold(lock_);
    threads_.emplace_back([this, fd, reconnect] {
      int current = fd;
      for (int connections = 0; current >= 0 && connections < 10 && !stop_; ++connections) {
        ServeOne(current);
        ::close(current);
        current = -1;
        if (reconnect && !stop_) current = reconnect();
      }
      if (current >= 0) ::close(current);
    });
  }

  void StopAll() {
    stop_ = true;
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> hold(lock_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
    stop_ = false;
  }

  // What the app was asked, as "command path" lines.
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> hold(lock_);
    return log_;
  }
  size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    size_t n = 0;
    for (const std::string& l : log_)
      if (l == line || l.rfind(line + " ", 0) == 0) ++n;
    return n;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> hold(lock_);
    log_.clear();
  }
  // Connections from the other address that the computer closed without a byte.
  int ForeignRefused() const { return foreignRefused_; }
  // Requests the HTTP data server answered 206.
  int RangedReplies() const { return ranged_; }

private:
  std::string Local(const std::string& path) const { return root_ + (path.empty() || path[0] != '/' ? "/" : "") + path; }

  bool TakeFault(const std::string& command, Fault& fault) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = faults_.find(command);
    if (found == faults_.end() || found->second.empty()) return false;
    fault = found->second.front();
    found->second.pop_front();
    return true;
  }

  void Note(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    log_.push_back(line);
  }

  void ServeOne(int fd) {
    for (int served = 0; served < 100000 && !stop_; ++served) {
      Map command;
      // A parked connection may wait long between runs; one minute of silence ends it.
      if (!ReadMap(fd, command, stop_, 60000)) return;
      const std::string name = command["command"];
      const std::string path = command["path"];
      Note(name + (path.empty() ? "" : " " + path) +
           (name == "finished" ? " " + command["status"] : name == "percentDone" ? " " + command["value"] : ""));
      if (name == "percentDone") continue;
      Fault fault{};
      const bool faulty = TakeFault(name, fault);
      if (faulty && fault.kind == Fault::kError) {
        if (!SendBytes(fd, Encode({{"error", fault.text}}))) return;
        continue;
      }
      if (faulty && fault.kind == Fault::kBadFraming) {
        SendBytes(fd, std::string("ob-proto-vers", 13));
        return;
      }
      if (faulty && fault.kind == Fault::kHugeString && name != "store" && name != "store-http") {
        SendHuge(fd);
        return;
      }
      Map reply;
      if (name == "system") {
        std::lock_guard<std::mutex> hold(lock_);
        if (!protocol_.empty()) reply["ob-proto-version"] = protocol_;
      } else if (name == "freeSpace") {
        std::lock_guard<std::mutex> hold(lock_);
        reply["freeSpace"] = freeSpace_;
      } else if (name == "list") {
        reply = List(path);
      } else if (name == "makePath") {
        std::error_code ignored;
        fs::create_directories(Local(path), ignored);
      } else if (name == "delete") {
        std::error_code error;
        if (!fs::exists(Local(path)))
          reply["error"] = "Object not found";
        else if (!fs::remove(Local(path), error))
          reply["error"] = "Unable to delete";
      } else if (name == "store" || name == "store-http") {
        if (!Store(fd, command, faulty ? &fault : nullptr, reply)) return;
        if (faulty && fault.kind == Fault::kNoConnect) continue;
      } else if (name != "finished") {
        reply["error"] = "Unknown command";
      }
      if (!SendBytes(fd, Encode(reply))) return;
    }
  }

  Map List(const std::string& path) {
    Map reply;
    const std::string folder = Local(path);
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
      reply["error"] = "Object not found";
      return reply;
    }
    int n = 0;
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::directory_iterator(folder, error)) entries.push_back(entry);
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      const std::string key = std::to_string(++n) + "-";
      reply[key + "name"] = entry.path().filename().string();
      reply[key + "isFolder"] = entry.is_directory() ? "1" : "0";
      if (!entry.is_directory()) reply[key + "size"] = std::to_string(entry.file_size());
      reply[key + "lastModified"] = "1700000000";
    }
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [name, isFolder] : listed_[path]) {
      const std::string key = std::to_string(++n) + "-";
      reply[key + "name"] = name;
      reply[key + "isFolder"] = isFolder ? "1" : "0";
      if (!isFolder) reply[key + "size"] = "1";
      reply[key + "lastModified"] = "1700000000";
    }
    return reply;
  }

  // Fetches the file; false when the session connection is to close now.
  bool Store(int fd, Map& command, const Fault* fault, Map& reply) {
    const bool http = command["command"] == "store-http";
    const uint16_t port = static_cast<uint16_t>(std::stoul(command["port"]));
    const uint64_t size = std::stoull(command["size"]);
    const std::string target = Local(command["path"]);
    sockaddr_in computer{};
    socklen_t length = sizeof computer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&computer), &length);
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &computer.sin_addr, host, sizeof host);
    if (fault && fault->kind == Fault::kNoConnect) return true;
    if (fault && fault->kind == Fault::kIdle) {
      // The reply comes late, after the computer's patience.
      for (int i = 0; i < std::stoi(fault->text) * 20 && !stop_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      reply["transferred"] = "0";
      return true;
    }
    if (fault && fault->kind == Fault::kForeignAddress) {
      const int other = connect_(foreign_, host, port);
      if (other >= 0) {
        if (http) SendBytes(other, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        if (ReadToEnd(other).empty()) ++foreignRefused_;
        ::close(other);
      }
      // Nothing came from the phone's own address: the computer gives up waiting.
      return WaitForClose(fd);
    }
    std::string bytes;
    if (!http) {
      const int data = connect_(phone_, host, port);
      if (data >= 0) {
        bytes = ReadToEnd(data);
        ::close(data);
      }
    } else {
      bytes = FetchRanges(host, port, size, fault && fault->kind == Fault::kDropMidFile);
    }
    if (fault && fault->kind == Fault::kDropMidFile) {
      // The phone leaves with half the file: nothing of it counts as stored.
      return false;
    }
    if (fault && fault->kind == Fault::kHugeString) {
      // The whole file arrived, and the answer about it is beyond every limit.
      SendHuge(fd);
      return false;
    }
    std::error_code ignored;
    fs::create_directories(fs::path(target).parent_path(), ignored);
    std::ofstream(target, std::ios::binary) << bytes;
    uint64_t transferred = bytes.size();
    if (fault && fault->kind == Fault::kShortTransfer && transferred > 0) --transferred;
    reply["transferred"] = std::to_string(transferred);
    return true;
  }

  // A value of 16 MiB and one byte, then the connection ends.
  static void SendHuge(int fd) {
    std::string huge = "transferred";
    huge.push_back('\0');
    huge.append(16777217, '7');
    SendBytes(fd, huge);
  }

  // Keeps the session open, silent, until the computer closes it (bounded).
  bool WaitForClose(int fd) {
    for (int i = 0; i < 600 && !stop_; ++i) {
      if (Readable(fd, 50)) {
        char c;
        if (::recv(fd, &c, 1, MSG_PEEK) <= 0) return false;
        return true;
      }
    }
    return false;
  }

  // Three ranged GETs at once (two when the file is small); with half, only the first
  // half of the file is fetched.
  std::string FetchRanges(const std::string& host, uint16_t port, uint64_t size, bool half) {
    const uint64_t wanted = half ? size / 2 : size;
    if (wanted == 0) {
      const std::string head = Get(host, port, "");
      return std::string();
    }
    const uint64_t parts = wanted >= 3 ? 3 : 1;
    std::vector<std::string> pieces(parts);
    std::vector<std::thread> fetchers;
    for (uint64_t i = 0; i < parts; ++i) {
      const uint64_t first = wanted * i / parts;
      const uint64_t last = wanted * (i + 1) / parts - 1;
      fetchers.emplace_back([&, i, first, last] {
        pieces[i] = Get(host, port, "bytes=" + std::to_string(first) + "-" + std::to_string(last));
      });
    }
    for (std::thread& t : fetchers) t.join();
    std::string whole;
    for (const std::string& piece : pieces) whole += piece;
    return whole;
  }

  // The body of one GET (with the range when not empty), or "" when it failed.
  std::string Get(const std::string& host, uint16_t port, const std::string& range) {
    const int fd = connect_(phone_, host, port);
    if (fd < 0) return std::string();
    std::string request = "GET /some/path HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    if (!range.empty()) request += "Range: " + range + "\r\n";
    request += "\r\n";
    std::string text;
    if (SendBytes(fd, request)) text = ReadToEnd(fd);
    ::close(fd);
    const size_t end = text.find("\r\n\r\n");
    if (text.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return std::string();
    const int status = std::stoi(text.substr(9, 3));
    if (status == 206) ++ranged_;
    if (status != 200 && status != 206) return std::string();
    return text.substr(end + 4);
  }

  std::string root_;
  std::string phone_;
  std::string foreign_;
  Connector connect_;
  std::mutex lock_;
  std::string protocol_ = "2";
  std::string freeSpace_ = "1099511627776";
  std::map<std::string, std::deque<Fault>> faults_;
  std::map<std::string, std::vector<std::pair<std::string, bool>>> listed_;
  std::vector<std::string> log_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> foreignRefused_{0};
  std::atomic<int> ranged_{0};
};

}  // namespace dariva_test

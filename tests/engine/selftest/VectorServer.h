#pragma once
// A small HTTP/1.0 test-vector server on 127.0.0.1 (port 0): files by path, 404 for
// anything else. A file may state a longer Content-Length than the bytes it sends, which
// is how a download cut off by the network looks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class VectorServer {
 public:
  struct File {
    std::vector<uint8_t> Body;
    std::string ContentType = "application/octet-stream";
    // -1: the body's own length; -2: no Content-Length line.
    int64_t StatedLength = -1;
  };

  VectorServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~VectorServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  VectorServer(const VectorServer&) = delete;
  VectorServer& operator=(const VectorServer&) = delete;

  void Put(const std::string& name, File file) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_["/" + name] = std::move(file);
  }
  void Put(const std::string& name, std::vector<uint8_t> body) { Put(name, File{std::move(body)}); }
  void Put(const std::string& name, const std::string& text) { Put(name, std::vector<uint8_t>(text.begin(), text.end())); }

  // The base address, with its trailing '/'.
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      const size_t space = request.find(' ');
      const size_t end = space == std::string::npos ? std::string::npos : request.find(' ', space + 1);
      const std::string path = end == std::string::npos ? std::string() : request.substr(space + 1, end - space - 1);
      File file;
      bool found = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(path);
        auto it = files_.find(path);
        if (it != files_.end()) {
          file = it->second;
          found = true;
        }
      }
      std::string head;
      if (!found) {
        head = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SendAll(client, head.data(), head.size());
      } else {
        head = "HTTP/1.0 200 OK\r\nContent-Type: " + file.ContentType + "\r\n";
        if (file.StatedLength != -2)
          head += "Content-Length: " +
                  std::to_string(file.StatedLength == -1 ? static_cast<int64_t>(file.Body.size()) : file.StatedLength) +
                  "\r\n";
        head += "Connection: close\r\n\r\n";
        if (SendAll(client, head.data(), head.size())) SendAll(client, file.Body.data(), file.Body.size());
      }
      shutdown(client, SHUT_WR);
      close(client);
    }
  }
  static bool SendAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  std::mutex mutex_;
  std::map<std::string, File> files_;
  std::vector<std::string> requests_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

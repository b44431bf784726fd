#pragma once
// A small HTTP/1.0 test-vector server on 127.0.0.1 (port 0): files by path, 404 for
// anything else. A file may state a longer Content-Length than the bytes it sends, which
// is how a download cut off by the network looks.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/LoopbackHTTP.h"

class VectorServer {
 public:
  struct File {
    std::vector<uint8_t> Body;
    std::string ContentType = "application/octet-stream";
    // -1: the body's own length; -2: no Content-Length line.
    int64_t StatedLength = -1;
  };

  VectorServer() = default;
  VectorServer(const VectorServer&) = delete;
  VectorServer& operator=(const VectorServer&) = delete;

  void Put(const std::string& name, File file) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_["/" + name] = std::move(file);
  }
  void Put(const std::string& name, std::vector<uint8_t> body) { Put(name, File{std::move(body)}); }
  void Put(const std::string& name, const std::string& text) { Put(name, std::vector<uint8_t>(text.begin(), text.end())); }

  // The base address, with its trailing '/'.
  std::string Base() const { return server_.Base(); }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  std::string Answer(const std::string& request) {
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
    if (!found) return "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    std::string response = "HTTP/1.0 200 OK\r\nContent-Type: " + file.ContentType + "\r\n";
    if (file.StatedLength != -2)
      response += "Content-Length: " +
                  std::to_string(file.StatedLength == -1 ? static_cast<int64_t>(file.Body.size()) : file.StatedLength) +
                  "\r\n";
    response += "Connection: close\r\n\r\n";
    response.append(file.Body.begin(), file.Body.end());
    return response;
  }

  std::mutex mutex_;
  std::map<std::string, File> files_;
  std::vector<std::string> requests_;
  // Last, so that it starts after the files and stops before them.
  LoopbackHTTP server_{[this](const std::string& request) { return Answer(request); }};
};

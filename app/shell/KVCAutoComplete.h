#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class XEvent;
struct STProxySettings;

// The proxy of the settings ("CD-Proxy" and the "CD-CDDBProxy..." values) that the tag
// suggestions and the update check share.
void ReadProxySettings(STProxySettings& proxy);

// Completion suggestions for a tag field from the maker's suggestion server over a plain
// TCP connection. readSuggestions blocks (run it off the main thread); cancel, from any
// thread, ends it and every later call with "none" (nullopt).
class KVCAutoComplete {
 public:
  static constexpr int kPort = 42531;
  // A reply body longer than this is no list of suggestions.
  static constexpr int64_t kMaxBodyBytes = 256 * 1024;
  // The head of a reply before its blank line.
  static constexpr size_t kMaxHeadBytes = 16 * 1024;

  KVCAutoComplete();
  ~KVCAutoComplete();
  KVCAutoComplete(const KVCAutoComplete&) = delete;
  KVCAutoComplete& operator=(const KVCAutoComplete&) = delete;

  // Texts are UTF-8. nullopt once cancelled; otherwise the suggestions, maybe none.
  std::optional<std::vector<std::string>> readSuggestions(const std::string& field, const std::string& match);
  void cancel();

  // The server (the maker's host name) and the limits of one request; tests point them at
  // a loopback stand-in and shorten the waits.
  struct Settings {
    std::string host = "suggest.lindqvar.com";
    int port = kPort;
    int timeoutMs = 30000;
    int attempts = 20;
    int pauseMs = 1000;
  };
  static void SetServer(const Settings& settings);
  static Settings Server();

  // How one reply reads: the suggestions, or nullopt when the attempt failed (no 200
  // status, a read error) and another may follow. A reply that is refused for its
  // contents (length, CRC) is an empty list, and ends the attempts.
  static std::optional<std::vector<std::string>> ParseReply(const std::string& reply, bool album);
  // The request bytes (Windows-1252; characters without a form there become "_").
  static std::string BuildRequest(const std::string& field, const std::string& match, const std::string& host,
                                  int port, const STProxySettings* proxy);

 private:
  std::unique_ptr<XEvent> cancel_;
};
